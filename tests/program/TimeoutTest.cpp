// The time limit end to end: how the program reads it, and what a peer that stops sending does
// to a run with and without one, over the in-memory connection (over real sockets: the loopback
// tests).
#include <gtest/gtest.h>

#include <memory>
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

// The limit from -timeout or the TIMEOUT key, which every settings file assigns, present or
// not; the option wins wherever it stands, and what is not a limit is none. Keepalive is on
// whatever the limit.
TEST(TimeoutOptionTest, LimitReachesTheConnector) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int seconds;
  };
  const Case kCases[] = {
      {"none", {}, 0},
      {"option", {"-timeout", "7"}, 7},
      {"option on its leading characters", {"-timeoutsecs", "8"}, 8},
      {"option as integer text", {"-timeout", " 0x10"}, 16},
      {"zero", {"-timeout", "0"}, 0},
      {"negative is none", {"-timeout", "-5"}, 0},
      {"key", {"-i", "limit.ini"}, 30},
      {"key that is no number", {"-i", "bad.ini"}, 0},
      {"a later file without the key", {"-i", "limit.ini", "-i", "other.ini"}, 0},
      {"option over key", {"-timeout", "2", "-i", "limit.ini"}, 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    MemoryPlatform platform;
    platform.PutFile("limit.ini", "[SENDARO]\nTIMEOUT=30\n");
    platform.PutFile("bad.ini", "[SENDARO]\nTIMEOUT=soon\n");
    platform.PutFile("other.ini", "[SENDARO]\nTEXT=0\n");
    ScriptedConnector network({{{{kOk}}}});
    std::vector<std::string> args = {"-url", "http://127.0.0.1/x"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome outcome = RunProgram(args, platform, network);
    EXPECT_EQ(outcome.exit, 0);
    EXPECT_EQ(network.Options().timeoutSeconds, c.seconds);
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
