#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "net/IpAddress.h"

namespace sendaro {

// What a host name means before any system call: the rules that every system's sockets share.
struct HostAddress {
  enum class Kind {
    kAddresses,  // `addresses` are the ones to connect to, in order
    kLookup,     // a name for the system's resolver
    kRefused,    // never reaches the resolver; `reason` says why
  };
  Kind kind = Kind::kRefused;
  std::vector<IpAddress> addresses;
  std::string reason;
};

// LOCALHOST in any case is 127.0.0.1, then ::1, without asking the resolver; a dotted IPv4
// address (four decimal numbers up to 255, none with a leading zero) and an IPv6 address (with
// or without the brackets a URL puts around it) are taken as they are; any other name is looked
// up. Refused: a name with a NUL byte (the resolver would see only the part before it, another
// host than the one named), and one with a colon that is no IPv6 address (a zone index such as
// "fe80::1%eth0" included: it names an interface of this machine, not a host).
HostAddress ClassifyHost(std::string_view host);

// "host:port", as messages name where a connection goes; "[host]:port" for an IPv6 address. A
// NUL byte in `host` shows as a backslash and a 0.
std::string Endpoint(const std::string& host, int port);

}  // namespace sendaro
