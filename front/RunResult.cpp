/*
 * Builds the text of the result file and resolves a reply's Location against the request URL.
 * ResultText writes a "[result]" line, then one KEY=value line per field in a fixed order, each
 * ended by the given line end. ResolveLocation keeps a reference that has a scheme and gives a
 * "//" reference the base scheme. A reference that starts with "?" or "#" reuses the base path;
 * any other merges its path with the base path and removes dot segments.
 */
#include "front/RunResult.h"

#include <algorithm>
#include <string>
#include <string_view>

namespace sendaro {

namespace {

bool BeginsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// One line of the result file.
void AppendField(std::string& text, std::string_view key, std::string_view value,
                 std::string_view lineEnd) {
  text.append(key).push_back('=');
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    // Control bytes and DEL become blanks, so a value that holds a line break still stays on its
    // own line.
    text.push_back(byte < 0x20 || byte == 0x7F ? ' ' : c);
  }
  text.append(lineEnd);
}

bool IsAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Whether `reference` begins with a scheme and ":" (RFC 3986 section 3.1): it is absolute.
bool HasScheme(std::string_view reference) {
  if (reference.empty() || !IsAlpha(reference[0])) {
    return false;
  }
  // Letters, digits, "+", "-" and "." may come before the colon; "a/b:c" stops at "/" and counts
  // as relative, and text with no colon never has a scheme.
  for (const char c : reference.substr(1)) {
    if (c == ':') {
      return true;
    }
    if (!IsAlpha(c) && !IsDigit(c) && c != '+' && c != '-' && c != '.') {
      return false;
    }
  }
  return false;
}

// Drops the last segment of `output` with the "/" before it.
void DropLastSegment(std::string& output) {
  const size_t slash = output.rfind('/');
  // With no slash left the whole output is emptied, so a ".." that climbs above the root leaves
  // nothing.
  output.erase(slash == std::string::npos ? 0 : slash);
}

// RFC 3986 section 5.2.4: "." and ".." segments resolved.
std::string RemoveDotSegments(std::string_view path) {
  std::string input(path);
  std::string output;
  size_t at = 0;
  while (at < input.size()) {
    const std::string_view rest = std::string_view(input).substr(at);
    if (BeginsWith(rest, "../")) {
      at += 3;
    } else if (BeginsWith(rest, "./") || BeginsWith(rest, "/./")) {
      at += 2;
    } else if (rest == "/.") {
      // A final "/." becomes "/", which the next pass appends as an empty last segment: "/a/."
      // gives "/a/".
      input.replace(at, 2, "/");
    } else if (BeginsWith(rest, "/../")) {
      // "/a/b/../c" appends "/a" and "/b", then drops "/b" and keeps "/c", giving "/a/c".
      at += 3;
      DropLastSegment(output);
    } else if (rest == "/..") {
      input.replace(at, 3, "/");
      DropLastSegment(output);
    } else if (rest == "." || rest == "..") {
      at = input.size();
    } else {
      // A segment runs with its leading "/" up to the next "/".
      size_t next = input.find('/', at + (rest[0] == '/' ? 1 : 0));
      if (next == std::string::npos) {
        next = input.size();
      }
      output.append(input, at, next - at);
      at = next;
    }
  }
  return output;
}

std::string_view TrimBlanks(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

std::string ResultText(const RunResult& result, std::string_view lineEnd) {
  std::string text = "[result]";
  text.append(lineEnd);
  AppendField(text, "EXITCODE", std::to_string(result.exitCode), lineEnd);
  AppendField(text, "ATTEMPTS", std::to_string(result.attempts), lineEnd);
  AppendField(text, "STATUS", std::to_string(result.status), lineEnd);
  AppendField(text, "REASON", result.reason, lineEnd);
  AppendField(text, "LOCATION", result.location, lineEnd);
  AppendField(text, "CONTENTTYPE", result.contentType, lineEnd);
  AppendField(text, "BODYBYTES", std::to_string(result.bodyBytes), lineEnd);
  AppendField(text, "ERROR", result.error, lineEnd);
  return text;
}

std::string ResolveLocation(std::string_view base, std::string_view location) {
  const std::string_view reference = TrimBlanks(location);
  const size_t schemeEnd = base.find("://");
  // A reference with a scheme, or a base with no "://", is given back trimmed and otherwise
  // unchanged.
  if (reference.empty() || HasScheme(reference) || schemeEnd == std::string_view::npos) {
    return std::string(reference);
  }
  const std::string_view scheme = base.substr(0, schemeEnd);
  if (BeginsWith(reference, "//")) {
    return std::string(scheme) + ":" + std::string(reference);
  }

  // The base's parts. User information runs to the last "@" before the query (a password may
  // hold "/"), as the client reads it; the host and port follow it.
  std::string_view rest = base.substr(schemeEnd + 3);
  const size_t queryStart = rest.find_first_of("?#");
  const size_t at = rest.substr(0, queryStart).rfind('@');
  if (at != std::string_view::npos) {
    rest.remove_prefix(at + 1);
  }
  const size_t authorityEnd = std::min(rest.find_first_of("/?#"), rest.size());
  const std::string origin =
      std::string(scheme) + "://" + std::string(rest.substr(0, authorityEnd));
  const std::string_view afterAuthority = rest.substr(authorityEnd);
  const size_t pathEnd = std::min(afterAuthority.find_first_of("?#"), afterAuthority.size());
  const std::string_view basePath = afterAuthority.substr(0, pathEnd);
  const std::string_view baseQuery =
      afterAuthority.substr(pathEnd, afterAuthority.find('#', pathEnd) - pathEnd);

  if (reference[0] == '#') {
    return origin + std::string(basePath) + std::string(baseQuery) + std::string(reference);
  }
  if (reference[0] == '?') {
    return origin + std::string(basePath) + std::string(reference);
  }
  const size_t referencePathEnd = std::min(reference.find_first_of("?#"), reference.size());
  const std::string_view referencePath = reference.substr(0, referencePathEnd);
  const std::string_view referenceTail = reference.substr(referencePathEnd);
  std::string merged;
  // The reference is nonempty and starts with neither "?" nor "#", so its path has at least one
  // character.
  if (referencePath[0] == '/') {
    merged = referencePath;
  } else if (basePath.empty()) {
    merged = "/" + std::string(referencePath);
  } else {
    // Base path "/a/b" and reference "c" merge to "/a/c".
    merged = std::string(basePath.substr(0, basePath.rfind('/') + 1)) + std::string(referencePath);
  }
  return origin + RemoveDotSegments(merged) + std::string(referenceTail);
}

}  // namespace sendaro
