#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sendaro {

// What a host name means before any system call: the rules that every system's sockets share.
struct HostAddress {
  enum class Kind {
    kAddress,  // `address` is the one to connect to
    kLookup,   // a name for the system's resolver, which gives its first IPv4 address
    kRefused,  // never reaches the resolver; `reason` says why
  };
  Kind kind = Kind::kRefused;
  uint32_t address = 0;  // IPv4, in host byte order
  std::string reason;
};

// LOCALHOST in any case is 127.0.0.1 without asking the resolver; a dotted IPv4 address (four
// decimal numbers up to 255, none with a leading zero) is taken as it is; any other name is
// looked up. A name with a NUL byte is refused: the resolver would see only the part before it,
// another host than the one named.
HostAddress ClassifyHost(std::string_view host);

// "host:port", as messages name where a connection goes; a NUL byte in `host` shows as a
// backslash and a 0.
std::string Endpoint(const std::string& host, int port);

}  // namespace sendaro
