#include "tests/support/Loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "core/Error.h"
#include "core/posix/ErrnoText.h"

namespace sendaro::testing {

namespace {

// Every socket failure in this file ends here, as a SocketError naming the step and the errno
// text.
[[noreturn]] void Fail(const std::string& what, int error) {
  throw SocketError(what + ": " + ErrnoText(error));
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
    // MSG_NOSIGNAL turns a send to a vanished client into an EPIPE failure, raised as SocketError,
    // instead of a SIGPIPE that would end the test process.
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      const int error = errno;
      if (error == EINTR) {
        continue;
      }
      Fail("send failed", error);
    }
    // A short send drops only the bytes already sent, and the loop sends the rest.
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
}

size_t PeerSocket::Receive(char* out, size_t capacity) {
  for (;;) {
    const ssize_t got = ::recv(fd_, out, capacity, 0);
    if (got >= 0) {
      // Zero means the client closed in order; a capacity of zero also returns zero.
      return static_cast<size_t>(got);
    }
    const int error = errno;
    if (error != EINTR) {
      Fail("receive failed", error);
    }
  }
}

void PeerSocket::ShutdownSend() noexcept {
  if (fd_ >= 0) {
    ::shutdown(fd_, SHUT_WR);
  }
}

void PeerSocket::ShutdownBoth() noexcept {
  if (fd_ >= 0) {
    ::shutdown(fd_, SHUT_RDWR);
  }
}

void PeerSocket::Close() noexcept {
  if (fd_ >= 0) {
    ::close(std::exchange(fd_, -1));
  }
}

void PeerSocket::CloseWithReset() noexcept {
  if (fd_ >= 0) {
    // Lingering on with a zero timeout makes close discard unsent bytes and send a reset.
    const linger abort{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    Close();
  }
}

Listener Listener::Loopback(int port) {
  return Listen(false, port);
}

Listener Listener::Loopback6(int port) {
  return Listen(true, port);
}

Listener Listener::Listen(bool ipv6, int port) {
  const std::string where = (ipv6 ? "[::1]:" : "127.0.0.1:") + std::to_string(port);
  // Checked before any socket exists, so this failure leaves nothing to close.
  if (port < 0 || port > 65535) {
    throw SocketError("cannot listen on " + where + ": port out of range");
  }
  // From here the listener owns the descriptor: if a later Fail throws, its destructor closes the
  // socket.
  Listener listener;
  listener.ipv6_ = ipv6;
  listener.fd_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener.fd_ < 0) {
    Fail("cannot create a socket for " + where, errno);
  }
  const int on = 1;
  ::setsockopt(listener.fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_storage address{};
  socklen_t length = 0;
  if (ipv6) {
    ::setsockopt(listener.fd_, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    sockaddr_in6 ipv6Address{};
    ipv6Address.sin6_family = AF_INET6;
    ipv6Address.sin6_port = htons(static_cast<uint16_t>(port));
    ipv6Address.sin6_addr = in6addr_loopback;
    std::memcpy(&address, &ipv6Address, sizeof ipv6Address);
    length = sizeof ipv6Address;
  } else {
    sockaddr_in ipv4Address{};
    ipv4Address.sin_family = AF_INET;
    ipv4Address.sin_port = htons(static_cast<uint16_t>(port));
    ipv4Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::memcpy(&address, &ipv4Address, sizeof ipv4Address);
    length = sizeof ipv4Address;
  }
  if (::bind(listener.fd_, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    Fail("cannot bind " + where, errno);
  }
  constexpr int kBacklog = 16;
  if (::listen(listener.fd_, kBacklog) != 0) {
    Fail("cannot listen on " + where, errno);
  }
  // With port 0 the system chooses the port, and only getsockname tells which one was bound.
  sockaddr_storage bound{};
  socklen_t boundLength = sizeof bound;
  if (::getsockname(listener.fd_, reinterpret_cast<sockaddr*>(&bound), &boundLength) != 0) {
    Fail("cannot read the address of " + where, errno);
  }
  // The port is at the same place in both forms.
  sockaddr_in boundPort{};
  std::memcpy(&boundPort, &bound, sizeof boundPort);
  listener.port_ = ntohs(boundPort.sin_port);
  return listener;
}

Listener::~Listener() {
  if (fd_ >= 0) {
    ::close(fd_);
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
      ::close(fd_);
    }
    fd_ = std::exchange(other.fd_, -1);
    port_ = std::exchange(other.port_, 0);
    ipv6_ = other.ipv6_;
    // An atomic cannot be moved, so its current value is copied.
    shutDown_ = other.shutDown_.load();
  }
  return *this;
}

PeerSocket Listener::Accept() {
  // Checked first, so an Accept after Shutdown throws without touching the socket.
  if (fd_ < 0 || shutDown_) {
    throw SocketError("accept failed: not listening");
  }
  for (;;) {
    const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      return PeerSocket(fd);
    }
    // A client that gave up while queued is no reason to stop listening.
    const int error = errno;
    if (error != EINTR && error != ECONNABORTED) {
      Fail("accept failed", error);
    }
  }
}

void Listener::Shutdown() noexcept {
  // Set before the wake, so any Accept that starts afterwards fails at the flag check.
  shutDown_ = true;
  if (fd_ >= 0) {
    // On Linux this wakes a blocked accept, which then fails like every later one.
    ::shutdown(fd_, SHUT_RDWR);
  }
}

}  // namespace sendaro::testing
