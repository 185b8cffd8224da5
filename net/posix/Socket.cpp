/*
 * POSIX sockets behind Socket, and the dialer and connector that make them. SocketDialer::Start
 * opens a non-blocking socket and begins the connect; WaitAny polls the attempts for writability;
 * SocketAttempt::Finish reads the connect's outcome and calls SetUp, which makes the socket
 * blocking again when there are no limits. With limits, Send, Receive and SendStored check the
 * deadline before every system call and, where it would block, call Await, which polls until the
 * end of the limits. Socket::Connect and SocketConnector both go through OpenConnection with a
 * ThreadedResolver and a SocketDialer.
 */
#include "net/posix/Socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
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
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "core/Error.h"
#include "core/posix/ErrnoText.h"
#include "net/Dialer.h"
#include "net/IpAddress.h"
#include "net/NameLookup.h"

namespace sendaro {

namespace {

// The socket address for `address` and `port`; its length.
socklen_t ToSockaddr(const IpAddress& address, int port, sockaddr_storage& out) {
  // Zeroed whole, so bytes past the family's struct are zero; any family other than kIPv4 is
  // filled as IPv6 with 16 bytes.
  out = sockaddr_storage{};
  if (address.family == IpAddress::Family::kIPv4) {
    sockaddr_in ipv4{};
    ipv4.sin_family = AF_INET;
    ipv4.sin_port = htons(static_cast<uint16_t>(port));
    std::memcpy(&ipv4.sin_addr, address.bytes.data(), 4);
    std::memcpy(&out, &ipv4, sizeof ipv4);
    return sizeof ipv4;
  }
  sockaddr_in6 ipv6{};
  ipv6.sin6_family = AF_INET6;
  ipv6.sin6_port = htons(static_cast<uint16_t>(port));
  std::memcpy(&ipv6.sin6_addr, address.bytes.data(), 16);
  std::memcpy(&out, &ipv6, sizeof ipv6);
  return sizeof ipv6;
}

void SetOption(int fd, int level, int name, int value) {
  // The result is not checked: every option set this way is best effort.
  setsockopt(fd, level, name, &value, sizeof value);
}

// Best effort: a system that refuses one of these still gives a working connection.
void SetKeepAlive(int fd) {
  SetOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
  // Idle time, interval and probe count, each in the units Linux takes for these options (seconds
  // and a count).
  SetOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, ConnectOptions::kKeepAliveIdleSeconds);
  SetOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, ConnectOptions::kKeepAliveIntervalSeconds);
  SetOption(fd, IPPROTO_TCP, TCP_KEEPCNT, ConnectOptions::kKeepAliveProbes);
}

// While alive, a write to a socket whose peer has gone raises no SIGPIPE in this thread: for
// sendfile, which has no MSG_NOSIGNAL. A SIGPIPE that this thread's write causes is taken back
// out of the pending set; one that was pending before stays.
class SigpipeHeld {
 public:
  // Pending signals are read before blocking, so a SIGPIPE already waiting is known and left in
  // place. blocked_ records whether the mask changed; if not, the destructor does nothing.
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
    // A zero timeout takes one pending SIGPIPE, if there is one, without waiting; only EINTR
    // retries, and "none pending" ends the loop.
    if (!wasPending_) {
      const timespec none{0, 0};
      while (sigtimedwait(&pipe_, nullptr, &none) < 0 && errno == EINTR) {
      }
    }
    // The old mask comes back only after the signal is taken, so unblocking does not deliver it.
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

// Both are checked because the two values may differ on some systems.
bool WouldBlock(int error) {
  return error == EAGAIN || error == EWOULDBLOCK;
}

}  // namespace

// A non-blocking connect under way; the socket is set up and handed out once it is made.
class SocketAttempt final : public DialAttempt {
 public:
  // Owns `fd` from here on, so that every failure closes it.
  SocketAttempt(int fd, const ConnectOptions& options) noexcept
      : socket_(Socket(fd)), options_(options) {}

  // The descriptor WaitAny polls for this attempt.
  [[nodiscard]] int Descriptor() const noexcept { return socket_.fd_; }

  std::unique_ptr<Connection> Finish() override {
    int error = 0;
    socklen_t length = sizeof error;
    // SO_ERROR holds the outcome of the non-blocking connect; if getsockopt itself fails, its own
    // errno stands in.
    if (getsockopt(socket_.fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
      error = errno;
    }
    if (error != 0) {
      throw SocketError(ErrnoText(error));
    }
    // Set up only once connected; the move leaves socket_ at -1, so the attempt's destruction
    // closes nothing.
    socket_.SetUp(options_);
    return std::make_unique<Socket>(std::move(socket_));
  }

 private:
  Socket socket_;
  ConnectOptions options_;
};

namespace {

class SocketDialer final : public Dialer {
 public:
  [[nodiscard]] SteadyTime Now() const override { return SteadyClock::now(); }

  std::unique_ptr<DialAttempt> Start(const IpAddress& address, int port,
                                     const ConnectOptions& options) override {
    sockaddr_storage target{};
    const socklen_t length = ToSockaddr(address, port, target);
    // Close-on-exec and non-blocking from creation, in the family of the target address.
    const int fd = ::socket(target.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
      const int error = errno;
      throw SocketError("cannot create a socket: " + ErrnoText(error));
    }
    // Made before connect, so any throw from here on closes the descriptor.
    auto attempt = std::make_unique<SocketAttempt>(fd, options);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&target), length) != 0) {
      // A connect that does not finish at once goes on in the background: an interrupted one
      // too. Its outcome is fetched once the socket becomes writable.
      const int error = errno;
      if (error != EINPROGRESS && error != EINTR) {
        throw SocketError(ErrnoText(error));
      }
    }
    return attempt;
  }

  // Returns the index of the first attempt poll marks, which includes POLLERR and POLLHUP: a
  // failed connect counts too, and Finish then raises its error. nullopt once `end` has passed;
  // without `end` it waits for ever.
  std::optional<size_t> WaitAny(const std::vector<DialAttempt*>& attempts,
                                std::optional<SteadyTime> end) override {
    std::vector<pollfd> entries;
    entries.reserve(attempts.size());
    for (DialAttempt* attempt : attempts) {
      entries.push_back({static_cast<SocketAttempt*>(attempt)->Descriptor(), POLLOUT, 0});
    }
    for (;;) {
      // The wait is worked out again on each round, so an interrupted or clamped poll only waits
      // for what is left.
      const int ready =
          ::poll(entries.data(), entries.size(), WaitMilliseconds(SteadyClock::now(), end));
      if (ready > 0) {
        // poll returned more than zero, so some entry has revents set and find_if never reaches
        // the end.
        const auto over = std::find_if(entries.begin(), entries.end(),
                                       [](const pollfd& entry) { return entry.revents != 0; });
        return static_cast<size_t>(over - entries.begin());
      }
      // EINTR falls through to the time check and polls again.
      if (ready < 0 && errno != EINTR) {
        const int error = errno;
        throw SocketError("poll failed: " + ErrnoText(error));
      }
      // A timeout before `end`, from a wait clamped to INT_MAX, goes round again.
      if (end && SteadyClock::now() >= *end) {
        return std::nullopt;
      }
    }
  }
};

}  // namespace

Socket::~Socket() {
  Close();
}

// The source is left at -1, so its destructor closes nothing.
Socket::Socket(Socket&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), limits_(other.limits_) {}

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far is closed before the other's is taken.
    Close();
    fd_ = std::exchange(other.fd_, -1);
    limits_ = other.limits_;
  }
  return *this;
}

Socket Socket::Connect(const std::string& host, int port, const ConnectOptions& options) {
  ThreadedResolver resolver(MakeSystemNameLookup());
  SocketDialer dialer;
  const std::unique_ptr<Connection> connection =
      OpenConnection(resolver, dialer, host, port, options);
  // The cast relies on the connection coming from SocketDialer, whose attempts finish as a Socket;
  // its contents move out, and the heap copy is then destroyed holding -1.
  return std::move(static_cast<Socket&>(*connection));
}

// Without limits, O_NONBLOCK is cleared, so a send or receive is one blocking call; with limits it
// stays non-blocking for Await to poll. fcntl failures are not checked.
void Socket::SetUp(const ConnectOptions& options) noexcept {
  limits_ = options.Limits();
  if (!limits_.Any()) {
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
  }
  if (options.keepAlive) {
    SetKeepAlive(fd_);
  }
  // A request head and its body go out in separate sends; without this the second would wait
  // for the acknowledgement of the first.
  SetOption(fd_, IPPROTO_TCP, TCP_NODELAY, 1);
}

void Socket::Fail(const char* what, int error) const {
  throw SocketError(std::string(what) + " failed: " + ErrnoText(error));
}

void Socket::CheckDeadline(const char* what) const {
  if (limits_.Deadline() && limits_.PastDeadline(SteadyClock::now())) {
    throw TimeLimitError(std::string(what) +
                         " failed: " + std::string(TimeLimits::kDeadlineReason));
  }
}

// The end is fixed once, from the time of the call, so every retried poll counts toward the same
// limit. Each call starts a new idle period. Example: an idle limit of 5 s and a deadline 60 s
// away end the wait 5 s from now with the idle reason; a deadline 2 s away ends it then with
// kDeadlineReason. Without any limit it raises at once.
void Socket::Await(short events, const char* what) const {
  const std::optional<TimeLimits::End> end = limits_.EndOfWait(SteadyClock::now());
  pollfd entry{fd_, events, 0};
  for (;;) {
    const SteadyTime now = SteadyClock::now();
    if (!end || now >= end->at) {
      throw TimeLimitError(std::string(what) + " failed: " +
                           (end ? limits_.Reason(*end, kNoByteMoved) : "no time limit"));
    }
    // Any revents returns, also POLLHUP and POLLERR, which poll reports unasked; the next send or
    // receive then fails with the real error.
    const int ready = ::poll(&entry, 1, WaitMilliseconds(now, end->at));
    if (ready > 0) {
      return;
    }
    if (ready < 0 && errno != EINTR) {
      const int error = errno;
      throw SocketError("poll failed: " + ErrnoText(error));
    }
  }
}

void Socket::Send(std::string_view bytes) {
  if (fd_ < 0) {
    throw SocketError("not connected");
  }
  while (!bytes.empty()) {
    // Checked before every piece, so a send that keeps moving bytes still stops at the deadline.
    CheckDeadline("send");
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      const int error = errno;
      if (error == EINTR) {
        continue;
      }
      // Would-block is waited out only with limits; in blocking mode, or for any other error, Fail
      // raises and remove_prefix is never reached with a negative count.
      if (WouldBlock(error) && limits_.Any()) {
        Await(POLLOUT, "send");
        continue;
      }
      Fail("send", error);
    }
    // A partial send leaves the rest for the next round.
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
}

size_t Socket::Receive(char* out, size_t capacity) {
  if (fd_ < 0) {
    throw SocketError("not connected");
  }
  for (;;) {
    CheckDeadline("receive");
    // One call: at most `capacity` bytes, often fewer, and 0 when the peer has closed its side.
    const ssize_t got = ::recv(fd_, out, capacity, 0);
    if (got >= 0) {
      return static_cast<size_t>(got);
    }
    const int error = errno;
    if (error == EINTR) {
      continue;
    }
    if (WouldBlock(error) && limits_.Any()) {
      Await(POLLIN, "receive");
      continue;
    }
    Fail("receive", error);
  }
}

// Ignores limits_: a negative `milliseconds` waits for ever, and 0 polls once and returns at once.
// Returns false when closed or when the time runs out.
bool Socket::WaitReadable(int milliseconds) {
  if (fd_ < 0) {
    return false;
  }
  const std::optional<SteadyTime> end =
      milliseconds < 0
          ? std::nullopt
          : std::optional<SteadyTime>(SteadyClock::now() + std::chrono::milliseconds(milliseconds));
  pollfd entry{fd_, POLLIN, 0};
  for (;;) {
    const int ready = ::poll(&entry, 1, WaitMilliseconds(SteadyClock::now(), end));
    if (ready > 0) {
      // A hang-up or an error counts too: the next receive reports it.
      return (entry.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
    }
    // A timeout before `end`, from a clamped wait, polls again; EINTR below does too.
    if (ready == 0 && (!end || SteadyClock::now() >= *end)) {
      return false;
    }
    if (ready < 0 && errno != EINTR) {
      const int error = errno;
      throw SocketError("poll failed: " + ErrnoText(error));
    }
  }
}

// Without a file handle or without an open socket, the base class sends the body. SIGPIPE is held
// for the whole loop, the waits included, since sendfile cannot ask for no signal.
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
    CheckDeadline("send");
    // A fresh position from `offset` on each call; `offset` advances by what was sent.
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
      // sendfile returned 0 with bytes still due: the file is shorter than offset plus count.
      throw FileError("the body ended " + std::to_string(count) + " bytes before its size");
    }
    const int error = errno;
    if (error == EINTR) {
      continue;
    }
    if (WouldBlock(error) && limits_.Any()) {
      Await(POLLOUT, "send");
      continue;
    }
    // The read-and-send fallback is taken only while no byte has gone by sendfile yet.
    if (!movedAny && (error == EINVAL || error == ENOSYS)) {
      // A file the system cannot send from (some special files): read and sent in pieces.
      Connection::SendStored(body, offset, count);
      return;
    }
    // EIO is reported as the file failing to read, not as the socket failing.
    if (error == EIO) {
      throw FileError("cannot read the body: " + ErrnoText(error));
    }
    Fail("send", error);
  }
}

// Closes only the sending half, so an answer can still be received; the result is ignored.
void Socket::ShutdownSend() noexcept {
  if (fd_ >= 0) {
    ::shutdown(fd_, SHUT_WR);
  }
}

// Only sets the option: the reset happens at Close or in the destructor.
void Socket::Abort() noexcept {
  if (fd_ >= 0) {
    const linger reset{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  }
}

// An empty string when closed, when getpeername fails, or for any family but IPv4 and IPv6.
std::string Socket::PeerAddress() const {
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  if (fd_ < 0 || getpeername(fd_, reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
    return {};
  }
  if (peer.ss_family == AF_INET) {
    sockaddr_in ipv4{};
    std::memcpy(&ipv4, &peer, sizeof ipv4);
    IpAddress address = IpAddress::V4(0);
    std::memcpy(address.bytes.data(), &ipv4.sin_addr, 4);
    return AddressEndpoint(address, ntohs(ipv4.sin_port));
  }
  if (peer.ss_family == AF_INET6) {
    sockaddr_in6 ipv6{};
    std::memcpy(&ipv6, &peer, sizeof ipv6);
    std::array<uint8_t, 16> bytes{};
    std::memcpy(bytes.data(), &ipv6.sin6_addr, 16);
    return AddressEndpoint(IpAddress::V6(bytes), ntohs(ipv6.sin6_port));
  }
  return {};
}

// fd_ is set to -1 before the call, so a second Close or the destructor does nothing.
void Socket::Close() noexcept {
  if (fd_ >= 0) {
    // Not retried on EINTR: the descriptor is released either way.
    ::close(std::exchange(fd_, -1));
  }
}

namespace {

class SocketConnector final : public Connector {
 public:
  // One resolver and one dialer serve every Connect, each with the options from Options().
  explicit SocketConnector(std::shared_ptr<NameLookup> lookup) : resolver_(std::move(lookup)) {}

  std::unique_ptr<Connection> Connect(const std::string& host, int port) override {
    return OpenConnection(resolver_, dialer_, host, port, Options());
  }

 private:
  ThreadedResolver resolver_;
  SocketDialer dialer_;
};

}  // namespace

// Uses the system's resolver.
std::unique_ptr<Connector> MakeSocketConnector() {
  return MakeSocketConnector(MakeSystemNameLookup());
}

std::unique_ptr<Connector> MakeSocketConnector(std::shared_ptr<NameLookup> lookup) {
  return std::make_unique<SocketConnector>(std::move(lookup));
}

}  // namespace sendaro
