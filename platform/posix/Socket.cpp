/*
 * Opens IPv4 TCP client connections over POSIX sockets. Connect resolves the host, creates a
 * close-on-exec socket, connects (finishing a connect that a signal interrupted) and turns off the
 * small-send delay. Send, Receive and WaitReadable retry calls that a signal interrupts. An fd_ of
 * -1 marks a closed socket, and moves hand the descriptor over, leaving -1 behind.
 */
#include "platform/posix/Socket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <utility>

#include "platform/AsciiText.h"
#include "platform/Error.h"
#include "platform/posix/ErrnoText.h"

namespace sendaro {

namespace {

std::string Endpoint(const std::string& host, int port) {
  return host + ":" + std::to_string(port);
}

bool IsLocalhost(const std::string& host) {
  return EqualsIgnoringAsciiCase(host, "localhost");
}

struct AddrInfoDeleter {
  void operator()(addrinfo* list) const noexcept { freeaddrinfo(list); }
};

// Tries the cheapest form first: localhost maps straight to the loopback address, dotted IPv4 text
// is parsed as it is, and only other names go to getaddrinfo, restricted to IPv4 stream addresses.
in_addr Resolve(const std::string& host, int port) {
  in_addr address{};
  if (IsLocalhost(host)) {
    address.s_addr = htonl(INADDR_LOOPBACK);
    return address;
  }
  if (inet_pton(AF_INET, host.c_str(), &address) == 1) {
    return address;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int result = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  // Owning the list at once frees it on every return and throw; unique_ptr skips the deleter when
  // getaddrinfo left the list null.
  const std::unique_ptr<addrinfo, AddrInfoDeleter> list(found);
  if (result != 0) {
    // With EAI_SYSTEM the reason is in errno, which is read before building strings could change
    // it.
    const int error = errno;
    const std::string reason = result == EAI_SYSTEM ? ErrnoText(error) : gai_strerror(result);
    throw SocketError("cannot resolve " + Endpoint(host, port) + ": " + reason);
  }
  for (const addrinfo* entry = list.get(); entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET && entry->ai_addr != nullptr) {
      sockaddr_in ipv4{};
      // The address is copied byte by byte rather than read through a cast pointer.
      std::copy_n(reinterpret_cast<const char*>(entry->ai_addr), sizeof ipv4,
                  reinterpret_cast<char*>(&ipv4));
      return ipv4.sin_addr;
    }
  }
  throw SocketError("cannot resolve " + Endpoint(host, port) + ": no IPv4 address");
}

const sockaddr* AsSockaddr(const sockaddr_in& address) {
  return reinterpret_cast<const sockaddr*>(&address);
}

// An interrupted connect goes on in the background; its outcome is fetched once the socket
// becomes writable.
int FinishInterruptedConnect(int fd) {
  pollfd entry{fd, POLLOUT, 0};
  int ready = 0;
  do {
    // Waits without a limit for the background connect to end, retrying whenever a signal
    // interrupts the wait.
    ready = poll(&entry, 1, -1);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) {
    return errno;
  }
  int error = 0;
  socklen_t length = sizeof error;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
    return errno;
  }
  return error;
}

}  // namespace

Socket::~Socket() {
  Close();
}

Socket::Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Socket Socket::Connect(const std::string& host, int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr = Resolve(host, port);

  // The descriptor is owned by a Socket from here on, so every throw below closes it; SOCK_CLOEXEC
  // keeps it out of programs started by exec.
  Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.IsOpen()) {
    const int error = errno;
    throw SocketError("cannot create a socket for " + Endpoint(host, port) + ": " +
                      ErrnoText(error));
  }
  int error = 0;
  if (::connect(socket.fd_, AsSockaddr(address), sizeof address) != 0) {
    error = errno == EINTR ? FinishInterruptedConnect(socket.fd_) : errno;
  }
  if (error != 0) {
    throw SocketError("cannot connect to " + Endpoint(host, port) + ": " + ErrnoText(error));
  }
  // A request head and its body go out in separate sends; without this the second would wait
  // for the acknowledgement of the first.
  const int on = 1;
  setsockopt(socket.fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return socket;
}

void Socket::Send(std::string_view bytes) {
  if (fd_ < 0) {
    throw SocketError("not connected");
  }
  while (!bytes.empty()) {
    // send may take fewer bytes than offered, and the loop sends the rest: 10000 bytes taken as
    // 4096 leave 5904 for the next call. MSG_NOSIGNAL turns a peer that has gone into an EPIPE
    // error instead of a signal.
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      const int error = errno;
      if (error == EINTR) {
        continue;
      }
      throw SocketError("send failed: " + ErrnoText(error));
    }
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
}

size_t Socket::Receive(char* out, size_t capacity) {
  if (fd_ < 0) {
    throw SocketError("not connected");
  }
  for (;;) {
    const ssize_t got = ::recv(fd_, out, capacity, 0);
    // A result of 0 means the peer closed its side; it is returned as it is, so callers see the
    // end of the stream.
    if (got >= 0) {
      return static_cast<size_t>(got);
    }
    const int error = errno;
    if (error != EINTR) {
      throw SocketError("receive failed: " + ErrnoText(error));
    }
  }
}

bool Socket::WaitReadable(int milliseconds) {
  if (fd_ < 0) {
    return false;
  }
  using Clock = std::chrono::steady_clock;
  // The deadline is fixed before the first poll so that interruptions do not lengthen the total
  // wait: 500 ms interrupted after 300 ms polls again for 200. A negative time waits without limit
  // and is never recalculated.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
  pollfd entry{fd_, POLLIN, 0};
  int timeout = milliseconds;
  for (;;) {
    const int ready = ::poll(&entry, 1, timeout);
    if (ready >= 0) {
      // A hang-up or an error counts too: the next receive reports it.
      return ready > 0 && (entry.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
    }
    const int error = errno;
    if (error != EINTR) {
      throw SocketError("poll failed: " + ErrnoText(error));
    }
    if (milliseconds >= 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      // Clamped at 0 so that a passed deadline polls once without waiting, instead of passing a
      // negative timeout that would wait without limit.
      timeout = static_cast<int>(std::max<decltype(left)>(left, 0));
    }
  }
}

void Socket::ShutdownSend() noexcept {
  if (fd_ >= 0) {
    ::shutdown(fd_, SHUT_WR);
  }
}

void Socket::Close() noexcept {
  if (fd_ >= 0) {
    // Not retried on EINTR: the descriptor is released either way.
    ::close(std::exchange(fd_, -1));
  }
}

namespace {

class SocketConnector final : public Connector {
 public:
  std::unique_ptr<Connection> Connect(const std::string& host, int port) override {
    // Moves the connected socket onto the heap as the Connection the interface returns.
    return std::make_unique<Socket>(Socket::Connect(host, port));
  }
};

}  // namespace

std::unique_ptr<Connector> MakeSocketConnector() {
  return std::make_unique<SocketConnector>();
}

}  // namespace sendaro
