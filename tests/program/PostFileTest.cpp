// Post files: a plain file is sent from the open file by each attempt, one that can be read only
// once (a FIFO) is held like a reply body, and a file that fails while sent never puts a short
// body on the wire.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "front/BodyStore.h"
#include "front/ErrorReport.h"
#include "front/Sendaro.h"
#include "system/ArgumentList.h"
#include "tests/support/ExpectedMessages.h"
#include "tests/support/MemoryPlatform.h"
#include "tests/support/Script.h"
#include "tests/support/ScriptedConnection.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDirectory.h"

namespace sendaro::testing {
namespace {

namespace fs = std::filesystem;

const std::string kNotFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone";
const std::string kOk =
    "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Type: text/plain\r\n\r\nok";

// The POST to /p as the program sends it; `host` as the Host line names it.
std::string Post(const std::string& body, const std::string& host = "127.0.0.1") {
  const std::string userAgent = std::string("User-Agent: Sendaro ver ") + kVersion +
                                " (Sendaro project; http://www.example.com/sendaro/)\r\n";
  return "POST /p HTTP/1.0\r\nHost: " + host + "\r\nAccept: text/html, */*\r\n" + userAgent +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string Pattern(size_t bytes) {
  std::string text(bytes, '\0');
  for (size_t i = 0; i < bytes; ++i) {
    text[i] = static_cast<char>((i * 40503U) >> 7);
  }
  return text;
}

// The first attempt is refused, so that the second one shows it sends the same bytes again.
std::vector<ConnectionScript> RefusedThenOk() {
  return {ConnectionScript{{{kNotFound, After::Keep}}}, ConnectionScript{{{kOk, After::Keep}}}};
}

TEST(PostFileInProcess, EachAttemptSendsTheWholeFile) {
  const std::string binary("a\0b\r\n\x82\xA0", 7);
  struct Case {
    const char* name;
    bool fifo;
    std::string bytes;
    std::optional<size_t> memoryLimit;
    size_t bodyFiles;
  };
  const Case kCases[] = {
      {"plain file", false, binary, std::nullopt, 0},
      {"plain file, empty", false, "", std::nullopt, 0},
      {"plain file past the memory limit, never held", false, Pattern(5000), 100, 0},
      {"FIFO, held in memory", true, binary, std::nullopt, 0},
      {"FIFO past the memory limit, held in a body file", true, Pattern(5000), 100, 1},
      {"FIFO, empty", true, "", std::nullopt, 0},
      // What the held body takes of memory is not there for the replies, which go to files.
      {"FIFO held in memory, each reply past what is left", true, Pattern(80), 81, 2},
      {"plain file, the reply in memory", false, Pattern(80), 81, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    MemoryPlatform platform;
    if (c.fifo) {
      platform.PutFifo("in", c.bytes);
    } else {
      platform.PutFile("in", c.bytes);
    }
    ScriptedConnector network(RefusedThenOk());
    BodyLimits limits;
    if (c.memoryLimit) {
      limits.memoryBytes = *c.memoryLimit;
    }
    const ArgumentList arguments({"sendaro", "-url", "http://127.0.0.1/p", "-post", "in", "-text"});

    const int exit =
        RunReportingErrors(platform, [&] { return run(arguments, platform, network, limits); });

    EXPECT_EQ(exit, 0);
    EXPECT_EQ(platform.Output(), "ok");
    EXPECT_EQ(network.AllRequests(), (std::vector<std::string>{Post(c.bytes), Post(c.bytes)}));
    EXPECT_EQ(platform.BodyFiles().made, c.bodyFiles);
  }
}

// A file cut short or failing while it is sent ends the run as an unreadable post file does, at
// once: the server never gets the whole body it was announced, and no second attempt follows.
TEST(PostFileInProcess, AFileFailingWhileSentEndsTheRun) {
  struct Case {
    const char* name;
    std::optional<uint64_t> cutTo;
    std::optional<uint64_t> failsAt;
  };
  const Case kCases[] = {
      {"cut short", 3, std::nullopt},
      {"cut to nothing", 0, std::nullopt},
      {"a read fails", std::nullopt, 4},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    MemoryPlatform platform;
    platform.PutFile("in", "payload");
    platform.failures.postFileCutTo = c.cutTo;
    platform.failures.postFileFailsAt = c.failsAt;
    ScriptedConnector network(RefusedThenOk());
    const ArgumentList arguments({"sendaro", "-url", "http://127.0.0.1/p", "-post", "in"});

    const int exit = RunReportingErrors(
        platform, [&] { return run(arguments, platform, network, BodyLimits()); });

    EXPECT_EQ(exit, 1);
    EXPECT_EQ(platform.Output(), kFileInputError + "Filename: in\r\n");
    EXPECT_LE(network.Connections(), 1U) << "no second attempt";
    EXPECT_EQ(network.ClosedByClient(), network.Connections()) << "the connection is dropped";
    for (const std::string& request : network.AllRequests()) {
      EXPECT_EQ(WholeRequestBytes(request), std::nullopt) << "a short body passed for whole";
    }
  }
}

// A post file that anyone changes once it is open (rewritten with as many bytes, grown, cut
// short) ends the run as an unreadable one: a second attempt would send other bytes than the
// first, and a change seen right after the send leaves the bytes the server got in doubt. The
// connection is dropped and nothing is sent again.
TEST(PostFileInProcess, AFileChangedOnceOpenEndsTheRun) {
  struct Case {
    const char* name;
    std::string changedTo;
    std::string firstReply;
  };
  const Case kCases[] = {
      {"rewritten with as many bytes, the first attempt refused", "PAYLOAD", kNotFound},
      {"grown, the first attempt refused", "payload and more", kNotFound},
      {"cut short, the first attempt refused", "pay", kNotFound},
      {"rewritten while the first attempt is answered", "PAYLOAD", kOk},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    MemoryPlatform platform;
    platform.PutFile("in", "payload");
    Reply first{c.firstReply, After::Keep};
    first.beforeReply = [&] { platform.PutFile("in", c.changedTo); };
    ScriptedConnector network({ConnectionScript{{first}}, ConnectionScript{{{kOk, After::Keep}}}});
    const ArgumentList arguments({"sendaro", "-url", "http://127.0.0.1/p", "-post", "in"});

    const int exit = RunReportingErrors(
        platform, [&] { return run(arguments, platform, network, BodyLimits()); });

    EXPECT_EQ(exit, 1);
    EXPECT_EQ(platform.Output(), kFileInputError + "Filename: in\r\n");
    EXPECT_EQ(network.AllRequests(), std::vector<std::string>{Post("payload")})
        << "only the bytes of the file as it was opened, once";
    EXPECT_EQ(network.ClosedByClient(), 1U);
  }
}

// A post file that never ends (a device such as /dev/zero, a FIFO fed for ever) is held only as
// far as its bound: memory up to the limit, then a body file up to half of the room its disk
// has, or only memory where there is no body file. Past it the run ends as for an unreadable
// post file, before anything is sent.
TEST(PostFileInProcess, AFileThatNeverEndsStopsAtItsBound) {
  constexpr size_t kMemoryBytes = 1000;
  constexpr size_t kDiskFreeBytes = size_t{4} << 20;
  struct Case {
    const char* name;
    bool bodyFile;
    uint64_t held;  // the bound
  };
  const Case kCases[] = {
      {"memory, then half the body file's disk", true,
       kMemoryBytes + (kDiskFreeBytes - kMemoryBytes) / 2},
      {"no body file: memory alone", false, kMemoryBytes},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    MemoryPlatform platform;
    platform.PutEndlessFifo("zero");
    platform.failures.noBodyFile = !c.bodyFile;
    platform.failures.bodyFileFailsAfter = kDiskFreeBytes;
    ScriptedConnector network(RefusedThenOk());
    BodyLimits limits;
    limits.memoryBytes = kMemoryBytes;
    const ArgumentList arguments({"sendaro", "-url", "http://127.0.0.1/p", "-post", "zero"});

    const int exit =
        RunReportingErrors(platform, [&] { return run(arguments, platform, network, limits); });

    EXPECT_EQ(exit, 1);
    EXPECT_EQ(platform.Output(), kFileInputError + "Filename: zero\r\n");
    EXPECT_EQ(network.Connections(), 0U);
    // Read up to about the bound and at most a piece of the body file past it; never more than
    // the bound written.
    EXPECT_GE(platform.EndlessBytesRead() + (1U << 16), c.held);
    EXPECT_LE(platform.EndlessBytesRead(), c.held + BodyStore::kFilePieceBytes + (1U << 16));
    EXPECT_LE(platform.BodyFiles().largest, c.held);
  }
}

#ifdef SENDARO_BINARY
// The real system: a plain file of several MiB and a FIFO fed by another process, each sent
// twice byte for byte.
TEST(PostFileBinary, PlainFileAndFifoSentByBothAttempts) {
  struct Case {
    const char* name;
    bool fifo;
  };
  const std::string body = Pattern((size_t{5} << 20) + 3);
  for (const Case& c : {Case{"plain file", false}, Case{"FIFO", true}}) {
    SCOPED_TRACE(c.name);
    TempDirectory dir("post");
    WriteWholeFile(dir.Path() / "source", body);
    std::string feed;
    if (c.fifo) {
      ASSERT_EQ(RunChild({"/usr/bin/mkfifo", (dir.Path() / "in").string()}, {}).exitCode, 0);
      feed = "cat source > in & ";
    } else {
      fs::rename(dir.Path() / "source", dir.Path() / "in");
    }
    ScriptedServer server(RefusedThenOk());
    ChildOptions options;
    options.workingDirectory = dir.Path().string();

    const ChildResult result =
        RunChild({"/bin/sh", "-c", feed + R"(exec "$0" "$@")", SENDARO_BINARY, "-url",
                  server.Url("/p"), "-post", "in", "-text"},
                 options);

    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, "ok");
    ASSERT_TRUE(server.WaitForConnectionsEnded(2));
    const std::vector<std::string> requests = server.AllRequests();
    ASSERT_EQ(requests.size(), 2U);
    const std::string host = "127.0.0.1:" + std::to_string(server.Port());
    EXPECT_TRUE(requests[0] == Post(body, host));
    EXPECT_TRUE(requests[1] == Post(body, host));
  }
}

// A post file changed between the attempts (the server took the first one's request, changed
// the file, and dropped the connection) is not sent again: the second attempt would send other
// bytes than the first. The server sees one request, with the bytes as they were.
TEST(PostFileBinary, AFileChangedOnceOpenIsNotSentAgain) {
  struct Case {
    const char* name;
    void (*change)(const fs::path&);
  };
  const Case kCases[] = {
      {"rewritten with as many bytes", [](const fs::path& p) { WriteWholeFile(p, "PAYLOAD"); }},
      {"cut short", [](const fs::path& p) { fs::resize_file(p, 3); }},
      {"grown",
       [](const fs::path& p) {
         std::ofstream(p, std::ios::binary | std::ios::app) << " and more";
       }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDirectory dir("changed");
    const fs::path in = dir.Path() / "in";
    WriteWholeFile(in, "payload");
    Reply dropped{"", After::Reset};
    dropped.beforeReply = [&] {
      // Kernels before 6.13 stamp changes with the clock tick: a change in the tick of the
      // open would keep the change time it had.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      c.change(in);
    };
    ScriptedServer server({ConnectionScript{{dropped}}, ConnectionScript{{{kOk, After::Keep}}}});
    ChildOptions options;
    options.workingDirectory = dir.Path().string();

    const ChildResult result =
        RunChild({SENDARO_BINARY, "-url", server.Url("/p"), "-post", "in"}, options);

    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.output, kFileInputError + "Filename: in\r\n");
    ASSERT_TRUE(server.WaitForConnectionsEnded(1));
    EXPECT_EQ(server.Connections(), 1U) << "no second attempt";
    EXPECT_EQ(server.AllRequests(), std::vector<std::string>{Post(
                                        "payload", "127.0.0.1:" + std::to_string(server.Port()))});
  }
}

// Files that tell nothing true of their size, of procfs (0) and sysfs (4096 whatever they
// hold), are read to their end once and sent with their real bytes, the same by both attempts.
TEST(PostFileBinary, AFileWithoutATrueSizeIsSentWithItsBytes) {
  for (const char* path : {"/proc/loadavg", "/sys/devices/system/cpu/online"}) {
    SCOPED_TRACE(path);
    if (!fs::exists(path)) {
      continue;  // a system without sysfs mounted
    }
    ScriptedServer server(RefusedThenOk());

    const ChildResult result =
        RunChild({SENDARO_BINARY, "-url", server.Url("/p"), "-post", path, "-text"}, {});

    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, "ok");
    ASSERT_TRUE(server.WaitForConnectionsEnded(2));
    const std::vector<std::string> requests = server.AllRequests();
    ASSERT_EQ(requests.size(), 2U);
    EXPECT_EQ(requests[0], requests[1]) << "held once, sent twice";
    const std::string body = requests[0].substr(requests[0].find("\r\n\r\n") + 4);
    EXPECT_EQ(requests[0], Post(body, "127.0.0.1:" + std::to_string(server.Port())));
    EXPECT_FALSE(body.empty());
    EXPECT_EQ(body.back(), '\n');
  }
}

// /dev/zero never ends: it is held as far as its bound and the run ends with exit code 1
// before anything is sent, under a file-size limit (the body file cannot grow past 1 MiB) and
// where no body file can be made (memory alone). An address-space limit of about 300 MB keeps
// the memory part at a quarter of it.
TEST(PostFileBinary, AFileThatNeverEndsStopsAtItsBound) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The in-process rows show the bound under the sanitizers.
  GTEST_SKIP() << "needs an address-space limit, which the sanitizers cannot run under";
#endif
  struct Case {
    const char* name;
    const char* shell;
  };
  const Case kCases[] = {
      {"a body file under a file-size limit",
       R"(ulimit -v 300000 && ulimit -f 2048 && TMPDIR=. exec "$0" "$@")"},
      {"no body file", R"(ulimit -v 300000 && TMPDIR=./missing exec "$0" "$@")"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDirectory dir("endless");
    ScriptedServer server(RefusedThenOk());
    ChildOptions options;
    options.workingDirectory = dir.Path().string();

    const ChildResult result = RunChild(
        {"/bin/sh", "-c", c.shell, SENDARO_BINARY, "-url", server.Url("/p"), "-post", "/dev/zero"},
        options);

    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.output, kFileInputError + "Filename: /dev/zero\r\n");
    EXPECT_EQ(server.Connections(), 0U);
    EXPECT_TRUE(fs::is_empty(dir.Path())) << "no body file left";
  }
}
#endif  // SENDARO_BINARY

}  // namespace
}  // namespace sendaro::testing
