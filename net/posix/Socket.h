#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "net/Connection.h"
#include "net/TimeLimits.h"

namespace sendaro {

class SocketAttempt;

// One TCP client socket, IPv4 or IPv6. Move-only; closes in its destructor. Sends never raise
// SIGPIPE. Without time limits it blocks, and a send or receive is the one system call it
// always was. With them it does not block: a send or receive that has to wait polls, at most
// until the nearer of the idle limit and the deadline, and raises TimeLimitError then.
class Socket final : public Connection {
 public:
  Socket() = default;
  ~Socket() override;
  Socket(Socket&& other) noexcept;
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // Resolves `host` with the system's resolver and connects to `port` as the socket connector
  // does (OpenConnection, net/Dialer.h), within the limits of `options`, then sets its keepalive
  // and limits. Raises SocketError, the socket closed.
  static Socket Connect(const std::string& host, int port, const ConnectOptions& options = {});

  [[nodiscard]] bool IsOpen() const noexcept { return fd_ >= 0; }

  void Send(std::string_view bytes) override;
  // From a file by sendfile(2), without copying through the process; other bodies as any
  // connection sends them.
  void SendStored(StoredBody& body, uint64_t offset, uint64_t count) override;
  size_t Receive(char* out, size_t capacity) override;
  bool WaitReadable(int milliseconds) override;
  void ShutdownSend() noexcept override;
  // The close that follows resets the connection (linger on, with a time of 0).
  void Abort() noexcept override;
  [[nodiscard]] std::string PeerAddress() const override;
  void Close() noexcept;
  // The descriptor, for tests that read its options back; -1 when closed.
  [[nodiscard]] int Descriptor() const noexcept { return fd_; }

 private:
  friend class SocketAttempt;
  explicit Socket(int fd) noexcept : fd_(fd) {}
  // Once connected: blocking again without limits, keepalive, no delay for small sends.
  void SetUp(const ConnectOptions& options) noexcept;
  // The SocketError for a failed send or receive (`what`: "send", "receive") with `error`.
  [[noreturn]] void Fail(const char* what, int error) const;
  // Raises TimeLimitError for `what` when the deadline has passed.
  void CheckDeadline(const char* what) const;
  // Waits until the socket is ready for `events` (POLLIN, POLLOUT), or a hang-up or error that
  // the next call reports, at most until the end of the limits for a wait that starts now.
  void Await(short events, const char* what) const;

  int fd_ = -1;
  TimeLimits limits_;
};

}  // namespace sendaro
