#pragma once

#include <atomic>
#include <cstddef>
#include <string_view>

// The server side of loopback tests: a listening socket on 127.0.0.1 and the connections it
// accepts, with the abrupt endings (reset, shutdown from another thread) that only tests need.
namespace sendaro::testing {

// One accepted connection. Move-only; closes in its destructor.
class PeerSocket {
 public:
  PeerSocket() = default;
  ~PeerSocket();
  PeerSocket(PeerSocket&& other) noexcept;
  PeerSocket& operator=(PeerSocket&& other) noexcept;
  PeerSocket(const PeerSocket&) = delete;
  PeerSocket& operator=(const PeerSocket&) = delete;

  // Sends every byte; raises SocketError when the client has gone away.
  void SendAll(std::string_view bytes);
  // Blocks for bytes; 0 once the client has closed. Raises SocketError on a reset.
  size_t Receive(char* out, size_t capacity);
  // Half-close: no more sends.
  void ShutdownSend() noexcept;
  // Wakes any thread blocked on this socket (the socket stays open until Close).
  void ShutdownBoth() noexcept;
  void Close() noexcept;
  // Closes so that the client sees a connection reset instead of an orderly close.
  void CloseWithReset() noexcept;

 private:
  friend class Listener;
  explicit PeerSocket(int fd) noexcept : fd_(fd) {}
  int fd_ = -1;  // on Windows a SOCKET, whose values fit in 32 bits
};

// A listening socket on 127.0.0.1 (or ::1), for servers that tests and benchmarks run
// in-process.
class Listener {
 public:
  // Binds 127.0.0.1 on `port` (0: the system chooses) and listens at once.
  static Listener Loopback(int port = 0);
  // The same on ::1, for IPv6 alone.
  static Listener Loopback6(int port = 0);

  Listener() = default;
  ~Listener();
  Listener(Listener&& other) noexcept;
  Listener& operator=(Listener&& other) noexcept;
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  [[nodiscard]] int Port() const noexcept { return port_; }
  // Blocks until a client connects; raises SocketError when the listener was shut down.
  PeerSocket Accept();
  // Wakes a thread blocked in Accept; later accepts fail.
  void Shutdown() noexcept;

 private:
  static Listener Listen(bool ipv6, int port);

  int fd_ = -1;  // on Windows a SOCKET, whose values fit in 32 bits
  int port_ = 0;
  bool ipv6_ = false;
  std::atomic<bool> shutDown_{false};
};

}  // namespace sendaro::testing
