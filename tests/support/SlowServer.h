#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Loopback.h"

namespace sendaro::testing {

// A loopback server for the shapes of time that the scripted server cannot play: it serves one
// connection at a time on 127.0.0.1, records each request, and notes how each connection ended
// on the client's side. Stop (or the destructor) wakes and joins it.
class SlowServer {
 public:
  enum class Mode {
    kTrickle,       // after the whole request, a reply head, then one body byte a second
    kSilent,        // after the whole request, nothing; it reads on until the client goes
    kReadsHeadOnly  // reads the request head, then nothing more until Stop: sends to it stall
  };

  explicit SlowServer(Mode mode);
  ~SlowServer() { Stop(); }
  SlowServer(const SlowServer&) = delete;
  SlowServer& operator=(const SlowServer&) = delete;
  SlowServer(SlowServer&&) = delete;
  SlowServer& operator=(SlowServer&&) = delete;

  [[nodiscard]] int Port() const noexcept { return listener_.Port(); }
  // "http://127.0.0.1:PORT" followed by `path`.
  [[nodiscard]] std::string Url(const std::string& path) const;

  // Wakes the server and waits for its end: what it recorded is complete then. A server that
  // reads the head only reads what is left first, so call it once the client is gone.
  void Stop();

  // The whole requests (the heads, for kReadsHeadOnly).
  [[nodiscard]] std::vector<std::string> Requests();
  // How each connection ended on the client's side: "close" (an orderly end) or "reset";
  // "stopped" for a trickle that the server stopped first.
  [[nodiscard]] std::vector<std::string> Ends();

 private:
  void Serve();
  // What the connection's end was; "stopped" when the server stopped first.
  std::string ServeConnection(PeerSocket& peer);

  Mode mode_;
  Listener listener_;
  std::mutex mutex_;
  std::condition_variable stopped_;
  bool stopping_ = false;
  PeerSocket* active_ = nullptr;
  std::vector<std::string> requests_;
  std::vector<std::string> ends_;
  std::thread thread_;
};

}  // namespace sendaro::testing
