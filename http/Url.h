#pragma once

#include <string>
#include <string_view>

namespace sendaro {

// The pieces of a URL as the client uses them. Only the user information is decoded; no case is
// changed.
struct UrlParts {
  std::string Protocol;  // text before "://", as written
  std::string Host;      // without brackets: an IPv6 address is the one host that holds ":"
  std::string Port;      // text after the host's ":"; empty when there is none
  std::string Path;      // always begins with "/"; ends with the last "/" of the rest
  std::string Document;  // after the path, up to the first "#"; a query stays in it
  std::string Bookmark;  // after that "#"
  // The user information before the authority's last "@": the user name up to its first ":",
  // the password after it, each with its %XX escapes decoded.
  bool HasUserInfo = false;
  std::string Username;
  std::string Password;
  // Why the URL names no host that can be reached (a bracketed host that is not an IPv6 address,
  // one with a zone index, text after the "]"); empty when it can be used.
  std::string Fault;
};

// Backslashes become "/" (except the second byte of a Shift_JIS double-byte character); the
// first "://" anywhere separates protocol and authority, which runs to the next "/". In the
// authority, the part up to its last "@" (one before any "?" or "#") is the user information;
// after it, a host in brackets is an IPv6 address and "]:" starts the port, any other host ends
// at the first ":".
UrlParts SplitUrl(std::string_view url);

// Whether `text` is an IPv6 address in text form: eight groups of up to four hexadecimal digits,
// one run of them shortened to "::", the last two groups perhaps a dotted IPv4 address. A zone
// index ("%eth0") is not part of it.
bool IsIpv6Address(std::string_view text);

// A host as text names it, in a URL, a Host line or a message: an IPv6 address in brackets,
// anything else as it is.
std::string HostInText(std::string_view host);

// A host as the resolver takes it: an IPv6 address loses its brackets.
std::string HostWithoutBrackets(std::string_view host);

// `text` as it may stand in a request line or the Host line: a blank, a control byte or a byte
// above 0x7E becomes %XX (upper-case hexadecimal); every other byte, "%" too, stays as it is.
std::string EscapeRequestText(std::string_view text);

}  // namespace sendaro
