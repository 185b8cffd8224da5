#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/Receiver.h"
#include "core/StoredBody.h"
#include "net/TimeLimits.h"

namespace sendaro {

// How connections are opened and kept. Every connection has TCP keepalive, so that a peer that
// vanishes without a word (a machine switched off, a cut cable) fails the read that waits on it
// within about two minutes instead of never.
struct ConnectOptions {
  static constexpr int kKeepAliveIdleSeconds = 60;      // silence before the first probe
  static constexpr int kKeepAliveIntervalSeconds = 10;  // between unanswered probes
  static constexpr int kKeepAliveProbes = 6;            // unanswered probes that end it

  // The idle limit: a name lookup, a connect, a send or a receive that waits this long without
  // a byte moving fails with TimeLimitError; 0 or less is no limit.
  int timeoutSeconds = 0;
  bool keepAlive = true;
  // The run's deadline, on the connector's clock (Connector::Now): no lookup, connect, send or
  // receive goes on past it, it fails with TimeLimitError. None by default.
  std::optional<SteadyTime> deadline;

  [[nodiscard]] TimeLimits Limits() const noexcept { return {timeoutSeconds, deadline}; }
};

// One open two-way byte connection: a TCP socket in the program, a scripted peer in memory in
// tests. No operation has a time limit except WaitReadable and those the ConnectOptions it was
// opened with set: with those, every send and receive that has to wait waits at most until the
// nearer of the idle limit and the deadline, and none starts past the deadline. Closes in its
// destructor.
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
  // raises SocketError on a reset, TimeLimitError when a limit runs out first.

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

// Opens connections. Resolving `host` and connecting to `port` may raise SocketError, and
// TimeLimitError when a limit of the options runs out first.
class Connector {
 public:
  Connector() = default;
  Connector(const Connector&) = delete;
  Connector& operator=(const Connector&) = delete;
  virtual ~Connector() = default;

  virtual std::unique_ptr<Connection> Connect(const std::string& host, int port) = 0;

  // The clock that the deadline of the options is set on: the system's steady clock, or a
  // scripted one in tests.
  [[nodiscard]] virtual SteadyTime Now() const { return SteadyClock::now(); }

  // For the connections opened from now on.
  void SetOptions(const ConnectOptions& options) noexcept { options_ = options; }
  [[nodiscard]] const ConnectOptions& Options() const noexcept { return options_; }

 private:
  ConnectOptions options_;
};

class NameLookup;

// The operating system's TCP connections: blocking IPv4 and IPv6 sockets (without time limits;
// with them each wait through poll or select), LOCALHOST as 127.0.0.1 then ::1, a host name by
// its addresses from `lookup` (the system's resolver by default), raced as RFC 8305 describes
// (RaceConnects, net/Dialer.h). Whatever the system needs before its first socket is set up here
// and released with the connector.
std::unique_ptr<Connector> MakeSocketConnector();
std::unique_ptr<Connector> MakeSocketConnector(std::shared_ptr<NameLookup> lookup);

}  // namespace sendaro
