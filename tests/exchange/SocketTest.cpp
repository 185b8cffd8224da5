#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/HttpClient.h"
#include "platform/Error.h"
#include "platform/MemoryBuffer.h"
#include "platform/TcpClient.h"
#include "tests/support/Loopback.h"
#include "tests/support/ScriptedServer.h"

// What only a real socket on 127.0.0.1 shows: connect failures, resets and closes as the
// kernel delivers them, the graceful-close check against them, and the loopback server itself.
// The exchange logic runs over the in-memory connection in the other files here.
namespace sendaro {
namespace {

using testing::After;
using testing::ConnectionScript;
using testing::Listener;
using testing::PeerSocket;
using testing::Reply;
using testing::ScriptedServer;

// Attempts to see a change that the peer makes asynchronously; each graceful check waits at
// most 1 ms, so this bounds a test at a few seconds without ever sleeping.
constexpr int kAttempts = 5000;

int ClosedPort() {
  const Listener listener = Listener::Loopback(0);
  return listener.Port();
}

TEST(TcpClientSocketTest, ConnectFailuresRaiseSocketError) {
  struct Case {
    const char* name;
    std::string host;
    int port;
  };
  const Case kCases[] = {
      {"nothing listens on the port", "127.0.0.1", ClosedPort()},
      {"port 0", "127.0.0.1", 0},
      // An empty name fails in the resolver without asking any name server.
      {"name that does not resolve", "", 80},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TcpClient client;
    client.Host = c.host;
    client.Port = c.port;
    try {
      client.Connect();
      ADD_FAILURE() << "connected";
    } catch (const SocketError& error) {
      const std::string where = c.host + ":" + std::to_string(c.port);
      EXPECT_NE(std::string(error.what()).find(where), std::string::npos) << error.what();
    }
    EXPECT_FALSE(client.Connected());
  }
}

TEST(TcpClientSocketTest, LocalhostInAnyCaseIsTheLoopbackAddress) {
  ScriptedServer server({ConnectionScript{{Reply{"HTTP/1.1 204 No Content\r\n\r\n"}}}});
  TcpClient client;
  client.Host = "LocalHost";
  client.Port = server.Port();
  client.Connect();
  client.Write("GET / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(client.ReadLine(100), "HTTP/1.1 204 No Content");
  EXPECT_EQ(server.AllRequests(), std::vector<std::string>{"GET / HTTP/1.1\r\n\r\n"});
}

// The default client goes through the operating system's sockets.
TEST(HttpClientSocketTest, DefaultClientUsesTheSystemSockets) {
  ScriptedServer server(
      {ConnectionScript{{Reply{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi", After::Close}}}});
  HttpClient client;
  MemoryBuffer reply;
  client.Get(server.Url("/x"), &reply);
  EXPECT_EQ(reply.View(), "hi");
  EXPECT_EQ(server.Connections(), 1U);
  EXPECT_THROW(client.Get("http://127.0.0.1:" + std::to_string(ClosedPort()) + "/", &reply),
               SocketError);
}

// The peer side of these tests is a socket accepted right here, so the test decides exactly
// when it sends, closes or resets.
class TcpClientPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    client_.Host = "127.0.0.1";
    client_.Port = listener_.Port();
    client_.Connect();
    peer_ = listener_.Accept();
  }

  Listener listener_ = Listener::Loopback(0);
  TcpClient client_;
  PeerSocket peer_;
};

TEST_F(TcpClientPeerTest, GracefulCheckKeepsBytesThatArrived) {
  peer_.SendAll("first\r\nsecond\r\n");
  EXPECT_EQ(client_.ReadLine(100), "first");
  for (int i = 0; i < 20; ++i) {
    client_.CheckForGracefulDisconnect();
  }
  EXPECT_TRUE(client_.Connected());
  EXPECT_EQ(client_.ReadLine(100), "second");
}

TEST_F(TcpClientPeerTest, GracefulCheckClosesAfterPeerCloseButKeepsLastBytes) {
  peer_.SendAll("last words\r\n");
  peer_.ShutdownSend();
  // The first checks take in the line, a later one sees the close; the line must survive.
  for (int i = 0; i < 20; ++i) {
    client_.CheckForGracefulDisconnect();
  }
  EXPECT_EQ(client_.ReadLine(100), "last words");
  EXPECT_THROW(client_.ReadLine(100), ConnClosedGracefully);
  EXPECT_FALSE(client_.Connected());
}

TEST_F(TcpClientPeerTest, GracefulCheckNoticesPeerClose) {
  peer_.ShutdownSend();
  peer_.Close();
  for (int i = 0; i < kAttempts && client_.Connected(); ++i) {
    client_.CheckForGracefulDisconnect();
  }
  EXPECT_FALSE(client_.Connected());
  EXPECT_THROW(client_.ReadLine(100), ConnClosedGracefully);
}

TEST_F(TcpClientPeerTest, GracefulCheckRaisesOnReset) {
  peer_.CloseWithReset();
  bool raised = false;
  for (int i = 0; i < kAttempts && !raised; ++i) {
    try {
      client_.CheckForGracefulDisconnect();
    } catch (const SocketError&) {
      raised = true;
    }
  }
  EXPECT_TRUE(raised);
  EXPECT_FALSE(client_.Connected());
}

TEST_F(TcpClientPeerTest, SendToResetPeerRaisesInsteadOfKillingTheProcess) {
  peer_.CloseWithReset();
  const std::string piece(1024, 'p');
  bool raised = false;
  // The first sends may still be accepted before the reset is seen.
  for (int i = 0; i < 1000 && !raised; ++i) {
    try {
      client_.Write(piece);
    } catch (const SocketError&) {
      raised = true;
    }
  }
  EXPECT_TRUE(raised);
  EXPECT_FALSE(client_.Connected());
}

TEST_F(TcpClientPeerTest, ReconnectStartsClean) {
  peer_.SendAll("stale\r\n");
  client_.CheckForGracefulDisconnect();
  client_.Connect();
  PeerSocket second = listener_.Accept();
  second.SendAll("fresh\r\n");
  EXPECT_EQ(client_.ReadLine(100), "fresh");
}

TEST(ScriptedServerTest, RecordsRequestsPerConnection) {
  const std::string first = "GET /1 HTTP/1.1\r\nHost: a\r\n\r\n";
  const std::string second = "POST /2 HTTP/1.1\r\nContent-Length: 4\r\n\r\nbody";
  ScriptedServer server({
      ConnectionScript{{Reply{"HTTP/1.1 200 OK\r\n\r\n"}, Reply{"HTTP/1.1 201 Created\r\n\r\n"}}},
      ConnectionScript{{Reply{"HTTP/1.1 202 Accepted\r\n\r\n", After::Close}}},
  });
  TcpClient client;
  client.Host = "127.0.0.1";
  client.Port = server.Port();

  client.Connect();
  // Both requests in one send: the server must split them by the blank line and the length.
  client.Write(first + second);
  EXPECT_EQ(client.ReadLine(100), "HTTP/1.1 200 OK");
  EXPECT_EQ(client.ReadLine(100), "");
  EXPECT_EQ(client.ReadLine(100), "HTTP/1.1 201 Created");
  EXPECT_EQ(client.ReadLine(100), "");
  client.Write("left over");
  client.Disconnect();
  ASSERT_TRUE(server.WaitForConnectionsEnded(1));

  client.Connect();
  client.Write("GET /3 HTTP/1.1\r\n\r\n");
  EXPECT_EQ(client.ReadLine(100), "HTTP/1.1 202 Accepted");

  // Past the script: accepted, recorded empty, closed at once.
  client.Connect();
  EXPECT_THROW(client.ReadLine(100), ConnClosedGracefully);
  ASSERT_TRUE(server.WaitForConnectionsEnded(3));

  const std::vector<std::vector<std::string>> expected = {
      {first, second, "left over"},
      {"GET /3 HTTP/1.1\r\n\r\n"},
      {},
  };
  EXPECT_EQ(server.Requests(), expected);
  EXPECT_EQ(server.Connections(), 3U);
}

TEST(ScriptedServerTest, RepliesPointBackAtTheServer) {
  ScriptedServer server({ConnectionScript{
      {Reply{"HTTP/1.1 301 Moved\r\nLocation: http://127.0.0.1:{PORT}/next {PORT}\r\n\r\n"}}}});
  TcpClient client;
  client.Host = "127.0.0.1";
  client.Port = server.Port();
  client.Connect();
  client.WriteLine("GET / HTTP/1.1\r\n");
  EXPECT_EQ(client.ReadLine(100), "HTTP/1.1 301 Moved");
  EXPECT_EQ(client.ReadLine(100),
            "Location: " + server.Url("/next ") + std::to_string(server.Port()));
}

TEST(ScriptedServerTest, ClientClosingMidRequestIsRecorded) {
  ScriptedServer server({ConnectionScript{{Reply{"HTTP/1.1 200 OK\r\n\r\n"}}}});
  TcpClient client;
  client.Host = "127.0.0.1";
  client.Port = server.Port();
  client.Connect();
  client.Write("POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc");
  client.Disconnect();
  ASSERT_TRUE(server.WaitForConnectionsEnded(1));
  EXPECT_EQ(server.AllRequests(),
            std::vector<std::string>{"POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc"});
}

TEST(ScriptedServerTest, DestructorReturnsWhileClientsHang) {
  TcpClient idle;
  TcpClient midRequest;
  {
    ScriptedServer server({ConnectionScript{{Reply{"HTTP/1.1 200 OK\r\n\r\n"}}}});
    idle.Host = midRequest.Host = "127.0.0.1";
    idle.Port = midRequest.Port = server.Port();
    idle.Connect();        // served, waiting for a request that never comes
    midRequest.Connect();  // queued behind it
    midRequest.Write("GET / HTTP/1.1\r\n");
  }
  // Getting here at all is the test. The server must also have let go of the connection:
  // closed if it was being served, reset if it was still queued when the listener stopped.
  EXPECT_THROW(idle.ReadLine(100), Error);
}

}  // namespace
}  // namespace sendaro
