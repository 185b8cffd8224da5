// The time limits end to end: how the program reads them, and what peers that stall, trickle or
// never answer do to a run with and without them, over the in-memory connection in scripted time
// (over real sockets: the loopback tests).
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "front/ErrorReport.h"
#include "front/Sendaro.h"
#include "http/Base64.h"
#include "net/Connection.h"
#include "system/ArgumentList.h"
#include "tests/support/ExpectedMessages.h"
#include "tests/support/MemoryPlatform.h"
#include "tests/support/ScriptedConnection.h"

namespace sendaro::testing {
namespace {

const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi";
// A reply that stops ten bytes into a body of a hundred, the connection kept open.
const std::string kStalled = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789";

std::string Base64Line(const std::string& bytes) {
  std::string text;
  AppendBase64(bytes, text);
  return text + "\r\n";
}

struct Outcome {
  int exit = -1;
  std::string output;
};

Outcome RunProgram(const std::vector<std::string>& args, Platform& platform, Connector& network) {
  const ArgumentList arguments(args);
  Outcome outcome;
  outcome.exit = RunReportingErrors(platform, [&] { return run(arguments, platform, network); });
  return outcome;
}

// The idle limit from -timeout or the TIMEOUT key, the run's limit from -maxtime or MAXTIME,
// which every settings file assigns, present or not; an option wins wherever it stands, and what
// is not a limit is none. The run's deadline is set on the connector's clock when the run starts,
// a value of any size without wrapping. Keepalive is on whatever the limits.
TEST(TimeoutOptionTest, LimitsReachTheConnector) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int seconds;
    std::optional<int> runSeconds;
  };
  const Case kCases[] = {
      {"none", {}, 0, std::nullopt},
      {"option", {"-timeout", "7"}, 7, std::nullopt},
      {"option on its leading characters", {"-timeoutsecs", "8"}, 8, std::nullopt},
      {"option as integer text", {"-timeout", " 0x10"}, 16, std::nullopt},
      {"zero", {"-timeout", "0"}, 0, std::nullopt},
      {"negative is none", {"-timeout", "-5"}, 0, std::nullopt},
      {"key", {"-i", "limit.ini"}, 30, 90},
      {"key that is no number", {"-i", "bad.ini"}, 0, std::nullopt},
      {"a later file without the key", {"-i", "limit.ini", "-i", "other.ini"}, 0, std::nullopt},
      {"option over key", {"-timeout", "2", "-maxtime", "4", "-i", "limit.ini"}, 2, 4},
      {"run limit", {"-maxtime", "9"}, 0, 9},
      {"run limit on its leading characters", {"-maxtimes", "$A"}, 0, 10},
      {"run limit zero", {"-maxtime", "0"}, 0, std::nullopt},
      {"run limit negative", {"-maxtime", "-1"}, 0, std::nullopt},
      {"both", {"-maxtime", "60", "-timeout", "5"}, 5, 60},
      {"largest values", {"-maxtime", "2147483647", "-timeout", "4294968"}, 4294968, INT_MAX},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    MemoryPlatform platform;
    platform.PutFile("limit.ini", "[SENDARO]\nTIMEOUT=30\nMAXTIME=90\n");
    platform.PutFile("bad.ini", "[SENDARO]\nTIMEOUT=soon\nMAXTIME=later\n");
    platform.PutFile("other.ini", "[SENDARO]\nTEXT=0\n");
    ScriptedConnector network({{{{kOk}}}});
    const SteadyTime start = network.Now();
    std::vector<std::string> args = {"-url", "http://127.0.0.1/x"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome outcome = RunProgram(args, platform, network);
    EXPECT_EQ(outcome.exit, 0);
    EXPECT_EQ(network.Options().timeoutSeconds, c.seconds);
    ASSERT_EQ(network.Options().deadline.has_value(), c.runSeconds.has_value());
    if (c.runSeconds) {
      EXPECT_EQ(*network.Options().deadline - start, std::chrono::seconds(*c.runSeconds));
    }
    EXPECT_TRUE(network.Options().keepAlive);
  }
}

// A bad value ends the run as a bad proxy port does, before any connect.
TEST(TimeoutOptionTest, BadValueEndsTheRun) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string output;
  };
  const Case kCases[] = {
      {"not a number", {"-timeout", "abc"}, "ConvertError: 'abc' is not a valid integer value\r\n"},
      {"missing", {"-timeout"}, "ConvertError: '' is not a valid integer value\r\n"},
      {"run limit not a number",
       {"-maxtime", "soon"},
       "ConvertError: 'soon' is not a valid integer value\r\n"},
      {"run limit past 32 bits",
       {"-maxtime", "4294967296"},
       "ConvertError: '4294967296' is not a valid integer value\r\n"},
      {"as the proxy port does",
       {"-proxyport", "abc"},
       "ConvertError: 'abc' is not a valid integer value\r\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    MemoryPlatform platform;
    ScriptedConnector network({{{{kOk}}}});
    std::vector<std::string> args = {"-url", "http://127.0.0.1/x"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome outcome = RunProgram(args, platform, network);
    EXPECT_EQ(outcome.exit, 1);
    EXPECT_EQ(platform.Output(), c.output);
    EXPECT_EQ(network.Connections(), 0U);
  }
}

// A peer that stops sending: with a limit each attempt fails on it, and the run ends as any
// failed request does; without one the run waits, as it always has.
TEST(TimeoutRunTest, PeerThatStopsSendingInMemory) {
  {
    MemoryPlatform platform;
    ScriptedConnector network({{{{kStalled}}}, {{{kStalled}}}});
    const Outcome outcome =
        RunProgram({"-url", "http://127.0.0.1/x", "-timeout", "5"}, platform, network);
    EXPECT_EQ(outcome.exit, 2);
    EXPECT_EQ(platform.Output(), AccessErrorLines("http://127.0.0.1/x"));
    EXPECT_EQ(network.Connections(), 2U);
    EXPECT_EQ(network.ClosedByClient(), 2U);
  }
  {
    MemoryPlatform platform;
    ScriptedConnector network({{{{kStalled}}}, {{{kOk}}}});
    const Outcome outcome =
        RunProgram({"-url", "http://127.0.0.1/x", "-timeout", "5"}, platform, network);
    EXPECT_EQ(outcome.exit, 0);
    EXPECT_EQ(platform.Output(), Base64Line("hi"));
  }
  {
    MemoryPlatform platform;
    ScriptedConnector network({{{{kStalled}}}, {{{kStalled}}}});
    EXPECT_THROW(RunProgram({"-url", "http://127.0.0.1/x"}, platform, network), WouldWaitForever);
    EXPECT_EQ(network.Connections(), 1U);
  }
}

// Each shape of time a network can take, against the limits, in scripted time: which limit ends
// the run and when, how many attempts start, and whether a POST that went out whole is ever sent
// again (never: the server may be acting on it). The run's limit ends the run; the idle limit
// ends an attempt.
TEST(TimeoutRunTest, EachTimeShapeEndsInTime) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  enum class Shape {
    kTrickle,          // one byte a second: the reply takes 40 s
    kSilentResolver,   // the lookup of the name never answers
    kFailingResolver,  // the lookup fails at once
    kUnanswered,       // no connect gets an answer
    kSilent,           // the server takes each request, never answers
    kRefusedThenOk,    // the first connect is refused, the second delivers
    kWholeAtDeadline,  // the reply comes whole, and closed, at 1 s
  };
  struct Case {
    const char* name;
    Shape shape;
    const char* args;  // beyond the URL, between blanks
    int exit;
    int elapsedSeconds;  // scripted time the run took
    size_t connects;     // attempts that reached the connect step
    size_t requests;     // requests the server received
  };
  const Case kCases[] = {
      {"trickle, idle limit only: bytes move, so it never ends an attempt", Shape::kTrickle,
       "-timeout 3", 0, 40, 1, 1},
      {"trickle, run limit: one attempt, cut short", Shape::kTrickle, "-timeout 3 -maxtime 5", 2, 5,
       1, 1},
      {"silent resolver, idle limit: each attempt", Shape::kSilentResolver, "-timeout 5", 2, 10, 2,
       0},
      {"silent resolver, run limit first", Shape::kSilentResolver, "-timeout 5 -maxtime 3", 2, 3, 1,
       0},
      {"failing resolver: both attempts at once", Shape::kFailingResolver, "-maxtime 3", 2, 0, 2,
       0},
      {"unanswered connect, idle limit", Shape::kUnanswered, "-timeout 4", 2, 8, 2, 0},
      {"unanswered connect, run limit", Shape::kUnanswered, "-timeout 4 -maxtime 6", 2, 6, 2, 0},
      {"GET then silence: tried again", Shape::kSilent, "-timeout 2", 2, 4, 2, 2},
      {"GET then silence past the run limit: not tried again", Shape::kSilent, "-maxtime 2", 2, 2,
       1, 1},
      {"POST then silence, idle limit: never sent again", Shape::kSilent,
       "-post body.txt -timeout 2", 2, 2, 1, 1},
      {"POST then silence, run limit: never sent again", Shape::kSilent,
       "-post body.txt -maxtime 9", 2, 9, 1, 1},
      {"refused at once, then delivered within the run limit", Shape::kRefusedThenOk, "-maxtime 5",
       0, 0, 2, 1},
      {"a reply whole at the deadline is delivered", Shape::kWholeAtDeadline, "-maxtime 1", 0, 1, 1,
       1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const ConnectionScript ok{{{kOk}}};
    const ConnectionScript silent{};
    std::vector<ConnectionScript> script = {ok, ok};
    Pieces pieces;
    LookupScript lookup;
    std::string host = "127.0.0.1";
    switch (c.shape) {
      case Shape::kTrickle:
        pieces = Pieces{1, {}, milliseconds(1000)};
        break;
      case Shape::kSilentResolver:
        lookup.stalls = true;
        host = "slow.example";
        break;
      case Shape::kFailingResolver:
        lookup.failure = "Name or service not known";
        host = "slow.example";
        break;
      case Shape::kUnanswered:
      case Shape::kSilent:
        script = {silent, silent};
        break;
      case Shape::kRefusedThenOk:
        script = {ConnectionScript{{}, true}, ok};
        break;
      case Shape::kWholeAtDeadline:
        script = {ConnectionScript{{{kOk, After::Close}}}};
        pieces = Pieces{static_cast<size_t>(-1), {}, milliseconds(1000)};
        break;
    }
    MemoryPlatform platform;
    platform.PutFile("body.txt", "abc");
    ScriptedConnector network(script, pieces);
    network.ScriptLookup("slow.example", lookup);
    if (c.shape == Shape::kUnanswered) {
      network.ScriptAddress("127.0.0.1", {AddressScript::Outcome::kNoAnswer, milliseconds(0)});
    }
    const std::string url = "http://" + host + "/x";
    std::vector<std::string> args = {"-url", url};
    std::istringstream words(c.args);
    for (std::string word; words >> word;) {
      args.push_back(word);
    }
    const Outcome outcome = RunProgram(args, platform, network);
    EXPECT_EQ(outcome.exit, c.exit);
    EXPECT_EQ(platform.Output(), c.exit == 0 ? Base64Line("hi") : AccessErrorLines(url));
    EXPECT_EQ(network.Elapsed().count(), seconds(c.elapsedSeconds) / milliseconds(1));
    EXPECT_EQ(network.Endpoints().size(), c.connects);
    EXPECT_EQ(network.AllRequests().size(), c.requests);
  }
}

// The network breaking during the first attempt, at its first send or receive, costs the run
// nothing: the retry delivers.
TEST(TimeoutRunTest, NetworkBreakingOnceIsRetried) {
  struct Case {
    const char* name;
    size_t failSend;
    size_t failReceive;
  };
  const Case kCases[] = {{"send", 1, 0}, {"receive", 0, 1}, {"second receive", 0, 2}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    MemoryPlatform platform;
    ScriptedConnector network({{{{kOk}}}, {{{kOk}}}}, Pieces{4, {}});
    network.FailSend(c.failSend);
    network.FailReceive(c.failReceive);
    const Outcome outcome = RunProgram({"-url", "http://127.0.0.1/x"}, platform, network);
    EXPECT_EQ(outcome.exit, 0);
    EXPECT_EQ(platform.Output(), Base64Line("hi"));
    EXPECT_EQ(network.Connections(), 2U);
  }
}

}  // namespace
}  // namespace sendaro::testing
