#include "http/HeaderInfo.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/DateTime.h"
#include "core/Error.h"
#include "tests/support/HeaderLines.h"

namespace sendaro {
namespace {

const char* const kDefaultAccept = "Accept: text/html, */*";
const char* const kDefaultUserAgent = "User-Agent: Mozilla/3.0 (compatible; HTTP client library)";

using testing::LinesOf;
using testing::MakeList;

std::vector<std::string> Composed(const HeaderInfo& info, bool carriesBody = false) {
  HeaderList lines = MakeList({"Stale: line"});
  info.ComposeRequestHeaders(lines, carriesBody);
  return LinesOf(lines);
}

TEST(HeaderInfoTest, NewRecordComposesAcceptAndUserAgentOnly) {
  const HeaderInfo info;
  EXPECT_EQ(Composed(info), (std::vector<std::string>{kDefaultAccept, kDefaultUserAgent}));
}

TEST(HeaderInfoTest, ComposesEveryFieldInFixedOrder) {
  HeaderInfo info;
  info.Accept = "a/b";
  info.AcceptCharSet = "utf-8";
  info.AcceptEncoding = "gzip";
  info.AcceptLanguage = "de";
  info.From = "me@example.org";
  info.Referer = "http://r/";
  info.UserAgent = "ua/1";
  info.Connection = "close";
  info.ContentVersion = "2";
  info.ContentEncoding = "identity";
  info.ContentLanguage = "en";
  info.ContentType = "text/plain";
  info.ContentLength = 12;
  info.ContentRangeStart = 5;
  info.ContentRangeEnd = 9;
  info.Username = "user";
  info.Password = "pw";
  info.ProxyServer = "proxy";
  info.ProxyPort = 3128;
  info.ProxyUsername = "pu";
  info.ProxyPassword = "pp";
  info.ExtraHeaders = MakeList({"X-A: 1", " cont", "X-B: 2"});
  // Reply-only fields never go into a request.
  info.Location = "http://l/";
  info.Server = "srv";
  info.WWWAuthenticate = "Basic realm=x";
  info.ProxyAuthenticate = "Basic realm=y";
  info.Date = 1;
  info.LastModified = 2;
  info.Expires = 3;

  const std::vector<std::string> expected = {
      "Accept: a/b",
      "Accept-Charset: utf-8",
      "Accept-Encoding: gzip",
      "Accept-Language: de",
      "From: me@example.org",
      "Referer: http://r/",
      "User-Agent: ua/1",
      "Connection: close",
      "Content-Version: 2",
      "Content-Encoding: identity",
      "Content-Language: en",
      "Content-Type: text/plain",
      "Content-Length: 12",
      "Range: bytes=5-9",
      "Authorization: Basic dXNlcjpwdw==",
      "Proxy-Authorization: Basic cHU6cHA=",
      "X-A: 1",
      " cont",
      "X-B: 2",
  };
  EXPECT_EQ(Composed(info), expected);
}

TEST(HeaderInfoTest, ComposesNumbersAsDecimal) {
  struct Case {
    const char* name;
    int64_t contentLength;
    uint32_t rangeStart;
    uint32_t rangeEnd;
    std::vector<std::string> extraLines;
  };
  const Case kCases[] = {
      {"nothing", 0, 0, 0, {}},
      {"open-ended range", 0, 100, 0, {"Range: bytes=100-"}},
      {"range from zero", 0, 0, 99, {"Range: bytes=0-99"}},
      {"range unsigned", 0, 4294967295U, 0, {"Range: bytes=4294967295-"}},
      {"length", 12, 0, 0, {"Content-Length: 12"}},
      {"length past 32 bits", 9000000000, 0, 0, {"Content-Length: 9000000000"}},
      {"negative length", -1, 0, 0, {"Content-Length: -1"}},
      {"length before range", 7, 1, 2, {"Content-Length: 7", "Range: bytes=1-2"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    HeaderInfo info;
    info.ContentLength = c.contentLength;
    info.ContentRangeStart = c.rangeStart;
    info.ContentRangeEnd = c.rangeEnd;
    std::vector<std::string> expected = {kDefaultAccept, kDefaultUserAgent};
    expected.insert(expected.end(), c.extraLines.begin(), c.extraLines.end());
    EXPECT_EQ(Composed(info), expected);
  }
  // A request with a body announces even an empty one.
  HeaderInfo empty;
  empty.ContentRangeStart = 1;
  EXPECT_EQ(Composed(empty, true),
            (std::vector<std::string>{kDefaultAccept, kDefaultUserAgent, "Content-Length: 0",
                                      "Range: bytes=1-"}));
}

TEST(HeaderInfoTest, ComposesCredentialsOnlyWhenComplete) {
  struct Case {
    const char* name;
    const char* username;
    const char* password;
    const char* proxyServer;
    const char* proxyUsername;
    const char* proxyPassword;
    std::vector<std::string> extraLines;
  };
  const Case kCases[] = {
      {"none", "", "secret", "proxy", "", "secret", {}},
      {"empty password", "user", "", "", "", "", {"Authorization: Basic dXNlcjo="}},
      {"colon and blank in password",
       "Aladdin",
       "open sesame",
       "",
       "",
       "",
       {"Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="}},
      {"proxy user without proxy server", "", "", "", "pu", "pp", {}},
      {"proxy with empty password", "", "", "proxy", "pu", "", {"Proxy-Authorization: Basic cHU6"}},
      {"both",
       "user",
       "pw",
       "proxy",
       "pu",
       "pp",
       {"Authorization: Basic dXNlcjpwdw==", "Proxy-Authorization: Basic cHU6cHA="}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    HeaderInfo info;
    info.Username = c.username;
    info.Password = c.password;
    info.ProxyServer = c.proxyServer;
    info.ProxyUsername = c.proxyUsername;
    info.ProxyPassword = c.proxyPassword;
    std::vector<std::string> expected = {kDefaultAccept, kDefaultUserAgent};
    expected.insert(expected.end(), c.extraLines.begin(), c.extraLines.end());
    EXPECT_EQ(Composed(info), expected);
  }
}

TEST(HeaderInfoTest, EmptyAcceptAndUserAgentAreLeftOut) {
  HeaderInfo info;
  info.Accept.clear();
  info.UserAgent.clear();
  info.ExtraHeaders = MakeList({"X: 1"});
  EXPECT_EQ(Composed(info), std::vector<std::string>{"X: 1"});
}

TEST(HeaderInfoTest, ResetDefaultsKeepsOnlyTheUserSettings) {
  HeaderInfo info;
  info.Accept = "x";
  info.UserAgent = "x";
  for (std::string* field :
       {&info.AcceptCharSet, &info.Location, &info.Server, &info.Connection, &info.ContentVersion,
        &info.WWWAuthenticate, &info.ContentEncoding, &info.ContentLanguage, &info.ContentType,
        &info.ProxyServer, &info.ProxyUsername, &info.ProxyPassword, &info.ProxyAuthenticate}) {
    *field = "set";
  }
  info.ContentLength = 5;
  info.ContentRangeStart = 6;
  info.ContentRangeEnd = 7;
  info.ProxyPort = 8;
  info.Date = 9;
  info.LastModified = 10;
  info.Expires = 11;
  info.ExtraHeaders = MakeList({"X: 1"});
  info.AcceptEncoding = "gzip";
  info.AcceptLanguage = "de";
  info.From = "me";
  info.Referer = "http://r/";
  info.Username = "user";
  info.Password = "pw";

  info.ResetDefaults();

  EXPECT_EQ(info.Accept, "text/html, */*");
  EXPECT_EQ(info.UserAgent, "Mozilla/3.0 (compatible; HTTP client library)");
  for (const std::string* field :
       {&info.AcceptCharSet, &info.Location, &info.Server, &info.Connection, &info.ContentVersion,
        &info.WWWAuthenticate, &info.ContentEncoding, &info.ContentLanguage, &info.ContentType,
        &info.ProxyServer, &info.ProxyUsername, &info.ProxyPassword, &info.ProxyAuthenticate}) {
    EXPECT_EQ(*field, "");
  }
  EXPECT_EQ(info.ContentLength, 0);
  EXPECT_EQ(info.ContentRangeStart, 0U);
  EXPECT_EQ(info.ContentRangeEnd, 0U);
  EXPECT_EQ(info.ProxyPort, 0);
  EXPECT_EQ(info.Date, 0.0);
  EXPECT_EQ(info.LastModified, 0.0);
  EXPECT_EQ(info.Expires, 0.0);
  EXPECT_EQ(info.ExtraHeaders.Count(), 0U);
  EXPECT_EQ(info.AcceptEncoding, "gzip");
  EXPECT_EQ(info.AcceptLanguage, "de");
  EXPECT_EQ(info.From, "me");
  EXPECT_EQ(info.Referer, "http://r/");
  EXPECT_EQ(info.Username, "user");
  EXPECT_EQ(info.Password, "pw");
}

TEST(HeaderInfoTest, ParseMovesKnownLinesIntoFields) {
  HeaderInfo info;
  HeaderList lines = MakeList({
      "location: http://elsewhere/",
      "X-Thing: 1",
      "SERVER: srv/1.0",
      "Connection: keep-alive",
      "Content-Version: 3",
      "WWW-Authenticate: Basic realm=\"r\"",
      "Set-Cookie: a=1",
      "Content-Encoding: gzip",
      "Content-Language: en",
      "content-type: text/html",
      " ; charset=utf-8",
      "Content-Length: 1234",
      "Content-Range: bytes 100-199/500",
      "Proxy-Authenticate: Basic realm=\"p\"",
      "Set-Cookie: b=2",
      "Location: http://second/",
  });
  info.ParseResponseHeaders(lines, 0.0);

  EXPECT_EQ(info.Location, "http://elsewhere/");
  EXPECT_EQ(info.Server, "srv/1.0");
  EXPECT_EQ(info.Connection, "keep-alive");
  EXPECT_EQ(info.ContentVersion, "3");
  EXPECT_EQ(info.WWWAuthenticate, "Basic realm=\"r\"");
  EXPECT_EQ(info.ContentEncoding, "gzip");
  EXPECT_EQ(info.ContentLanguage, "en");
  EXPECT_EQ(info.ContentType, "text/html ; charset=utf-8");
  EXPECT_EQ(info.ContentLength, 1234);
  EXPECT_EQ(info.ContentRangeStart, 100U);
  EXPECT_EQ(info.ContentRangeEnd, 199U);
  EXPECT_EQ(info.ProxyAuthenticate, "Basic realm=\"p\"");
  // Only the first of a repeated known name is taken; the rest stays with the unknown lines.
  const std::vector<std::string> rest = {"X-Thing: 1", "Set-Cookie: a=1", "Set-Cookie: b=2",
                                         "Location: http://second/"};
  EXPECT_EQ(LinesOf(info.ExtraHeaders), rest);
  EXPECT_EQ(LinesOf(lines), rest);
}

TEST(HeaderInfoTest, ParseJoinsAContinuedLocation) {
  HeaderInfo info;
  HeaderList lines = MakeList({"Location: http://host/a", "  b.html", "X-After: 1"});
  info.ParseResponseHeaders(lines, 0.0);
  EXPECT_EQ(info.Location, "http://host/a b.html");
  EXPECT_EQ(LinesOf(info.ExtraHeaders), std::vector<std::string>{"X-After: 1"});
}

TEST(HeaderInfoTest, ParseClearsAbsentStringsAndKeepsAnAbsentRange) {
  HeaderInfo info;
  HeaderList first = MakeList({"Location: http://a/", "Server: s", "Content-Type: text/plain",
                               "Content-Length: 10", "Content-Range: bytes 1-2/3", "X-Old: 1"});
  info.ParseResponseHeaders(first, 0.0);
  ASSERT_EQ(info.Location, "http://a/");

  HeaderList second = MakeList({"X-New: 2"});
  info.ParseResponseHeaders(second, 0.0);
  EXPECT_EQ(info.Location, "");
  EXPECT_EQ(info.Server, "");
  EXPECT_EQ(info.ContentType, "");
  EXPECT_EQ(info.ContentLength, 0);
  EXPECT_EQ(info.ContentRangeStart, 1U);
  EXPECT_EQ(info.ContentRangeEnd, 2U);
  EXPECT_EQ(LinesOf(info.ExtraHeaders), std::vector<std::string>{"X-New: 2"});
}

TEST(HeaderInfoTest, ParseReadsContentLengthLeniently) {
  struct Case {
    const char* name;
    const char* line;  // nullptr: no Content-Length line
    int64_t length;
  };
  const Case kCases[] = {
      {"plain", "Content-Length: 42", 42},
      {"absent", nullptr, 0},
      {"empty", "Content-Length:", 0},
      {"not a number", "Content-Length: abc", 0},
      {"trailing blanks and tabs", "Content-Length: 12 \t ", 12},
      {"blank inside", "Content-Length: 1 2", 0},
      {"digits then text", "Content-Length: 6badness", 0},
      {"a list", "Content-Length: 6,6", 0},
      {"hexadecimal", "Content-Length: 0x10", 16},
      {"negative kept for the caller to reject", "Content-Length: -5", -5},
      {"past 32 bits", "Content-Length: 9000000000", 9000000000},
      {"past 64 bits", "Content-Length: 9223372036854775808", 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    HeaderInfo info;
    info.ContentLength = 777;
    HeaderList lines;
    if (c.line != nullptr) {
      lines.Add(c.line);
    }
    info.ParseResponseHeaders(lines, 0.0);
    EXPECT_EQ(info.ContentLength, c.length);
    EXPECT_EQ(info.ExtraHeaders.Count(), 0U);
  }
}

TEST(HeaderInfoTest, ParseReadsContentRange) {
  struct Case {
    const char* name;
    const char* value;
    uint32_t start;
    uint32_t end;
  };
  const Case kCases[] = {
      {"full", "bytes 0-99/500", 0, 99},
      {"unknown total", "bytes 100-199/*", 100, 199},
      {"no total", "bytes 5-9", 5, 9},
      {"largest 32-bit end", "bytes 0-2147483647/2147483648", 0, 2147483647},
      {"empty keeps previous", "", 7, 8},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    HeaderInfo info;
    info.ContentRangeStart = 7;
    info.ContentRangeEnd = 8;
    HeaderList lines;
    lines.Add(std::string("Content-Range: ") + c.value);
    info.ParseResponseHeaders(lines, 0.0);
    EXPECT_EQ(info.ContentRangeStart, c.start);
    EXPECT_EQ(info.ContentRangeEnd, c.end);
    EXPECT_EQ(lines.Count(), 0U);
  }
}

TEST(HeaderInfoTest, ParseRaisesForAContentRangeThatIsNotNumeric) {
  struct Case {
    const char* name;
    const char* value;
    uint32_t start;  // after the failure
  };
  const Case kCases[] = {
      {"unsatisfied range", "bytes */500", 7},
      {"unit only", "bytes", 7},
      {"no end", "bytes 5-/10", 5},
      {"end not a number", "bytes 5-x/10", 5},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    HeaderInfo info;
    info.ContentRangeStart = 7;
    info.ContentRangeEnd = 8;
    HeaderList lines =
        MakeList({"Server: new", "Date: Sun, 06 Nov 1994 08:49:37 GMT", "X-Thing: 1"});
    lines.Add(std::string("Content-Range: ") + c.value);
    EXPECT_THROW(info.ParseResponseHeaders(lines, 0.0), ConvertError);
    EXPECT_EQ(info.Server, "new");
    EXPECT_EQ(info.ContentRangeStart, c.start);
    EXPECT_EQ(info.ContentRangeEnd, 8U);
  }
}

TEST(HeaderInfoTest, ParseStoresDatesInLocalTime) {
  HeaderInfo info;
  HeaderList lines = MakeList({"Date: Sun, 06 Nov 1994 08:49:37 GMT",
                               "Last-Modified: Thu, 01 Jan 1970 00:00:00 GMT", "Expires: 0"});
  const double offset = 0.375;  // UTC+9
  info.ParseResponseHeaders(lines, offset);
  EXPECT_NEAR(info.Date - offset, 34644 + 31777 / 86400.0, 1e-9);
  EXPECT_NEAR(info.LastModified - offset, 25569.0, 1e-9);
  EXPECT_NEAR(info.Expires - offset, 0.0, 1e-9);
  EXPECT_EQ(lines.Count(), 0U);
}

}  // namespace
}  // namespace sendaro
