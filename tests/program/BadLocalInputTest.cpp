// The built program against local input it did not write: post files and output paths that
// cannot be used, odd and very large settings files, very long arguments. Each ends with its
// message and exit code, and an existing output file changes only on success.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/ExpectedMessages.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDirectory.h"

namespace sendaro::testing {
namespace {

namespace fs = std::filesystem;

// A complete reply whose 2-byte body "ok" is what a -text run prints.
const std::string kOkText =
    "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nok";

// The working directory is the test's, so relative names such as "missing" and "secret" resolve
// there.
ChildResult RunSendaro(const std::vector<std::string>& arguments, const fs::path& directory) {
  std::vector<std::string> argv{SENDARO_BINARY};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  ChildOptions options;
  options.workingDirectory = directory.string();
  return RunChild(argv, options);
}

TEST(BadLocalInput, PostFilesAndOutputPathsThatCannotBeUsed) {
  TempDirectory dir("bad-input");
  const fs::path existing = dir.Path() / "existing.out";
  const std::string directory = dir.Path().string();
  // A path beneath a regular file, which cannot be created.
  const std::string throughFile = (existing / "x").string();
  struct Case {
    const char* name;
    std::vector<std::string> arguments;  // after -url and -text
    int exitCode;
    std::string output;
    // How many connections the case makes: a post file that fails stops the run before connecting
    // (0), while an output path fails only after the fetch (1).
    size_t connections;
  };
  // Two scripted connections, one for each of the two output-path cases.
  ScriptedServer server({{{{kOkText, After::Close}}}, {{{kOkText, After::Close}}}});
  const Case kCases[] = {
      {"-post naming a directory",
       {"-post", directory, "-o", existing.string()},
       1,
       kFileInputError + "Filename: " + directory + "\r\n",
       0},
      {"-post naming a missing file",
       {"-post", "missing"},
       1,
       kFileInputError + "Filename: missing\r\n",
       0},
      {"-o on a full device",
       {"-o", "/dev/full"},
       3,
       kFileOutputError + "Filename: /dev/full\r\n",
       1},
      {"-o through a file",
       {"-o", throughFile},
       3,
       kFileOutputError + "Filename: " + throughFile + "\r\n",
       1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The server is shared by all cases, so connections are counted as a difference.
    const size_t before = server.Connections();
    { std::ofstream(existing, std::ios::binary) << "keep me"; }
    std::vector<std::string> arguments{"-url", server.Url("/a"), "-text"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const ChildResult result = RunSendaro(arguments, dir.Path());
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_EQ(result.output, c.output);
    EXPECT_EQ(server.Connections() - before, c.connections);
    EXPECT_EQ(ReadWholeFile(existing), "keep me");
  }
}

// A file the caller cannot read; only meaningful without root's power to read anything.
TEST(BadLocalInput, UnreadablePostFile) {
  if (::geteuid() == 0) {
    GTEST_SKIP() << "root reads any file";
  }
  TempDirectory dir("unreadable");
  const fs::path secret = dir.Path() / "secret";
  WriteWholeFile(secret, "x");
  // With no permissions, opening it fails for any user but root.
  fs::permissions(secret, fs::perms::none);
  const ChildResult result =
      RunSendaro({"-url", "http://127.0.0.1:9/", "-post", "secret"}, dir.Path());
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.output, kFileInputError + "Filename: secret\r\n");
}

// Settings files are read whatever they hold and however large they are: binary bytes, no final
// line end, an overlong value, and 40 MiB of comment before the section, read in bounded memory.
TEST(BadLocalInput, SettingsFilesOfAnyShapeAndSize) {
  using namespace std::string_literals;
  TempDirectory dir("settings");
  // Four connections, one for each settings file.
  ScriptedServer server(std::vector<ConnectionScript>(4, {{{kOkText, After::Close}}}));
  const std::string url = server.Url("/from-settings");
  {
    std::ofstream large(dir.Path() / "large.ini", std::ios::binary);
    // Each comment line is "; " plus 1 MiB plus CR LF, and 40 of them put about 40 MiB before the
    // section.
    const std::string comment = "; " + std::string(1 << 20, 'c') + "\r\n";
    for (int i = 0; i < 40; ++i) {
      large << comment;
    }
    large << "[SENDARO]\r\nURL=" << url << "\r\nTEXT=1\r\n";
  }
  // The "s" suffix makes std::string literals, so the embedded NUL bytes are kept; a plain literal
  // would end at the first NUL.
  WriteWholeFile(dir.Path() / "binary.ini", "\0\xff\x01[SENDARO\0]\n\x80\x81=\n"s +
                                                "[SENDARO]\nURL=" + url + "\nTEXT=1\n" +
                                                "\0\0\n\xfe"s);
  WriteWholeFile(dir.Path() / "no-line-end.ini", "[SENDARO]\nTEXT=1\nURL=" + url);
  const std::string longPath = "/" + std::string(3000, 'p');
  WriteWholeFile(dir.Path() / "overlong.ini",
                 "[SENDARO]\nTEXT=1\nURL=" + server.Url(longPath) + "\n");
  struct Case {
    const char* file;
    std::string target;
  };
  const std::string cutUrl = server.Url(longPath).substr(0, 2047);
  const Case kCases[] = {
      {"large.ini", "/from-settings"},
      {"binary.ini", "/from-settings"},
      {"no-line-end.ini", "/from-settings"},
      {"overlong.ini", cutUrl.substr(cutUrl.find('/', 7))},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.file);
    const size_t before = server.AllRequests().size();
    const ChildResult result = RunSendaro({"-i", c.file}, dir.Path());
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, "ok");
    // Waits for the connection to end before reading the requests, so that this one is recorded.
    ASSERT_TRUE(server.WaitForConnectionsEnded(before + 1));
    const std::vector<std::string> requests = server.AllRequests();
    ASSERT_EQ(requests.size(), before + 1);
    // The request line up to " HTTP/" holds the method and the target.
    EXPECT_EQ(requests.back().substr(0, requests.back().find(" HTTP/")), "GET " + c.target);
    if (std::string(c.file) == "large.ini") {
      // The peak stays under 24 MiB for a file of about 40 MiB, so the file was never held whole
      // in memory.
      EXPECT_LT(result.peakResidentBytes, size_t{24} << 20);
    }
  }
}

// Arguments of 100 KiB each go through whole.
TEST(BadLocalInput, ArgumentsOf100KiB) {
  TempDirectory dir("long-arguments");
  ScriptedServer server({{{{kOkText, After::Close}}}});
  // 102400 'a' characters after the "/".
  const std::string path = "/" + std::string(size_t{100} * 1024, 'a');
  const std::string referer(size_t{100} * 1024, 'r');
  const ChildResult result =
      RunSendaro({"-url", server.Url(path), "-text", "-ref", referer}, dir.Path());
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.output, "ok");
  ASSERT_TRUE(server.WaitForConnectionsEnded(1));
  const std::string request = server.AllRequests().at(0);
  // 4 + path.size() covers "GET " and the whole path, so the path must arrive uncut.
  EXPECT_EQ(request.substr(0, 4 + path.size()), "GET " + path);
  EXPECT_NE(request.find("Referer: " + referer + "\r\n"), std::string::npos);
}

}  // namespace
}  // namespace sendaro::testing
