#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace sendaro {

// Longest value a read returns; longer values are cut.
inline constexpr size_t kMaxSettingValueBytes = 2047;

// A Windows-style settings file: "[section]" lines and "key=value" lines, held as its bytes and
// read with the results of the Windows private-profile reader (see ReadString), or read by that
// reader itself where the system has it.
class SettingsFile {
 public:
  // The value of `key` in `section` (at most kMaxSettingValueBytes), or nothing when absent.
  using KeyReader =
      std::function<std::optional<std::string>(std::string_view section, std::string_view key)>;

  SettingsFile() = default;  // a file without keys
  explicit SettingsFile(std::string text);
  explicit SettingsFile(KeyReader reader);

  // The value of `key` in the first section named `section`, or `fallback` when that section or
  // key is absent. Names compare without regard to ASCII case; the first matching key wins.
  [[nodiscard]] std::string ReadString(std::string_view section, std::string_view key,
                                       std::string_view fallback) const;

 private:
  std::string text_;
  KeyReader reader_;
};

}  // namespace sendaro
