#include "net/posix/Socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <ctime>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <utility>

#include "core/Error.h"
#include "core/posix/ErrnoText.h"
#include "net/HostAddress.h"

namespace sendaro {

namespace {

struct AddrInfoDeleter {
  void operator()(addrinfo* list) const noexcept { freeaddrinfo(list); }
};

in_addr Resolve(const std::string& host, int port) {
  const HostAddress rule = ClassifyHost(host);
  if (rule.kind == HostAddress::Kind::kRefused) {
    throw SocketError("cannot resolve " + Endpoint(host, port) + ": " + rule.reason);
  }
  if (rule.kind == HostAddress::Kind::kAddress) {
    in_addr address{};
    address.s_addr = htonl(rule.address);
    return address;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int result = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  const std::unique_ptr<addrinfo, AddrInfoDeleter> list(found);
  if (result != 0) {
    const int error = errno;
    const std::string reason = result == EAI_SYSTEM ? ErrnoText(error) : gai_strerror(result);
    throw SocketError("cannot resolve " + Endpoint(host, port) + ": " + reason);
  }
  for (const addrinfo* entry = list.get(); entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET && entry->ai_addr != nullptr) {
      sockaddr_in ipv4{};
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

// Milliseconds left until `deadline`, never below 0; -1 (no limit) without one.
int MillisecondsLeft(bool limited, std::chrono::steady_clock::time_point deadline) {
  if (!limited) {
    return -1;
  }
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
  return static_cast<int>(std::max<decltype(left)>(left, 0));
}

// A connect that did not finish at once (interrupted, or a non-blocking one in progress) goes
// on in the background; its outcome is fetched once the socket becomes writable. ETIMEDOUT when
// `seconds` (0: no limit) pass first.
int FinishConnect(int fd, int seconds) {
  const bool limited = seconds > 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  pollfd entry{fd, POLLOUT, 0};
  int ready = 0;
  do {
    ready = poll(&entry, 1, MillisecondsLeft(limited, deadline));
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) {
    return errno;
  }
  if (ready == 0) {
    return ETIMEDOUT;
  }
  int error = 0;
  socklen_t length = sizeof error;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
    return errno;
  }
  return error;
}

void SetOption(int fd, int level, int name, int value) {
  setsockopt(fd, level, name, &value, sizeof value);
}

// Best effort: a system that refuses one of these still gives a working connection.
void SetKeepAlive(int fd) {
  SetOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
  SetOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, ConnectOptions::kKeepAliveIdleSeconds);
  SetOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, ConnectOptions::kKeepAliveIntervalSeconds);
  SetOption(fd, IPPROTO_TCP, TCP_KEEPCNT, ConnectOptions::kKeepAliveProbes);
}

void SetTimeouts(int fd, int seconds) {
  const timeval limit{seconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

// While alive, a write to a socket whose peer has gone raises no SIGPIPE in this thread: for
// sendfile, which has no MSG_NOSIGNAL. A SIGPIPE that this thread's write causes is taken back
// out of the pending set; one that was pending before stays.
class SigpipeHeld {
 public:
  SigpipeHeld() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    blocked_ = pthread_sigmask(SIG_BLOCK, &pipe_, &old_) == 0;
  }
  ~SigpipeHeld() {
    if (!blocked_) {
      return;
    }
    if (!wasPending_) {
      const timespec none{0, 0};
      while (sigtimedwait(&pipe_, nullptr, &none) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeHeld(const SigpipeHeld&) = delete;
  SigpipeHeld& operator=(const SigpipeHeld&) = delete;
  SigpipeHeld(SigpipeHeld&&) = delete;
  SigpipeHeld& operator=(SigpipeHeld&&) = delete;

 private:
  sigset_t pipe_{};
  sigset_t old_{};
  bool wasPending_ = false;
  bool blocked_ = false;
};

}  // namespace

Socket::~Socket() {
  Close();
}

Socket::Socket(Socket&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), timeoutSeconds_(other.timeoutSeconds_) {}

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    timeoutSeconds_ = other.timeoutSeconds_;
  }
  return *this;
}

Socket Socket::Connect(const std::string& host, int port, const ConnectOptions& options) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr = Resolve(host, port);

  // With a time limit the connect runs non-blocking, so that it can be waited for with one.
  const int seconds = std::max(options.timeoutSeconds, 0);
  const int nonBlocking = seconds > 0 ? SOCK_NONBLOCK : 0;
  Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | nonBlocking, 0));
  if (!socket.IsOpen()) {
    const int error = errno;
    throw SocketError("cannot create a socket for " + Endpoint(host, port) + ": " +
                      ErrnoText(error));
  }
  int error = 0;
  if (::connect(socket.fd_, AsSockaddr(address), sizeof address) != 0) {
    error = errno == EINTR || errno == EINPROGRESS ? FinishConnect(socket.fd_, seconds) : errno;
  }
  if (error == ETIMEDOUT && seconds > 0) {
    throw SocketError("cannot connect to " + Endpoint(host, port) + ": no answer within " +
                      std::to_string(seconds) + " s");
  }
  if (error != 0) {
    throw SocketError("cannot connect to " + Endpoint(host, port) + ": " + ErrnoText(error));
  }
  if (seconds > 0) {
    fcntl(socket.fd_, F_SETFL, fcntl(socket.fd_, F_GETFL) & ~O_NONBLOCK);
    SetTimeouts(socket.fd_, seconds);
    socket.timeoutSeconds_ = seconds;
  }
  if (options.keepAlive) {
    SetKeepAlive(socket.fd_);
  }
  // A request head and its body go out in separate sends; without this the second would wait
  // for the acknowledgement of the first.
  SetOption(socket.fd_, IPPROTO_TCP, TCP_NODELAY, 1);
  return socket;
}

void Socket::Fail(const char* what, int error) const {
  // The socket's time-out shows as "would block" on a blocking socket.
  if ((error == EAGAIN || error == EWOULDBLOCK) && timeoutSeconds_ > 0) {
    throw SocketError(std::string(what) + " failed: no byte moved for " +
                      std::to_string(timeoutSeconds_) + " s");
  }
  throw SocketError(std::string(what) + " failed: " + ErrnoText(error));
}

void Socket::Send(std::string_view bytes) {
  if (fd_ < 0) {
    throw SocketError("not connected");
  }
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      const int error = errno;
      if (error == EINTR) {
        continue;
      }
      Fail("send", error);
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
    if (got >= 0) {
      return static_cast<size_t>(got);
    }
    const int error = errno;
    if (error != EINTR) {
      Fail("receive", error);
    }
  }
}

bool Socket::WaitReadable(int milliseconds) {
  if (fd_ < 0) {
    return false;
  }
  const bool limited = milliseconds >= 0;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(milliseconds, 0));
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
    timeout = MillisecondsLeft(limited, deadline);
  }
}

void Socket::SendStored(StoredBody& body, uint64_t offset, uint64_t count) {
  const intptr_t handle = body.FileHandle();
  if (handle < 0 || fd_ < 0) {
    Connection::SendStored(body, offset, count);
    return;
  }
  // Larger counts are cut short by the system anyway.
  constexpr uint64_t kMostPerCall = uint64_t{1} << 30;
  const SigpipeHeld held;
  bool movedAny = false;
  while (count > 0) {
    auto position = static_cast<off_t>(offset);
    const ssize_t sent = ::sendfile(fd_, static_cast<int>(handle), &position,
                                    static_cast<size_t>(std::min(count, kMostPerCall)));
    if (sent > 0) {
      offset += static_cast<uint64_t>(sent);
      count -= static_cast<uint64_t>(sent);
      movedAny = true;
      continue;
    }
    if (sent == 0) {
      throw FileError("the body ended " + std::to_string(count) + " bytes before its size");
    }
    const int error = errno;
    if (error == EINTR) {
      continue;
    }
    if (!movedAny && (error == EINVAL || error == ENOSYS)) {
      // A file the system cannot send from (some special files): read and sent in pieces.
      Connection::SendStored(body, offset, count);
      return;
    }
    if (error == EIO) {
      throw FileError("cannot read the body: " + ErrnoText(error));
    }
    Fail("send", error);
  }
}

void Socket::ShutdownSend() noexcept {
  if (fd_ >= 0) {
    ::shutdown(fd_, SHUT_WR);
  }
}

std::string Socket::PeerAddress() const {
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  if (fd_ < 0 || getpeername(fd_, reinterpret_cast<sockaddr*>(&peer), &length) != 0 ||
      peer.sin_family != AF_INET) {
    return {};
  }
  char text[INET_ADDRSTRLEN] = {};
  if (inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text) == nullptr) {
    return {};
  }
  return std::string(text) + ":" + std::to_string(ntohs(peer.sin_port));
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
    return std::make_unique<Socket>(Socket::Connect(host, port, Options()));
  }
};

}  // namespace

std::unique_ptr<Connector> MakeSocketConnector() {
  return std::make_unique<SocketConnector>();
}

}  // namespace sendaro
