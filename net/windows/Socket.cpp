#include "net/windows/Socket.h"

// clang-format off
#include <winsock2.h>
#include <mstcpip.h>
#include <ws2tcpip.h>
// clang-format on

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/Error.h"
#include "net/Connection.h"
#include "net/Dialer.h"
#include "net/NameLookup.h"
#include "net/windows/WinsockSession.h"
#include "net/windows/WinsockText.h"

namespace sendaro {

namespace {

// Largest single send or receive: Winsock counts in int.
constexpr size_t kMaxPieceBytes = size_t{1} << 30;

// The probe count's option, from Windows 10 version 1703 on (older systems keep their own
// count, 10); the MinGW headers lack its name.
constexpr int kTcpKeepCount = 16;

constexpr u_long kMillisecondsPerSecond = 1000;

// The socket address for `address` and `port`; its length.
int ToSockaddr(const IpAddress& address, int port, sockaddr_storage& out) {
  out = sockaddr_storage{};
  if (address.family == IpAddress::Family::kIPv4) {
    sockaddr_in ipv4{};
    ipv4.sin_family = AF_INET;
    ipv4.sin_port = htons(static_cast<u_short>(port));
    std::memcpy(&ipv4.sin_addr, address.bytes.data(), 4);
    std::memcpy(&out, &ipv4, sizeof ipv4);
    return sizeof ipv4;
  }
  sockaddr_in6 ipv6{};
  ipv6.sin6_family = AF_INET6;
  ipv6.sin6_port = htons(static_cast<u_short>(port));
  std::memcpy(&ipv6.sin6_addr, address.bytes.data(), 16);
  std::memcpy(&out, &ipv6, sizeof ipv6);
  return sizeof ipv6;
}

// Best effort: a system that refuses one of these still gives a working connection.
void SetKeepAlive(SOCKET handle) {
  tcp_keepalive values{};
  values.onoff = 1;
  values.keepalivetime = ConnectOptions::kKeepAliveIdleSeconds * kMillisecondsPerSecond;
  values.keepaliveinterval = ConnectOptions::kKeepAliveIntervalSeconds * kMillisecondsPerSecond;
  DWORD returned = 0;
  WSAIoctl(handle, SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned, nullptr,
           nullptr);
  const DWORD probes = ConnectOptions::kKeepAliveProbes;
  setsockopt(handle, IPPROTO_TCP, kTcpKeepCount, reinterpret_cast<const char*>(&probes),
             sizeof probes);
}

bool SetNonBlocking(SOCKET handle, bool on) {
  u_long mode = on ? 1 : 0;
  return ioctlsocket(handle, FIONBIO, &mode) == 0;
}

// select's time for a wait for `end` from now (none: for ever), at most what WaitMilliseconds
// gives, so that a long wait is made of several.
timeval SelectTime(std::optional<SteadyTime> end) {
  const int milliseconds = WaitMilliseconds(SteadyClock::now(), end);
  return timeval{milliseconds / 1000, (milliseconds % 1000) * 1000};
}

// A socket that is not inherited: a child process started later must not keep the connection
// open.
SOCKET NewSocket(int family) {
  SOCKET handle =
      WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (handle == INVALID_SOCKET &&
      (WSAGetLastError() == WSAEINVAL || WSAGetLastError() == WSAEPROTOTYPE)) {
    // Windows before 7 SP1 with its update (KB2533623) knows no such flag: the handle is made
    // uninheritable once it exists. A child started in between could inherit it; this program
    // starts none.
    handle = WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, 0);
    if (handle != INVALID_SOCKET) {
      // A socket is a handle to the system: the cast is how it is passed as one.
      SetHandleInformation(reinterpret_cast<HANDLE>(handle),  // NOLINT(performance-no-int-to-ptr)
                           HANDLE_FLAG_INHERIT, 0);
    }
  }
  return handle;
}

}  // namespace

// A non-blocking connect under way; the socket is set up and handed out once it is made.
class SocketAttempt final : public DialAttempt {
 public:
  // Owns `handle` from here on, so that every failure closes it.
  SocketAttempt(std::unique_ptr<WinsockSession> session, SOCKET handle,
                const ConnectOptions& options) noexcept
      : socket_(Socket(std::move(session), handle)), options_(options) {}

  [[nodiscard]] SOCKET Handle() const noexcept { return socket_.handle_; }

  std::unique_ptr<Connection> Finish() override {
    int error = 0;
    int length = sizeof error;
    if (getsockopt(socket_.handle_, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error),
                   &length) == SOCKET_ERROR) {
      error = WSAGetLastError();
    }
    if (error != 0) {
      throw SocketError(WinsockText(error));
    }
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
    const int length = ToSockaddr(address, port, target);
    auto session = std::make_unique<WinsockSession>();
    const SOCKET handle = NewSocket(target.ss_family);
    if (handle == INVALID_SOCKET) {
      throw SocketError("cannot create a socket: " + WinsockText(WSAGetLastError()));
    }
    // Owned from here on, so that every failure below closes it.
    auto attempt = std::make_unique<SocketAttempt>(std::move(session), handle, options);
    if (!SetNonBlocking(handle, true)) {
      throw SocketError(WinsockText(WSAGetLastError()));
    }
    if (connect(handle, reinterpret_cast<const sockaddr*>(&target), length) == SOCKET_ERROR) {
      const int error = WSAGetLastError();
      if (error != WSAEWOULDBLOCK) {
        throw SocketError(WinsockText(error));
      }
    }
    return attempt;
  }

  std::optional<size_t> WaitAny(const std::vector<DialAttempt*>& attempts,
                                std::optional<SteadyTime> end) override {
    if (attempts.size() > FD_SETSIZE) {
      throw SocketError("more connects under way than select takes");
    }
    for (;;) {
      // A connect made shows in the writable set, a failed one in the exception set.
      fd_set writable;
      fd_set failed;
      FD_ZERO(&writable);
      FD_ZERO(&failed);
      for (DialAttempt* attempt : attempts) {
        const SOCKET handle = static_cast<SocketAttempt*>(attempt)->Handle();
        FD_SET(handle, &writable);
        FD_SET(handle, &failed);
      }
      timeval limit = SelectTime(end);
      const int ready = select(0, nullptr, &writable, &failed, end ? &limit : nullptr);
      if (ready == SOCKET_ERROR) {
        throw SocketError("select failed: " + WinsockText(WSAGetLastError()));
      }
      if (ready > 0) {
        for (size_t i = 0; i < attempts.size(); ++i) {
          const SOCKET handle = static_cast<SocketAttempt*>(attempts[i])->Handle();
          if (FD_ISSET(handle, &writable) || FD_ISSET(handle, &failed)) {
            return i;
          }
        }
      }
      if (end && SteadyClock::now() >= *end) {
        return std::nullopt;
      }
    }
  }

 private:
  // Keeps Winsock started between connections, and fails early where it cannot start.
  WinsockSession session_;
};

}  // namespace

static_assert(Socket::kClosed == INVALID_SOCKET, "a closed Socket holds INVALID_SOCKET");

Socket::Socket() noexcept = default;

Socket::Socket(std::unique_ptr<WinsockSession> session, uintptr_t handle) noexcept
    : session_(std::move(session)), handle_(handle) {}

Socket::~Socket() {
  Close();
}

Socket::Socket(Socket&& other) noexcept
    : session_(std::move(other.session_)),
      handle_(std::exchange(other.handle_, kClosed)),
      limits_(other.limits_) {}

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    Close();
    session_ = std::move(other.session_);
    handle_ = std::exchange(other.handle_, kClosed);
    limits_ = other.limits_;
  }
  return *this;
}

Socket Socket::Connect(const std::string& host, int port, const ConnectOptions& options) {
  SocketDialer dialer;  // starts Winsock before the resolver, which needs it too
  ThreadedResolver resolver(MakeSystemNameLookup());
  const std::unique_ptr<Connection> connection =
      OpenConnection(resolver, dialer, host, port, options);
  return std::move(static_cast<Socket&>(*connection));
}

void Socket::SetUp(const ConnectOptions& options) noexcept {
  limits_ = options.Limits();
  if (!limits_.Any()) {
    SetNonBlocking(handle_, false);
  }
  if (options.keepAlive) {
    SetKeepAlive(handle_);
  }
  // A request head and its body go out in separate sends; without this the second would wait
  // for the acknowledgement of the first.
  const BOOL on = TRUE;
  setsockopt(handle_, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
}

void Socket::Fail(const char* what, int error) const {
  throw SocketError(std::string(what) + " failed: " + WinsockText(error));
}

void Socket::CheckDeadline(const char* what) const {
  if (limits_.Deadline() && limits_.PastDeadline(SteadyClock::now())) {
    throw TimeLimitError(std::string(what) +
                         " failed: " + std::string(TimeLimits::kDeadlineReason));
  }
}

void Socket::Await(bool writing, const char* what) const {
  const std::optional<TimeLimits::End> end = limits_.EndOfWait(SteadyClock::now());
  for (;;) {
    if (!end || SteadyClock::now() >= end->at) {
      throw TimeLimitError(std::string(what) + " failed: " +
                           (end ? limits_.Reason(*end, kNoByteMoved) : "no time limit"));
    }
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(handle_, &ready);
    // A reset or failure shows in the exception set: the next call reports it.
    fd_set failed;
    FD_ZERO(&failed);
    FD_SET(handle_, &failed);
    timeval limit = SelectTime(end->at);
    const int count =
        select(0, writing ? nullptr : &ready, writing ? &ready : nullptr, &failed, &limit);
    if (count == SOCKET_ERROR) {
      throw SocketError("select failed: " + WinsockText(WSAGetLastError()));
    }
    if (count > 0) {
      return;
    }
  }
}

void Socket::Send(std::string_view bytes) {
  if (!IsOpen()) {
    throw SocketError("not connected");
  }
  while (!bytes.empty()) {
    CheckDeadline("send");
    const int piece = static_cast<int>(std::min(bytes.size(), kMaxPieceBytes));
    const int sent = send(handle_, bytes.data(), piece, 0);
    if (sent == SOCKET_ERROR) {
      const int error = WSAGetLastError();
      if (error == WSAEWOULDBLOCK && limits_.Any()) {
        Await(true, "send");
        continue;
      }
      Fail("send", error);
    }
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
}

size_t Socket::Receive(char* out, size_t capacity) {
  if (!IsOpen()) {
    throw SocketError("not connected");
  }
  const int piece = static_cast<int>(std::min(capacity, kMaxPieceBytes));
  for (;;) {
    CheckDeadline("receive");
    const int got = recv(handle_, out, piece, 0);
    if (got != SOCKET_ERROR) {
      return static_cast<size_t>(got);
    }
    const int error = WSAGetLastError();
    if (error == WSAEWOULDBLOCK && limits_.Any()) {
      Await(false, "receive");
      continue;
    }
    Fail("receive", error);
  }
}

bool Socket::WaitReadable(int milliseconds) {
  if (!IsOpen()) {
    return false;
  }
  const std::optional<SteadyTime> end =
      milliseconds < 0
          ? std::nullopt
          : std::optional<SteadyTime>(SteadyClock::now() + std::chrono::milliseconds(milliseconds));
  for (;;) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(handle_, &readable);
    // A reset shows as readable too: the next receive reports it.
    fd_set failed;
    FD_ZERO(&failed);
    FD_SET(handle_, &failed);
    timeval limit = SelectTime(end);
    const int ready = select(0, &readable, nullptr, &failed, end ? &limit : nullptr);
    if (ready == SOCKET_ERROR) {
      throw SocketError("select failed: " + WinsockText(WSAGetLastError()));
    }
    if (ready > 0) {
      return true;
    }
    if (!end || SteadyClock::now() >= *end) {
      return false;
    }
  }
}

void Socket::ShutdownSend() noexcept {
  if (IsOpen()) {
    shutdown(handle_, SD_SEND);
  }
}

void Socket::Abort() noexcept {
  if (IsOpen()) {
    linger reset{};
    reset.l_onoff = 1;
    reset.l_linger = 0;
    setsockopt(handle_, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&reset), sizeof reset);
  }
}

std::string Socket::PeerAddress() const {
  sockaddr_storage peer{};
  int length = sizeof peer;
  if (!IsOpen() ||
      getpeername(handle_, reinterpret_cast<sockaddr*>(&peer), &length) == SOCKET_ERROR) {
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

void Socket::Close() noexcept {
  if (IsOpen()) {
    closesocket(std::exchange(handle_, kClosed));
  }
  session_.reset();
}

namespace {

class SocketConnector final : public Connector {
 public:
  explicit SocketConnector(std::shared_ptr<NameLookup> lookup) : resolver_(std::move(lookup)) {}

  std::unique_ptr<Connection> Connect(const std::string& host, int port) override {
    return OpenConnection(resolver_, dialer_, host, port, Options());
  }

 private:
  SocketDialer dialer_;  // keeps Winsock started between connections
  ThreadedResolver resolver_;
};

}  // namespace

std::unique_ptr<Connector> MakeSocketConnector() {
  return MakeSocketConnector(MakeSystemNameLookup());
}

std::unique_ptr<Connector> MakeSocketConnector(std::shared_ptr<NameLookup> lookup) {
  return std::make_unique<SocketConnector>(std::move(lookup));
}

}  // namespace sendaro
