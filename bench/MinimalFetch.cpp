// The least a process can do to fetch a small body over HTTP/1.1: one connect to a numeric
// address, one request, the reply read until the server closes, the body written to a file.
// No URL parsing, no checks, no retries: a floor for the whole-process time of a small fetch,
// which no real client can go below on the same machine.
//
//   minimal_fetch PORT PATH OUTPUT     (the server is 127.0.0.1)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc != 4) {
    return 2;
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[1])));
  server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0) {
    return 1;
  }
  const std::string request =
      std::string("GET ") + argv[2] + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  if (::send(fd, request.data(), request.size(), 0) != static_cast<ssize_t>(request.size())) {
    return 1;
  }
  static std::array<char, 1 << 16> reply;
  size_t size = 0;
  ssize_t got = 0;
  while (size < reply.size() &&
         (got = ::recv(fd, reply.data() + size, reply.size() - size, 0)) > 0) {
    size += static_cast<size_t>(got);
  }
  const char* end = static_cast<const char*>(::memmem(reply.data(), size, "\r\n\r\n", 4));
  if (end == nullptr) {
    return 1;
  }
  const char* body = end + 4;
  const int out = ::open(argv[3], O_WRONLY | O_CREAT | O_TRUNC, 0666);
  const auto bodyBytes = static_cast<size_t>(reply.data() + size - body);
  if (out < 0 || ::write(out, body, bodyBytes) != static_cast<ssize_t>(bodyBytes)) {
    return 1;
  }
  ::close(out);
  ::close(fd);
  return 0;
}
