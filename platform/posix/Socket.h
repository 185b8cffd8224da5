#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/Connection.h"

namespace sendaro {

// One blocking IPv4 TCP client socket. Move-only; closes in its destructor. Sends never raise
// SIGPIPE.
class Socket final : public Connection {
 public:
  Socket() = default;
  ~Socket() override;
  Socket(Socket&& other) noexcept;
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // Resolves `host` (a dotted address as is, LOCALHOST as 127.0.0.1, any other name by its
  // first IPv4 address) and connects to `port`. Raises SocketError, the socket closed.
  static Socket Connect(const std::string& host, int port);

  [[nodiscard]] bool IsOpen() const noexcept { return fd_ >= 0; }

  void Send(std::string_view bytes) override;
  size_t Receive(char* out, size_t capacity) override;
  bool WaitReadable(int milliseconds) override;
  void ShutdownSend() noexcept override;
  void Close() noexcept;

 private:
  explicit Socket(int fd) noexcept : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace sendaro
