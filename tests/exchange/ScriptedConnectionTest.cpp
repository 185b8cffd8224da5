#include "tests/support/ScriptedConnection.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/Error.h"

// The in-memory peer itself: it must record and answer as the loopback server does, and hand
// out its bytes exactly as cut, or the exchange tests over it prove nothing.
namespace sendaro::testing {
namespace {

// Receives until the reply bytes queued so far are used up; the size of each receive.
std::vector<size_t> ReceiveSizes(Connection& connection, std::string& received,
                                 size_t capacity = 100) {
  std::vector<size_t> sizes;
  std::string buffer(capacity, '\0');
  while (connection.WaitReadable(0)) {
    const size_t got = connection.Receive(buffer.data(), buffer.size());
    if (got == 0) {
      break;
    }
    sizes.push_back(got);
    received.append(buffer, 0, got);
  }
  return sizes;
}

// What the in-memory peer shows beyond the contract it shares with the loopback server
// (ConnectionContractTest): which connections the client closed, how far there is to split.
TEST(ScriptedConnectionTest, CountsClosesAndQueuedBytes) {
  ScriptedConnector server({{{{"200 "}, {"201 "}}}, {{{"202 ", After::Close}}}});
  std::string received;
  {
    const std::unique_ptr<Connection> connection = server.Connect("a", 1);
    connection->Send("GET /1 HTTP/1.1\r\n\r\nGET /2 HTTP/1.1\r\n\r\n");
    EXPECT_EQ(ReceiveSizes(*connection, received), std::vector<size_t>{8});
    EXPECT_EQ(server.ClosedByClient(), 0U);
  }
  EXPECT_EQ(server.ClosedByClient(), 1U);
  const std::unique_ptr<Connection> connection = server.Connect("a", 1);
  connection->Send("GET /3 HTTP/1.1\r\n\r\n");
  connection->Send("after the close");  // nobody receives it
  EXPECT_EQ(ReceiveSizes(*connection, received), std::vector<size_t>{4});
  EXPECT_EQ(received, "200 201 202 ");
  EXPECT_EQ(server.ClosedByClient(), 1U);
  EXPECT_EQ(server.LongestReplyStream(), 8U);
  EXPECT_EQ(server.Requests()[1], std::vector<std::string>{"GET /3 HTTP/1.1\r\n\r\n"});
}

TEST(ScriptedConnectionTest, RefusedConnectsAndEndpoints) {
  ScriptedConnector server({{{}, true}, {{{"HTTP/1.1 301 Moved\r\nLocation: :{PORT}/{PORT}"}}}});
  EXPECT_THROW(server.Connect("h", 81), SocketError);
  const std::unique_ptr<Connection> connection = server.Connect("LocalHost", 82);
  connection->Send("GET / HTTP/1.1\r\n\r\n");
  std::string received;
  ReceiveSizes(*connection, received);
  EXPECT_EQ(received, "HTTP/1.1 301 Moved\r\nLocation: :82/82");
  EXPECT_EQ(server.Endpoints(), (std::vector<std::string>{"h:81", "LocalHost:82"}));
  EXPECT_EQ(server.Connections(), 1U);
}

// Two replies on one connection; the second only once its request has arrived. Breaks count
// from the start of the connection's reply bytes, across replies.
TEST(ScriptedConnectionTest, PiecesCutTheReplyBytes) {
  struct Case {
    const char* name;
    size_t most;
    std::vector<size_t> breaks;
    size_t capacity;
    std::vector<size_t> first;
    std::vector<size_t> second;
  };
  constexpr size_t kAny = SIZE_MAX;
  const std::vector<Case> kCases = {
      {"whole", kAny, {}, 100, {6}, {6}},
      {"capacity", kAny, {}, 4, {4, 2}, {4, 2}},
      {"one byte", 1, {}, 100, {1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1}},
      {"most", 4, {}, 100, {4, 2}, {4, 2}},
      {"breaks", kAny, {2, 8, 9}, 100, {2, 4}, {2, 1, 3}},
      {"break at a reply's end", kAny, {6}, 100, {6}, {6}},
      {"breaks and most", 3, {4}, 100, {3, 1, 2}, {3, 3}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScriptedConnector server({{{{"first."}, {"second"}}}}, Pieces{c.most, c.breaks});
    const std::unique_ptr<Connection> connection = server.Connect("h", 1);
    std::string received;
    connection->Send("GET /1 HTTP/1.1\r\n\r\n");
    EXPECT_EQ(ReceiveSizes(*connection, received, c.capacity), c.first);
    connection->Send("GET /2 HTTP/1.1\r\n\r\n");
    EXPECT_EQ(ReceiveSizes(*connection, received, c.capacity), c.second);
    EXPECT_EQ(received, "first.second");
  }
}

// The reset comes after the bytes queued before it: sends still go out until they are read.
TEST(ScriptedConnectionTest, ResetArrivesAfterTheQueuedBytes) {
  ScriptedConnector server({{{{"ab", After::Reset}}}});
  const std::unique_ptr<Connection> connection = server.Connect("h", 1);
  connection->Send("GET / HTTP/1.1\r\n\r\n");
  connection->Send("sent before the reset arrives");
  char buffer[8];
  EXPECT_EQ(connection->Receive(buffer, sizeof buffer), 2U);
  EXPECT_THROW(connection->Send("x"), SocketError);
  EXPECT_THROW(connection->Receive(buffer, sizeof buffer), SocketError);
}

// A peer that keeps the connection and sends nothing more: a real one would keep the client
// waiting for ever, which the test learns at once; under a time limit the receive fails as a
// socket's does.
TEST(ScriptedConnectionTest, SilenceIsAHangOrATimeOut) {
  struct Case {
    const char* name;
    int timeoutSeconds;
    bool timesOut;
  };
  const Case kCases[] = {{"no limit", 0, false}, {"a limit", 5, true}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScriptedConnector server({{{{"ab"}}}});
    ConnectOptions options;
    options.timeoutSeconds = c.timeoutSeconds;
    server.SetOptions(options);
    const std::unique_ptr<Connection> connection = server.Connect("h", 1);
    char buffer[8];
    EXPECT_FALSE(connection->WaitReadable(0));
    // Reading before the request is complete waits too.
    if (c.timesOut) {
      EXPECT_THROW(connection->Receive(buffer, sizeof buffer), SocketError);
    } else {
      EXPECT_THROW(connection->Receive(buffer, sizeof buffer), WouldWaitForever);
    }
    connection->Send("GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(connection->Receive(buffer, sizeof buffer), 2U);
    EXPECT_FALSE(connection->WaitReadable(0));
    try {
      connection->Receive(buffer, sizeof buffer);
      ADD_FAILURE() << "received";
    } catch (const SocketError& error) {
      EXPECT_TRUE(c.timesOut);
      EXPECT_STREQ(error.what(), "receive failed: no byte moved for 5 s");
    } catch (const WouldWaitForever&) {
      EXPECT_FALSE(c.timesOut);
    }
  }
}

// The nth send or receive, counted over all connections of the connector, fails once.
TEST(ScriptedConnectionTest, FailsTheNthSendOrReceive) {
  struct Case {
    const char* name;
    size_t failSend;
    size_t failReceive;
    std::vector<std::string> steps;  // what each operation in turn did
  };
  const Case kCases[] = {
      {"none", 0, 0, {"sent", "ab", "sent", "ab"}},
      // The request never arrived, so no reply comes.
      {"second send", 2, 0, {"sent", "ab", "SocketError", "waits"}},
      {"first receive", 0, 1, {"sent", "SocketError", "sent", "ab"}},
      {"second receive", 0, 2, {"sent", "ab", "sent", "SocketError"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScriptedConnector server({{{{"ab", After::Close}}}, {{{"ab", After::Close}}}});
    server.FailSend(c.failSend);
    server.FailReceive(c.failReceive);
    std::vector<std::string> steps;
    for (int i = 0; i < 2; ++i) {
      const std::unique_ptr<Connection> connection = server.Connect("h", 1);
      char buffer[8];
      try {
        connection->Send("GET / HTTP/1.1\r\n\r\n");
        steps.emplace_back("sent");
      } catch (const SocketError&) {
        steps.emplace_back("SocketError");
      }
      try {
        const size_t got = connection->Receive(buffer, sizeof buffer);
        steps.emplace_back(got == 0 ? "closed" : std::string(buffer, got));
      } catch (const SocketError&) {
        steps.emplace_back("SocketError");
      } catch (const WouldWaitForever&) {
        steps.emplace_back("waits");
      }
    }
    EXPECT_EQ(steps, c.steps);
  }
}

}  // namespace
}  // namespace sendaro::testing
