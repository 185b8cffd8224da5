/*
 * Sorts a host string into addresses to use as they are, a name for the resolver, or a refusal
 * with a reason, testing in a fixed order: NUL byte, "localhost", dotted IPv4, IPv6 with or
 * without brackets, then any leftover colon or bracket. Endpoint builds the "host:port" text that
 * messages use.
 */
#include "net/HostAddress.h"

#include <optional>

#include "core/AsciiText.h"

namespace sendaro {

namespace {

constexpr uint32_t kLoopback = 0x7F000001;  // 127.0.0.1

// Strips brackets only when both are there, so "[::1" keeps its '[' and fails to parse;
// ClassifyHost then refuses it for the bracket.
std::optional<IpAddress> Ipv6Literal(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return ParseIpv6(host);
}

}  // namespace

HostAddress ClassifyHost(std::string_view host) {
  HostAddress outcome;
  if (host.find('\0') != std::string_view::npos) {
    outcome.kind = HostAddress::Kind::kRefused;
    outcome.reason = "NUL byte in the host name";
  } else if (EqualsIgnoringAsciiCase(host, "localhost")) {
    std::array<uint8_t, 16> loopback6{};
    loopback6[15] = 1;
    outcome.kind = HostAddress::Kind::kAddresses;
    outcome.addresses = {IpAddress::V4(kLoopback), IpAddress::V6(loopback6)};
  } else if (const std::optional<IpAddress> v4 = ParseIpv4(host)) {
    outcome.kind = HostAddress::Kind::kAddresses;
    outcome.addresses = {*v4};
  } else if (const std::optional<IpAddress> v6 = Ipv6Literal(host)) {
    outcome.kind = HostAddress::Kind::kAddresses;
    outcome.addresses = {*v6};
  } else if (host.find_first_of(":[]") != std::string_view::npos) {
    outcome.kind = HostAddress::Kind::kRefused;
    outcome.reason = "not an IPv6 address";
  } else {
    outcome.kind = HostAddress::Kind::kLookup;
  }
  return outcome;
}

std::string Endpoint(const std::string& host, int port) {
  std::string text;
  text.reserve(host.size() + 10);
  // Empty host has no colon, so front() is never reached. "::1" and 80 give "[::1]:80", and
  // "[::1]" is left as it is.
  const bool bracketed = host.find(':') != std::string::npos && host.front() != '[';
  if (bracketed) {
    text += '[';
  }
  for (const char c : host) {
    // Shown, not kept: a message with a NUL inside ends there for whoever prints it.
    text += c == '\0' ? std::string_view("\\0") : std::string_view(&c, 1);
  }
  if (bracketed) {
    text += ']';
  }
  return text + ":" + std::to_string(port);
}

}  // namespace sendaro
