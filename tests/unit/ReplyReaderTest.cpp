/*
 * Unit tests for the HTTP reply reading functions: status lines, chunk-size lines, the choice of
 * body framing, the joining of Transfer-Encoding lines, and the reading of chunked bodies and
 * header blocks through a BufferedReader. The stream tests feed the wire bytes through a
 * MemorySource in pieces of set sizes, so every parse that spans several reads is exercised, and
 * they check both the decoded result and where the reader stops. Failures are told apart by the
 * error type thrown: ConvertError for a status code, MalformedReplyError for bad sizes and
 * framing, ConnClosedGracefully for an early end, and ReadLimitError for oversize input.
 */
#include "http/ReplyReader.h"

#include <gtest/gtest.h>

#include <string>

#include "core/Error.h"
#include "core/MemoryBuffer.h"
#include "http/HttpErrors.h"
#include "net/BufferedReader.h"
#include "tests/support/MemorySource.h"

namespace sendaro::testing {
namespace {

// The chunks written into `out` at its position, which ends there afterwards.
void ReadChunkedBodyInto(BufferedReader& in, MemoryBuffer& out) {
  MemoryBufferSink sink(out);
  ReadChunkedBody(in, sink);
}

// The text keeps the code and whatever follows it, e.g. "302 Found elsewhere"; the 1.0 check
// ignores letter case, as the "http/1.0" row shows.
TEST(ReplyReader, ParsesStatusLines) {
  struct Case {
    const char* line;
    int code;
    const char* text;
    bool http10;
  };
  const Case kCases[] = {
      {"HTTP/1.1 200 OK", 200, "200 OK", false},
      {"HTTP/1.0 404 Not Found", 404, "404 Not Found", true},
      {"http/1.0 301", 301, "301", true},
      {"HTTP/1.1 302 Found elsewhere", 302, "302 Found elsewhere", false},
      {"HTTP/1.05 200 OK", 200, "200 OK", true},  // only three characters are compared
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.line);
    const StatusLine status = ParseStatusLine(c.line);
    EXPECT_EQ(status.ResponseCode, c.code);
    EXPECT_EQ(status.ResponseText, c.text);
    EXPECT_EQ(status.IsHttp10, c.http10);
  }
  // Each of these throws ConvertError: a code that is not a number, no code, an empty line, a
  // second blank before the code, and digits mixed with a letter.
  for (const char* bad : {"HTTP/1.1 abc OK", "HTTP/1.1", "", "HTTP/1.1  200 OK", "HTTP/1.1 2x0"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(ParseStatusLine(bad), ConvertError);
  }
}

// Sizes are hexadecimal in either case with leading zeros allowed; a ';' extension is ignored, and
// blanks or tabs may come before it; the largest accepted is INT64_MAX.
TEST(ReplyReader, ParsesChunkSizeLines) {
  struct Case {
    const char* line;
    int64_t size;
  };
  const Case kCases[] = {
      {"5", 5},         {"1aF", 0x1af}, {"0", 0},     {"10;ext=1", 16},
      {"10 ; ext", 16}, {"10\t;x", 16}, {"000a", 10}, {"7fffffffffffffff", INT64_MAX},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(ParseChunkSize(c.line), c.size);
  }
  // Rejected: empty, extension only, non-hex digits, a "0x" prefix, any sign, a leading blank,
  // 2^63, which overflows int64_t, and trailing junk.
  for (const char* bad : {"", ";ext", "zz", "0x10", "$10", "-1", " 5", "8000000000000000", "5z"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(ParseChunkSize(bad), MalformedReplyError);
  }
}

// The rows fix the rules: a 204 status or a HEAD request gives Empty whatever the coding, chunked
// outranks any length, a zero with the fourth field set is Empty, and a zero without it is
// UntilClose, even for 304.
TEST(ReplyReader, ChoosesBodyFraming) {
  struct Case {
    const char* name;
    FramingInput input;
    BodyFraming expected;
  };
  const Case kCases[] = {
      {"length", {false, 200, 12, false, "", false, false}, BodyFraming::Length},
      {"chunked", {false, 200, 0, false, "chunked", false, false}, BodyFraming::Chunked},
      {"chunked any case and blanks over a length",
       {false, 200, 12, false, " ,Chunked\t, ", false, false},
       BodyFraming::Chunked},
      {"empty codings are none", {false, 200, 12, false, " , ", false, false}, BodyFraming::Length},
      {"length zero", {false, 200, 0, true, "", false, false}, BodyFraming::Empty},
      {"no length", {false, 200, 0, false, "", false, false}, BodyFraming::UntilClose},
      {"no content", {false, 204, 0, false, "", false, false}, BodyFraming::Empty},
      {"no content even when chunked",
       {false, 204, 0, false, "chunked", false, false},
       BodyFraming::Empty},
      {"head with a length", {true, 200, 12, false, "", false, false}, BodyFraming::Empty},
      {"not modified still until close",
       {false, 304, 0, false, "", false, false},
       BodyFraming::UntilClose},
      {"no body to decode under another coding",
       {true, 200, 0, false, "gzip", false, false},
       BodyFraming::Empty},
      {"chunked over a negative length",
       {false, 200, -1, false, "chunked", false, false},
       BodyFraming::Chunked},
      {"chunked over a zero length",
       {false, 200, 0, true, "chunked", false, false},
       BodyFraming::Chunked},
      {"head with a negative length", {true, 200, -1, false, "", false, false}, BodyFraming::Empty},
      {"chunked over different lengths",
       {false, 200, 4, false, "chunked", true, false},
       BodyFraming::Chunked},
      {"no content over different lengths",
       {false, 204, 4, false, "", true, false},
       BodyFraming::Empty},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ChooseBodyFraming(c.input), c.expected);
  }
  // Without chunked framing, a negative length, the sixth field set or the seventh field set each
  // make the reply unreadable; the next check shows chunked lifts the seventh.
  EXPECT_THROW(ChooseBodyFraming({false, 200, -1, false, "", false, false}), MalformedReplyError);
  EXPECT_THROW(ChooseBodyFraming({false, 200, 4, false, "", true, false}), MalformedReplyError);
  EXPECT_THROW(ChooseBodyFraming({false, 200, 0, false, "", false, true}), MalformedReplyError);
  EXPECT_EQ(ChooseBodyFraming({false, 200, 0, false, "chunked", false, true}),
            BodyFraming::Chunked);
  // Only a single "chunked" item, once empty items and blanks are dropped, is accepted; gzip
  // anywhere, a doubled chunked, identity, a longer token, a parameter or two tokens without a
  // comma all throw.
  for (const char* codings : {"gzip", "gzip, chunked", "chunked, gzip", "chunked, chunked",
                              "identity", "xchunked", "chunked;x=1", "chunked gzip"}) {
    SCOPED_TRACE(codings);
    EXPECT_THROW(ChooseBodyFraming({false, 200, 12, false, codings, false, false}),
                 MalformedReplyError);
  }
}

// Every Transfer-Encoding line counts, in order; the other lines do not.
TEST(ReplyReader, JoinsTransferCodingLines) {
  HeaderList lines;
  for (const char* line : {"Transfer-Encoding: gzip", "X: chunked",
                           "transfer-encoding:", "TRANSFER-ENCODING:  chunked", "  , more"}) {
    lines.Add(line);
  }
  // The values are "gzip", "" and "chunked", and the blank-led line continues the last header;
  // joined with ", " they give "gzip, , chunked , more", while the "X" line is left out.
  EXPECT_EQ(TransferCodingList(lines), "gzip, , chunked , more");
  EXPECT_EQ(TransferCodingList(HeaderList()), "");
}

// A slow server may split a reply anywhere; every split must decode alike.
TEST(ReplyReader, ReadsChunkedBodiesSplitAnywhere) {
  // The sizes are 4, 5 (with an extension) and hex E = 14, which covers " in", two CR LF pairs and
  // "chunks.", so CR LF inside a chunk is data; the last chunk has a trailer line.
  const std::string wire =
      "4\r\nWiki\r\n5;x=y\r\npedia\r\nE\r\n in\r\n\r\nchunks.\r\n0\r\nTrailer: t\r\n\r\nNEXT\n";
  for (const size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, wire.size()}) {
    SCOPED_TRACE(piece);
    MemorySource source(wire, piece);
    BufferedReader in(&source);
    // The old content is longer than the body, and the expected View is the body alone, so the
    // longer tail must not survive.
    MemoryBuffer out("old content that is longer than the body");
    out.SetPosition(0);
    ReadChunkedBodyInto(in, out);
    EXPECT_EQ(out.View(), "Wikipedia in\r\n\r\nchunks.");
    EXPECT_EQ(in.ReadLine(100), "NEXT") << "the trailer section must be consumed whole";
  }
}

// "none" stays when nothing is thrown; a size line of 2^20 + 1 zeros would be a valid size, so its
// error can only come from the line's length.
TEST(ReplyReader, ChunkedBodyFailures) {
  struct Case {
    const char* name;
    std::string wire;
    std::string expectedType;
  };
  const Case kCases[] = {
      {"bad size", "g\r\n", "MalformedReplyError"},
      {"data overruns its size", "2\r\nabc\r\n0\r\n\r\n", "MalformedReplyError"},
      {"close inside data", "5\r\nab", "ConnClosedGracefully"},
      {"close before the last chunk", "2\r\nab\r\n", "ConnClosedGracefully"},
      {"close inside the trailers", "0\r\nX: 1\r\n", "ConnClosedGracefully"},
      {"size line over the limit", std::string((size_t{1} << 20) + 1, '0'), "ReadLimitError"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    MemorySource source(c.wire);
    BufferedReader in(&source);
    MemoryBuffer out;
    std::string type = "none";
    try {
      ReadChunkedBodyInto(in, out);
    } catch (const Error& e) {
      type = e.TypeName();
    }
    EXPECT_EQ(type, c.expectedType);
  }
}

TEST(ReplyReader, ReadsHeaderBlocksSplitAnywhere) {
  const std::string wire = "A: 1\r\nB: two\r\n  more\nC:\r\n\r\nbody";
  for (const size_t piece : {size_t{1}, size_t{5}, wire.size()}) {
    SCOPED_TRACE(piece);
    MemorySource source(wire, piece);
    BufferedReader in(&source);
    HeaderList lines;
    // The line added beforehand is gone afterwards, so ReadHeaderBlock replaces what the list
    // held.
    lines.Add("left over");
    ReadHeaderBlock(in, lines);
    // Four lines are kept as received, the blank-led "  more" among them, while Value("B") folds
    // it into "two more"; the bare LF after it also ends a line.
    ASSERT_EQ(lines.Count(), 4U);
    EXPECT_EQ(lines.Line(0), "A: 1");
    EXPECT_EQ(lines.Line(2), "  more");
    EXPECT_EQ(lines.Line(3), "C:");
    EXPECT_EQ(lines.Value("B"), "two more");
  }
}

// 8192 lines of 1022 bytes plus CR LF are 8192 × 1024 = 8 MiB and fit, while one extra byte is
// refused, so line ends count toward the limit; 100000 lines fit and 100001 do not.
TEST(ReplyReader, HeaderBlockLimitCountsWireBytesAndLines) {
  struct Case {
    const char* name;
    size_t lineBytes;  // each line's bytes, without its CR LF
    size_t lines;
    size_t extra;  // bytes added to the first line
    bool fits;
  };
  const Case kCases[] = {
      {"8 MiB exactly", 1022, 8192, 0, true},
      {"one byte over 8 MiB", 1022, 8192, 1, false},
      {"the most lines", 1, 100000, 0, true},
      {"one line too many", 1, 100001, 0, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string wire(c.extra, 'x');
    for (size_t i = 0; i < c.lines; ++i) {
      wire.append(c.lineBytes, 'h').append("\r\n");
    }
    wire.append("\r\n");
    MemorySource source(wire);
    BufferedReader in(&source);
    HeaderList lines;
    if (c.fits) {
      ReadHeaderBlock(in, lines);
      EXPECT_EQ(lines.Count(), c.lines);
    } else {
      EXPECT_THROW(ReadHeaderBlock(in, lines), ReadLimitError);
    }
  }
}

}  // namespace
}  // namespace sendaro::testing
