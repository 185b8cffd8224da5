// The loopback server side on Winsock. A socket handle is kept in the int of the shared header:
// Windows keeps handle values within 32 bits.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
// clang-format on

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "core/Error.h"
#include "net/windows/WinsockText.h"
#include "tests/support/Loopback.h"

namespace sendaro::testing {

namespace {

constexpr size_t kMaxPieceBytes = size_t{1} << 30;

[[noreturn]] void Fail(const std::string& what) {
  throw SocketError(what + ": " + WinsockText(WSAGetLastError()));
}

SOCKET Native(int fd) {
  return static_cast<SOCKET>(fd);
}

// 127.0.0.1 or ::1 with `port` in `address`; returns the length to pass with it.
int LoopbackAddress(bool ipv6, int port, sockaddr_storage& address) {
  if (ipv6) {
    sockaddr_in6 ipv6Address{};
    ipv6Address.sin6_family = AF_INET6;
    ipv6Address.sin6_port = htons(static_cast<u_short>(port));
    ipv6Address.sin6_addr.s6_addr[15] = 1;  // ::1
    std::memcpy(&address, &ipv6Address, sizeof ipv6Address);
    return sizeof ipv6Address;
  }
  sockaddr_in ipv4Address{};
  ipv4Address.sin_family = AF_INET;
  ipv4Address.sin_port = htons(static_cast<u_short>(port));
  ipv4Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::memcpy(&address, &ipv4Address, sizeof ipv4Address);
  return sizeof ipv4Address;
}

}  // namespace

PeerSocket::~PeerSocket() {
  Close();
}

PeerSocket::PeerSocket(PeerSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

PeerSocket& PeerSocket::operator=(PeerSocket&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void PeerSocket::SendAll(std::string_view bytes) {
  while (!bytes.empty()) {
    const int piece = static_cast<int>(std::min(bytes.size(), kMaxPieceBytes));
    const int sent = ::send(Native(fd_), bytes.data(), piece, 0);
    if (sent == SOCKET_ERROR) {
      Fail("send failed");
    }
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
}

size_t PeerSocket::Receive(char* out, size_t capacity) {
  const int piece = static_cast<int>(std::min(capacity, kMaxPieceBytes));
  const int got = ::recv(Native(fd_), out, piece, 0);
  if (got == SOCKET_ERROR) {
    Fail("receive failed");
  }
  return static_cast<size_t>(got);
}

void PeerSocket::ShutdownSend() noexcept {
  if (fd_ >= 0) {
    ::shutdown(Native(fd_), SD_SEND);
  }
}

void PeerSocket::ShutdownBoth() noexcept {
  if (fd_ >= 0) {
    ::shutdown(Native(fd_), SD_BOTH);
    // Unlike Linux, Winsock lets a receive that is already waiting go on waiting after a
    // shutdown; cancelling it makes it fail.
    CancelIoEx(reinterpret_cast<HANDLE>(Native(fd_)),  // NOLINT(performance-no-int-to-ptr)
               nullptr);
  }
}

void PeerSocket::Close() noexcept {
  if (fd_ >= 0) {
    ::closesocket(Native(std::exchange(fd_, -1)));
  }
}

void PeerSocket::CloseWithReset() noexcept {
  if (fd_ >= 0) {
    const linger abort{1, 0};
    ::setsockopt(Native(fd_), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort),
                 sizeof abort);
    Close();
  }
}

Listener Listener::Loopback(int port) {
  return Listen(false, port);
}

Listener Listener::Loopback6(int port) {
  return Listen(true, port);
}

// Each listener holds Winsock started from its creation until its destruction.
Listener Listener::Listen(bool ipv6, int port) {
  const std::string where = (ipv6 ? "[::1]:" : "127.0.0.1:") + std::to_string(port);
  if (port < 0 || port > 65535) {
    throw SocketError("cannot listen on " + where + ": port out of range");
  }
  WSADATA data{};
  const int started = WSAStartup(MAKEWORD(2, 2), &data);
  if (started != 0) {
    throw SocketError("cannot start Winsock: " + WinsockText(started));
  }
  const SOCKET handle = WSASocketW(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                   WSA_FLAG_NO_HANDLE_INHERIT);
  if (handle == INVALID_SOCKET) {
    const int error = WSAGetLastError();
    WSACleanup();
    throw SocketError("cannot create a socket for " + where + ": " + WinsockText(error));
  }
  Listener listener;
  listener.fd_ = static_cast<int>(handle);
  listener.ipv6_ = ipv6;
  // Not SO_REUSEADDR: on Windows it lets another socket take over a port in use.
  const BOOL exclusive = TRUE;
  ::setsockopt(handle, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
               sizeof exclusive);
  if (ipv6) {
    const DWORD only = 1;
    ::setsockopt(handle, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&only),
                 sizeof only);
  }
  sockaddr_storage address{};
  const int length = LoopbackAddress(ipv6, port, address);
  if (::bind(handle, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    Fail("cannot bind " + where);
  }
  constexpr int kBacklog = 16;
  if (::listen(handle, kBacklog) != 0) {
    Fail("cannot listen on " + where);
  }
  sockaddr_storage bound{};
  int boundLength = sizeof bound;
  if (::getsockname(handle, reinterpret_cast<sockaddr*>(&bound), &boundLength) != 0) {
    Fail("cannot read the address of " + where);
  }
  // The port is at the same place in both forms.
  sockaddr_in boundPort{};
  std::memcpy(&boundPort, &bound, sizeof boundPort);
  listener.port_ = ntohs(boundPort.sin_port);
  return listener;
}

Listener::~Listener() {
  if (fd_ >= 0) {
    ::closesocket(Native(fd_));
    WSACleanup();
  }
}

Listener::Listener(Listener&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      port_(std::exchange(other.port_, 0)),
      ipv6_(other.ipv6_),
      shutDown_(other.shutDown_.load()) {}

Listener& Listener::operator=(Listener&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) {
      ::closesocket(Native(fd_));
      WSACleanup();
    }
    fd_ = std::exchange(other.fd_, -1);
    port_ = std::exchange(other.port_, 0);
    ipv6_ = other.ipv6_;
    shutDown_ = other.shutDown_.load();
  }
  return *this;
}

PeerSocket Listener::Accept() {
  if (fd_ < 0 || shutDown_) {
    throw SocketError("accept failed: not listening");
  }
  for (;;) {
    const SOCKET handle = ::accept(Native(fd_), nullptr, nullptr);
    if (handle != INVALID_SOCKET) {
      PeerSocket socket(static_cast<int>(handle));
      if (shutDown_) {
        throw SocketError("accept failed: the listener was shut down");
      }
      return socket;
    }
    // A client that gave up while queued is no reason to stop listening.
    if (WSAGetLastError() != WSAECONNRESET) {
      Fail("accept failed");
    }
  }
}

void Listener::Shutdown() noexcept {
  shutDown_ = true;
  if (fd_ < 0) {
    return;
  }
  // Winsock has no shutdown for a listening socket: a connection of our own wakes a blocked
  // accept, which then sees the flag.
  const SOCKET waker = ::socket(ipv6_ ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (waker == INVALID_SOCKET) {
    return;
  }
  sockaddr_storage address{};
  const int length = LoopbackAddress(ipv6_, port_, address);
  // Should it fail, the listener has gone already.
  static_cast<void>(::connect(waker, reinterpret_cast<const sockaddr*>(&address), length));
  ::closesocket(waker);
}

}  // namespace sendaro::testing
