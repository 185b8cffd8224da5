// The program's time limit over real sockets, in this process on the memory platform.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "front/ErrorReport.h"
#include "front/Sendaro.h"
#include "net/Connection.h"
#include "system/ArgumentList.h"
#include "tests/support/ExpectedMessages.h"
#include "tests/support/MemoryPlatform.h"
#include "tests/support/ScriptedServer.h"

namespace sendaro::testing {
namespace {

// A reply that stops ten bytes into a body of a hundred, the connection kept open.
const std::string kStalled = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789";

int RunProgram(const std::vector<std::string>& args, Platform& platform, Connector& network) {
  const ArgumentList arguments(args);
  return RunReportingErrors(platform, [&] { return run(arguments, platform, network); });
}

// A server that stops sending mid-body, over real sockets: each attempt ends after a second of
// silence, and the run after two. Only the test's own time limit bounds it.
TEST(ProgramTimeLimitTest, StalledServerEndsEachAttempt) {
  ScriptedServer server({{{{kStalled}}}, {{{kStalled}}}});
  MemoryPlatform platform;
  const std::unique_ptr<Connector> network = MakeSocketConnector();
  const std::string url = server.Url("/x");
  const int exit = RunProgram({"-url", url, "-timeout", "1"}, platform, *network);
  EXPECT_EQ(exit, 2);
  EXPECT_EQ(platform.Output(), AccessErrorLines(url));
  ASSERT_TRUE(server.WaitForConnectionsEnded(2));
  EXPECT_EQ(server.Connections(), 2U);
}

}  // namespace
}  // namespace sendaro::testing
