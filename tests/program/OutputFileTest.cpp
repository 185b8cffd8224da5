// What a failed delivery leaves under the output file's name: an existing file byte for byte as
// it was, a new one nothing at all. A file-size limit is real (the built binary under ulimit);
// a full disk is the memory platform's.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "front/ErrorReport.h"
#include "front/Sendaro.h"
#include "system/ArgumentList.h"
#include "tests/support/ExpectedMessages.h"
#include "tests/support/MemoryPlatform.h"
#include "tests/support/OutputFiles.h"
#include "tests/support/ScriptedConnection.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDirectory.h"

namespace sendaro::testing {
namespace {

namespace fs = std::filesystem;

#ifdef SENDARO_BINARY
// Under a file-size limit of 1,024,000 bytes: a body past it leaves an existing file as it was
// (and every other name of it), and no new file; a body within it replaces the content in place,
// shorter or longer.
TEST(OutputFileUnderAFileSizeLimit, KeptWholeOrReplacedWhole) {
  constexpr size_t kLimitBytes = 1024000;
  constexpr size_t kOldBytes = 600000;
  struct Case {
    const char* name;
    bool exists;
    size_t bodyBytes;
    int exit;
  };
  const Case kCases[] = {
      {"existing file, body past the limit", true, 2000000, 3},
      {"existing file, body within the limit", true, 500000, 0},
      {"existing file grows within the limit", true, 1000000, 0},
      {"new file, body held in memory", false, 1030000, 3},
      {"new file, body written while it arrives", false, 2000000, 3},
      {"new file within the limit", false, 1000000, 0},
  };
  const std::string old = Pattern(kOldBytes, 1);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDirectory dir("fsize");
    const fs::path out = dir.Path() / "out.bin";
    const fs::path twin = dir.Path() / "twin.bin";
    if (c.exists) {
      WriteWholeFile(out, old);
      fs::create_hard_link(out, twin);
    }
    const std::string body = Pattern(c.bodyBytes, 2);
    ScriptedServer server({{{{Ok(body), After::Close}}}});
    ChildOptions options;
    options.workingDirectory = dir.Path().string();
    // dash counts the limit in blocks of 512 bytes.
    const ChildResult result =
        RunChild({"/bin/sh", "-c",
                  "ulimit -f " + std::to_string(kLimitBytes / 512) + R"( && exec "$0" "$@")",
                  SENDARO_BINARY, "-url", server.Url("/f"), "-o", "out.bin"},
                 options);

    EXPECT_EQ(result.exitCode, c.exit);
    EXPECT_EQ(result.output, c.exit == 0 ? "" : kOutputFailed);
    const std::string expected = c.exit == 0 ? body : c.exists ? old : "";
    if (c.exists) {
      EXPECT_TRUE(ReadWholeFile(out) == expected) << "size " << fs::file_size(out);
      EXPECT_TRUE(ReadWholeFile(twin) == expected) << "the same file";
      EXPECT_EQ(Names(dir.Path()), (std::set<std::string>{"out.bin", "twin.bin"}));
    } else if (c.exit == 0) {
      EXPECT_TRUE(ReadWholeFile(out) == body);
      EXPECT_EQ(Names(dir.Path()), std::set<std::string>{"out.bin"});
    } else {
      EXPECT_EQ(Names(dir.Path()), std::set<std::string>{}) << "nothing under the name";
    }
  }
}
#endif  // SENDARO_BINARY

// A disk with too little room: the save is refused before it changes anything, in whatever form
// the body was held.
TEST(OutputFileOnAFullDisk, KeptWholeOrNotMade) {
  struct Case {
    const char* name;
    std::optional<std::string> old;
    size_t bodyBytes;
    size_t freeBytes;
    std::optional<size_t> memoryLimit;
    int exit;
  };
  const Case kCases[] = {
      {"existing file, no room", std::string("old content"), 100, 10, std::nullopt, 3},
      {"existing file, room with its own bytes", std::string("old content"), 21, 10, std::nullopt,
       0},
      {"existing file, body in a body file", std::string("old content"), 100, 10, 16, 3},
      {"new file, no room", std::nullopt, 100, 10, std::nullopt, 3},
      {"new file, body in a body file", std::nullopt, 100, 10, 16, 3},
      {"new file, room", std::nullopt, 100, 100, 16, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    MemoryPlatform platform;
    if (c.old) {
      platform.PutFile("out.bin", *c.old);
    }
    platform.failures.diskFreeBytes = c.freeBytes;
    const std::string body = Pattern(c.bodyBytes, 3);
    ScriptedConnector network({ConnectionScript{{{Ok(body), After::Close}}}});
    BodyLimits limits;
    if (c.memoryLimit) {
      limits.memoryBytes = *c.memoryLimit;
      limits.newFileMemoryBytes = *c.memoryLimit;
    }
    const ArgumentList arguments({"sendaro", "-url", "http://127.0.0.1/f", "-o", "out.bin"});

    const int exit =
        RunReportingErrors(platform, [&] { return run(arguments, platform, network, limits); });

    EXPECT_EQ(exit, c.exit);
    EXPECT_EQ(platform.Output(), c.exit == 0 ? "" : kOutputFailed);
    std::map<std::string, std::string> files;
    if (c.exit == 0) {
      files[platform.FullPath("out.bin")] = body;
    } else if (c.old) {
      files[platform.FullPath("out.bin")] = *c.old;
    }
    EXPECT_EQ(platform.Files(), files);
    EXPECT_EQ(platform.BodyFiles().made, c.memoryLimit ? 1U : 0U);
  }
}

}  // namespace
}  // namespace sendaro::testing
