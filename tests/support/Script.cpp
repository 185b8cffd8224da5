/*
 * Decides whether received bytes hold a whole HTTP request: the head up to the first blank line
 * plus as many body bytes as its Content-Length announces. AnnouncedBodyBytes scans the head, and
 * WholeRequestBytes adds its result to the head length.
 */
#include "tests/support/Script.h"

#include <cstdint>

#include "core/AsciiText.h"

namespace sendaro::testing {

namespace {

// The body length a request head announces; 0 without a readable Content-Length.
uint64_t AnnouncedBodyBytes(std::string_view head) {
  // The scan starts after the first CRLF, so the request line is skipped; header names are
  // compared case-insensitively with this lowercase name.
  constexpr std::string_view kName = "content-length:";
  size_t lineStart = head.find("\r\n");
  while (lineStart != std::string_view::npos) {
    lineStart += 2;
    const size_t lineEnd = head.find("\r\n", lineStart);
    const std::string_view line = head.substr(lineStart, lineEnd - lineStart);
    if (EqualsIgnoringAsciiCase(line.substr(0, kName.size()), kName)) {
      std::string_view value = line.substr(kName.size());
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
        value.remove_prefix(1);
      }
      uint64_t length = 0;
      for (const char c : value) {
        // Digits stop at the first non-digit, so "12abc" gives 12, and the guard stops adding
        // digits before the value can overflow.
        if (c < '0' || c > '9' || length > UINT64_MAX / 10 - 1) {
          break;
        }
        length = length * 10 + static_cast<uint64_t>(c - '0');
      }
      return length;
    }
    // When no CRLF follows, lineEnd is npos and the loop ends.
    lineStart = lineEnd;
  }
  return 0;
}

}  // namespace

// A 40-byte head announcing 10 gives 50 once 50 bytes are there; with fewer bytes, or no blank
// line yet, the result is nullopt.
std::optional<size_t> WholeRequestBytes(std::string_view received) {
  const size_t blankLine = received.find("\r\n\r\n");
  if (blankLine == std::string_view::npos) {
    return std::nullopt;
  }
  const size_t headEnd = blankLine + 4;
  const uint64_t total = headEnd + AnnouncedBodyBytes(received.substr(0, headEnd));
  if (received.size() < total) {
    return std::nullopt;
  }
  return static_cast<size_t>(total);
}

}  // namespace sendaro::testing
