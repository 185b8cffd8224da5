// The steps before a connection, over the scripted network: the name lookup, then the connect,
// each waiting at most until the nearer of the idle limit and the run's deadline. Scripted time
// makes a lookup that never answers an ordinary row, decided in no time.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/Error.h"
#include "net/Connection.h"
#include "tests/support/ScriptedConnection.h"

namespace sendaro::testing {
namespace {

using std::chrono::milliseconds;
using Outcome = AddressScript::Outcome;

constexpr const char* kName = "www.example";

LookupScript Answers(const char* address, int delayMs = 0) {
  LookupScript script;
  script.addresses = {address};
  script.delay = milliseconds(delayMs);
  return script;
}

LookupScript Stalls() {
  LookupScript script;
  script.stalls = true;
  return script;
}

LookupScript Fails(const char* reason) {
  LookupScript script;
  script.failure = reason;
  return script;
}

AddressScript Connect(Outcome outcome, int delayMs) {
  return AddressScript{outcome, milliseconds(delayMs)};
}

// A connector with an idle limit of `idleSeconds` (0: none) and a deadline `deadlineMs` from its
// start (none: none).
void Limit(ScriptedConnector& network, int idleSeconds, std::optional<int> deadlineMs) {
  ConnectOptions options;
  options.timeoutSeconds = idleSeconds;
  if (deadlineMs) {
    options.deadline = network.Now() + milliseconds(*deadlineMs);
  }
  network.SetOptions(options);
}

// What a connect did: the failure's message (empty on success) and whether a time limit ended
// it.
struct Result {
  std::string failure;
  bool timeLimit = false;
};

Result TryConnect(ScriptedConnector& network, const std::string& host) {
  Result result;
  try {
    network.Connect(host, 80);
  } catch (const TimeLimitError& error) {
    result.failure = error.what();
    result.timeLimit = true;
  } catch (const SocketError& error) {
    result.failure = error.what();
  }
  return result;
}

struct Case {
  const char* name;
  int idleSeconds;
  std::optional<int> deadlineMs;
  const char* failure;  // "": connected
  bool timeLimit;       // the failure is a TimeLimitError
  int elapsedMs;        // scripted time the connect took
};

TEST(ConnectStepsTest, LookupWithinTheLimits) {
  struct LookupCase {
    Case c;
    LookupScript lookup;
  };
  const LookupCase kCases[] = {
      {{"answered", 0, std::nullopt, "", false, 0}, Answers("10.0.0.7")},
      {{"slow, within the idle limit", 5, std::nullopt, "", false, 3000},
       Answers("10.0.0.7", 3000)},
      {{"never answers, idle limit", 5, std::nullopt,
        "cannot resolve www.example:80: no answer within 5 s", true, 5000},
       Stalls()},
      {{"never answers, deadline first", 5, 2000,
        "cannot resolve www.example:80: the run's time limit ran out", true, 2000},
       Stalls()},
      {{"slower than the deadline", 0, 2000,
        "cannot resolve www.example:80: the run's time limit ran out", true, 2000},
       Answers("10.0.0.7", 3000)},
      {{"fails", 5, std::nullopt, "cannot resolve www.example:80: Name or service not known", false,
        0},
       Fails("Name or service not known")},
      {{"the deadline has passed: nothing is asked", 5, -1,
        "cannot connect to www.example:80: the run's time limit ran out", true, 0},
       Stalls()},
  };
  for (const LookupCase& row : kCases) {
    const Case& c = row.c;
    SCOPED_TRACE(c.name);
    ScriptedConnector network({{{{"HTTP/1.1 204 No Content\r\n\r\n"}}}});
    Limit(network, c.idleSeconds, c.deadlineMs);
    network.ScriptLookup(kName, row.lookup);
    const Result result = TryConnect(network, kName);
    EXPECT_EQ(result.failure, c.failure);
    EXPECT_EQ(result.timeLimit, c.timeLimit);
    EXPECT_EQ(network.Elapsed().count(), c.elapsedMs);
    // Every failure here comes before a connect is begun.
    EXPECT_EQ(network.Dialed().size(), *c.failure == '\0' ? 1U : 0U);
    EXPECT_EQ(network.Lookups().size(), c.deadlineMs == -1 ? 0U : 1U);
  }
}

TEST(ConnectStepsTest, ConnectWithinTheLimits) {
  struct ConnectCase {
    Case c;
    AddressScript address;
  };
  const ConnectCase kCases[] = {
      {{"at once", 5, std::nullopt, "", false, 0}, Connect(Outcome::kConnects, 0)},
      {{"slow, within the idle limit", 5, std::nullopt, "", false, 4000},
       Connect(Outcome::kConnects, 4000)},
      {{"no answer, idle limit", 5, std::nullopt,
        "cannot connect to 127.0.0.1:80: no answer within 5 s", true, 5000},
       Connect(Outcome::kNoAnswer, 0)},
      {{"slower than the deadline", 5, 2500,
        "cannot connect to 127.0.0.1:80: the run's time limit ran out", true, 2500},
       Connect(Outcome::kConnects, 4000)},
      {{"refused after a while", 5, std::nullopt,
        "cannot connect to 127.0.0.1:80: Connection refused", false, 1000},
       Connect(Outcome::kRefused, 1000)},
  };
  for (const ConnectCase& row : kCases) {
    const Case& c = row.c;
    SCOPED_TRACE(c.name);
    ScriptedConnector network({{{{"HTTP/1.1 204 No Content\r\n\r\n"}}}});
    Limit(network, c.idleSeconds, c.deadlineMs);
    network.ScriptAddress("127.0.0.1", row.address);
    const Result result = TryConnect(network, "127.0.0.1");
    EXPECT_EQ(result.failure, c.failure);
    EXPECT_EQ(result.timeLimit, c.timeLimit);
    EXPECT_EQ(network.Elapsed().count(), c.elapsedMs);
    EXPECT_EQ(network.Dialed(), std::vector<std::string>{"127.0.0.1:80"});
    EXPECT_EQ(network.Connections(), *c.failure == '\0' ? 1U : 0U);
  }
}

// What the lookup finds decides where the connect goes, or ends it; a name that is no host name
// never reaches the resolver.
TEST(ConnectStepsTest, WhatTheLookupFinds) {
  struct AnswerCase {
    const char* name;
    std::string host;
    std::vector<std::string> answer;
    const char* failure;  // "": connected to `peer`
    const char* peer;
  };
  const AnswerCase kCases[] = {
      {"the first address", kName, {"10.0.0.7", "10.0.0.8"}, "", "10.0.0.7:80"},
      {"no address", kName, {}, "cannot resolve www.example:80: no address", ""},
      {"IPv6 only", kName, {"2001:db8::1"}, "", "[2001:db8::1]:80"},
      {"a zone index",
       "fe80::1%eth0",
       {},
       "cannot resolve [fe80::1%eth0]:80: not an IPv6 address",
       ""},
  };
  for (const AnswerCase& c : kCases) {
    SCOPED_TRACE(c.name);
    ScriptedConnector network({{{{"HTTP/1.1 204 No Content\r\n\r\n"}}}});
    LookupScript lookup;
    lookup.addresses = c.answer;
    network.ScriptLookup(kName, lookup);
    try {
      const std::unique_ptr<Connection> connection = network.Connect(c.host, 80);
      EXPECT_EQ(c.failure, std::string());
      EXPECT_EQ(connection->PeerAddress(), c.peer);
    } catch (const SocketError& error) {
      EXPECT_EQ(error.what(), std::string(c.failure));
    }
    EXPECT_EQ(network.Lookups().size(), c.host == kName ? 1U : 0U);
  }
}

// The addresses a name has are raced in the resolver's order (RFC 8305): each next one starts
// 250 ms after the one before unless a connect has been made, or at once when the ones under way
// have failed; the first made wins and the rest are given up; all failed, the last failure
// stands. The limits bound the race as a whole.
TEST(ConnectStepsTest, AddressesRaceInTheResolversOrder) {
  struct Address {
    const char* text;
    Outcome outcome;
    int delayMs;  // until the connect is over
  };
  struct RaceCase {
    const char* name;
    std::vector<Address> addresses;  // the lookup's answer, in order
    int idleSeconds;
    std::optional<int> deadlineMs;
    const char* result;              // the peer connected to, or the failure
    std::vector<int64_t> dialTimes;  // when each address was begun, in order
    int elapsedMs;
    size_t givenUp;  // connects left unfinished
  };
  const Outcome ok = Outcome::kConnects;
  const Outcome refused = Outcome::kRefused;
  const Outcome silent = Outcome::kNoAnswer;
  const RaceCase kCases[] = {
      {"the first connects at once",
       {{"10.0.0.1", ok, 0}, {"10.0.0.2", ok, 0}},
       0,
       std::nullopt,
       "10.0.0.1:80",
       {0},
       0,
       0},
      {"the first connects before the next is due",
       {{"10.0.0.1", ok, 200}, {"10.0.0.2", ok, 0}},
       0,
       std::nullopt,
       "10.0.0.1:80",
       {0},
       200,
       0},
      {"the first refused at once: the next at once",
       {{"2001:db8::1", refused, 0}, {"10.0.0.2", ok, 0}},
       0,
       std::nullopt,
       "10.0.0.2:80",
       {0, 0},
       0,
       0},
      {"the first refused later: the next at that moment",
       {{"10.0.0.1", refused, 100}, {"10.0.0.2", ok, 10}},
       0,
       std::nullopt,
       "10.0.0.2:80",
       {0, 100},
       110,
       0},
      {"the first never answers: the next after 250 ms",
       {{"2001:db8::1", silent, 0}, {"10.0.0.2", ok, 0}},
       0,
       std::nullopt,
       "10.0.0.2:80",
       {0, 250},
       250,
       1},
      {"the first slow, the second faster: the second wins",
       {{"10.0.0.1", ok, 400}, {"10.0.0.2", ok, 50}},
       0,
       std::nullopt,
       "10.0.0.2:80",
       {0, 250},
       300,
       1},
      {"three in a row",
       {{"10.0.0.1", silent, 0}, {"10.0.0.2", silent, 0}, {"10.0.0.3", ok, 10}},
       0,
       std::nullopt,
       "10.0.0.3:80",
       {0, 250, 500},
       510,
       2},
      {"all refused: the last failure stands",
       {{"10.0.0.1", refused, 10}, {"10.0.0.2", refused, 20}},
       5,
       std::nullopt,
       "cannot connect to www.example:80: Connection refused",
       {0, 10},
       30,
       0},
      {"none answers: the idle limit ends the race",
       {{"10.0.0.1", silent, 0}, {"10.0.0.2", silent, 0}, {"10.0.0.3", silent, 0}},
       2,
       std::nullopt,
       "cannot connect to www.example:80: no answer within 2 s",
       {0, 250, 500},
       2000,
       3},
      {"the deadline ends the race",
       {{"10.0.0.1", silent, 0}, {"10.0.0.2", silent, 0}},
       5,
       300,
       "cannot connect to www.example:80: the run's time limit ran out",
       {0, 250},
       300,
       2},
  };
  for (const RaceCase& c : kCases) {
    SCOPED_TRACE(c.name);
    ScriptedConnector network({{{{"HTTP/1.1 204 No Content\r\n\r\n"}}}});
    Limit(network, c.idleSeconds, c.deadlineMs);
    LookupScript lookup;
    for (const Address& address : c.addresses) {
      lookup.addresses.emplace_back(address.text);
      network.ScriptAddress(address.text, Connect(address.outcome, address.delayMs));
    }
    network.ScriptLookup(kName, lookup);
    std::string result;
    try {
      result = network.Connect(kName, 80)->PeerAddress();
    } catch (const SocketError& error) {
      result = error.what();
    }
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(network.DialTimes(), c.dialTimes);
    EXPECT_EQ(network.Elapsed().count(), c.elapsedMs);
    EXPECT_EQ(network.GivenUp(), c.givenUp);
  }
}

// LOCALHOST is 127.0.0.1, then ::1, without the resolver: a server only on ::1 is reached.
TEST(ConnectStepsTest, LocalhostIsBothLoopbackAddresses) {
  ScriptedConnector network({{{{"HTTP/1.1 204 No Content\r\n\r\n"}}}});
  network.ScriptAddress("127.0.0.1", Connect(Outcome::kRefused, 0));
  EXPECT_EQ(network.Connect("LocalHost", 8080)->PeerAddress(), "[::1]:8080");
  EXPECT_EQ(network.Dialed(), (std::vector<std::string>{"127.0.0.1:8080", "[::1]:8080"}));
  EXPECT_TRUE(network.Lookups().empty());
}

// Without a limit, a lookup that never answers holds the client for ever, as the system's would.
TEST(ConnectStepsTest, LookupThatNeverAnswersWithoutALimitHangs) {
  ScriptedConnector network({});
  network.ScriptLookup(kName, Stalls());
  EXPECT_THROW(network.Connect(kName, 80), WouldWaitForever);
  EXPECT_EQ(network.Lookups(), std::vector<std::string>{kName});
}

}  // namespace
}  // namespace sendaro::testing
