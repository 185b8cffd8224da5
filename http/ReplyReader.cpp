#include "http/ReplyReader.h"

#include <cctype>
#include <string>
#include <vector>

#include "core/AsciiText.h"
#include "core/IntegerText.h"
#include "http/HttpErrors.h"
#include "http/Limits.h"

namespace sendaro {

namespace {

bool IsHexDigit(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// Reads lines up to the first empty one, keeping them when `lines` is given. Header blocks and
// trailer sections share one limit.
void ReadLinesToEmpty(BufferedReader& in, HeaderList* lines) {
  size_t total = 0;
  for (size_t count = 1;; ++count) {
    std::string line = in.ReadLine(kMaxLineBytes);
    if (line.empty()) {
      return;
    }
    total += line.size() + 2;  // as on the wire, with its CR LF
    if (total > kMaxHeaderBlockBytes || count > kMaxHeaderLines) {
      throw ReadLimitError("header block longer than " + std::to_string(kMaxHeaderBlockBytes) +
                           " bytes or " + std::to_string(kMaxHeaderLines) + " lines");
    }
    if (lines != nullptr) {
      lines->Add(std::move(line));
    }
  }
}

// Without blanks and control characters at either end.
std::string_view TrimmedValue(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') {
    text.remove_prefix(1);
  }
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') {
    text.remove_suffix(1);
  }
  return text;
}

// Without blanks and tabs at either end: the optional whitespace around list elements.
std::string_view WithoutBlanks(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Whether the coding list is exactly one "chunked" (empty elements aside); raises
// MalformedReplyError for any other coding. The client asks for no transfer coding and cannot
// undo one, so the bytes under any other would be delivered as if they were the content.
bool IsChunkedAlone(std::string_view codings) {
  size_t chunked = 0;
  size_t others = 0;
  for (std::string_view rest = codings; !rest.empty();) {
    const size_t comma = rest.find(',');
    const std::string_view coding = WithoutBlanks(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (coding.empty()) {
      continue;  // RFC 9110 section 5.6.1: empty list elements do not count
    }
    ++(EqualsIgnoringAsciiCase(coding, "chunked") ? chunked : others);
  }
  if (others > 0 || chunked > 1) {
    throw MalformedReplyError("Transfer-Encoding '" + std::string(codings.substr(0, 200)) +
                              "' cannot be decoded: only chunked alone can");
  }
  return chunked == 1;
}

}  // namespace

std::string TransferCodingList(const HeaderList& lines) {
  std::string joined;
  for (const std::string& value : lines.Values("Transfer-Encoding")) {
    if (!joined.empty()) {
      joined += ", ";
    }
    joined += value;
  }
  return joined;
}

bool IsInterimReply(int code) {
  return code >= 100 && code <= 199 && code != 101;
}

bool ContentLengthsDiffer(const HeaderList& lines) {
  const std::vector<std::string> values = lines.Values("Content-Length");
  for (const std::string& value : values) {
    if (TrimmedValue(value) != TrimmedValue(values.front())) {
      return true;
    }
  }
  return false;
}

bool IsOversizedLength(std::string_view value) {
  const std::string_view digits = TrimmedValue(value);
  return !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos &&
         ParseInt64Or(digits, -1) == -1;
}

StatusLine ParseStatusLine(std::string_view line) {
  StatusLine status;
  // The version digits sit at the same place in "HTTP/1.0 200 OK" whatever follows.
  if (line.size() >= 8) {
    const std::string_view digits = line.substr(5, 3);
    status.IsHttp10 = digits == "1.0";
  }
  const size_t blank = line.find(' ');
  status.ResponseText = blank == std::string_view::npos ? std::string() : line.substr(blank + 1);
  const std::string_view text = status.ResponseText;
  status.ResponseCode = ParseInt(text.substr(0, text.find(' ')));
  return status;
}

void ReadHeaderBlock(BufferedReader& in, HeaderList& lines) {
  lines.Clear();
  ReadLinesToEmpty(in, &lines);
}

int64_t ParseChunkSize(std::string_view line) {
  const std::string_view size = line.substr(0, line.find_first_of("; \t"));
  bool hex = !size.empty();
  for (const char c : size) {
    hex = hex && IsHexDigit(c);
  }
  const int64_t value = hex ? ParseInt64Or("$" + std::string(size), -1) : -1;
  if (value < 0) {
    throw MalformedReplyError("bad chunk-size line '" + std::string(line.substr(0, 64)) + "'");
  }
  return value;
}

BodyFraming ChooseBodyFraming(const FramingInput& input) {
  // RFC 9110 section 6.4.1: neither a HEAD reply nor a 204 has a body, whatever it announces.
  if (input.isHead || input.responseCode == 204) {
    return BodyFraming::Empty;
  }
  // RFC 9112 section 6.3: chunked coding wins over a Content-Length.
  if (IsChunkedAlone(input.transferCodings)) {
    return BodyFraming::Chunked;
  }
  // RFC 9112 section 6.3: the length is unknowable; waiting for either value could hang.
  if (input.contentLengthsDiffer) {
    throw MalformedReplyError("Content-Length lines with different values");
  }
  // Read until close, a body of that announced size would end early and pass for whole.
  if (input.contentLengthTooLarge) {
    throw MalformedReplyError("Content-Length past the largest 64-bit length");
  }
  if (input.contentLength < 0) {
    throw MalformedReplyError("negative Content-Length " + std::to_string(input.contentLength));
  }
  if (input.contentLength > 0) {
    return BodyFraming::Length;
  }
  return input.contentLengthIsZero ? BodyFraming::Empty : BodyFraming::UntilClose;
}

void ReadChunkedBody(BufferedReader& in, BodySink& out) {
  for (int64_t size = ParseChunkSize(in.ReadLine(kMaxLineBytes)); size > 0;
       size = ParseChunkSize(in.ReadLine(kMaxLineBytes))) {
    in.ReadExact(out, static_cast<uint64_t>(size));
    // Only a line end may follow the data; anything else means the size line lied, and
    // dropping those bytes would silently corrupt the body.
    if (!in.ReadLine(kMaxLineBytes).empty()) {
      throw MalformedReplyError("chunk data does not end where its size line says");
    }
  }
  // Trailer fields up to the empty line, so nothing of this reply stays on a kept connection.
  ReadLinesToEmpty(in, nullptr);
}

}  // namespace sendaro
