// URL splitting: the pieces a request is built from, and the request line and Host line that any
// URL makes, directly and through a proxy.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/Error.h"
#include "core/MemoryBuffer.h"
#include "fuzz/FuzzCheck.h"
#include "http/HttpClient.h"
#include "http/Url.h"
#include "tests/support/ScriptedConnection.h"

namespace sendaro::fuzz {
namespace {

using testing::ScriptedConnector;
using testing::WouldWaitForever;

bool HasHighBytes(const std::string& text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

bool SameParts(const UrlParts& a, const UrlParts& b) {
  return a.Protocol == b.Protocol && a.Host == b.Host && a.Port == b.Port && a.Path == b.Path &&
         a.Document == b.Document && a.Bookmark == b.Bookmark && a.HasUserInfo == b.HasUserInfo &&
         a.Username == b.Username && a.Password == b.Password && a.Fault == b.Fault;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++count;
  }
  return count;
}

// Whatever the URL, what goes out is a request line of three words and exactly the header lines
// the client composes: no byte of the URL splits a line or ends one.
void CheckRequestLines(const std::string& url, const UrlParts& parts, bool viaProxy) {
  ScriptedConnector connector({{{{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}}}});
  HttpClient client(connector);
  if (viaProxy) {
    client.Request.ProxyServer = "[::1]";
    client.Request.ProxyPort = 3128;
  }
  MemoryBuffer reply;
  try {
    client.Get(url, &reply);
  } catch (const Error&) {
  } catch (const WouldWaitForever&) {
    Require(false, "a reply of its own length never waits");
  }
  const std::vector<std::string> sent = connector.AllRequests();
  Require(sent.size() <= 1, "one request at most");
  Require(parts.Fault.empty() || sent.empty(), "a URL with a fault sends nothing");
  if (sent.empty()) {
    return;
  }
  const std::string& request = sent.front();
  const std::string requestLine = request.substr(0, request.find("\r\n"));
  Require(Count(requestLine, " ") == 2, "the request line holds two blanks, no more");
  Require(requestLine.find_first_of("\r\n") == std::string::npos,
          "the request line holds no CR or LF");
  Require(requestLine.compare(0, 4, "GET ") == 0 &&
              requestLine.compare(requestLine.size() - 9, 9, " HTTP/1.1") == 0,
          "the request line is method, target and version");
  const bool credentials = parts.HasUserInfo && !parts.Username.empty();
  // Request line, Host, Accept, User-Agent, perhaps Authorization, and the empty line.
  Require(Count(request, "\r\n") == (credentials ? 6U : 5U), "no line of the URL's making");
  Require(Count(request, "\n") == Count(request, "\r\n"), "no bare LF");
  Require(request.compare(requestLine.size(), 8, "\r\nHost: ") == 0, "the Host line comes next");
}

}  // namespace
}  // namespace sendaro::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace sendaro;
  using namespace sendaro::fuzz;
  const std::string url = AsBytes(data, size);
  const UrlParts parts = SplitUrl(url);
  const std::string target = parts.Path + parts.Document;

  Require(!parts.Path.empty() && parts.Path.front() == '/', "the target starts with /");
  Require(parts.Path.back() == '/', "the path ends with /");
  Require(parts.Document.find('#') == std::string::npos, "the document holds no #");
  Require(parts.Host.find('/') == std::string::npos, "the host holds no /");
  if (parts.Fault.empty() && parts.Host.find(':') != std::string::npos) {
    Require(IsIpv6Address(parts.Host), "a host with a colon is an IPv6 address");
  }
  Require(parts.Host.find('@') == std::string::npos ||
              parts.Host.find_first_of("?#") < parts.Host.find('@'),
          "an @ stays in the host only after a query or hash mark");
  Require(parts.Protocol.find("://") == std::string::npos, "the protocol holds no ://");
  Require(target.size() <= url.size() + 1, "the target is no longer than the URL and its /");
  Require(parts.Username.size() + parts.Password.size() <= url.size(),
          "decoded credentials are no longer than the URL");
  if (url.find("://") == std::string::npos && url.find('\\') == std::string::npos) {
    Require(parts.Protocol.empty() && parts.Host.empty() && parts.Port.empty() &&
                !parts.HasUserInfo && parts.Fault.empty(),
            "without :// there is no protocol, host, port or user information");
  }

  // Without double-byte characters (whose pairing depends on what comes before) and without
  // user information (decoded, so not written back as it was), the pieces put together again
  // split into the same pieces, and the target alone into itself.
  if (!HasHighBytes(url)) {
    if (url.find("://") != std::string::npos && !parts.HasUserInfo && parts.Fault.empty()) {
      std::string again = parts.Protocol + "://" + HostInText(parts.Host);
      if (!parts.Port.empty()) {
        again += ":" + parts.Port;
      }
      // The host part ends at the first "/", which is not part of the path.
      again += "/" + target;
      if (!parts.Bookmark.empty()) {
        again += "#" + parts.Bookmark;
      }
      Require(SameParts(SplitUrl(again), parts), "joined pieces split into the same pieces");
    }
    if (target.find("://") == std::string::npos) {
      const UrlParts alone = SplitUrl(target);
      Require(alone.Path == parts.Path && alone.Document == parts.Document,
              "the target splits into itself");
    }
  }

  CheckRequestLines(url, parts, false);
  CheckRequestLines(url, parts, true);
  return 0;
}
