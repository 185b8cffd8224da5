#include <gtest/gtest.h>

#include <string>

#include "core/Error.h"
#include "net/TcpClient.h"
#include "tests/support/ScriptedServer.h"

// The loopback scripted server itself, over a real socket on 127.0.0.1.
namespace sendaro::testing {
namespace {

// The server's recording and endings are checked in ConnectionContractTest, over the same
// contract as the in-memory connection.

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
}  // namespace sendaro::testing
