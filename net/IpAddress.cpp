/*
 * Turns IP address text into IpAddress and back. ParseIpv4 builds a 32-bit host-order value one
 * part at a time and IpAddress::V4 lays it out in network order. ParseIpv6 collects up to eight
 * 16-bit groups, notes where "::" stood, and spreads them around that gap into 16 bytes, using
 * ParseIpv4 for a dotted tail. AddressText goes the other way, and AddressEndpoint adds brackets
 * and the port.
 */
#include "net/IpAddress.h"

#include <cstddef>

#include "core/AsciiText.h"

namespace sendaro {

namespace {

// Eight 16-bit groups make the 128 bits of an IPv6 address.
constexpr size_t kGroups = 8;

// One to four hexadecimal digits.
std::optional<uint16_t> ParseGroup(std::string_view text) {
  // At most four digits keep the value at or below 0xFFFF, so the cast at the end loses nothing.
  if (text.empty() || text.size() > 4) {
    return std::nullopt;
  }
  unsigned value = 0;
  for (const char c : text) {
    const int digit = HexDigitValue(c);
    if (digit < 0) {
      return std::nullopt;
    }
    value = value * 16 + static_cast<unsigned>(digit);
  }
  return static_cast<uint16_t>(value);
}

std::string DottedText(const uint8_t* four) {
  return std::to_string(four[0]) + "." + std::to_string(four[1]) + "." + std::to_string(four[2]) +
         "." + std::to_string(four[3]);
}

// Lower-case hex with no leading zeros: 0x0db8 gives "db8". The shift == 0 test keeps a lone "0"
// for a zero group.
std::string GroupText(unsigned group) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  bool leading = true;
  for (int shift = 12; shift >= 0; shift -= 4) {
    const unsigned digit = (group >> static_cast<unsigned>(shift)) & 0xFU;
    if (digit != 0 || !leading || shift == 0) {
      text.push_back(kDigits[digit]);
      leading = false;
    }
  }
  return text;
}

}  // namespace

// Most significant byte first: 0x7F000001 gives bytes 127, 0, 0, 1, and bytes 4 to 15 stay zero.
IpAddress IpAddress::V4(uint32_t address) noexcept {
  IpAddress result;
  result.family = Family::kIPv4;
  result.bytes[0] = static_cast<uint8_t>(address >> 24);
  result.bytes[1] = static_cast<uint8_t>(address >> 16);
  result.bytes[2] = static_cast<uint8_t>(address >> 8);
  result.bytes[3] = static_cast<uint8_t>(address);
  return result;
}

IpAddress IpAddress::V6(const std::array<uint8_t, 16>& bytes) noexcept {
  IpAddress result;
  result.family = Family::kIPv6;
  result.bytes = bytes;
  return result;
}

std::optional<IpAddress> ParseIpv4(std::string_view text) {
  uint32_t result = 0;
  size_t position = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (position >= text.size() || text[position] != '.') {
        return std::nullopt;
      }
      ++position;
    }
    const size_t start = position;
    uint32_t value = 0;
    // Reads at most three digits, so "1234" stops after "123" and then fails on the missing dot.
    // The largest possible 999 is refused below.
    while (position < text.size() && text[position] >= '0' && text[position] <= '9' &&
           position - start < 3) {
      value = value * 10 + static_cast<uint32_t>(text[position] - '0');
      ++position;
    }
    const size_t digits = position - start;
    // "0" passes, but "01" is refused as a leading zero.
    if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0')) {
      return std::nullopt;
    }
    result = (result << 8) | value;
  }
  // Text left after the fourth number, as in "1.2.3.4.5", is refused.
  if (position != text.size()) {
    return std::nullopt;
  }
  return IpAddress::V4(result);
}

std::optional<IpAddress> ParseIpv6(std::string_view text) {
  std::array<uint16_t, kGroups> groups{};
  size_t count = 0;
  std::optional<size_t> gap;  // the group index where "::" stands
  size_t position = 0;
  // A leading "::" puts the gap before group 0. A single leading colon can start no valid form.
  if (text.substr(0, 2) == "::") {
    gap = 0;
    position = 2;
  } else if (text.substr(0, 1) == ":") {
    return std::nullopt;
  }
  while (position < text.size()) {
    // A ninth group is refused before it would be written past the array.
    if (count == kGroups) {
      return std::nullopt;
    }
    size_t end = text.find(':', position);
    if (end == std::string_view::npos) {
      end = text.size();
    }
    const std::string_view part = text.substr(position, end - position);
    if (part.find('.') != std::string_view::npos) {
      // A dotted IPv4 address is the last two groups.
      const std::optional<IpAddress> tail = ParseIpv4(part);
      // The dotted part must end the text and needs two free group slots, so more than six groups
      // before it is refused.
      if (!tail || end != text.size() || count > kGroups - 2) {
        return std::nullopt;
      }
      groups[count++] = static_cast<uint16_t>((tail->bytes[0] << 8) | tail->bytes[1]);
      groups[count++] = static_cast<uint16_t>((tail->bytes[2] << 8) | tail->bytes[3]);
      break;
    }
    const std::optional<uint16_t> group = ParseGroup(part);
    if (!group) {
      return std::nullopt;
    }
    groups[count++] = *group;
    position = end;
    if (position == text.size()) {
      break;
    }
    ++position;  // the colon
    if (position == text.size()) {
      return std::nullopt;  // one colon at the end
    }
    // A second colon marks the gap at the index of the next group. "1::" leaves gap 1 with one
    // group, and a third colon gives an empty part that ParseGroup refuses.
    if (text[position] == ':') {
      if (gap) {
        return std::nullopt;  // "::" twice would be ambiguous
      }
      gap = count;
      ++position;
    }
  }
  // "::" stands for at least one group of zeros.
  if (gap ? count > kGroups - 1 : count != kGroups) {
    return std::nullopt;
  }
  std::array<uint16_t, kGroups> full{};
  // Groups before the gap go to the front and the rest to the end, with zeros between.
  // "2001:db8::1" gives groups 2001, db8, 1 with gap 2, so full is 2001, db8, five zeros, then 1.
  const size_t before = gap.value_or(count);
  for (size_t i = 0; i < before; ++i) {
    full[i] = groups[i];
  }
  const size_t after = count - before;
  for (size_t i = 0; i < after; ++i) {
    full[kGroups - after + i] = groups[before + i];
  }
  std::array<uint8_t, 16> bytes{};
  for (size_t i = 0; i < kGroups; ++i) {
    bytes[2 * i] = static_cast<uint8_t>(full[i] >> 8);
    bytes[2 * i + 1] = static_cast<uint8_t>(full[i]);
  }
  return IpAddress::V6(bytes);
}

std::string AddressText(const IpAddress& address) {
  const auto& bytes = address.bytes;
  if (address.family == IpAddress::Family::kIPv4) {
    return DottedText(bytes.data());
  }
  // IPv4-mapped means ten zero bytes then 0xFF 0xFF; those print as "::ffff:" with the last four
  // bytes dotted.
  bool mapped = bytes[10] == 0xFF && bytes[11] == 0xFF;
  for (size_t i = 0; i < 10; ++i) {
    mapped = mapped && bytes[i] == 0;
  }
  if (mapped) {
    return "::ffff:" + DottedText(bytes.data() + 12);
  }
  std::array<unsigned, kGroups> groups{};
  for (size_t i = 0; i < kGroups; ++i) {
    groups[i] = (static_cast<unsigned>(bytes[2 * i]) << 8) | bytes[2 * i + 1];
  }
  // The longest run of two or more zero groups becomes "::", the first of equal ones.
  size_t runStart = kGroups;
  // runStart of kGroups means no run, so the loop below never matches it. A starting length of 1
  // with a strict > leaves single zero groups as "0".
  size_t runLength = 1;
  for (size_t i = 0; i < kGroups;) {
    size_t j = i;
    while (j < kGroups && groups[j] == 0) {
      ++j;
    }
    if (j - i > runLength) {
      runStart = i;
      runLength = j - i;
    }
    // Jumps past a whole zero run, or one step past a non-zero group.
    i = j == i ? i + 1 : j;
  }
  std::string text;
  for (size_t i = 0; i < kGroups; ++i) {
    if (i == runStart) {
      text += "::";
      // Skips the rest of the run; the loop's own increment moves past its last group.
      i += runLength - 1;
      continue;
    }
    // No separator after "::": groups 2001, db8, 0, 0, 0, 0, 0, 1 give "2001:db8", then "::", then
    // "1".
    if (!text.empty() && text.back() != ':') {
      text += ':';
    }
    text += GroupText(groups[i]);
  }
  return text;
}

std::string AddressEndpoint(const IpAddress& address, int port) {
  const std::string text = AddressText(address);
  // Brackets set the IPv6 colons apart from the port's colon.
  return (address.family == IpAddress::Family::kIPv6 ? "[" + text + "]" : text) + ":" +
         std::to_string(port);
}

}  // namespace sendaro
