// The settings-file reader: lookups agree with one another whatever the line ends, a byte-order
// mark, or the case of the names asked for.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/AsciiText.h"
#include "fuzz/FuzzCheck.h"
#include "system/SettingsFile.h"

namespace sendaro::fuzz {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Every LF without a CR before it gets one.
std::string WithCrLf(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) {
      out += '\r';
    }
    out += text[i];
  }
  return out;
}

std::string Flipped(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

// The value, or nothing (as an absent flag) when the lookup falls back.
struct Lookup {
  bool found = false;
  std::string value;
  bool operator==(const Lookup& other) const {
    return found == other.found && value == other.value;
  }
};

Lookup Find(const SettingsFile& file, std::string_view section, std::string_view key) {
  const std::string one = file.ReadString(section, key, "\x01");
  const std::string two = file.ReadString(section, key, "\x02");
  if (one != two) {
    Require(one == "\x01" && two == "\x02", "a lookup falls back whole or not at all");
    return {};
  }
  Require(one.size() <= kMaxSettingValueBytes, "values are cut to the longest value");
  return {true, one};
}

}  // namespace
}  // namespace sendaro::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace sendaro;
  using namespace sendaro::fuzz;
  const std::string text = AsBytes(data, size);
  const SettingsFile file(text);
  const SettingsFile crlf(WithCrLf(text));
  const bool startsWithMark = text.compare(0, kByteOrderMark.size(), kByteOrderMark) == 0;
  const SettingsFile marked(std::string(kByteOrderMark) + text);

  std::vector<std::pair<std::string, std::string>> asked{
      {"SENDARO", "URL"}, {"SENDARO", "OUTFILE"}, {"SENDARO", "PROXYPORT"}, {"", ""}};
  // A section and a key named in the text itself, so that lookups also hit.
  const size_t open = text.find('[');
  const size_t close = text.find(']', open == std::string::npos ? 0 : open);
  const size_t equals = text.find('=', close == std::string::npos ? 0 : close);
  if (open != std::string::npos && close != std::string::npos && equals != std::string::npos) {
    const size_t keyStart = text.rfind('\n', equals);
    const size_t from = keyStart == std::string::npos ? 0 : keyStart + 1;
    asked.emplace_back(text.substr(open + 1, close - open - 1), text.substr(from, equals - from));
  }
  // The digest a file of any size is read through, fed in two pieces cut where the first byte
  // says, reads like the whole text.
  SettingsDigest digest;
  const size_t cut = text.empty() ? 0 : static_cast<unsigned char>(text[0]) % (text.size() + 1);
  digest.Feed(std::string_view(text).substr(0, cut));
  digest.Feed(std::string_view(text).substr(cut));
  const SettingsFile digested = digest.Finish();

  for (const auto& [section, key] : asked) {
    const Lookup found = Find(file, section, key);
    if (section.size() <= kMaxSettingNameBytes && key.size() <= kMaxSettingNameBytes) {
      Require(Find(digested, section, key) == found, "the digest reads like the whole text");
    }
    Require(Find(file, Flipped(section), Flipped(key)) == found,
            "names are compared without regard to case");
    Require(Find(crlf, section, key) == found, "CR LF and LF line ends read alike");
    if (!startsWithMark) {
      Require(Find(marked, section, key) == found, "a byte-order mark changes nothing");
    }
  }
  return 0;
}
