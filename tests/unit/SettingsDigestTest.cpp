#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/SettingsFile.h"

// The digest that a settings file of any size is read through must read exactly like the whole
// text, however the bytes are cut into pieces.
namespace sendaro {
namespace {

using namespace std::string_literals;

SettingsFile Digest(std::string_view text, size_t cut) {
  SettingsDigest digest;
  digest.Feed(text.substr(0, cut));
  digest.Feed(text.substr(cut));
  return digest.Finish();
}

SettingsFile DigestByteByByte(std::string_view text) {
  SettingsDigest digest;
  for (const char c : text) {
    digest.Feed(std::string_view(&c, 1));
  }
  return digest.Finish();
}

TEST(SettingsDigestTest, ReadsLikeTheWholeTextCutAnywhere) {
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
  const char* kNames[][2] = {{"s", "k"}, {"S", "K"}, {"s", "q"},        {"s", "r"},
                             {"s", "m"}, {"s", "h"}, {"s", "b"},        {"s", ""},
                             {"", "k"},  {"t", "k"}, {"s", "no equals"}};
  for (const std::string& text : kTexts) {
    SCOPED_TRACE(text.substr(0, 60));
    const SettingsFile whole(text);
    for (size_t cut = 0; cut <= text.size(); cut += text.size() > 200 ? 97 : 1) {
      SCOPED_TRACE(cut);
      const SettingsFile digest = Digest(text, cut);
      for (const auto& [section, key] : kNames) {
        EXPECT_EQ(digest.ReadString(section, key, "(fallback)"),
                  whole.ReadString(section, key, "(fallback)"));
      }
    }
    EXPECT_EQ(DigestByteByByte(text).ReadString("s", "k", "(fallback)"),
              whole.ReadString("s", "k", "(fallback)"));
  }
}

// What a file of any size costs is bounded: lines that cannot be read are passed over whatever
// their length, and names past the limit are not kept.
TEST(SettingsDigestTest, KeepsOnlyWhatReadsCanSee) {
  SettingsDigest digest;
  digest.Feed("; " + std::string(size_t{20} << 20, 'c') + "\n[SENDARO]\n");
  const std::string block = "X" + std::string(100, 'y') + "=" + std::string(3000, 'z') + "\n";
  for (int i = 0; i < 10000; ++i) {
    digest.Feed("URL=later\n" + block);
  }
  digest.Feed(std::string(kMaxSettingNameBytes + 1, 'L') + "=too long a name\n");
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
  const size_t perKey = kMaxSettingValueBytes + 8 + kSettingsEntryCostBytes;
  const size_t keys = kMaxSettingsDigestBytes / perKey + 10;
  for (size_t i = 0; i < keys; ++i) {
    digest.Feed("K" + std::to_string(10000000 + i) + "=" + value + "\n");
  }
  digest.Feed("LAST=x\n");
  const SettingsFile file = digest.Finish();
  EXPECT_EQ(file.ReadString("SENDARO", "URL", ""), "first");
  EXPECT_EQ(file.ReadString("SENDARO", "K10000000", ""), value);
  EXPECT_EQ(file.ReadString("SENDARO", "LAST", "dropped"), "dropped");
}

}  // namespace
}  // namespace sendaro
