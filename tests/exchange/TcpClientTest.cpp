/*
 * Tests TcpClient's reads, writes and stored-body sends over a ScriptedConnector, which plays the
 * server from a script of canned replies and records what the client did. Each Grind scenario
 * connects through ConnectTo, exchanges bytes and then checks both what the client returned and
 * what the connector recorded: requests, endpoints and closes made by the client.
 */
#include "net/TcpClient.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Error.h"
#include "core/MemoryBuffer.h"
#include "core/StoredBody.h"
#include "tests/support/Grind.h"
#include "tests/support/ScriptedConnection.h"

// The connection's reading and writing over the in-memory connection, whole and split at every
// byte. What only a real socket shows is in SocketTest.cpp.
namespace sendaro::testing {
namespace {

// Each graceful-check test sends this first, so that the scripted reply has a complete request,
// ending in its blank line, to answer.
const std::string kRequest = "GET / HTTP/1.1\r\n\r\n";

// Enough graceful checks to take in a reply one byte per receive and then see the close.
constexpr int kChecks = 64;

void ConnectTo(TcpClient& client) {
  client.Host = "127.0.0.1";
  client.Port = 8080;
  client.Connect();
}

// With no connection, every read reports a graceful close but a write reports SocketError; the
// connector's empty endpoint list shows that none of them opened a connection.
TEST(TcpClientTest, ReadsWithoutConnectionRaiseConnClosed) {
  ScriptedConnector server({});
  TcpClient client(server);
  MemoryBuffer stream;
  MemoryBufferSink sink(stream);
  EXPECT_THROW(client.ReadLine(100), ConnClosedGracefully);
  EXPECT_THROW(client.ReadExact(sink, 1), ConnClosedGracefully);
  EXPECT_THROW(client.ReadToClose(sink), ConnClosedGracefully);
  EXPECT_THROW(client.Write("x"), SocketError);
  EXPECT_EQ(server.Endpoints().size(), 0U);
}

// Refused before the connector is asked: it would connect somewhere else than named.
TEST(TcpClientTest, ConnectRefusesPortsOutOfRangeAndNulInHost) {
  struct Case {
    const char* name;
    std::string host;
    int port;
  };
  const Case kCases[] = {
      {"negative port", "127.0.0.1", -1},
      {"port past 65535", "127.0.0.1", 65536},
      {"NUL inside the host", std::string("127.0.0.1\0.other", 16), 80},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScriptedConnector server({{{{"HTTP/1.1 200 OK\r\n\r\n"}}}});
    TcpClient client(server);
    client.Host = c.host;
    client.Port = c.port;
    EXPECT_THROW(client.Connect(), SocketError);
    EXPECT_FALSE(client.Connected());
    EXPECT_EQ(server.Endpoints().size(), 0U);
  }
}

TEST(TcpClientTest, ExchangeWithCannedReply) {
  // "X-Bare: lf" ends in a bare LF, and ReadLine still returns it without the line ending, so a
  // line may end with or without CR.
  Grind({{{{"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-Bare: lf\n\r\nhello"
            "HTTP/1.1 204 No Content\r\n\r\n"}}}},
        [](ScriptedConnector& server) {
          TcpClient client(server);
          ConnectTo(client);
          EXPECT_TRUE(client.Connected());

          client.Write("GET /a HTTP/1.1\r\n");
          client.WriteLine("Host: 127.0.0.1");
          client.WriteLine("");
          EXPECT_EQ(client.ReadLine(1000), "HTTP/1.1 200 OK");
          EXPECT_EQ(client.ReadLine(1000), "Content-Length: 5");
          EXPECT_EQ(client.ReadLine(1000), "X-Bare: lf");
          EXPECT_EQ(client.ReadLine(1000), "");
          // The buffer starts non-empty, and ending as exactly "hello" shows that ReadExact does
          // not keep what it held before.
          MemoryBuffer body("previous content, longer");
          MemoryBufferSink sink(body);
          client.ReadExact(sink, 5);
          EXPECT_EQ(body.View(), "hello");
          EXPECT_EQ(client.ReadLine(1000), "HTTP/1.1 204 No Content");

          // One Write and two WriteLine calls form a single recorded request, with WriteLine
          // adding CRLF to each line, so the empty line becomes the blank line that ends the head.
          EXPECT_EQ(server.AllRequests(),
                    std::vector<std::string>{"GET /a HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"});
          EXPECT_EQ(server.Endpoints(), std::vector<std::string>{"127.0.0.1:8080"});
        });
}

TEST(TcpClientTest, SendStoredSendsEveryPiece) {
  // Larger than one piece the connection reads, and not a multiple of it.
  std::string body;
  // This stops at the first size of at least 163840 + 123 + 1048576 = 1212539 bytes.
  for (int i = 0; body.size() < 5 * 32768 + 123 + (size_t{1} << 20); ++i) {
    body += std::to_string(i) + ' ';
  }
  // The expected single request of head plus body shows that the length header is found despite
  // the mixed case of its name.
  const std::string head =
      "POST /upload HTTP/1.1\r\ncontent-LENGTH: " + std::to_string(body.size()) + "\r\n\r\n";
  Grind({{{{"HTTP/1.1 200 OK\r\n\r\n"}}}}, [&](ScriptedConnector& server) {
    TcpClient client(server);
    ConnectTo(client);
    client.Write(head);
    MemoryBody stored(body);
    client.SendStored(stored);
    EXPECT_EQ(client.ReadLine(100), "HTTP/1.1 200 OK");
    EXPECT_EQ(server.AllRequests(), std::vector<std::string>{head + body});
  });
}

TEST(TcpClientTest, ReadToCloseTakesTheReplyUpToTheClose) {
  // After::Close lets ReadToClose end at the close; ClosedByClient being 1 shows that the client
  // also closed its end.
  Grind({{{{"HTTP/1.0 200 OK\r\n\r\nall of the rest", After::Close}}}},
        [](ScriptedConnector& server) {
          TcpClient client(server);
          ConnectTo(client);
          // The argument already ends in CRLF, so the CRLF added by WriteLine becomes the blank
          // line.
          client.WriteLine("GET / HTTP/1.0\r\n");
          EXPECT_EQ(client.ReadLine(100), "HTTP/1.0 200 OK");
          EXPECT_EQ(client.ReadLine(100), "");
          MemoryBuffer body;
          MemoryBufferSink sink(body);
          client.ReadToClose(sink);
          EXPECT_EQ(body.View(), "all of the rest");
          EXPECT_FALSE(client.Connected());
          EXPECT_EQ(server.ClosedByClient(), 1U);
        });
}

// The graceful-close check at every split: bytes it takes in stay readable; a close ends the
// connection only after them; a reset raises and drops the connection. (SocketTest.cpp shows the
// same over a real socket.)
TEST(TcpClientTest, GracefulCheckKeepsBytesThatArrived) {
  Grind({{{{"first\r\nsecond\r\n"}}}}, [](ScriptedConnector& server) {
    TcpClient client(server);
    ConnectTo(client);
    client.Write(kRequest);
    EXPECT_EQ(client.ReadLine(100), "first");
    for (int i = 0; i < kChecks; ++i) {
      client.CheckForGracefulDisconnect();
    }
    EXPECT_TRUE(client.Connected());
    EXPECT_EQ(client.ReadLine(100), "second");
  });
}

TEST(TcpClientTest, GracefulCheckClosesAfterPeerCloseButKeepsLastBytes) {
  Grind({{{{"last words\r\n", After::Close}}}}, [](ScriptedConnector& server) {
    TcpClient client(server);
    ConnectTo(client);
    client.Write(kRequest);
    for (int i = 0; i < kChecks; ++i) {
      client.CheckForGracefulDisconnect();
    }
    // The checks themselves closed the client's side on seeing the peer close, yet the line taken
    // in before the close still reads.
    EXPECT_EQ(server.ClosedByClient(), 1U);
    EXPECT_EQ(client.ReadLine(100), "last words");
    EXPECT_THROW(client.ReadLine(100), ConnClosedGracefully);
    EXPECT_FALSE(client.Connected());
  });
}

TEST(TcpClientTest, GracefulCheckRaisesOnReset) {
  Grind({{{{"dropped\r\n", After::Reset}}}}, [](ScriptedConnector& server) {
    TcpClient client(server);
    ConnectTo(client);
    client.Write(kRequest);
    int raised = 0;
    for (int i = 0; i < kChecks; ++i) {
      try {
        client.CheckForGracefulDisconnect();
      } catch (const SocketError&) {
        ++raised;
      }
    }
    // Exactly one raise: once the reset has dropped the connection, the later checks return
    // without throwing.
    EXPECT_EQ(raised, 1);
    EXPECT_FALSE(client.Connected());
    EXPECT_EQ(server.ClosedByClient(), 1U);
  });
}

}  // namespace
}  // namespace sendaro::testing
