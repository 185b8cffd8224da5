#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "net/Connection.h"

namespace sendaro {

// One blocking IPv4 TCP client socket. Move-only; closes in its destructor. Sends never raise
// SIGPIPE. With a time limit, a send or receive that moves no byte for that long raises
// SocketError; the socket's own time-outs do it, so a read costs no more system calls than
// without one.
class Socket final : public Connection {
 public:
  Socket() = default;
  ~Socket() override;
  Socket(Socket&& other) noexcept;
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // Resolves `host` by the rules of ClassifyHost (net/HostAddress.h) and connects to `port`,
  // within the time limit of `options` if one is set, then sets its keepalive and time-outs. Raises
  // SocketError, the socket closed.
  static Socket Connect(const std::string& host, int port, const ConnectOptions& options = {});

  [[nodiscard]] bool IsOpen() const noexcept { return fd_ >= 0; }

  void Send(std::string_view bytes) override;
  // From a file by sendfile(2), without copying through the process; other bodies as any
  // connection sends them.
  void SendStored(StoredBody& body, uint64_t offset, uint64_t count) override;
  size_t Receive(char* out, size_t capacity) override;
  bool WaitReadable(int milliseconds) override;
  void ShutdownSend() noexcept override;
  [[nodiscard]] std::string PeerAddress() const override;
  void Close() noexcept;
  // The descriptor, for tests that read its options back; -1 when closed.
  [[nodiscard]] int Descriptor() const noexcept { return fd_; }

 private:
  explicit Socket(int fd) noexcept : fd_(fd) {}
  // The SocketError for a failed send or receive (`what`: "send", "receive") with `error`.
  [[noreturn]] void Fail(const char* what, int error) const;

  int fd_ = -1;
  int timeoutSeconds_ = 0;
};

}  // namespace sendaro
