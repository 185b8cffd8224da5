#include "net/HostAddress.h"

#include <cstddef>

#include "core/AsciiText.h"

namespace sendaro {

namespace {

constexpr uint32_t kLoopback = 0x7F000001;  // 127.0.0.1

// Four decimal numbers from 0 to 255 between three dots, each without a leading zero (which
// some readers take for octal); false for anything else.
bool ParseDotted(std::string_view text, uint32_t& address) {
  uint32_t result = 0;
  size_t position = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (position >= text.size() || text[position] != '.') {
        return false;
      }
      ++position;
    }
    const size_t start = position;
    uint32_t value = 0;
    while (position < text.size() && text[position] >= '0' && text[position] <= '9' &&
           position - start < 3) {
      value = value * 10 + static_cast<uint32_t>(text[position] - '0');
      ++position;
    }
    const size_t digits = position - start;
    if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0')) {
      return false;
    }
    result = (result << 8) | value;
  }
  if (position != text.size()) {
    return false;
  }
  address = result;
  return true;
}

}  // namespace

HostAddress ClassifyHost(std::string_view host) {
  HostAddress outcome;
  if (host.find('\0') != std::string_view::npos) {
    outcome.kind = HostAddress::Kind::kRefused;
    outcome.reason = "NUL byte in the host name";
  } else if (EqualsIgnoringAsciiCase(host, "localhost")) {
    outcome.kind = HostAddress::Kind::kAddress;
    outcome.address = kLoopback;
  } else if (ParseDotted(host, outcome.address)) {
    outcome.kind = HostAddress::Kind::kAddress;
  } else {
    outcome.kind = HostAddress::Kind::kLookup;
  }
  return outcome;
}

std::string Endpoint(const std::string& host, int port) {
  std::string text;
  text.reserve(host.size() + 8);
  for (const char c : host) {
    // Shown, not kept: a message with a NUL inside ends there for whoever prints it.
    text += c == '\0' ? std::string_view("\\0") : std::string_view(&c, 1);
  }
  return text + ":" + std::to_string(port);
}

}  // namespace sendaro
