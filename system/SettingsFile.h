#pragma once

#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace sendaro {

// Longest value a read returns; longer values are cut.
inline constexpr size_t kMaxSettingValueBytes = 2047;
// A digest keeps no section or key name longer than this, and takes no more sections and keys
// once what it keeps would pass kMaxSettingsDigestBytes, each counting its name, its value and
// kSettingsEntryCostBytes for its bookkeeping: the limits of a settings file of any size.
inline constexpr size_t kMaxSettingNameBytes = 256;
inline constexpr size_t kMaxSettingsDigestBytes = size_t{16} << 20;
inline constexpr size_t kSettingsEntryCostBytes = 256;

// The values of a settings file that begins with a UTF-8 byte-order mark, which holds UTF-8
// text, in the form the system's paths and arguments take them (on Windows, the ANSI code page).
// Without one, values stay the bytes of the file.
using Utf8ValueConverter = std::function<std::string(std::string_view utf8)>;

// A Windows-style settings file: "[section]" lines and "key=value" lines, held as its bytes and
// read with the results of the Windows private-profile reader (see ReadString), by one reader on
// every system.
class SettingsFile {
 public:
  SettingsFile() = default;  // a file without keys
  explicit SettingsFile(std::string text);

  // The value of `key` in the first section named `section`, or `fallback` when that section or
  // key is absent. Names compare without regard to ASCII case; the first matching key wins. A
  // NUL byte ends a value, as in the Windows reader's C strings.
  [[nodiscard]] std::string ReadString(std::string_view section, std::string_view key,
                                       std::string_view fallback) const;

 private:
  std::string text_;
};

// Takes the bytes of a settings file in pieces of any size and keeps only what reads can see: the
// first section of each name and in it the first line of each key, its value as a read gives
// it. So a file of any size is read in bounded memory, and the SettingsFile it yields reads
// like one holding the whole text, within the limits above.
class SettingsDigest {
 public:
  void Feed(std::string_view bytes);
  // What was fed; values of a file that began with a byte-order mark go through `fromUtf8`, when
  // given, and are then cut to kMaxSettingValueBytes.
  [[nodiscard]] SettingsFile Finish(const Utf8ValueConverter& fromUtf8 = {});

 private:
  // Where the current line stands.
  enum class Phase {
    Start,     // blanks so far
    Section,   // after "[": the name up to "]"
    Key,       // a key line of a kept section, before "="
    Value,     // after "="
    ValueEnd,  // after a NUL in the value, which ends it: the rest of the line is passed over
    Skip,      // nothing more of this line matters
  };
  // A piece of a line without the blanks at its end: the first bytes kept up to a limit, and
  // the length up to its last byte that is not a blank.
  struct Trimmed {
    std::string kept;
    size_t length = 0;   // up to and including the last non-blank byte
    size_t seen = 0;     // every byte since the first non-blank one
    char last = '\0';    // the last non-blank byte
    char latest = '\0';  // the last byte, blank or not
    void Add(char c, size_t limit);
    // Ends the piece here, with the blanks at its end: a NUL ends a value so.
    void EndHere() {
      length = seen;
      last = latest;
    }
    void Clear() { *this = Trimmed(); }
    [[nodiscard]] bool TooLong() const noexcept { return length > kMaxSettingNameBytes; }
    [[nodiscard]] std::string Text() const { return kept.substr(0, length); }
  };

  void Byte(char c);
  void Take(char c);
  void StartSection();
  void EndLine();
  [[nodiscard]] std::string Value() const;
  // Counts `cost` towards the limit; false once the limit is reached.
  bool Afford(size_t cost);

  struct Section {
    std::string name;
    std::vector<std::pair<std::string, std::string>> keys;  // key, value, in file order
    std::set<std::string> seen;                             // keys in lower case
  };
  std::vector<Section> sections_;
  std::set<std::string> seenSections_;  // names in lower case
  static constexpr size_t kNone = static_cast<size_t>(-1);
  size_t current_ = kNone;  // the section whose lines are kept, if any
  size_t keptBytes_ = 0;
  bool full_ = false;
  std::string start_;  // the file's first bytes, until a byte-order mark is ruled out
  bool started_ = false;
  bool byteOrderMark_ = false;
  bool pendingCr_ = false;
  Phase phase_ = Phase::Start;
  Trimmed name_;
  Trimmed value_;
};

}  // namespace sendaro
