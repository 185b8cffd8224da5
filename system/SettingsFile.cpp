#include "system/SettingsFile.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "core/AsciiText.h"

namespace sendaro {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && IsBlank(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

// Drops one outer pair of matching quotes, so a value can keep blanks at its ends.
std::string_view Unquote(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return lower;
}

}  // namespace

SettingsFile::SettingsFile(std::string text) : text_(std::move(text)) {}

std::string SettingsFile::ReadString(std::string_view section, std::string_view key,
                                     std::string_view fallback) const {
  std::string_view rest = text_;
  if (rest.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
    rest.remove_prefix(kByteOrderMark.size());
  }
  // Lines before the first section line belong to no section, so start outside.
  bool inSection = false;
  while (!rest.empty()) {
    const size_t lineEnd = rest.find('\n');
    std::string_view line = rest.substr(0, lineEnd);
    rest = lineEnd == std::string_view::npos ? std::string_view() : rest.substr(lineEnd + 1);
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    line = TrimBlanks(line);
    if (line.empty()) {
      continue;
    }
    if (line.front() == '[') {
      if (inSection) {
        // Only the first section of that name is searched.
        break;
      }
      const std::string_view name = line.substr(1);
      inSection = EqualsIgnoringAsciiCase(TrimBlanks(name.substr(0, name.find(']'))), section);
      continue;
    }
    if (!inSection || line.front() == ';') {
      continue;
    }
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos ||
        !EqualsIgnoringAsciiCase(TrimBlanks(line.substr(0, equals)), key)) {
      continue;
    }
    // The Windows reader hands a value over as a C string, so a NUL byte ends it there, before
    // its quotes are looked at; here too, so that a file means the same on both systems.
    std::string_view value = TrimBlanks(line.substr(equals + 1));
    value = Unquote(value.substr(0, value.find('\0')));
    return std::string(value.substr(0, kMaxSettingValueBytes));
  }
  return std::string(fallback);
}

void SettingsDigest::Trimmed::Add(char c, size_t limit) {
  const bool blank = IsBlank(c);
  if (seen == 0 && blank) {
    return;
  }
  if (seen < limit) {
    kept += c;
  }
  ++seen;
  latest = c;
  if (!blank) {
    length = seen;
    last = c;
  }
}

void SettingsDigest::Feed(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (!started_) {
      start_ += bytes[i];
      if (start_.size() == kByteOrderMark.size()) {
        started_ = true;
        byteOrderMark_ = start_ == kByteOrderMark;
        if (!byteOrderMark_) {
          for (const char c : start_) {
            Byte(c);
          }
        }
      }
      continue;
    }
    if ((phase_ == Phase::Skip || phase_ == Phase::ValueEnd) && !pendingCr_) {
      // The rest of an ignored line, however long, is passed over in one step.
      const size_t end = bytes.find_first_of("\r\n", i);
      if (end == std::string_view::npos) {
        return;
      }
      i = end;
    }
    Byte(bytes[i]);
  }
}

void SettingsDigest::Byte(char c) {
  // One CR right before the LF belongs to the line end; any other CR is part of the line.
  if (pendingCr_) {
    pendingCr_ = false;
    if (c == '\n') {
      EndLine();
      return;
    }
    Take('\r');
  }
  if (c == '\r') {
    pendingCr_ = true;
  } else if (c == '\n') {
    EndLine();
  } else {
    Take(c);
  }
}

void SettingsDigest::Take(char c) {
  switch (phase_) {
    case Phase::Start:
      if (IsBlank(c)) {
        return;
      }
      name_.Clear();
      if (c == '[') {
        phase_ = Phase::Section;
      } else if (current_ == kNone || c == ';') {
        phase_ = Phase::Skip;
      } else {
        phase_ = Phase::Key;
        Take(c);  // may be the "=" after an empty key
      }
      return;
    case Phase::Section:
      if (c == ']') {
        StartSection();
      } else {
        name_.Add(c, kMaxSettingNameBytes);
      }
      return;
    case Phase::Key:
      if (c == '=') {
        phase_ = Phase::Value;
        value_.Clear();
      } else {
        name_.Add(c, kMaxSettingNameBytes);
      }
      return;
    case Phase::Value:
      if (c == '\0') {
        value_.EndHere();  // as in ReadString
        phase_ = Phase::ValueEnd;
      } else {
        value_.Add(c, kMaxSettingValueBytes + 2);  // room for a pair of quotes
      }
      return;
    case Phase::ValueEnd:
    case Phase::Skip:
      return;
  }
}

void SettingsDigest::StartSection() {
  // Any section line ends the section before it; only the first section of a name is read.
  phase_ = Phase::Skip;
  current_ = kNone;
  if (name_.TooLong()) {
    return;
  }
  std::string lower = Lower(name_.Text());
  if (seenSections_.count(lower) != 0 || !Afford(name_.length + kSettingsEntryCostBytes)) {
    return;
  }
  seenSections_.insert(std::move(lower));
  sections_.push_back(Section{name_.Text(), {}, {}});
  current_ = sections_.size() - 1;
}

bool SettingsDigest::Afford(size_t cost) {
  // Once one entry does not fit, none after it is taken either, however small.
  full_ = full_ || keptBytes_ + cost > kMaxSettingsDigestBytes;
  if (!full_) {
    keptBytes_ += cost;
  }
  return !full_;
}

std::string SettingsDigest::Value() const {
  const size_t length = value_.length;
  const char first = length > 0 ? value_.kept.front() : '\0';
  if (length >= 2 && (first == '"' || first == '\'') && value_.last == first) {
    return value_.kept.substr(1, std::min(length - 2, kMaxSettingValueBytes));
  }
  return value_.kept.substr(0, std::min(length, kMaxSettingValueBytes));
}

void SettingsDigest::EndLine() {
  if (phase_ == Phase::Section) {
    StartSection();  // without "]" the name runs to the end of the line
  } else if ((phase_ == Phase::Value || phase_ == Phase::ValueEnd) && current_ != kNone &&
             !name_.TooLong()) {
    Section& section = sections_[current_];
    std::string lower = Lower(name_.Text());
    std::string value = Value();
    const size_t cost = name_.length + value.size() + kSettingsEntryCostBytes;
    if (section.seen.count(lower) == 0 && Afford(cost)) {
      section.seen.insert(std::move(lower));
      section.keys.emplace_back(name_.Text(), std::move(value));
    }
  }
  phase_ = Phase::Start;
}

SettingsFile SettingsDigest::Finish(const Utf8ValueConverter& fromUtf8) {
  if (!started_) {
    started_ = true;
    const std::string start = std::exchange(start_, std::string());
    for (const char c : start) {
      Byte(c);
    }
  }
  pendingCr_ = false;  // a CR at the very end belongs to the line end too
  EndLine();
  // Each value in double quotes, which a read takes off again: so it keeps its exact bytes.
  std::string text;
  for (const Section& section : sections_) {
    text.append("[").append(section.name).append("]\n");
    for (const auto& [key, value] : section.keys) {
      // A conversion may lengthen a value; a NUL it gave would end the value when read.
      std::string kept = byteOrderMark_ && fromUtf8 ? fromUtf8(value) : value;
      kept.resize(std::min({kept.size(), kept.find('\0'), kMaxSettingValueBytes}));
      text.append(key).append("=\"").append(kept).append("\"\n");
    }
  }
  return SettingsFile(std::move(text));
}

}  // namespace sendaro
