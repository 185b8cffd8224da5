/*
 * Runs a loopback server on one thread that accepts connections one after another, pairs the nth
 * with the nth ConnectionScript entry, and answers each whole request with that entry's next
 * reply. Requests are recorded under the mutex, so tests can read them from their own thread while
 * serving goes on. ended_ and its condition variable let a test wait until the recordings are
 * complete. The destructor stops the thread by waking it from Accept or Receive, whichever it is
 * blocked in.
 */
#include "tests/support/ScriptedServer.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "core/Error.h"
#include "tests/support/Text.h"

namespace sendaro::testing {

namespace {

constexpr size_t kChunkBytes = size_t{64} * 1024;

// A client that resets counts as one that closed: either way nothing more arrives.
size_t ReceiveOrClosed(PeerSocket& socket, std::string& chunk) {
  // A reset reads as 0, the same as an orderly close.
  try {
    return socket.Receive(chunk.data(), chunk.size());
  } catch (const SocketError&) {
    return 0;
  }
}

// Reads one whole request (head up to the blank line, then the announced body) into
// `request`, keeping bytes past it in `pending`. False when the client closed first, with
// what did arrive in `request`.
bool ReadRequest(PeerSocket& socket, std::string& pending, std::string& request) {
  std::string chunk(kChunkBytes, '\0');
  for (;;) {
    // Bytes already held are checked first, so a second request that arrived with the first is
    // served without another receive.
    if (const std::optional<size_t> whole = WholeRequestBytes(pending)) {
      request = pending.substr(0, *whole);
      pending.erase(0, *whole);
      return true;
    }
    const size_t got = ReceiveOrClosed(socket, chunk);
    if (got == 0) {
      request = std::exchange(pending, std::string());
      return false;
    }
    pending.append(chunk.data(), got);
  }
}

}  // namespace

ScriptedServer::ScriptedServer(std::vector<ConnectionScript> script)
    : ScriptedServer(std::move(script), Listener::Loopback(0)) {}

ScriptedServer::ScriptedServer(std::vector<ConnectionScript> script, Listener listener)
    : script_(std::move(script)), listener_(std::move(listener)), port_(listener_.Port()) {
  const std::string port = std::to_string(port_);
  for (ConnectionScript& connection : script_) {
    for (Reply& reply : connection.replies) {
      reply.bytes = ReplaceAll(std::move(reply.bytes), "{PORT}", port);
    }
  }
  thread_ = std::thread(&ScriptedServer::Serve, this);
}

ScriptedServer::~ScriptedServer() {
  {
    // stopping_ is set under the lock so an Accept that returns after this sees it. Shutting the
    // active socket both ways wakes a Receive waiting on it, and shutting the listener makes
    // Accept throw, so the join below can finish.
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    if (active_ != nullptr) {
      active_->ShutdownBoth();
    }
  }
  listener_.Shutdown();
  if (thread_.joinable()) {
    thread_.join();
  }
}

std::string ScriptedServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::vector<std::string>> ScriptedServer::Requests() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

size_t ScriptedServer::Connections() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return requests_.size();
}

std::vector<std::string> ScriptedServer::AllRequests() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> all;
  for (const auto& connection : requests_) {
    all.insert(all.end(), connection.begin(), connection.end());
  }
  return all;
}

bool ScriptedServer::WaitForConnectionsEnded(size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return endedChanged_.wait_for(lock, limit, [&] { return ended_ >= count; });
}

void ScriptedServer::Serve() {
  for (size_t index = 0;; ++index) {
    PeerSocket socket;
    try {
      socket = listener_.Accept();
    } catch (const SocketError&) {
      return;  // shut down
    }
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) {
        return;
      }
      // The entry is added before serving, so Record can index it and a connection beyond the
      // script still counts, with no requests; such a connection is closed at once.
      requests_.emplace_back();
      active_ = &socket;
    }
    if (index < script_.size()) {
      try {
        ServeConnection(socket, script_[index], index);
      } catch (const SocketError&) {
        // The client went away while a reply was being sent: this connection is over.
      }
    }
    // active_ is cleared before Close so the destructor never shuts a socket that is closing or
    // gone.
    Release();
    socket.Close();
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      ++ended_;
    }
    endedChanged_.notify_all();
  }
}

void ScriptedServer::ServeConnection(PeerSocket& socket, const ConnectionScript& script,
                                     size_t index) {
  std::string pending;
  for (const Reply& reply : script.replies) {
    std::string request;
    const bool complete = ReadRequest(socket, pending, request);
    // A partial request from a client that closed is still recorded.
    if (!request.empty()) {
      Record(index, request);
    }
    if (!complete) {
      return;
    }
    if (reply.beforeReply) {
      reply.beforeReply();
    }
    socket.SendAll(reply.bytes);
    switch (reply.after) {
      case After::Keep:
        break;
      case After::Close:
        Release();
        socket.ShutdownSend();
        socket.Close();
        return;
      case After::Reset:
        Release();
        socket.CloseWithReset();
        return;
    }
  }
  // The script is used up: whatever else the client sends is kept as one last entry.
  bool started = false;
  // Bytes left over after the last reply start the entry. Otherwise the first chunk starts it and
  // later chunks extend it.
  if (!pending.empty()) {
    Record(index, pending);
    started = true;
  }
  std::string chunk(kChunkBytes, '\0');
  for (;;) {
    const size_t got = ReceiveOrClosed(socket, chunk);
    if (got == 0) {
      return;
    }
    Record(index, std::string_view(chunk.data(), got), started);
    started = true;
  }
}

void ScriptedServer::Record(size_t index, std::string_view bytes, bool extend) {
  const std::lock_guard<std::mutex> lock(mutex_);
  auto& connection = requests_[index];
  if (extend && !connection.empty()) {
    connection.back().append(bytes);
  } else {
    connection.emplace_back(bytes);
  }
}

void ScriptedServer::Release() {
  const std::lock_guard<std::mutex> lock(mutex_);
  active_ = nullptr;
}

}  // namespace sendaro::testing
