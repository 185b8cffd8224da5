// Our settings-file parser, which the program reads settings through on every system and at every
// path length, against the Windows private-profile reader (GetPrivateProfileStringA): the same
// value, or the same absence, for every key of every file in the table, except where a row lists
// what the system's reader gives instead. Those rows are where the two differ under Wine, on
// shapes where our parser keeps its documented rule on purpose.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "system/SettingsFile.h"
#include "system/SystemPlatform.h"
#include "tests/support/TempDirectory.h"

namespace sendaro::testing {
namespace {

using namespace std::string_literals;

constexpr const char* kFallback = "(fallback)";

// Every key the program reads, some names that only look like them, and other sections.
struct Lookup {
  const char* section;
  const char* key;
};
const Lookup kLookups[] = {
    {"SENDARO", "URL"},       {"SENDARO", "POSTFILE"},
    {"SENDARO", "OUTFILE"},   {"SENDARO", "TEXT"},
    {"SENDARO", "USER"},      {"SENDARO", "PASSWORD"},
    {"SENDARO", "REFERER"},   {"SENDARO", "PROXYSERVER"},
    {"SENDARO", "PROXYPORT"}, {"sendaro", "url"},
    {"SENDARO", "URLX"},      {"SENDARO", "KEY WITH"},
    {"OTHER", "URL"},         {"OTHER", "K"},
    {"SENDARO", ""},
};

// What the system's reader gives for one lookup where it differs from ours.
struct Differs {
  std::string lookup;  // "section/key"
  std::string value;
  unsigned codePage = 0;  // only in this ANSI code page; 0: in any
};

// One key through the system's private-profile reader. It has no answer for "absent", so a key
// that gives each of two different fallbacks back is taken as absent.
std::optional<std::string> ReadProfileKey(const std::string& path, const char* section,
                                          const char* key) {
  std::array<char, kMaxSettingValueBytes + 1> buffer{};
  for (const char* absent : {"\x01", "\x02"}) {
    const DWORD length = GetPrivateProfileStringA(section, key, absent, buffer.data(),
                                                  static_cast<DWORD>(buffer.size()), path.c_str());
    std::string value(buffer.data(), std::min<size_t>(length, kMaxSettingValueBytes));
    if (value != absent) {
      return value;
    }
  }
  return std::nullopt;
}

std::string Repeat(char c, size_t count) {
  std::string text(count, c);
  return text;
}

// Bytes that no editor wrote: every byte value, NUL and line ends included, with a section and a
// key in between.
std::string Junk() {
  std::string junk;
  for (int round = 0; round < 3; ++round) {
    for (int byte = 255; byte >= 0; --byte) {
      junk.push_back(static_cast<char>((byte * 37 + round * 11) & 0xFF));
    }
    junk += "\n[SENDARO]\nURL=after junk " + std::to_string(round) + "\n";
  }
  return junk;
}

struct Case {
  const char* name;
  std::string text;
  std::vector<Differs> differs = {};
};
const Case kCases[] = {
    {"plain CR LF", "[SENDARO]\r\nURL=http://a/\r\nUSER=bob\r\nTEXT=1\r\n"},
    {"plain LF", "[SENDARO]\nURL=http://a/\nUSER=bob\nPROXYPORT=$50\n"},
    {"mixed line ends", "[SENDARO]\r\nURL=a\nUSER=b\r\nPASSWORD=c"},
    {"no final line end", "[SENDARO]\nURL=last"},
    {"names in other case", "[sendaro]\nurl=lower\nUsEr=mixed\n[Other]\nk=v\n"},
    {"blanks and tabs", " \t[ SENDARO\t] \t\n  URL \t=  v a l  \t\nUSER=\t\nKEY WITH = blank\n"},
    {"quotes",
     "[SENDARO]\nURL=\"dq\"\nUSER='sq'\nPASSWORD=\"mixed'\nREFERER=\"\"\n"
     "PROXYSERVER=\"a\"b\"\nOUTFILE=  \" kept blanks \"  \nPOSTFILE=\"\nTEXT='\n"},
    {"comments",
     "; top\n[SENDARO]\n;URL=commented\n  ; USER=indented comment\nURL=real\n"
     "# PASSWORD=hash\nREFERER=r ; not a comment\n"},
    {"UTF-8 byte-order mark", "\xEF\xBB\xBF[SENDARO]\r\nURL=bom\r\n"},
    {"byte-order mark only", "\xEF\xBB\xBF"},
    // Both give a UTF-8 file's values in the ANSI code page.
    // A character without a form in the code page: the system's reader gives a look-alike where
    // it knows one (in code page 932, "e" for an accented e), ours the default character, so
    // that a path never names another file than the one written.
    {"UTF-8 values after a byte-order mark",
     "\xEF\xBB\xBF[SENDARO]\r\nURL=caf\xC3\xA9\r\nOUTFILE=\xE7\xB5\x90\xE6\x9E\x9C.bin\r\n",
     {{"SENDARO/URL", "cafe", 932}, {"sendaro/url", "cafe", 932}}},
    {"duplicate sections and keys",
     "[SENDARO]\nURL=first\nURL=second\n[OTHER]\nURL=o\n"
     "[SENDARO]\nURL=third\nUSER=late\n"},
    {"keys before any section", "URL=outside\n[SENDARO]\nUSER=inside\n"},
    // The system's reader takes a bare name as a key without a value, which then hides a later
    // line with a value. Ours keeps its rule that a line without "=" is no key.
    {"lines without an equals sign",
     "[SENDARO]\nURL\nURL=after bare\nUSER\n",
     {{"SENDARO/URL", kFallback}, {"sendaro/url", kFallback}}},
    {"empty values and names", "[SENDARO]\nURL=\n=nameless\nUSER= \n"},
    {"equals signs in the value", "[SENDARO]\nURL=a=b=c\nUSER==x\n"},
    // The system's reader takes a "[" line without "]" as a key of the section before it; ours
    // starts a section there. Kept until we know what Windows itself does with it.
    {"section line shapes",
     "[SENDARO] trailing\nURL=t\n[OTHER\nK=open\n[]\nURL=empty\n",
     {{"OTHER/K", kFallback}}},
    {"value of 2046 bytes", "[SENDARO]\nURL=" + Repeat('a', 2046) + "\n"},
    {"value of 2047 bytes", "[SENDARO]\nURL=" + Repeat('b', 2047) + "\nUSER=after\n"},
    {"value of 2048 bytes", "[SENDARO]\nURL=" + Repeat('c', 2048) + "\n"},
    {"value of 5000 bytes", "[SENDARO]\nURL=" + Repeat('d', 5000) + "\nUSER=after\n"},
    // The system's reader cuts before it drops the closing quote, and so one byte more; ours drops
    // the quotes first and keeps 2047 bytes of the value.
    {"quoted long value",
     "[SENDARO]\nURL=\"" + Repeat('e', 2047) + "\"\n",
     {{"SENDARO/URL", Repeat('e', 2046)}, {"sendaro/url", Repeat('e', 2046)}}},
    {"Shift_JIS bytes", "[SENDARO]\nURL=http://a/\x83\x5C\x83\x74\x83\x67\nUSER=\x82\xA0\n"},
    // The system's reader drops every white-space byte and ^Z around a value; ours only blanks and
    // tabs, so a value keeps every other byte it was given.
    {"control bytes",
     "[SENDARO]\nURL=\va\f\nUSER=\x1A"
     "b\x1A\n",
     {{"SENDARO/URL", "a"}, {"sendaro/url", "a"}, {"SENDARO/USER", "b"}}},
    // The system's reader hands values over as C strings, and ours ends them at a NUL too.
    {"NUL in a value", "[SENDARO]\nURL=a\0b\nUSER=c\nPASSWORD=\"d \0e\"\nREFERER='f'\0g\n"s},
    {"binary junk", Junk()},
    {"empty file", ""},
};

TEST(ProfileReader, SameValuesAsOurs) {
  TempDirectory dir("profile");
  SystemPlatform platform;
  int index = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A fresh name for every file: the system's reader caches what it has read by name.
    const std::filesystem::path path = dir.Path() / ("case" + std::to_string(index++) + ".ini");
    WriteWholeFile(path, c.text);
    const SettingsFile ours = platform.ReadSettingsFile(path.string());
    for (const Lookup& lookup : kLookups) {
      const std::string name = std::string(lookup.section) + "/" + lookup.key;
      SCOPED_TRACE(name);
      std::string expected = ours.ReadString(lookup.section, lookup.key, kFallback);
      for (const Differs& differs : c.differs) {
        if (differs.lookup == name && (differs.codePage == 0 || differs.codePage == GetACP())) {
          EXPECT_NE(differs.value, expected) << "no longer differs";
          expected = differs.value;
        }
      }
      EXPECT_EQ(ReadProfileKey(path.string(), lookup.section, lookup.key).value_or(kFallback),
                expected);
    }
  }
}

}  // namespace
}  // namespace sendaro::testing
