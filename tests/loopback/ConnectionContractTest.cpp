// What every connection promises, checked once over both kinds: the in-memory connection that
// the exchange tests run on, and a real socket on 127.0.0.1 against the loopback server. If
// the two drifted apart, the exchange tests would prove nothing about the program.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/Error.h"
#include "net/Connection.h"
#include "tests/support/ScriptedConnection.h"
#include "tests/support/ScriptedServer.h"

namespace sendaro::testing {
namespace {

// The in-memory peer.
class InMemory {
 public:
  explicit InMemory(std::vector<ConnectionScript> script) : connector_(std::move(script)) {}
  Connector& Connecting() { return connector_; }
  [[nodiscard]] int Port() const { return 1; }
  [[nodiscard]] std::vector<std::vector<std::string>> Requests() const {
    return connector_.Requests();
  }
  // What the first `count` connections recorded is complete: at once in memory.
  [[nodiscard]] bool Ended(size_t /*count*/) const { return true; }

 private:
  ScriptedConnector connector_;
};

// The loopback server, reached through the system's sockets.
class OverLoopback {
 public:
  explicit OverLoopback(std::vector<ConnectionScript> script) : server_(std::move(script)) {}
  Connector& Connecting() { return *connector_; }
  [[nodiscard]] int Port() const { return server_.Port(); }
  [[nodiscard]] std::vector<std::vector<std::string>> Requests() const {
    return server_.Requests();
  }
  [[nodiscard]] bool Ended(size_t count) const { return server_.WaitForConnectionsEnded(count); }

 private:
  ScriptedServer server_;
  std::unique_ptr<Connector> connector_ = MakeSocketConnector();
};

template <typename Peer>
class ConnectionContractTest : public ::testing::Test {
 protected:
  void Script(std::vector<ConnectionScript> script) {
    peer_ = std::make_unique<Peer>(std::move(script));
  }
  // With an idle limit of `timeoutSeconds` (0: none), and a deadline `deadline` from now.
  std::unique_ptr<Connection> Connect(int timeoutSeconds = 0,
                                      std::optional<std::chrono::milliseconds> deadline = {}) {
    ConnectOptions options;
    options.timeoutSeconds = timeoutSeconds;
    if (deadline) {
      options.deadline = peer_->Connecting().Now() + *deadline;
    }
    peer_->Connecting().SetOptions(options);
    return peer_->Connecting().Connect("127.0.0.1", peer_->Port());
  }
  Peer& ThePeer() { return *peer_; }

  // Receives until `count` bytes have come or the peer has closed.
  static std::string ReceiveUpTo(Connection& connection, size_t count) {
    std::string received;
    char buffer[64];
    while (received.size() < count) {
      const size_t got =
          connection.Receive(buffer, std::min(sizeof buffer, count - received.size()));
      if (got == 0) {
        break;
      }
      received.append(buffer, got);
    }
    return received;
  }

 private:
  std::unique_ptr<Peer> peer_;
};

using PeerKinds = ::testing::Types<InMemory, OverLoopback>;
// Names the rows by peer kind (ConnectionContractTest/OverLoopback.*), so that a filter names the
// kind and not its place in the list.
struct PeerKindName {
  template <typename Kind>
  static std::string GetName(int /*index*/) {
    return std::is_same_v<Kind, InMemory> ? "InMemory" : "OverLoopback";
  }
};
TYPED_TEST_SUITE(ConnectionContractTest, PeerKinds, PeerKindName);

TYPED_TEST(ConnectionContractTest, RecordsRequestsPerConnection) {
  const std::string first = "GET /1 HTTP/1.1\r\nHost: a\r\n\r\n";
  const std::string second = "POST /2 HTTP/1.1\r\nContent-Length: 4\r\n\r\nbody";
  this->Script({
      {{{"200 "}, {"201 "}}},
      {{{"202 ", After::Close}}},
  });
  {
    const std::unique_ptr<Connection> connection = this->Connect();
    // Both requests in one send: they are told apart by the blank line and the length.
    connection->Send(first + second);
    EXPECT_EQ(this->ReceiveUpTo(*connection, 8), "200 201 ");
    connection->Send("left ");
    connection->Send("over");
  }
  ASSERT_TRUE(this->ThePeer().Ended(1));
  {
    const std::unique_ptr<Connection> connection = this->Connect();
    connection->Send("GET /3 HTTP/1.1\r\n\r\n");
    EXPECT_EQ(this->ReceiveUpTo(*connection, 100), "202 ");
    char byte = 0;
    EXPECT_EQ(connection->Receive(&byte, 1), 0U);  // and it stays closed
  }
  {
    // Past the script: closed at once, recorded empty.
    const std::unique_ptr<Connection> connection = this->Connect();
    char byte = 0;
    EXPECT_EQ(connection->Receive(&byte, 1), 0U);
  }
  ASSERT_TRUE(this->ThePeer().Ended(3));
  const std::vector<std::vector<std::string>> expected = {
      {first, second, "left over"},
      {"GET /3 HTTP/1.1\r\n\r\n"},
      {},
  };
  EXPECT_EQ(this->ThePeer().Requests(), expected);
}

TYPED_TEST(ConnectionContractTest, ClientClosingMidRequestIsRecorded) {
  this->Script({{{{"HTTP/1.1 200 OK\r\n\r\n"}}}});
  this->Connect()->Send("POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc");
  ASSERT_TRUE(this->ThePeer().Ended(1));
  EXPECT_EQ(this->ThePeer().Requests(), (std::vector<std::vector<std::string>>{
                                            {"POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc"}}));
}

// What the client meets once the reply bytes are used up, and after its own half-close.
TYPED_TEST(ConnectionContractTest, EndingsAfterTheLastByte) {
  this->Script({{{{"ab", After::Close}}}, {{{"ab", After::Reset}}}, {{{"ab"}}}});
  char buffer[8];
  {
    const std::unique_ptr<Connection> connection = this->Connect();
    connection->Send("GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(this->ReceiveUpTo(*connection, 2), "ab");
    EXPECT_TRUE(connection->WaitReadable(10000));
    EXPECT_EQ(connection->Receive(buffer, sizeof buffer), 0U);
    EXPECT_EQ(connection->Receive(buffer, sizeof buffer), 0U);
  }
  {
    const std::unique_ptr<Connection> connection = this->Connect();
    connection->Send("GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(this->ReceiveUpTo(*connection, 2), "ab");
    EXPECT_TRUE(connection->WaitReadable(10000));
    EXPECT_THROW(connection->Receive(buffer, sizeof buffer), SocketError);
    EXPECT_THROW(connection->Send("x"), SocketError);
  }
  {
    const std::unique_ptr<Connection> connection = this->Connect();
    connection->Send("GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(this->ReceiveUpTo(*connection, 2), "ab");
    connection->ShutdownSend();
    EXPECT_THROW(connection->Send("x"), SocketError);
  }
}

// A timed wait returns once bytes are there, and no later than its time when none come.
TYPED_TEST(ConnectionContractTest, WaitReadableWaitsAtMostItsTime) {
  this->Script({{{{"ab"}}}});
  const std::unique_ptr<Connection> connection = this->Connect();
  EXPECT_FALSE(connection->WaitReadable(0));
  EXPECT_FALSE(connection->WaitReadable(20));
  connection->Send("GET / HTTP/1.1\r\n\r\n");
  EXPECT_TRUE(connection->WaitReadable(10000));
  EXPECT_EQ(this->ReceiveUpTo(*connection, 2), "ab");
  EXPECT_FALSE(connection->WaitReadable(20));
}

// With a time limit, a peer that stops sending fails the receive instead of holding it for
// ever, and the message names the limit; the connection itself is made as without one. Past the
// deadline, no send or receive starts.
TYPED_TEST(ConnectionContractTest, TimeLimitEndsAReceiveThatGetsNothing) {
  struct Case {
    const char* name;
    int timeoutSeconds;
    std::optional<std::chrono::milliseconds> deadline;
    const char* failure;
  };
  const Case kCases[] = {
      {"idle limit", 1, std::nullopt, "receive failed: no byte moved for 1 s"},
      {"deadline", 0, std::chrono::milliseconds(500),
       "receive failed: the run's time limit ran out"},
      {"deadline before the idle limit", 5, std::chrono::milliseconds(500),
       "receive failed: the run's time limit ran out"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    this->Script({{{{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789"}}}});
    const std::unique_ptr<Connection> connection = this->Connect(c.timeoutSeconds, c.deadline);
    EXPECT_EQ(connection->PeerAddress(), "127.0.0.1:" + std::to_string(this->ThePeer().Port()));
    connection->Send("GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(this->ReceiveUpTo(*connection, 50).substr(40), "0123456789");
    try {
      char byte = 0;
      connection->Receive(&byte, 1);
      ADD_FAILURE() << "received";
    } catch (const TimeLimitError& error) {
      EXPECT_STREQ(error.what(), c.failure);
    }
    if (c.deadline) {
      EXPECT_THROW(connection->Send("more"), TimeLimitError);
    }
  }
}

}  // namespace
}  // namespace sendaro::testing
