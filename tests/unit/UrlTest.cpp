#include "http/Url.h"

#include <gtest/gtest.h>

#include <string>

namespace sendaro {
namespace {

TEST(UrlTest, SplitsIntoParts) {
  struct Case {
    const char* name;
    std::string url;
    const char* protocol;
    const char* host;
    const char* port;
    const char* path;
    const char* document;
    const char* bookmark;
  };
  const Case kCases[] = {
      {"host only", "http://host", "http", "host", "", "/", "", ""},
      {"host and slash", "http://host/", "http", "host", "", "/", "", ""},
      {"everything", "http://host:81/dir/file.cgi?a=b#frag", "http", "host", "81", "/dir/",
       "file.cgi?a=b", "frag"},
      {"double slash after host", "http://host//x", "http", "host", "", "/", "x", ""},
      {"user information before the host", "http://user:pw@host/x", "http", "host", "", "/", "x",
       ""},
      {"backslashes", R"(http:\\host\a\b.html)", "http", "host", "", "/a/", "b.html", ""},
      {"Shift_JIS trail byte 0x5C stays", "http://h/\x95\\/\x95\\.txt", "http", "h", "", "/\x95\\/",
       "\x95\\.txt", ""},
      {"Shift_JIS lead in upper range", "http://h/\xE0\\\\x", "http", "h", "", "/\xE0\\/", "x", ""},
      {"lowest lead byte", "http://h/\x81\\", "http", "h", "", "/", "\x81\\", ""},
      {"highest lead byte of the first range", "http://h/\x9F\\", "http", "h", "", "/", "\x9F\\",
       ""},
      {"highest lead byte", "http://h/\xFC\\", "http", "h", "", "/", "\xFC\\", ""},
      {"byte between the lead ranges", "http://h/\xA0\\x", "http", "h", "", "/\xA0/", "x", ""},
      {"byte below the lead range", "http://h/\x80\\x", "http", "h", "", "/\x80/", "x", ""},
      {"byte above the lead range", "http://h/\xFD\\x", "http", "h", "", "/\xFD/", "x", ""},
      {"lead byte as trail byte", "http://h/\x95\x95\\x", "http", "h", "", "/\x95\x95/", "x", ""},
      {"lead byte last", "http://h/a\x95", "http", "h", "", "/", "a\x95", ""},
      {"path without scheme", "/a/b", "", "", "", "/a/", "b", ""},
      {"document alone", "a.txt", "", "", "", "/", "a.txt", ""},
      {"relative path gets a slash", "dir/a.txt", "", "", "", "/dir/", "a.txt", ""},
      {"empty", "", "", "", "", "/", "", ""},
      {"case kept", "HTTP://Host/X", "HTTP", "Host", "", "/", "X", ""},
      {"nothing decoded", "http://h/a%20b/c%2Fd", "http", "h", "", "/a%20b/", "c%2Fd", ""},
      {"empty port", "http://host:/x", "http", "host", "", "/", "x", ""},
      {"second colon stays in port", "http://h:1:2/", "http", "h", "1:2", "/", "", ""},
      {"bookmark without document", "http://h/d/#top", "http", "h", "", "/d/", "", "top"},
      {"second hash stays in bookmark", "http://h/x#a#b", "http", "h", "", "/", "x", "a#b"},
      {"first scheme mark anywhere", "go/http://h/x", "go/http", "h", "", "/", "x", ""},
      {"scheme mark in the rest", "http://h/r?u=ftp://s/f", "http", "h", "", "/r?u=ftp://s/", "f",
       ""},
      {"empty host", "file:///etc/x", "file", "", "", "/etc/", "x", ""},
      {"host with port, no path", "https://h:8443", "https", "h", "8443", "/", "", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const UrlParts parts = SplitUrl(c.url);
    EXPECT_EQ(parts.Protocol, c.protocol);
    EXPECT_EQ(parts.Host, c.host);
    EXPECT_EQ(parts.Port, c.port);
    EXPECT_EQ(parts.Path, c.path);
    EXPECT_EQ(parts.Document, c.document);
    EXPECT_EQ(parts.Bookmark, c.bookmark);
  }
}

// The authority: user information up to the last "@", a bracketed IPv6 host, the port.
TEST(UrlTest, ReadsTheAuthority) {
  struct Case {
    const char* name;
    std::string url;
    const char* host;
    const char* port;
    bool hasUserInfo;
    const char* username;
    const char* password;
    std::string document;
  };
  const Case kCases[] = {
      {"plain host and port", "http://host:8080/x", "host", "8080", false, "", "", "x"},
      {"user and password", "http://bob:pw@host:8080/x", "host", "8080", true, "bob", "pw", "x"},
      {"user alone", "http://bob@host/x", "host", "", true, "bob", "", "x"},
      {"empty user information", "http://@host/x", "host", "", true, "", "", "x"},
      {"password after the first colon", "http://u:p:q@host/", "host", "", true, "u", "p:q", ""},
      {"last @ ends it", "http://a@b:p@w@host:81/", "host", "81", true, "a@b", "p@w", ""},
      {"escapes decoded", "http://b%40b:p%3aw%25@host/", "host", "", true, "b@b", "p:w%", ""},
      {"broken escapes kept", "http://%zz%4:%@host/", "host", "", true, "%zz%4", "%", ""},
      {"no host after the @", "http://bob:pw@/x", "", "", true, "bob", "pw", "x"},
      {"@ in the path", "http://host/a@b", "host", "", false, "", "", "a@b"},
      {"@ after a query mark stays in the host", "http://host?u=a@b/x", "host?u=a@b", "", false, "",
       "", "x"},
      {"@ after a hash stays in the host", "http://host#a@b", "host#a@b", "", false, "", "", ""},
      {"IPv6 address", "http://[::1]/x", "::1", "", false, "", "", "x"},
      {"IPv6 address and port", "http://[2001:db8::1]:8080/x", "2001:db8::1", "8080", false, "", "",
       "x"},
      {"IPv6 address with user information", "http://u:p@[::1]:81", "::1", "81", true, "u", "p",
       ""},
      {"IPv6 with an IPv4 tail", "http://[::FFFF:127.0.0.1]/", "::FFFF:127.0.0.1", "", false, "",
       "", ""},
      {"IPv6 with an empty port", "http://[::1]:/", "::1", "", false, "", "", ""},
      {"IPv6 port text kept as written", "http://[::1]:1:2/", "::1", "1:2", false, "", "", ""},
      {"bracket inside a name", "http://a[b]/", "a[b]", "", false, "", "", ""},
      {"brackets before the @ are user information", "http://[::1]@host/", "host", "", true, "[",
       ":1]", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const UrlParts parts = SplitUrl(c.url);
    EXPECT_EQ(parts.Fault, "");
    EXPECT_EQ(parts.Host, c.host);
    EXPECT_EQ(parts.Port, c.port);
    EXPECT_EQ(parts.HasUserInfo, c.hasUserInfo);
    EXPECT_EQ(parts.Username, c.username);
    EXPECT_EQ(parts.Password, c.password);
    EXPECT_EQ(parts.Document, c.document);
  }
}

// A host in brackets that cannot be reached as written: the URL is refused.
TEST(UrlTest, RefusesUnusableBracketedHosts) {
  for (const char* url : {
           "http://[fe80::1%eth0]/",       // a zone index, as written
           "http://[fe80::1%25eth0]:80/",  // and escaped
           "http://[::1/x",                // no closing bracket
           "http://[::1]x/",               // text after it
           "http://[host]/",
           "http://[127.0.0.1]/",
           "http://[]/",
           "http://[1:2:3:4:5:6:7:8:9]/",
       }) {
    SCOPED_TRACE(url);
    EXPECT_NE(SplitUrl(url).Fault, "");
  }
}

TEST(UrlTest, Ipv6AddressText) {
  for (const char* text :
       {"::", "::1", "1::", "1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7::", "::2:3:4:5:6:7:8",
        "fe80::abcd:EF01", "::ffff:192.0.2.1", "1:2:3:4:5:6:1.2.3.4", "0000:0:0:0:0:0:0:1"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(IsIpv6Address(text));
  }
  for (const char* text : {"",
                           ":",
                           ":::",
                           "1",
                           "1:2:3:4:5:6:7",
                           "1:2:3:4:5:6:7:8:9",
                           "1::2::3",
                           ":1::",
                           "1::2:",
                           "12345::",
                           "g::",
                           "1.2.3.4",
                           "::1.2.3",
                           "::1.2.3.256",
                           "::01.2.3.4",
                           "::1.2.3.4:5",
                           "1:2:3:4:5:6:7:1.2.3.4",
                           "fe80::1%eth0",
                           "[::1]",
                           " ::1"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(IsIpv6Address(text));
  }
}

TEST(UrlTest, HostsInTextAndForTheResolver) {
  EXPECT_EQ(HostInText("::1"), "[::1]");
  EXPECT_EQ(HostInText("[::1]"), "[::1]");
  EXPECT_EQ(HostInText("host"), "host");
  EXPECT_EQ(HostInText(""), "");
  EXPECT_EQ(HostWithoutBrackets("[::1]"), "::1");
  EXPECT_EQ(HostWithoutBrackets("::1"), "::1");
  EXPECT_EQ(HostWithoutBrackets("[::1"), "[::1");
  EXPECT_EQ(HostWithoutBrackets("host"), "host");
}

TEST(UrlTest, EscapesRequestText) {
  struct Case {
    std::string text;
    const char* escaped;
  };
  const Case kCases[] = {
      {"/a b", "/a%20b"},
      {std::string("/\0\x01\t\r\n\x1F", 7), "/%00%01%09%0D%0A%1F"},
      {"/\x7F\x80\x82\xA0\xFF", "/%7F%80%82%A0%FF"},
      {"/%20%zz%?q=a+b&c=~!$'()*,;:@[]{}|^`\"<>\\", "/%20%zz%?q=a+b&c=~!$'()*,;:@[]{}|^`\"<>\\"},
      {"", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.escaped);
    EXPECT_EQ(EscapeRequestText(c.text), c.escaped);
  }
}

TEST(UrlTest, LeavesTheInputAlone) {
  const std::string url = R"(http:\\h\a)";
  (void)SplitUrl(url);
  EXPECT_EQ(url, R"(http:\\h\a)");
}

}  // namespace
}  // namespace sendaro
