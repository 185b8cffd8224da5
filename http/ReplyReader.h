#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/BodySink.h"
#include "http/HeaderList.h"
#include "net/BufferedReader.h"

namespace sendaro {

// The status line of a reply, taken apart.
struct StatusLine {
  std::string ResponseText;  // without the version token: "404 Not Found"
  int ResponseCode = 0;
  bool IsHttp10 = false;  // the version token's digits are "1.0"
};

// Raises ConvertError when the code is not integer text.
StatusLine ParseStatusLine(std::string_view line);

// RFC 9110 section 15.2: an interim reply (1xx other than 101) comes before the final reply, asked
// for or not, and is skipped with its header block.
bool IsInterimReply(int code);

// Whether the Content-Length lines of `lines` carry different values (blanks and control
// characters at either end aside); repeats of one value count as one.
bool ContentLengthsDiffer(const HeaderList& lines);

// Whether a Content-Length value is decimal digits too large for a signed 64-bit length: a
// number, so not a body until close as for text that is none, but no such body can be read.
bool IsOversizedLength(std::string_view value);

// The values of every Transfer-Encoding line of `lines`, joined in order with ", ": together
// they are one list of codings (RFC 9110 section 5.3).
std::string TransferCodingList(const HeaderList& lines);

// Reads header lines into `lines` (cleared first) up to the first empty line. Raises
// ReadLimitError for a line over kMaxLineBytes or a block over kMaxHeaderBlockBytes.
void ReadHeaderBlock(BufferedReader& in, HeaderList& lines);

// The hexadecimal size before the first ";" or blank of a chunk-size line (RFC 9112 section
// 7.1: extensions are ignored). Raises MalformedReplyError for anything else.
int64_t ParseChunkSize(std::string_view line);

// How the body of a reply is delimited.
enum class BodyFraming {
  Empty,       // no body bytes at all (HEAD, 204, Content-Length: 0)
  Length,      // exactly Content-Length bytes
  Chunked,     // chunked transfer coding
  UntilClose,  // everything until the server closes
};

struct FramingInput {
  bool isHead = false;
  int responseCode = 0;
  int64_t contentLength = 0;           // as parsed into the record (0: none or not a number)
  bool contentLengthIsZero = false;    // a Content-Length header was present with the value 0
  std::string_view transferCodings;    // TransferCodingList of the reply
  bool contentLengthsDiffer = false;   // Content-Length lines with different values
  bool contentLengthTooLarge = false;  // decimal digits past the largest 64-bit length
};

// Raises MalformedReplyError for transfer codings other than chunked alone, and, on a reply that
// is not chunked, for a negative or oversized Content-Length and for Content-Length lines with
// different values.
BodyFraming ChooseBodyFraming(const FramingInput& input);

// Appends the chunks to `out`, then reads the trailer section.
void ReadChunkedBody(BufferedReader& in, BodySink& out);

}  // namespace sendaro
