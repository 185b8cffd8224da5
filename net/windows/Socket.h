#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "net/Connection.h"

namespace sendaro {

// Winsock started for as long as one is alive (Socket.cpp).
class WinsockSession;

// One blocking IPv4 TCP client socket, not inherited by child processes. Move-only; closes in its
// destructor, and keeps Winsock started while it lives. With a time limit, a send or receive
// that moves no byte for that long raises SocketError; the socket's own time-outs do it.
class Socket final : public Connection {
 public:
  Socket() noexcept;
  ~Socket() override;
  Socket(Socket&& other) noexcept;
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // Resolves `host` by the rules of ClassifyHost (net/HostAddress.h) and connects to
  // `port`, within the time limit of `options` if one is set, then sets its keepalive and
  // time-outs. Raises SocketError, the socket closed.
  static Socket Connect(const std::string& host, int port, const ConnectOptions& options = {});

  [[nodiscard]] bool IsOpen() const noexcept { return handle_ != kClosed; }

  void Send(std::string_view bytes) override;
  size_t Receive(char* out, size_t capacity) override;
  bool WaitReadable(int milliseconds) override;
  void ShutdownSend() noexcept override;
  [[nodiscard]] std::string PeerAddress() const override;
  void Close() noexcept;
  // The SOCKET, for tests that read its options back; kClosed when closed.
  [[nodiscard]] uintptr_t Handle() const noexcept { return handle_; }

  static constexpr uintptr_t kClosed = ~uintptr_t{0};  // INVALID_SOCKET

 private:
  Socket(std::unique_ptr<WinsockSession> session, uintptr_t handle) noexcept;
  // The SocketError for a failed send or receive (`what`: "send", "receive") with `error`.
  [[noreturn]] void Fail(const char* what, int error) const;

  std::unique_ptr<WinsockSession> session_;
  uintptr_t handle_ = kClosed;
  int timeoutSeconds_ = 0;
};

}  // namespace sendaro
