#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/Loopback.h"
#include "tests/support/Script.h"

namespace sendaro::testing {

// A loopback HTTP server that plays canned replies and records the exact request bytes. It
// listens on 127.0.0.1 before its thread starts, serves one connection at a time in script
// order, and is stopped and joined by its destructor.
class ScriptedServer {
 public:
  explicit ScriptedServer(std::vector<ConnectionScript> script);
  // On `listener` (on ::1, or on a port of the test's choosing) instead of one of its own.
  ScriptedServer(std::vector<ConnectionScript> script, Listener listener);
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;
  ScriptedServer(ScriptedServer&&) = delete;
  ScriptedServer& operator=(ScriptedServer&&) = delete;

  [[nodiscard]] int Port() const noexcept { return port_; }
  // "http://127.0.0.1:PORT" followed by `path`.
  [[nodiscard]] std::string Url(const std::string& path = "/") const;

  // Raw bytes received, per accepted connection, per request. Bytes that arrived after the
  // last scripted reply of a connection form one more entry (when there were any).
  [[nodiscard]] std::vector<std::vector<std::string>> Requests() const;
  // Number of connections accepted so far.
  [[nodiscard]] size_t Connections() const;
  // All requests of all connections, in order, for tests that do not care about connections.
  [[nodiscard]] std::vector<std::string> AllRequests() const;

  // Waits until `count` connections have ended on the server side (the client closed, or the
  // script closed them), so that what they recorded is complete. False when that takes longer
  // than `limit`.
  [[nodiscard]] bool WaitForConnectionsEnded(
      size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  void Serve();
  void ServeConnection(PeerSocket& socket, const ConnectionScript& script, size_t index);
  // Adds an entry to connection `index`, or (when `extend`) adds to its last one.
  void Record(size_t index, std::string_view bytes, bool extend = false);
  // Clears `active_` so that the destructor no longer touches the socket, which may then close.
  void Release();

  std::vector<ConnectionScript> script_;
  Listener listener_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::vector<std::vector<std::string>> requests_;
  PeerSocket* active_ = nullptr;  // the connection being served, for waking it on shutdown
  bool stopping_ = false;
  size_t ended_ = 0;  // connections the server has finished with
  mutable std::condition_variable endedChanged_;
  std::thread thread_;
};

}  // namespace sendaro::testing
