#include "http/Url.h"

#include <cstddef>

#include "core/AsciiText.h"
#include "net/IpAddress.h"

namespace sendaro {
namespace {

// The first byte of a Shift_JIS double-byte character; the byte after it may be a backslash
// that belongs to the character.
bool IsShiftJisLeadByte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

std::string ForwardSlashes(std::string_view url) {
  std::string text(url);
  for (size_t i = 0; i < text.size(); ++i) {
    if (IsShiftJisLeadByte(text[i])) {
      ++i;  // the trail byte is part of the character
    } else if (text[i] == '\\') {
      text[i] = '/';
    }
  }
  return text;
}

// %XX escapes decoded; a "%" without two hexadecimal digits after it stays as it is.
std::string PercentDecoded(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexDigitValue(text[i + 1]) >= 0 &&
        HexDigitValue(text[i + 2]) >= 0) {
      decoded.push_back(
          static_cast<char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2])));
      i += 2;
    } else {
      decoded.push_back(text[i]);
    }
  }
  return decoded;
}

void SplitAuthority(std::string_view authority, UrlParts& parts) {
  // An "@" after a "?" or "#" is no end of user information: that text is a query or a fragment
  // written without a path, and whatever follows the "@" must not become the host.
  const std::string_view beforeQuery = authority.substr(0, authority.find_first_of("?#"));
  const size_t at = beforeQuery.rfind('@');
  if (at != std::string_view::npos) {
    const std::string_view userInfo = authority.substr(0, at);
    const size_t colon = userInfo.find(':');
    parts.HasUserInfo = true;
    parts.Username = PercentDecoded(userInfo.substr(0, colon));
    if (colon != std::string_view::npos) {
      parts.Password = PercentDecoded(userInfo.substr(colon + 1));
    }
    authority.remove_prefix(at + 1);
  }

  if (authority.empty() || authority.front() != '[') {
    const size_t colon = authority.find(':');
    parts.Host = authority.substr(0, colon);
    if (colon != std::string_view::npos) {
      parts.Port = authority.substr(colon + 1);
    }
    return;
  }
  const size_t close = authority.find(']');
  if (close == std::string_view::npos) {
    parts.Fault = R"(the host's "[" has no "]")";
    return;
  }
  parts.Host = authority.substr(1, close - 1);
  const std::string_view after = authority.substr(close + 1);
  if (!after.empty() && after.front() != ':') {
    parts.Fault = R"(text after the host's "]")";
  } else if (!after.empty()) {
    parts.Port = after.substr(1);
  }
  if (parts.Host.find('%') != std::string::npos) {
    // A zone names an interface of this machine; the same URL would reach another host elsewhere.
    parts.Fault = "a zone index in the IPv6 address";
  } else if (parts.Fault.empty() && !IsIpv6Address(parts.Host)) {
    parts.Fault = "the host in brackets is no IPv6 address";
  }
}

}  // namespace

UrlParts SplitUrl(std::string_view url) {
  UrlParts parts;
  const std::string text = ForwardSlashes(url);
  std::string_view rest = text;

  const size_t schemeEnd = rest.find("://");
  if (schemeEnd != std::string_view::npos) {
    parts.Protocol = rest.substr(0, schemeEnd);
    rest.remove_prefix(schemeEnd + 3);
    const size_t slash = rest.find('/');
    SplitAuthority(rest.substr(0, slash), parts);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  }

  const size_t lastSlash = rest.rfind('/');
  const size_t documentStart = lastSlash == std::string_view::npos ? 0 : lastSlash + 1;
  parts.Path = rest.substr(0, documentStart);
  if (parts.Path.empty() || parts.Path[0] != '/') {
    parts.Path.insert(0, 1, '/');
  }
  const std::string_view document = rest.substr(documentStart);
  const size_t hash = document.find('#');
  parts.Document = document.substr(0, hash);
  if (hash != std::string_view::npos) {
    parts.Bookmark = document.substr(hash + 1);
  }
  return parts;
}

bool IsIpv6Address(std::string_view text) {
  return ParseIpv6(text).has_value();
}

std::string HostInText(std::string_view host) {
  return IsIpv6Address(host) ? "[" + std::string(host) + "]" : std::string(host);
}

std::string HostWithoutBrackets(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return std::string(host);
}

std::string EscapeRequestText(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7F) {
      escaped.push_back('%');
      escaped.push_back(kHex[byte >> 4U]);
      escaped.push_back(kHex[byte & 0x0FU]);
    } else {
      escaped.push_back(c);
    }
  }
  return escaped;
}

}  // namespace sendaro
