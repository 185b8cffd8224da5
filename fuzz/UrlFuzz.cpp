// URL splitting: the pieces a request is built from.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzCheck.h"
#include "http/Url.h"

namespace sendaro::fuzz {
namespace {

bool HasHighBytes(const std::string& text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

bool SameParts(const UrlParts& a, const UrlParts& b) {
  return a.Protocol == b.Protocol && a.Host == b.Host && a.Port == b.Port && a.Path == b.Path &&
         a.Document == b.Document && a.Bookmark == b.Bookmark;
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
  Require(parts.Host.find_first_of(":/") == std::string::npos, "the host holds no : or /");
  Require(parts.Protocol.find("://") == std::string::npos, "the protocol holds no ://");
  Require(target.size() <= url.size() + 1, "the target is no longer than the URL and its /");
  if (url.find("://") == std::string::npos && url.find('\\') == std::string::npos) {
    Require(parts.Protocol.empty() && parts.Host.empty() && parts.Port.empty(),
            "without :// there is no protocol, host or port");
  }

  // Without double-byte characters (whose pairing depends on what comes before), the pieces put
  // together again split into the same pieces, and the target alone into itself.
  if (!HasHighBytes(url)) {
    if (url.find("://") != std::string::npos) {
      std::string again = parts.Protocol + "://" + parts.Host;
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
  return 0;
}
