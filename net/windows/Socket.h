#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "net/Connection.h"
#include "net/TimeLimits.h"

namespace sendaro {

// Winsock started for as long as one is alive (WinsockSession.h).
class WinsockSession;
class SocketAttempt;

// One TCP client socket, IPv4 or IPv6, not inherited by child processes. Move-only; closes in
// its destructor, and keeps Winsock started while it lives. Without time limits it blocks, and a
// send or receive is the one call it always was. With them it does not block: a send or receive
// that has to wait waits in select, at most until the nearer of the idle limit and the deadline,
// and raises TimeLimitError then (the socket's own time-outs are not used: not every
// implementation of the API honours them).
class Socket final : public Connection {
 public:
  Socket() noexcept;
  ~Socket() override;
  Socket(Socket&& other) noexcept;
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // Resolves `host` with the system's resolver and connects to `port` as the socket connector
  // does (OpenConnection, net/Dialer.h), within the limits of `options`, then sets its keepalive
  // and limits. Raises SocketError, the socket closed.
  static Socket Connect(const std::string& host, int port, const ConnectOptions& options = {});

  [[nodiscard]] bool IsOpen() const noexcept { return handle_ != kClosed; }

  void Send(std::string_view bytes) override;
  size_t Receive(char* out, size_t capacity) override;
  bool WaitReadable(int milliseconds) override;
  void ShutdownSend() noexcept override;
  // The close that follows resets the connection (linger on, with a time of 0).
  void Abort() noexcept override;
  [[nodiscard]] std::string PeerAddress() const override;
  void Close() noexcept;
  // The SOCKET, for tests that read its options back; kClosed when closed.
  [[nodiscard]] uintptr_t Handle() const noexcept { return handle_; }

  static constexpr uintptr_t kClosed = ~uintptr_t{0};  // INVALID_SOCKET

 private:
  friend class SocketAttempt;
  Socket(std::unique_ptr<WinsockSession> session, uintptr_t handle) noexcept;
  // Once connected: blocking again without limits, keepalive, no delay for small sends.
  void SetUp(const ConnectOptions& options) noexcept;
  // The SocketError for a failed send or receive (`what`: "send", "receive") with `error`.
  [[noreturn]] void Fail(const char* what, int error) const;
  // Raises TimeLimitError for `what` when the deadline has passed.
  void CheckDeadline(const char* what) const;
  // Waits until the socket can be written (`writing`) or read, or has failed, at most until the
  // end of the limits for a wait that starts now.
  void Await(bool writing, const char* what) const;

  std::unique_ptr<WinsockSession> session_;
  uintptr_t handle_ = kClosed;
  TimeLimits limits_;
};

}  // namespace sendaro
