#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What a scripted peer does: the same script drives the loopback server and the in-memory
// connection, so a case can run over either.
namespace sendaro::testing {

// What the peer does with the connection after sending a reply.
enum class After {
  Keep,   // wait for the next request on the same connection
  Close,  // orderly close
  Reset,  // close with a connection reset
};

// Sent once a whole request (head, and a body announced by Content-Length) has arrived.
// Every "{PORT}" in the bytes becomes the port the client connected to, for replies that point
// back at the server.
struct Reply {
  std::string bytes;
  After after = After::Keep;
  // Called once the request has arrived, before the reply goes out (on the server's thread, or
  // in memory on the client's): what a test changes between a request and its reply.
  std::function<void()> beforeReply = nullptr;
};

// The replies for one accepted connection, in order. Once they are used up on a kept
// connection, the peer goes on recording whatever arrives until the client closes.
struct ConnectionScript {
  std::vector<Reply> replies;
  // In memory only: the connect itself fails, as when nothing listens on the port.
  bool refused = false;
};

// The length of the first whole request at the start of `received` (its head up to the blank
// line, then the body its Content-Length announces), or nothing while it is incomplete.
std::optional<size_t> WholeRequestBytes(std::string_view received);

}  // namespace sendaro::testing
