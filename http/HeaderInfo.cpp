/*
 * Fills and reads HeaderInfo's fields. ComposeRequestHeaders turns each set field into a "Name:
 * value" line in a fixed order and appends ExtraHeaders last. ParseResponseHeaders takes the known
 * lines out of a received HeaderList into fields, converting lengths, ranges and dates, and leaves
 * the rest in ExtraHeaders. An empty string field produces no line, and credentials become Basic
 * lines through EncodeBase64.
 */
#include "http/HeaderInfo.h"

#include <string_view>

#include "core/IntegerText.h"
#include "http/Base64.h"
#include "http/HttpDate.h"

namespace sendaro {
namespace {

// Cuts the text up to the first `delimiter` off the front of `rest` and returns it; without
// a delimiter the whole of `rest` is the token and nothing remains.
std::string_view NextToken(std::string_view& rest, char delimiter) {
  // With no delimiter, `end` is npos, so substr takes the whole of `rest`, and `rest` is then
  // emptied rather than cut at npos + 1.
  const size_t end = rest.find(delimiter);
  const std::string_view token = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  return token;
}

void AddIfSet(HeaderList& lines, std::string_view prefix, const std::string& value) {
  if (!value.empty()) {
    lines.Add(std::string(prefix) + value);
  }
}

// RFC 7617 section 2: Basic credentials are the Base64 text of "user-id:password".
std::string BasicCredentials(const std::string& username, const std::string& password) {
  return "Basic " + EncodeBase64(username + ":" + password);
}

}  // namespace

int64_t ContentLengthOr(std::string_view value, int64_t fallback) {
  // Only trailing blanks and tabs are cut, so "42 \t" parses as 42; a leading blank is left for
  // ParseInt64Or to judge. An all-blank value becomes empty.
  const size_t end = value.find_last_not_of(" \t");
  return ParseInt64Or(value.substr(0, end == std::string_view::npos ? 0 : end + 1), fallback);
}

HeaderInfo::HeaderInfo(HttpClient* owner) : owner_(owner) {
  // Sets the default Accept and UserAgent, so a fresh object already composes those two lines.
  ResetDefaults();
}

void HeaderInfo::ResetDefaults() {
  Accept = "text/html, */*";
  UserAgent = "Mozilla/3.0 (compatible; HTTP client library)";
  AcceptCharSet.clear();
  Location.clear();
  Server.clear();
  Connection.clear();
  ContentVersion.clear();
  WWWAuthenticate.clear();
  ContentEncoding.clear();
  ContentLanguage.clear();
  ContentType.clear();
  ProxyServer.clear();
  ProxyUsername.clear();
  ProxyPassword.clear();
  ProxyAuthenticate.clear();
  ContentLength = 0;
  ContentRangeStart = 0;
  ContentRangeEnd = 0;
  ProxyPort = 0;
  Date = 0;
  LastModified = 0;
  Expires = 0;
  ExtraHeaders.Clear();
}

void HeaderInfo::ComposeRequestHeaders(HeaderList& lines, bool carriesBody) const {
  // Clearing first means lines from an earlier call never remain in front of the new ones.
  lines.Clear();
  AddIfSet(lines, "Accept: ", Accept);
  AddIfSet(lines, "Accept-Charset: ", AcceptCharSet);
  AddIfSet(lines, "Accept-Encoding: ", AcceptEncoding);
  AddIfSet(lines, "Accept-Language: ", AcceptLanguage);
  AddIfSet(lines, "From: ", From);
  AddIfSet(lines, "Referer: ", Referer);
  AddIfSet(lines, "User-Agent: ", UserAgent);
  AddIfSet(lines, "Connection: ", Connection);
  AddIfSet(lines, "Content-Version: ", ContentVersion);
  AddIfSet(lines, "Content-Encoding: ", ContentEncoding);
  AddIfSet(lines, "Content-Language: ", ContentLanguage);
  AddIfSet(lines, "Content-Type: ", ContentType);
  // A zero length with no body sends no Content-Length line at all.
  if (ContentLength != 0 || carriesBody) {
    lines.Add("Content-Length: " + std::to_string(ContentLength));
  }
  // Start 100 and end 0 give "Range: bytes=100-"; start 0 and end 499 give "bytes=0-499". Start
  // and end both 0 send no Range line.
  if (ContentRangeStart != 0 || ContentRangeEnd != 0) {
    // RFC 7233 section 2.1: without a last position the range runs to the end.
    std::string range = "Range: bytes=" + std::to_string(ContentRangeStart) + "-";
    if (ContentRangeEnd != 0) {
      range += std::to_string(ContentRangeEnd);
    }
    lines.Add(std::move(range));
  }
  if (!Username.empty()) {
    lines.Add("Authorization: " + BasicCredentials(Username, Password));
  }
  // Proxy credentials go out only while a proxy is set, so stale proxy names never leak into a
  // direct request.
  if (!ProxyServer.empty() && !ProxyUsername.empty()) {
    lines.Add("Proxy-Authorization: " + BasicCredentials(ProxyUsername, ProxyPassword));
  }
  lines.AddAll(ExtraHeaders);
}

void HeaderInfo::ParseResponseHeaders(HeaderList& lines, double localUtcOffsetDays) {
  // Clearing first keeps the previous reply's leftover lines from piling up.
  ExtraHeaders.Clear();
  // Only the first line of a name is read and removed; a repeated line of the same name stays in
  // `lines` and so ends up in ExtraHeaders.
  const auto take = [&lines](std::string_view name) {
    std::string value = lines.Value(name);
    lines.Remove(name);
    return value;
  };

  Location = take("Location");
  Server = take("Server");
  Connection = take("Connection");
  ContentVersion = take("Content-Version");
  WWWAuthenticate = take("WWW-Authenticate");
  ContentEncoding = take("Content-Encoding");
  ContentLanguage = take("Content-Language");
  ContentType = take("Content-Type");
  ContentLength = ContentLengthOr(take("Content-Length"), 0);

  // RFC 7233 section 4.2: "bytes FIRST-LAST/TOTAL"; the unit and the total are not kept.
  const std::string contentRange = take("Content-Range");
  if (!contentRange.empty()) {
    std::string_view rest = contentRange;
    // For "bytes 0-99/200", the unit "bytes" is skipped, "0" is the start, "99" is the end, and
    // "200" stays unread in `rest`.
    NextToken(rest, ' ');
    ContentRangeStart = static_cast<uint32_t>(ParseInt(NextToken(rest, '-')));
    ContentRangeEnd = static_cast<uint32_t>(ParseInt(NextToken(rest, '/')));
  }

  Date = HttpDateToLocal(take("Date"), localUtcOffsetDays);
  LastModified = HttpDateToLocal(take("Last-Modified"), localUtcOffsetDays);
  Expires = HttpDateToLocal(take("Expires"), localUtcOffsetDays);
  ProxyAuthenticate = take("Proxy-Authenticate");

  // Whatever take did not remove is copied in its received order, including continuation lines of
  // unknown fields.
  ExtraHeaders.AddAll(lines);
}

}  // namespace sendaro
