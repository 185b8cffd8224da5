/*
 * Runs a loopback server whose thread takes one request per connection and then misbehaves
 * according to its mode. kSilent never answers; kReadsHeadOnly reads just the head and then stops
 * reading until Stop; kTrickle sends a head announcing 1000000 bytes, then one byte a second until
 * Stop. Each request, and how its connection ended ("close", "reset" or "stopped"), is recorded
 * under the mutex for the test thread.
 */
#include "tests/support/SlowServer.h"

#include <chrono>
#include <optional>
#include <string_view>

#include "core/Error.h"
#include "tests/support/Script.h"

namespace sendaro::testing {

namespace {

constexpr auto kTrickleGap = std::chrono::seconds(1);

// Reads until the peer's orderly end or reset; which.
std::string ReadToTheEnd(PeerSocket& peer) {
  char buffer[65536];
  try {
    while (peer.Receive(buffer, sizeof buffer) > 0) {
    }
    return "close";
  } catch (const SocketError&) {
    return "reset";
  }
}

}  // namespace

SlowServer::SlowServer(Mode mode) : mode_(mode), listener_(Listener::Loopback(0)) {
  thread_ = std::thread([this] { Serve(); });
}

std::string SlowServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(Port()) + path;
}

void SlowServer::Stop() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    // In kReadsHeadOnly the socket is left open and the condition variable wakes the thread
    // instead; it then reads on until the client's end.
    if (active_ != nullptr && mode_ != Mode::kReadsHeadOnly) {
      active_->ShutdownBoth();
    }
  }
  stopped_.notify_all();
  listener_.Shutdown();
  if (thread_.joinable()) {
    thread_.join();
  }
}

std::vector<std::string> SlowServer::Requests() {
  const std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::vector<std::string> SlowServer::Ends() {
  const std::lock_guard<std::mutex> lock(mutex_);
  return ends_;
}

void SlowServer::Serve() {
  for (;;) {
    PeerSocket peer;
    try {
      peer = listener_.Accept();
    } catch (const SocketError&) {
      return;  // shut down
    }
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) {
        return;
      }
      active_ = &peer;
    }
    std::string end;
    try {
      end = ServeConnection(peer);
    } catch (const SocketError&) {
      // A send or receive that fails mid-exchange is recorded as a reset.
      end = "reset";
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    active_ = nullptr;
    ends_.push_back(end);
  }
}

std::string SlowServer::ServeConnection(PeerSocket& peer) {
  std::string received;
  char buffer[4096];
  const auto complete = [&]() -> std::optional<size_t> {
    if (mode_ == Mode::kReadsHeadOnly) {
      const size_t blank = received.find("\r\n\r\n");
      return blank == std::string::npos ? std::nullopt : std::optional<size_t>(blank + 4);
    }
    return WholeRequestBytes(received);
  };
  while (!complete()) {
    // kReadsHeadOnly takes one byte per receive, so nothing past the blank line is read from the
    // socket.
    const size_t got = peer.Receive(buffer, mode_ == Mode::kReadsHeadOnly ? 1 : sizeof buffer);
    if (got == 0) {
      return "close";
    }
    received.append(buffer, got);
  }
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(received.substr(0, *complete()));
  }
  std::unique_lock<std::mutex> lock(mutex_);
  switch (mode_) {
    case Mode::kSilent:
      lock.unlock();
      return ReadToTheEnd(peer);
    case Mode::kReadsHeadOnly:
      stopped_.wait(lock, [this] { return stopping_; });
      lock.unlock();
      return ReadToTheEnd(peer);
    case Mode::kTrickle:
      break;
  }
  // The mutex is dropped around every send so that Stop can take it. wait_for returns true once
  // stopping_ is set, which ends the trickle.
  lock.unlock();
  peer.SendAll("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n");
  lock.lock();
  while (!stopped_.wait_for(lock, kTrickleGap, [this] { return stopping_; })) {
    lock.unlock();
    peer.SendAll("x");
    lock.lock();
  }
  return "stopped";
}

}  // namespace sendaro::testing
