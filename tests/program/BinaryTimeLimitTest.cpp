// The time limits of the built program, run as a process (on Linux, and sendaro.exe under Wine
// from the Windows rows): its exit code and messages at each limit, and the reset that ends a
// POST given up while it is sent, seen by the server.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/ExpectedMessages.h"
#include "tests/support/SlowServer.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDirectory.h"

namespace sendaro::testing {
namespace {

#ifdef SENDARO_BINARY

using std::chrono::milliseconds;
using std::chrono::seconds;

#ifdef SENDARO_WINDOWS_PROGRAM
// Wine takes a while to start a program, before the program's own clock starts.
constexpr milliseconds kStartAllowance = seconds(5);
#else
constexpr milliseconds kStartAllowance = seconds(0);
#endif

// A server that sends one byte a second for ever, against the run's limit of 5 s; the idle
// limit never ends an attempt there (bytes keep moving).
TEST(BinaryTimeLimit, TrickleEndsAtTheRunLimit) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    milliseconds least;
    milliseconds most;
  };
  const Case kCases[] = {
      {"run limit", {"-maxtime", "5"}, seconds(5), seconds(6)},
      {"idle limit and run limit", {"-timeout", "2", "-maxtime", "3"}, seconds(3), seconds(4)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SlowServer server(SlowServer::Mode::kTrickle);
    std::vector<std::string> argv = {SENDARO_BINARY, "-url", server.Url("/x")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto start = std::chrono::steady_clock::now();
    const ChildResult result = RunChild(argv, {});
    const auto took =
        std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.output, AccessErrorLines(server.Url("/x")));
    EXPECT_GE(took.count(), c.least.count());
    EXPECT_LT(took.count(), (c.most + kStartAllowance).count());
    server.Stop();
    EXPECT_EQ(server.Requests().size(), 1U);
  }
}

// A POST whose body cannot go out (the server takes the head, then reads nothing) is given up at
// the idle limit: the server sees a reset, never a clean end after part of a body. (The retry
// meets a server that no longer answers, and fares alike.)
TEST(BinaryTimeLimit, PostGivenUpWhileSentEndsInAReset) {
  TempDirectory dir("post-reset");
  // Far more than the loopback buffers between the two hold.
  WriteWholeFile(dir.Path() / "big.bin", std::string(size_t{64} << 20, 'p'));
  SlowServer server(SlowServer::Mode::kReadsHeadOnly);
  ChildOptions options;
  options.workingDirectory = dir.Path().string();
  const ChildResult result = RunChild(
      {SENDARO_BINARY, "-url", server.Url("/in"), "-post", "big.bin", "-timeout", "1"}, options);
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_EQ(result.output, AccessErrorLines(server.Url("/in")));
  server.Stop();
  EXPECT_EQ(server.Requests().size(), 1U);
  EXPECT_EQ(server.Ends(), std::vector<std::string>{"reset"});
}

#endif  // SENDARO_BINARY

}  // namespace
}  // namespace sendaro::testing
