#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sendaro {

// One IPv4 or IPv6 address, as the system's resolver gives it and a connect takes it.
struct IpAddress {
  enum class Family { kIPv4, kIPv6 };

  Family family = Family::kIPv4;
  // In network order; an IPv4 address fills the first four.
  std::array<uint8_t, 16> bytes{};

  // From an IPv4 address in host byte order (0x7F000001 is 127.0.0.1).
  static IpAddress V4(uint32_t address) noexcept;
  static IpAddress V6(const std::array<uint8_t, 16>& bytes) noexcept;

  friend bool operator==(const IpAddress& a, const IpAddress& b) noexcept {
    return a.family == b.family && a.bytes == b.bytes;
  }
  friend bool operator!=(const IpAddress& a, const IpAddress& b) noexcept { return !(a == b); }
};

// Four decimal numbers from 0 to 255 between three dots, each without a leading zero (which some
// readers take for octal); nothing for any other text.
std::optional<IpAddress> ParseIpv4(std::string_view text);

// The text form of RFC 4291 section 2.2: eight groups of one to four hexadecimal digits between
// colons, one run of them shortened to "::", the last two groups optionally as a dotted IPv4
// address. No zone index ("%eth0"): nothing for that, and for any other text.
std::optional<IpAddress> ParseIpv6(std::string_view text);

// "127.0.0.1", or the IPv6 form of RFC 5952 ("::1", "2001:db8::1", "::ffff:10.0.0.1").
std::string AddressText(const IpAddress& address);

// "127.0.0.1:80", "[::1]:80": the address as a URL's authority writes it, with the port.
std::string AddressEndpoint(const IpAddress& address, int port);

}  // namespace sendaro
