#include <gtest/gtest.h>

#include <string>

#include "core/Error.h"
#include "core/MemoryBuffer.h"
#include "http/HttpClient.h"
#include "http/HttpErrors.h"
#include "http/Limits.h"
#include "net/BufferedReader.h"
#include "tests/support/ScriptedConnection.h"
#include "tests/support/TwoGets.h"

// Servers that break the rules on purpose. Each case states how the client ends: the error it
// raises ("none" for a success) and the body it holds, and in every case the next call gets its
// own reply, so nothing of a hostile reply is ever taken for the next one.
namespace sendaro::testing {
namespace {

const std::string kHead = "HTTP/1.1 200 OK\r\n";
const std::string kChunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

// More than the line limit, without a line end, and enough for the reader to see it is past.
std::string Endless(char c) {
  std::string text(kMaxLineBytes + 2 * BufferedReader::kBufferBytes, c);
  return text;
}

std::string Lines(size_t count) {
  std::string lines;
  for (size_t i = 0; i < count; ++i) {
    lines += "X: y\r\n";
  }
  return lines;
}

TEST(HostileServer, EndsAsStatedAndLeavesNothingForTheNextCall) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    std::string reply;
    After after;
    std::string type;
    std::string body;
    int code;           // 0: not checked
    std::string extra;  // the first line not taken into a field; "": not checked
  };
  const Case kCases[] = {
      // Limits: each stops after at most one receive past the limit, never waiting for more.
      {"endless status line", "HTTP/1.1 200 " + Endless('a'), After::Keep, "ReadLimitError", "", 0,
       ""},
      {"endless header line", kHead + "X: " + Endless('b'), After::Keep, "ReadLimitError", "", 200,
       ""},
      {"endless chunk-size line", kChunked + Endless('f'), After::Keep, "ReadLimitError", "", 200,
       ""},
      {"endless trailer line", kChunked + "0\r\nT: " + Endless('t'), After::Keep, "ReadLimitError",
       "", 200, ""},
      {"header lines just at the limit",
       kHead + Lines(kMaxHeaderLines - 1) + "Content-Length: 2\r\n\r\nok", After::Keep, "none",
       "ok", 200, "X: y"},
      {"flood of header lines", kHead + Lines(kMaxHeaderLines + 1) + "\r\n", After::Keep,
       "ReadLimitError", "", 200, ""},
      {"flood of trailer lines", kChunked + "0\r\n" + Lines(kMaxHeaderLines + 1) + "\r\n",
       After::Keep, "ReadLimitError", "", 200, ""},
      // Sizes past 32 and 64 bits: read as far as bytes arrive, or refused outright.
      {"chunk size past 32 bits", kChunked + "100000000\r\nabc", After::Close,
       "ConnClosedGracefully", "abc", 200, ""},
      {"chunk size at the 64-bit edge", kChunked + "7fffffffffffffff\r\nabc", After::Close,
       "ConnClosedGracefully", "abc", 200, ""},
      {"chunk size past 64 bits", kChunked + "10000000000000000\r\nabc", After::Close,
       "MalformedReplyError", "", 200, ""},
      {"chunk size past 63 bits", kChunked + "8000000000000000\r\nabc", After::Close,
       "MalformedReplyError", "", 200, ""},
      {"Content-Length past 32 bits", kHead + "Content-Length: 4294967296\r\n\r\nabc", After::Close,
       "ConnClosedGracefully", "abc", 200, ""},
      {"Content-Length at the 64-bit edge",
       kHead + "Content-Length: 9223372036854775807\r\n\r\nabc", After::Close,
       "ConnClosedGracefully", "abc", 200, ""},
      // A number that no length can hold is no absent length: read until close, the few bytes
      // that came would pass for the whole body.
      {"Content-Length past 63 bits", kHead + "Content-Length: 9223372036854775808\r\n\r\nabc",
       After::Close, "MalformedReplyError", "", 200, ""},
      {"Content-Length past 64 bits", kHead + "Content-Length: 184467440737095516160\r\n\r\nabc",
       After::Close, "MalformedReplyError", "", 200, ""},
      {"chunk larger than what arrives", kChunked + "10\r\nabc", After::Close,
       "ConnClosedGracefully", "abc", 200, ""},
      {"Content-Length larger than what arrives", kHead + "Content-Length: 10\r\n\r\nabc",
       After::Close, "ConnClosedGracefully", "abc", 200, ""},
      {"negative Content-Length", kHead + "Content-Length: -3\r\n\r\nabc", After::Close,
       "MalformedReplyError", "", 200, ""},
      // Text that is no number leaves the length unknown: the body runs until the close.
      {"non-numeric Content-Length", kHead + "Content-Length: three\r\n\r\nabc", After::Close,
       "none", "abc", 200, ""},
      // Odd header lines are kept as they came; they never end or split the block.
      {"NUL bytes in a header line", kHead + "X-Nul: a\0b\r\nContent-Length: 2\r\n\r\nok"s,
       After::Keep, "none", "ok", 200, "X-Nul: a\0b"s},
      {"NUL in Content-Length", kHead + "Content-Length: 2\0\r\n\r\nabc"s, After::Close, "none",
       "abc", 200, ""},
      {"line without a colon", kHead + "no colon here\r\nContent-Length: 2\r\n\r\nok", After::Keep,
       "none", "ok", 200, "no colon here"},
      // Status lines: only the code after the first blank counts.
      {"status line without a reason", "HTTP/1.1 200\r\nContent-Length: 2\r\n\r\nok", After::Keep,
       "none", "ok", 200, ""},
      {"status line of eight bytes", "HTTP/1.1\r\n\r\n", After::Keep, "ConvertError", "", 0, ""},
      {"status line of six bytes", "HTTP/1\r\n\r\n", After::Keep, "ConvertError", "", 0, ""},
      {"status line of five bytes with a code", "H 200\r\nContent-Length: 2\r\n\r\nok", After::Keep,
       "none", "ok", 200, ""},
      // Early ends.
      {"empty reply", "", After::Close, "ConnClosedGracefully", "", 0, ""},
      {"reset before the status line", "", After::Reset, "SocketError", "", 0, ""},
      {"reset inside the status line", "HTTP/1.1 2", After::Reset, "SocketError", "", 0, ""},
      {"reset mid-body", kHead + "Content-Length: 10\r\n\r\nabc", After::Reset, "SocketError",
       "abc", 200, ""},
      // The reply is whole before the reset: it stands, and the connection is gone.
      {"reset right after a whole reply", kHead + "Content-Length: 3\r\n\r\nabc", After::Reset,
       "none", "abc", 200, ""},
      {"close right after a whole reply", kHead + "Content-Length: 3\r\n\r\nabc", After::Close,
       "none", "abc", 200, ""},
      // Bytes after a whole reply on a kept connection are no reply to the next request.
      {"junk after a whole reply", kHead + "Content-Length: 3\r\n\r\nabcJUNK\r\n", After::Keep,
       "none", "abc", 200, ""},
      {"reply smuggled after a whole reply",
       kHead + "Content-Length: 3\r\n\r\nabcHTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nevil",
       After::Keep, "none", "abc", 200, ""},
      {"body after a 204", "HTTP/1.1 204 No Content\r\n\r\nbody", After::Keep, "none", "", 204, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const TwoGetsOutcome outcome = TwoGets(c.reply, c.after);
    EXPECT_EQ(outcome.type, c.type);
    if (c.type != "SocketError" || c.body.empty()) {
      EXPECT_EQ(outcome.body, c.body);
    }
    if (c.code != 0) {
      EXPECT_EQ(outcome.code, c.code);
    }
    if (!c.extra.empty()) {
      EXPECT_EQ(outcome.extra, c.extra);
    }
    EXPECT_EQ(outcome.next, "next");
  }
}

}  // namespace
}  // namespace sendaro::testing
