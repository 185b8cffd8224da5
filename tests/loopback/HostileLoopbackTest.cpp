#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include "core/Error.h"
#include "core/MemoryBuffer.h"
#include "http/HttpClient.h"
#include "tests/support/Loopback.h"
#include "tests/support/TwoGets.h"

// Servers that break the rules in ways only a real socket shows; the rest of the hostile cases
// run over the in-memory connection in HostileTest.cpp.
namespace sendaro::testing {
namespace {

// Only a socket shows a server that accepts and closes before the request is even read: the
// client's send may still succeed, and its read then sees the close or the reset the unread
// request causes. Either way the call fails, and the next one gets its reply.
TEST(HostileServer, AcceptAndCloseAtOnceOverLoopback) {
  Listener listener = Listener::Loopback();
  std::thread server([&listener] {
    PeerSocket first = listener.Accept();
    first.Close();
    PeerSocket second = listener.Accept();
    std::string request;
    char piece[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const size_t got = second.Receive(piece, sizeof piece);
      if (got == 0) {
        return;
      }
      request.append(piece, got);
    }
    second.SendAll(kNextReply);
    second.ShutdownSend();
  });
  HttpClient client;
  const std::string url = "http://127.0.0.1:" + std::to_string(listener.Port()) + "/";
  MemoryBuffer body;
  std::string type = "none";
  try {
    client.Get(url, &body);
  } catch (const Error& e) {
    type = e.TypeName();
  }
  EXPECT_TRUE(type == "ConnClosedGracefully" || type == "SocketError") << type;
  EXPECT_EQ(body.View(), "");
  MemoryBuffer next;
  std::string nextType = "none";
  try {
    client.Get(url, &next);
  } catch (const Error& e) {
    nextType = e.TypeName();
  }
  server.join();
  EXPECT_EQ(nextType, "none");
  EXPECT_EQ(next.View(), "next");
}

// Only a socket shows a server that drips its reply a byte every few milliseconds: every read
// gets what has come, and the reply is whole in the end.
TEST(HostileServer, DripsOneByteAtATimeOverLoopback) {
  const std::string reply =
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3;x\r\ndri\r\n2\r\np!\r\n0\r\n\r\n";
  Listener listener = Listener::Loopback();
  std::thread server([&listener, &reply] {
    PeerSocket peer = listener.Accept();
    std::string request;
    char piece[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const size_t got = peer.Receive(piece, sizeof piece);
      if (got == 0) {
        return;
      }
      request.append(piece, got);
    }
    for (const char c : reply) {
      peer.SendAll(std::string_view(&c, 1));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    peer.ShutdownSend();
  });
  HttpClient client;
  MemoryBuffer body;
  std::string type = "none";
  try {
    client.Get("http://127.0.0.1:" + std::to_string(listener.Port()) + "/", &body);
  } catch (const Error& e) {
    type = e.TypeName();
  }
  server.join();
  EXPECT_EQ(type, "none");
  EXPECT_EQ(body.View(), "drip!");
}

}  // namespace
}  // namespace sendaro::testing
