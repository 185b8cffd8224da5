// The header list's lookup and removal, the reply record parsed from it, and what its lines say
// about the body's framing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/Error.h"
#include "fuzz/FuzzCheck.h"
#include "http/HeaderInfo.h"
#include "http/HeaderList.h"
#include "http/HttpErrors.h"
#include "http/ReplyReader.h"

namespace sendaro::fuzz {
namespace {

HeaderList LinesOf(std::string_view text) {
  HeaderList lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    lines.Add(std::string(text.substr(0, end)));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return lines;
}

// Value, Values, Has and Remove agree with one another for `name`.
void CheckLookup(const HeaderList& original, std::string_view name) {
  HeaderList lines = original;
  const std::vector<std::string> values = lines.Values(name);
  Require(lines.Has(name) == !values.empty(), "Has says whether Values finds a line");
  Require(lines.Value(name) == (values.empty() ? std::string() : values.front()),
          "Value is the first of Values");
  for (const std::string& value : values) {
    Require(value.empty() || static_cast<unsigned char>(value.front()) > ' ',
            "a value starts with neither a blank nor a control character");
  }
  for (size_t removed = 1; removed <= values.size(); ++removed) {
    const size_t before = lines.Count();
    lines.Remove(name);
    Require(lines.Count() < before, "Remove deletes a line that is there");
    const std::vector<std::string> rest = lines.Values(name);
    Require(rest == std::vector<std::string>(values.begin() + static_cast<std::ptrdiff_t>(removed),
                                             values.end()),
            "Remove deletes the first value only");
  }
  const size_t count = lines.Count();
  lines.Remove(name);
  Require(lines.Count() == count, "Remove of an absent name changes nothing");
}

// The lines a record's fields are composed into: every known field, even when empty, so that a
// later line of the same name cannot take its place; a plain line keeps the further lines (which
// may start with a continuation) from joining the last field.
HeaderList Compose(const HeaderInfo& record) {
  HeaderList lines;
  lines.Add("Location: " + record.Location);
  lines.Add("Server: " + record.Server);
  lines.Add("Connection: " + record.Connection);
  lines.Add("Content-Version: " + record.ContentVersion);
  lines.Add("WWW-Authenticate: " + record.WWWAuthenticate);
  lines.Add("Content-Encoding: " + record.ContentEncoding);
  lines.Add("Content-Language: " + record.ContentLanguage);
  lines.Add("Content-Type: " + record.ContentType);
  lines.Add("Content-Length: " + std::to_string(record.ContentLength));
  // The range bounds are read as signed 32-bit integers and kept as unsigned ones.
  lines.Add("Content-Range: bytes " +
            std::to_string(static_cast<int32_t>(record.ContentRangeStart)) + "-" +
            std::to_string(static_cast<int32_t>(record.ContentRangeEnd)) + "/*");
  lines.Add("Date: none");
  lines.Add("Last-Modified: none");
  lines.Add("Expires: none");
  lines.Add("Proxy-Authenticate: " + record.ProxyAuthenticate);
  lines.Add("X-Composed: 1");
  lines.AddAll(record.ExtraHeaders);
  return lines;
}

std::vector<std::string> Fields(const HeaderInfo& r) {
  return {r.Location,
          r.Server,
          r.Connection,
          r.ContentVersion,
          r.WWWAuthenticate,
          r.ContentEncoding,
          r.ContentLanguage,
          r.ContentType,
          std::to_string(r.ContentLength),
          std::to_string(r.ContentRangeStart),
          std::to_string(r.ContentRangeEnd),
          r.ProxyAuthenticate};
}

std::vector<std::string> AllLines(const HeaderList& lines) {
  std::vector<std::string> all;
  for (size_t i = 0; i < lines.Count(); ++i) {
    all.push_back(lines.Line(i));
  }
  return all;
}

// How a list of transfer codings frames a body: "chunked", "other" (refused) or "none".
std::string FramingOf(const std::string& codings) {
  try {
    return ChooseBodyFraming({false, 200, 0, false, codings, false, false}) == BodyFraming::Chunked
               ? "chunked"
               : "none";
  } catch (const MalformedReplyError&) {
    return "other";
  }
}

std::string UpperAscii(std::string text) {
  for (char& c : text) {
    c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return text;
}

// Blanks after a length and blanks, empty elements and case in a coding list change nothing.
void CheckFraming(const HeaderList& lines) {
  const std::string length = lines.Value("Content-Length");
  Require(ContentLengthOr(length + " \t ", -7) == ContentLengthOr(length, -7),
          "blanks after a length change nothing");
  const std::string codings = TransferCodingList(lines);
  const std::string framing = FramingOf(codings);
  Require(FramingOf(" , " + codings + "\t,") == framing, "empty list elements change nothing");
  Require(FramingOf(UpperAscii(codings)) == framing, "the case of a coding changes nothing");
  if (framing == "chunked") {
    Require(FramingOf(codings + ",chunked") == "other", "chunked applied twice is refused");
  }
}

}  // namespace
}  // namespace sendaro::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace sendaro;
  using namespace sendaro::fuzz;
  const std::string text = AsBytes(data, size);
  const HeaderList lines = LinesOf(text);

  std::vector<std::string> names{"Content-Length", "location", "X", ""};
  if (lines.Count() > 0) {
    names.push_back(lines.Line(0).substr(0, lines.Line(0).find(':')));
  }
  for (const std::string& name : names) {
    CheckLookup(lines, name);
  }

  CheckFraming(lines);

  HeaderList parsed = lines;
  HeaderInfo record;
  try {
    record.ParseResponseHeaders(parsed, 0);
  } catch (const ConvertError&) {
    return 0;  // a Content-Range whose bounds are not integers
  }
  HeaderList composed = Compose(record);
  HeaderInfo again;
  again.ParseResponseHeaders(composed, 0);
  Require(Fields(again) == Fields(record), "a composed record parses to the same fields");
  std::vector<std::string> extras = AllLines(record.ExtraHeaders);
  extras.insert(extras.begin(), "X-Composed: 1");
  Require(AllLines(again.ExtraHeaders) == extras, "a composed record keeps the same other lines");
  return 0;
}
