#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/Receiver.h"
#include "core/StoredBody.h"

namespace sendaro {

// How connections are opened and kept. Every connection has TCP keepalive, so that a peer that
// vanishes without a word (a machine switched off, a cut cable) fails the read that waits on it
// within about two minutes instead of never.
struct ConnectOptions {
  static constexpr int kKeepAliveIdleSeconds = 60;      // silence before the first probe
  static constexpr int kKeepAliveIntervalSeconds = 10;  // between unanswered probes
  static constexpr int kKeepAliveProbes = 6;            // unanswered probes that end it

  // A connect, a send or a receive that moves no byte for this long fails with SocketError;
  // 0 is no limit.
  int timeoutSeconds = 0;
  bool keepAlive = true;
};

// One open two-way byte connection: a TCP socket in the program, a scripted peer in memory in
// tests. No operation has a time limit except WaitReadable and those the ConnectOptions it was
// opened with set. Closes in its destructor.
class Connection : public Receiver {
 public:
  // Sends every byte; raises SocketError (a peer that has gone away included).
  virtual void Send(std::string_view bytes) = 0;
  // Sends `count` bytes of `body` from `offset`. Raises SocketError when the send fails, and
  // FileError when the body cannot be read or ends early; the caller must then drop the
  // connection, so that what was sent never passes for a whole body. By default read and sent
  // in pieces; a socket may move a file's bytes without copying them through the process.
  virtual void SendStored(StoredBody& body, uint64_t offset, uint64_t count);
  // Receive (from Receiver): blocks until bytes arrive; 0 once the peer has closed its side;
  // raises SocketError on a reset.

  // Waits at most `milliseconds` (0: not at all) for bytes, a close or a reset to arrive; true
  // when a receive would not block.
  virtual bool WaitReadable(int milliseconds) = 0;
  // Half-close: no more sends, receives still work.
  virtual void ShutdownSend() noexcept = 0;
  // Called right before the connection is dropped without an orderly end, when what was sent
  // must not pass for complete: a socket may turn its close into a reset. By default nothing
  // happens, and the close that follows is the usual one.
  virtual void Abort() noexcept {}
  // The peer's numeric address and port ("127.0.0.1:8080"), for diagnostics; empty where there
  // is none.
  [[nodiscard]] virtual std::string PeerAddress() const { return {}; }
};

// Opens connections. Resolving `host` and connecting to `port` may raise SocketError; a connect
// that outlasts the time limit does too.
class Connector {
 public:
  Connector() = default;
  Connector(const Connector&) = delete;
  Connector& operator=(const Connector&) = delete;
  virtual ~Connector() = default;

  virtual std::unique_ptr<Connection> Connect(const std::string& host, int port) = 0;

  // For the connections opened from now on.
  void SetOptions(const ConnectOptions& options) noexcept { options_ = options; }
  [[nodiscard]] const ConnectOptions& Options() const noexcept { return options_; }

 private:
  ConnectOptions options_;
};

// The operating system's TCP connections: blocking IPv4 sockets, LOCALHOST as 127.0.0.1, a host
// name by its first IPv4 address. Whatever the system needs before its first socket is set up
// here and released with the connector.
std::unique_ptr<Connector> MakeSocketConnector();

}  // namespace sendaro
