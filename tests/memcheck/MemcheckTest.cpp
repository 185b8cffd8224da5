// A few end-to-end runs of the built program under valgrind's memcheck: no invalid access, no
// uninitialised value used, no leak, on success and on each kind of failure.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/ScriptedServer.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDirectory.h"

namespace sendaro::testing {
namespace {

// Memcheck's own exit code when it found an error or a leak: none of the program's.
constexpr int kMemcheckFound = 99;

// Each case runs the built program under memcheck and passes only if the exit code is the
// program's own and memcheck reported nothing.
TEST(Memcheck, EndToEndRunsAreClean) {
  TempDirectory dir("memcheck");
  WriteWholeFile(dir.Path() / "post.bin", std::string(100000, 'p'));
  const std::string chunked =
      "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n"
      "5;x\r\nhello\r\n0\r\nT: 1\r\n\r\n";
  const std::string length = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nbytes";
  const std::string refused = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
  // One scripted connection for each run that reaches the server, listed in the order the cases
  // below reach it.
  ScriptedServer server(
      {{{{chunked}}}, {{{length}}}, {{{length}}}, {{{{refused}, {refused}}}}, {{{length}}}});
  // The settings-file run takes its URL from here, so it fetches /ini and writes that reply's body
  // to out.bin.
  WriteWholeFile(dir.Path() / "s.ini", "[SENDARO]\nURL=" + server.Url("/ini") + "\n");
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    int exitCode;
  };
  const Case kCases[] = {
      {"chunked text to standard output", {"-url", server.Url("/t"), "-text"}, 0},
      {"POST, Base64 to standard output", {"-url", server.Url("/p"), "-post", "post.bin"}, 0},
      {"settings file, body to a file", {"-i", "s.ini", "-o", "out.bin"}, 0},
      {"refused twice", {"-url", server.Url("/missing")}, 2},
      {"URL error", {"-url", "ftp://x/"}, 1},
      {"post file missing", {"-url", server.Url("/p"), "-post", "missing"}, 1},
      {"output error", {"-url", server.Url("/f"), "-o", "/dev/full"}, 3},
      {"connection refused twice", {"-url", "http://127.0.0.1:9/"}, 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Memcheck exits with 99 on any error or definite, indirect or possible leak, a code that no
    // case expects, and with --quiet it writes nothing when clean.
    std::vector<std::string> argv{"/usr/bin/valgrind",
                                  "--quiet",
                                  "--error-exitcode=" + std::to_string(kMemcheckFound),
                                  "--leak-check=full",
                                  "--show-leak-kinds=definite,indirect,possible",
                                  "--errors-for-leak-kinds=definite,indirect,possible",
                                  SENDARO_BINARY};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    ChildOptions options;
    options.workingDirectory = dir.Path().string();
    // Relative paths such as post.bin, s.ini and out.bin resolve in the temporary directory.
    const ChildResult result = RunChild(argv, options);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.errors;
    EXPECT_EQ(result.errors, "");
  }
  // Only the settings-file run writes out.bin; the output-error run's writes to /dev/full fail,
  // giving exit code 3.
  EXPECT_EQ(ReadWholeFile(dir.Path() / "out.bin"), "bytes");
}

}  // namespace
}  // namespace sendaro::testing
