/*
 * Checks that SettingsDigest, fed a settings file in pieces and then finished, answers ReadString
 * exactly as a SettingsFile built from the whole text does. Digest cuts the text once at a given
 * point and DigestByteByByte feeds single bytes, so every byte-order mark, CR LF pair, quote and
 * long value can be split. Further tests check that the cost stays bounded: an oversized comment
 * is passed over, a name past kMaxSettingNameBytes is not kept, and keys stop being taken at
 * kMaxSettingsDigestBytes. The last test checks that the optional converter given to Finish
 * touches only the values of a file that starts with a mark.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "system/SettingsFile.h"

// The digest that a settings file of any size is read through must read exactly like the whole
// text, however the bytes are cut into pieces.
namespace sendaro {
namespace {

using namespace std::string_literals;

// A cut of 0 or of text.size() leaves one of the two Feed calls empty, which must also work.
SettingsFile Digest(std::string_view text, size_t cut) {
  SettingsDigest digest;
  digest.Feed(text.substr(0, cut));
  digest.Feed(text.substr(cut));
  return digest.Finish();
}

// Single-byte feeds split the three mark bytes and every CR LF pair across calls.
SettingsFile DigestByteByByte(std::string_view text) {
  SettingsDigest digest;
  for (const char c : text) {
    digest.Feed(std::string_view(&c, 1));
  }
  return digest.Finish();
}

TEST(SettingsDigestTest, ReadsLikeTheWholeTextCutAnywhere) {
  // 3000 bytes is longer than the 2047-byte value limit, so the cut of long values is compared as
  // well.
  const std::string longValue(3000, 'v');
  const std::string kTexts[] = {
      "[s]\nk=v\n",
      "[s]\r\nk=v\r\n",
      "[s]\r\nk=v\r",
      "[s]\rk=v\n",
      "[s]\nk=a\rb\r\n",
      "[s]\nk=v\r\r\n",
      "\n\r\n[s]\n \t\n\r\n\nk=v\n\n",
      " \t[ \ts\t ] \t\r\n \tk \t= \tv \t\r\n",
      "[s]\nk=\vv\f\n",
      "\xEF\xBB\xBF[s]\r\nk=v\r\n",
      " \xEF\xBB\xBF[s]\nk=v",
      "[s]\n\xEF\xBB\xBFk=v",
      "\xEF\xBB[s]\nk=v",
      "\xEF\xBB\xBF",
      "\xEF",
      "",
      "k=outside\n[s]\nK=first\nk=second\n[t]\nk=t\n[S]\nk=again\n",
      "[s\nk=no bracket\n",
      "[s]trailing\nk=v\n[]\nk=empty section\n",
      "[s]\n;k=comment\n  ;k=indented comment\nno equals\n=empty key\nk==v=\n",
      "[s]\nk=\"quoted  \"\nq='single'\nm=\"mixed'\nh=\"\nb=  \"\"  \n",
      "[s]\nk=" + longValue + "\nq=\"" + longValue + "\"\nr='" + longValue + "'x\n",
      "[s]\nk=" + longValue.substr(0, 2046) + " \t \" \n",
      "[s]\nk=\"" + longValue.substr(0, 2047) + "\"\n",
      "[s]\nk=v\0w\n\0=x\n"s,
      "[s]\nk=\"v \0w\"\nq='v'\0w'\nr= \0\nm=\"\0\"\nb="s + longValue + "\0\"\n"s,
      "[s]\nk=\"" + longValue + "\0\"\n"s,
      "[s]\n" + std::string(5000, ' ') + "k" + std::string(5000, '\t') + "=" +
          std::string(5000, ' ') + "v\n",
      "[" + std::string(5000, ' ') + "s" + std::string(5000, ' ') + "]\nk=v\n",
  };
  // Section and key pairs read from every text; they cover letter case, an empty key, an empty
  // section, a second section and a line without '='.
  const char* kNames[][2] = {{"s", "k"}, {"S", "K"}, {"s", "q"},        {"s", "r"},
                             {"s", "m"}, {"s", "h"}, {"s", "b"},        {"s", ""},
                             {"", "k"},  {"t", "k"}, {"s", "no equals"}};
  for (const std::string& text : kTexts) {
    SCOPED_TRACE(text.substr(0, 60));
    const SettingsFile whole(text);
    // Texts over 200 bytes are cut every 97 bytes to keep the run short; shorter ones are cut at
    // every byte, both ends included.
    for (size_t cut = 0; cut <= text.size(); cut += text.size() > 200 ? 97 : 1) {
      SCOPED_TRACE(cut);
      const SettingsFile digest = Digest(text, cut);
      for (const auto& [section, key] : kNames) {
        EXPECT_EQ(digest.ReadString(section, key, "(fallback)"),
                  whole.ReadString(section, key, "(fallback)"));
      }
    }
    // The byte-by-byte digest is compared on s/k alone.
    EXPECT_EQ(DigestByteByByte(text).ReadString("s", "k", "(fallback)"),
              whole.ReadString("s", "k", "(fallback)"));
  }
}

// What a file of any size costs is bounded: lines that cannot be read are passed over whatever
// their length, and names past the limit are not kept.
TEST(SettingsDigestTest, KeepsOnlyWhatReadsCanSee) {
  SettingsDigest digest;
  // A 20 MiB comment line comes first; the digest must pass over it without keeping it.
  digest.Feed("; " + std::string(size_t{20} << 20, 'c') + "\n[SENDARO]\n");
  const std::string block = "X" + std::string(100, 'y') + "=" + std::string(3000, 'z') + "\n";
  for (int i = 0; i < 10000; ++i) {
    // The expected "later" is the first URL in the section, read here in lowercase, so later
    // repeats and the long lines between them do not replace it.
    digest.Feed("URL=later\n" + block);
  }
  digest.Feed(std::string(kMaxSettingNameBytes + 1, 'L') + "=too long a name\n");
  // The last line ends in a lone CR with no LF; Finish must still end the line and drop that CR.
  digest.Feed("OUTFILE=out\r");
  const SettingsFile file = digest.Finish();
  EXPECT_EQ(file.ReadString("sendaro", "url", ""), "later");
  EXPECT_EQ(file.ReadString("SENDARO", "OUTFILE", ""), "out");
  EXPECT_EQ(file.ReadString("SENDARO", std::string(kMaxSettingNameBytes + 1, 'L'), "not kept"),
            "not kept");
}

// Once the kept bytes reach the limit, later keys are not taken; earlier ones stay.
TEST(SettingsDigestTest, StopsTakingKeysAtItsLimit) {
  SettingsDigest digest;
  digest.Feed("[SENDARO]\nURL=first\n");
  const std::string value(kMaxSettingValueBytes, 'v');
  // Each key costs its value bytes, bytes for the "K" name and kSettingsEntryCostBytes; ten more
  // keys than the limit allows make sure it is reached before "LAST".
  const size_t perKey = kMaxSettingValueBytes + 8 + kSettingsEntryCostBytes;
  const size_t keys = kMaxSettingsDigestBytes / perKey + 10;
  for (size_t i = 0; i < keys; ++i) {
    // Every name from 10000000 on has the same length, so each key costs the same.
    digest.Feed("K" + std::to_string(10000000 + i) + "=" + value + "\n");
  }
  digest.Feed("LAST=x\n");
  const SettingsFile file = digest.Finish();
  EXPECT_EQ(file.ReadString("SENDARO", "URL", ""), "first");
  EXPECT_EQ(file.ReadString("SENDARO", "K10000000", ""), value);
  EXPECT_EQ(file.ReadString("SENDARO", "LAST", "dropped"), "dropped");
}

// Only the values of a file that begins with a byte-order mark go through the conversion; what
// it gives is cut like any value, and a NUL it gives ends the value.
TEST(SettingsDigestTest, ConvertsTheValuesOfAUtf8File) {
  const std::string bom = "\xEF\xBB\xBF";
  // Joining the value to itself with '|' makes any conversion visible in the result.
  const Utf8ValueConverter doubled = [](std::string_view utf8) {
    return std::string(utf8) + "|" + std::string(utf8);
  };
  const Utf8ValueConverter withNul = [](std::string_view utf8) {
    return std::string(utf8) + '\0' + "b";
  };
  // Doubled, this value is 2 × (kMaxSettingValueBytes − 10) + 1 bytes, past the limit, so the
  // converted value must be cut to kMaxSettingValueBytes.
  const std::string longValue(kMaxSettingValueBytes - 10, 'v');
  struct Case {
    const char* name;
    std::string text;
    Utf8ValueConverter convert;
    std::string url;
  };
  const Case kCases[] = {
      {"with a mark", bom + "[SENDARO]\nURL=\xE7\xB5\x90\n", doubled, "\xE7\xB5\x90|\xE7\xB5\x90"},
      {"quoted, with a mark", bom + "[SENDARO]\nURL=' a '\n", doubled, " a | a "},
      {"without a mark", "[SENDARO]\nURL=\xE7\xB5\x90\n", doubled, "\xE7\xB5\x90"},
      {"a mark further on", "\n" + bom + "[SENDARO]\nURL=x\n", doubled, "(fallback)"},
      {"lengthened past the cut", bom + "[SENDARO]\nURL=" + longValue + "\n", doubled,
       (longValue + "|" + longValue).substr(0, kMaxSettingValueBytes)},
      {"a NUL given back", bom + "[SENDARO]\nURL=a\n", withNul, "a"},
      {"no conversion given", bom + "[SENDARO]\nURL=\xE7\xB5\x90\n", {}, "\xE7\xB5\x90"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Cuts at 1 and 2 fall inside the three-byte mark, so finding the mark must survive a split.
    for (const size_t cut : {size_t{0}, size_t{1}, size_t{2}, size_t{4}}) {
      SettingsDigest digest;
      digest.Feed(std::string_view(c.text).substr(0, cut));
      digest.Feed(std::string_view(c.text).substr(cut));
      EXPECT_EQ(digest.Finish(c.convert).ReadString("SENDARO", "URL", "(fallback)"), c.url)
          << "cut at " << cut;
    }
  }
}

}  // namespace
}  // namespace sendaro
