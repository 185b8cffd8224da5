// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
// clang-format on

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/AsciiText.h"
#include "platform/Connection.h"
#include "platform/Error.h"
#include "platform/windows/WinsockText.h"

namespace sendaro {

namespace {

// Largest single send or receive: Winsock counts in int.
constexpr size_t kMaxPieceBytes = size_t{1} << 30;

std::string Endpoint(const std::string& host, int port) {
  return host + ":" + std::to_string(port);
}

// Winsock started for as long as a connector or any connection it opened needs it.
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

struct AddrInfoDeleter {
  void operator()(addrinfo* list) const noexcept { freeaddrinfo(list); }
};

in_addr Resolve(const std::string& host, int port) {
  in_addr address{};
  if (EqualsIgnoringAsciiCase(host, "localhost")) {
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

// One blocking IPv4 TCP client socket; closes in its destructor.
class Socket final : public Connection {
 public:
  Socket(std::shared_ptr<WinsockSession> session, SOCKET handle) noexcept
      : session_(std::move(session)), handle_(handle) {}
  ~Socket() override { closesocket(handle_); }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  Socket(Socket&&) = delete;
  Socket& operator=(Socket&&) = delete;

  void Send(std::string_view bytes) override {
    while (!bytes.empty()) {
      const int piece = static_cast<int>(std::min(bytes.size(), kMaxPieceBytes));
      const int sent = send(handle_, bytes.data(), piece, 0);
      if (sent == SOCKET_ERROR) {
        throw SocketError("send failed: " + WinsockText(WSAGetLastError()));
      }
      bytes.remove_prefix(static_cast<size_t>(sent));
    }
  }

  size_t Receive(char* out, size_t capacity) override {
    const int piece = static_cast<int>(std::min(capacity, kMaxPieceBytes));
    const int got = recv(handle_, out, piece, 0);
    if (got == SOCKET_ERROR) {
      throw SocketError("receive failed: " + WinsockText(WSAGetLastError()));
    }
    return static_cast<size_t>(got);
  }

  bool WaitReadable(int milliseconds) override {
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

  void ShutdownSend() noexcept override { shutdown(handle_, SD_SEND); }

 private:
  std::shared_ptr<WinsockSession> session_;
  SOCKET handle_;
};

class SocketConnector final : public Connector {
 public:
  std::unique_ptr<Connection> Connect(const std::string& host, int port) override {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    address.sin_addr = Resolve(host, port);

    // Not inheritable: a child process started later must not keep the connection open.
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
    if (handle == INVALID_SOCKET) {
      throw SocketError("cannot create a socket for " + Endpoint(host, port) + ": " +
                        WinsockText(WSAGetLastError()));
    }
    // Owned from here on, so that every failure below closes it.
    auto connection = std::make_unique<Socket>(session_, handle);
    if (connect(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) ==
        SOCKET_ERROR) {
      throw SocketError("cannot connect to " + Endpoint(host, port) + ": " +
                        WinsockText(WSAGetLastError()));
    }
    // A request head and its body go out in separate sends; without this the second would wait
    // for the acknowledgement of the first.
    const BOOL on = TRUE;
    setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    return connection;
  }

 private:
  std::shared_ptr<WinsockSession> session_ = std::make_shared<WinsockSession>();
};

}  // namespace

std::unique_ptr<Connector> MakeSocketConnector() {
  return std::make_unique<SocketConnector>();
}

}  // namespace sendaro
