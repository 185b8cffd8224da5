// The program's time limits over real sockets, in this process on the memory platform: servers
// that stall, trickle or never answer a POST, a resolver that never answers, a connect that gets
// no answer. Each row says how long the run must take at least (no limit cut short or wrapped)
// and at most (the limit ends it).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "front/ErrorReport.h"
#include "front/Sendaro.h"
#include "net/Connection.h"
#include "system/ArgumentList.h"
#include "tests/support/ExpectedMessages.h"
#include "tests/support/MemoryPlatform.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/SlowServer.h"
#include "tests/support/StallingLookup.h"
#include "tests/support/UnansweredPort.h"

namespace sendaro::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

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

// Every shape of time against the limits, each run ending with the access error: when, and
// how many requests the server saw (a POST that went out whole, once).
TEST(ProgramTimeLimitTest, EachTimeShapeEndsInTime) {
  enum class Peer { kTrickle, kSilent, kSilentResolver, kUnansweredConnect };
  struct Case {
    const char* name;
    Peer peer;
    const char* args;  // beyond the URL, between blanks
    int leastSeconds;  // the run takes at least
    int mostSeconds;   // and less than
    size_t requests;   // the server saw
    int lookups;       // the resolver was asked for
  };
  const Case kCases[] = {
      {"1 byte/s against the run's limit", Peer::kTrickle, "-maxtime 5", 5, 6, 1, 0},
      {"1 byte/s, idle limit and run limit", Peer::kTrickle, "-timeout 2 -maxtime 3", 3, 4, 1, 0},
      {"POST then silence, run limit", Peer::kSilent, "-post body.txt -maxtime 2", 2, 3, 1, 0},
      {"POST then silence, idle limit", Peer::kSilent, "-post body.txt -timeout 1", 1, 2, 1, 0},
      {"silent resolver, idle limit", Peer::kSilentResolver, "-timeout 1", 2, 3, 0, 2},
      {"silent resolver, run limit", Peer::kSilentResolver, "-timeout 5 -maxtime 1", 1, 2, 0, 1},
      // The idle limit's milliseconds pass 32 bits: wrapped, they would end each connect after
      // 703 ms.
      {"unanswered connect, huge idle limit", Peer::kUnansweredConnect,
       "-timeout 4294968 -maxtime 2", 2, 3, 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::optional<SlowServer> server;
    std::optional<UnansweredPort> unanswered;
    const auto lookup = std::make_shared<StallingLookup>();
    std::string url;
    switch (c.peer) {
      case Peer::kTrickle:
      case Peer::kSilent:
        server.emplace(c.peer == Peer::kTrickle ? SlowServer::Mode::kTrickle
                                                : SlowServer::Mode::kSilent);
        url = server->Url("/x");
        break;
      case Peer::kSilentResolver:
        url = "http://slow.example/x";
        break;
      case Peer::kUnansweredConnect:
        unanswered.emplace();
        url = "http://127.0.0.1:" + std::to_string(unanswered->Port()) + "/x";
        break;
    }
    MemoryPlatform platform;
    platform.PutFile("body.txt", "order 66");
    const std::unique_ptr<Connector> network = MakeSocketConnector(lookup);
    std::vector<std::string> args = {"-url", url};
    std::istringstream words(c.args);
    for (std::string word; words >> word;) {
      args.push_back(word);
    }

    const auto start = SteadyClock::now();
    const int exit = RunProgram(args, platform, *network);
    const auto took = std::chrono::duration_cast<milliseconds>(SteadyClock::now() - start);

    EXPECT_EQ(exit, 2);
    EXPECT_EQ(platform.Output(), AccessErrorLines(url));
    EXPECT_GE(took.count(), c.leastSeconds * 1000);
    EXPECT_LT(took.count(), c.mostSeconds * 1000);
    EXPECT_EQ(lookup->Started(), c.lookups);
    lookup->Release();
    if (server) {
      server->Stop();
      const std::vector<std::string> requests = server->Requests();
      EXPECT_EQ(requests.size(), c.requests);
      const bool post = std::string(c.args).rfind("-post", 0) == 0;
      for (const std::string& request : requests) {
        EXPECT_EQ(request.substr(0, 5), post ? "POST " : "GET /");
        EXPECT_EQ(request.substr(request.size() - (post ? 8 : 4)), post ? "order 66" : "\r\n\r\n");
      }
    }
  }
}

}  // namespace
}  // namespace sendaro::testing
