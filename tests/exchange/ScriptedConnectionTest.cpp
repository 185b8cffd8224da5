#include "tests/support/ScriptedConnection.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Error.h"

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

TEST(ScriptedConnectionTest, RecordsRequestsPerConnection) {
  const std::string first = "GET /1 HTTP/1.1\r\nHost: a\r\n\r\n";
  const std::string second = "POST /2 HTTP/1.1\r\nContent-Length: 4\r\n\r\nbody";
  ScriptedConnector server({
      {{{"200 "}, {"201 "}}},
      {{{"202 ", After::Close}}},
  });
  std::string received;
  {
    const std::unique_ptr<Connection> connection = server.Connect("a", 1);
    // Both requests in one send: they are told apart by the blank line and the length.
    connection->Send(first + second.substr(0, 40));
    ReceiveSizes(*connection, received);
    EXPECT_EQ(received, "200 ");
    connection->Send(second.substr(40));
    connection->Send("left ");
    connection->Send("over");
    ReceiveSizes(*connection, received);
    EXPECT_EQ(received, "200 201 ");
    EXPECT_EQ(server.ClosedByClient(), 0U);
  }
  EXPECT_EQ(server.ClosedByClient(), 1U);
  {
    const std::unique_ptr<Connection> connection = server.Connect("a", 1);
    connection->Send("GET /3 HTTP/1.1\r\n\r\n");
    connection->Send("after the close");  // nobody receives it
    EXPECT_EQ(ReceiveSizes(*connection, received), std::vector<size_t>{4});
    EXPECT_EQ(received, "200 201 202 ");
  }
  {
    // Past the script: closed at once, recorded empty.
    const std::unique_ptr<Connection> connection = server.Connect("a", 1);
    char byte = 0;
    EXPECT_EQ(connection->Receive(&byte, 1), 0U);
  }

  const std::vector<std::vector<std::string>> expected = {
      {first, second, "left over"},
      {"GET /3 HTTP/1.1\r\n\r\n"},
      {},
  };
  EXPECT_EQ(server.Requests(), expected);
  EXPECT_EQ(server.Connections(), 3U);
  EXPECT_EQ(server.ClosedByClient(), 3U);
  EXPECT_EQ(server.LongestReplyStream(), 8U);
}

TEST(ScriptedConnectionTest, ClientClosingMidRequestIsRecorded) {
  ScriptedConnector server({{{{"HTTP/1.1 200 OK\r\n\r\n"}}}});
  server.Connect("h", 1)->Send("POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc");
  EXPECT_EQ(server.AllRequests(),
            std::vector<std::string>{"POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc"});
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

// What the client meets once the reply bytes are used up.
TEST(ScriptedConnectionTest, EndingsAfterTheLastByte) {
  char buffer[8];
  {
    ScriptedConnector server({{{{"ab", After::Close}}}});
    const std::unique_ptr<Connection> connection = server.Connect("h", 1);
    connection->Send("GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(connection->Receive(buffer, sizeof buffer), 2U);
    EXPECT_TRUE(connection->WaitReadable(0));
    EXPECT_EQ(connection->Receive(buffer, sizeof buffer), 0U);
    EXPECT_EQ(connection->Receive(buffer, sizeof buffer), 0U);
  }
  {
    ScriptedConnector server({{{{"ab", After::Reset}}}});
    const std::unique_ptr<Connection> connection = server.Connect("h", 1);
    connection->Send("GET / HTTP/1.1\r\n\r\n");
    connection->Send("sent before the reset arrives");
    EXPECT_EQ(connection->Receive(buffer, sizeof buffer), 2U);
    EXPECT_TRUE(connection->WaitReadable(0));
    EXPECT_THROW(connection->Receive(buffer, sizeof buffer), SocketError);
    EXPECT_THROW(connection->Send("x"), SocketError);
  }
  {
    ScriptedConnector server({{{{"ab"}}}});
    const std::unique_ptr<Connection> connection = server.Connect("h", 1);
    EXPECT_FALSE(connection->WaitReadable(0));
    // Reading before the request is complete would wait for ever on a real peer.
    EXPECT_THROW(connection->Receive(buffer, sizeof buffer), WouldWaitForever);
    connection->Send("GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(connection->Receive(buffer, sizeof buffer), 2U);
    EXPECT_FALSE(connection->WaitReadable(0));
    EXPECT_THROW(connection->Receive(buffer, sizeof buffer), WouldWaitForever);
    connection->ShutdownSend();
    EXPECT_THROW(connection->Send("x"), SocketError);
  }
}

}  // namespace
}  // namespace sendaro::testing
