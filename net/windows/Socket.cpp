#include "net/windows/Socket.h"

// clang-format off
#include <winsock2.h>
#include <mstcpip.h>
#include <ws2tcpip.h>
// clang-format on

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "core/Error.h"
#include "net/Connection.h"
#include "net/HostAddress.h"
#include "net/windows/WinsockText.h"

namespace sendaro {

namespace {

// Largest single send or receive: Winsock counts in int.
constexpr size_t kMaxPieceBytes = size_t{1} << 30;

// The probe count's option, from Windows 10 version 1703 on (older systems keep their own
// count, 10); the MinGW headers lack its name.
constexpr int kTcpKeepCount = 16;

constexpr u_long kMillisecondsPerSecond = 1000;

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
    throw SocketError("cannot resolve " + Endpoint(host, port) + ": " + WinsockText(result));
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

// A receive or send that moves nothing for this long fails with WSAETIMEDOUT.
void SetTimeouts(SOCKET handle, int seconds) {
  const DWORD milliseconds = static_cast<DWORD>(seconds) * kMillisecondsPerSecond;
  setsockopt(handle, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&milliseconds),
             sizeof milliseconds);
  setsockopt(handle, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&milliseconds),
             sizeof milliseconds);
}

bool SetNonBlocking(SOCKET handle, bool on) {
  u_long mode = on ? 1 : 0;
  return ioctlsocket(handle, FIONBIO, &mode) == 0;
}

// Connects within `seconds` (a non-blocking connect waited for by select); 0 when connected,
// otherwise the Winsock error, WSAETIMEDOUT when the time ran out.
int ConnectWithin(SOCKET handle, const sockaddr_in& address, int seconds) {
  if (!SetNonBlocking(handle, true)) {
    return WSAGetLastError();
  }
  if (connect(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) ==
      SOCKET_ERROR) {
    const int error = WSAGetLastError();
    if (error != WSAEWOULDBLOCK) {
      return error;
    }
    fd_set writable;
    FD_ZERO(&writable);
    FD_SET(handle, &writable);
    // A failed connect shows in the exception set.
    fd_set failed;
    FD_ZERO(&failed);
    FD_SET(handle, &failed);
    timeval limit{seconds, 0};
    const int ready = select(0, nullptr, &writable, &failed, &limit);
    if (ready == SOCKET_ERROR) {
      return WSAGetLastError();
    }
    if (ready == 0) {
      return WSAETIMEDOUT;
    }
    int outcome = 0;
    int length = sizeof outcome;
    if (getsockopt(handle, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&outcome), &length) ==
        SOCKET_ERROR) {
      return WSAGetLastError();
    }
    if (outcome != 0) {
      return outcome;
    }
  }
  return SetNonBlocking(handle, false) ? 0 : WSAGetLastError();
}

// A socket that is not inherited: a child process started later must not keep the connection
// open.
SOCKET NewSocket() {
  SOCKET handle =
      WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (handle == INVALID_SOCKET &&
      (WSAGetLastError() == WSAEINVAL || WSAGetLastError() == WSAEPROTOTYPE)) {
    // Windows before 7 SP1 with its update (KB2533623) knows no such flag: the handle is made
    // uninheritable once it exists. A child started in between could inherit it; this program
    // starts none.
    handle = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, 0);
    if (handle != INVALID_SOCKET) {
      // A socket is a handle to the system: the cast is how it is passed as one.
      SetHandleInformation(reinterpret_cast<HANDLE>(handle),  // NOLINT(performance-no-int-to-ptr)
                           HANDLE_FLAG_INHERIT, 0);
    }
  }
  return handle;
}

}  // namespace

// Winsock counts its starts: each session keeps it started until the last one ends.
class WinsockSession {
 public:
  WinsockSession() {
    WSADATA data{};
    const int error = WSAStartup(MAKEWORD(2, 2), &data);
    if (error != 0) {
      throw SocketError("cannot start Winsock: " + WinsockText(error));
    }
  }
  ~WinsockSession() { WSACleanup(); }
  WinsockSession(const WinsockSession&) = delete;
  WinsockSession& operator=(const WinsockSession&) = delete;
  WinsockSession(WinsockSession&&) = delete;
  WinsockSession& operator=(WinsockSession&&) = delete;
};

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
      timeoutSeconds_(other.timeoutSeconds_) {}

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    Close();
    session_ = std::move(other.session_);
    handle_ = std::exchange(other.handle_, kClosed);
    timeoutSeconds_ = other.timeoutSeconds_;
  }
  return *this;
}

Socket Socket::Connect(const std::string& host, int port, const ConnectOptions& options) {
  // Before the resolver, which needs Winsock too.
  auto session = std::make_unique<WinsockSession>();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(port));
  address.sin_addr = Resolve(host, port);

  const SOCKET handle = NewSocket();
  if (handle == INVALID_SOCKET) {
    throw SocketError("cannot create a socket for " + Endpoint(host, port) + ": " +
                      WinsockText(WSAGetLastError()));
  }
  // Owned from here on, so that every failure below closes it.
  Socket socket(std::move(session), handle);
  const int seconds = std::max(options.timeoutSeconds, 0);
  if (seconds > 0) {
    const int error = ConnectWithin(handle, address, seconds);
    if (error == WSAETIMEDOUT) {
      throw SocketError("cannot connect to " + Endpoint(host, port) + ": no answer within " +
                        std::to_string(seconds) + " s");
    }
    if (error != 0) {
      throw SocketError("cannot connect to " + Endpoint(host, port) + ": " + WinsockText(error));
    }
    SetTimeouts(handle, seconds);
    socket.timeoutSeconds_ = seconds;
  } else if (connect(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) ==
             SOCKET_ERROR) {
    throw SocketError("cannot connect to " + Endpoint(host, port) + ": " +
                      WinsockText(WSAGetLastError()));
  }
  if (options.keepAlive) {
    SetKeepAlive(handle);
  }
  // A request head and its body go out in separate sends; without this the second would wait
  // for the acknowledgement of the first.
  const BOOL on = TRUE;
  setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  return socket;
}

void Socket::Fail(const char* what, int error) const {
  if (error == WSAETIMEDOUT && timeoutSeconds_ > 0) {
    throw SocketError(std::string(what) + " failed: no byte moved for " +
                      std::to_string(timeoutSeconds_) + " s");
  }
  throw SocketError(std::string(what) + " failed: " + WinsockText(error));
}

void Socket::Send(std::string_view bytes) {
  if (!IsOpen()) {
    throw SocketError("not connected");
  }
  while (!bytes.empty()) {
    const int piece = static_cast<int>(std::min(bytes.size(), kMaxPieceBytes));
    const int sent = send(handle_, bytes.data(), piece, 0);
    if (sent == SOCKET_ERROR) {
      Fail("send", WSAGetLastError());
    }
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
}

size_t Socket::Receive(char* out, size_t capacity) {
  if (!IsOpen()) {
    throw SocketError("not connected");
  }
  const int piece = static_cast<int>(std::min(capacity, kMaxPieceBytes));
  const int got = recv(handle_, out, piece, 0);
  if (got == SOCKET_ERROR) {
    Fail("receive", WSAGetLastError());
  }
  return static_cast<size_t>(got);
}

bool Socket::WaitReadable(int milliseconds) {
  if (!IsOpen()) {
    return false;
  }
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(handle_, &readable);
  // A reset shows as readable too: the next receive reports it.
  fd_set failed;
  FD_ZERO(&failed);
  FD_SET(handle_, &failed);
  timeval limit{milliseconds / 1000, (milliseconds % 1000) * 1000};
  const int ready = select(0, &readable, nullptr, &failed, milliseconds < 0 ? nullptr : &limit);
  if (ready == SOCKET_ERROR) {
    throw SocketError("select failed: " + WinsockText(WSAGetLastError()));
  }
  return ready > 0;
}

void Socket::ShutdownSend() noexcept {
  if (IsOpen()) {
    shutdown(handle_, SD_SEND);
  }
}

std::string Socket::PeerAddress() const {
  sockaddr_in peer{};
  int length = sizeof peer;
  if (!IsOpen() ||
      getpeername(handle_, reinterpret_cast<sockaddr*>(&peer), &length) == SOCKET_ERROR ||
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
  if (IsOpen()) {
    closesocket(std::exchange(handle_, kClosed));
  }
  session_.reset();
}

namespace {

class SocketConnector final : public Connector {
 public:
  std::unique_ptr<Connection> Connect(const std::string& host, int port) override {
    return std::make_unique<Socket>(Socket::Connect(host, port, Options()));
  }

 private:
  // Keeps Winsock started between connections, and fails early where it cannot start.
  WinsockSession session_;
};

}  // namespace

std::unique_ptr<Connector> MakeSocketConnector() {
  return std::make_unique<SocketConnector>();
}

}  // namespace sendaro
