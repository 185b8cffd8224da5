/*
 * Drives BufferedReader over a MemorySource that hands out its input in pieces, running most cases
 * once per kPieces entry; every piece size must give the same lines, bodies and end. ReadLine is
 * checked for line ends and its byte limit. ReadExact and ReadToClose are checked for how they
 * write into a MemoryBuffer, through a MemoryBufferSink, starting at the buffer's position.
 * FillOnce, Buffered, PeerClosed and Reset are checked for the state the reader keeps between
 * calls. The source's Receives and Consumed counts bound how often and how far the reader reads,
 * and FailingSource shows socket errors reaching the caller.
 */
#include "net/BufferedReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "core/Error.h"
#include "core/MemoryBuffer.h"
#include "tests/support/MemorySource.h"

namespace sendaro {
namespace {

using testing::MemorySource;

// Every reader must give the same result whether the peer sends everything at once or
// trickles it in small pieces, split at every possible byte.
const size_t kPieces[] = {1, 2, 3, 7, static_cast<size_t>(-1)};

// These are the two ways a case may expect the reader to stop: the peer closed, or the line
// outgrew its limit.
enum class End { Closed, Limit };

// What the next ReadLine does after the expected lines.
End NextLineFailure(BufferedReader& reader, size_t maxBytes) {
  try {
    const std::string line = reader.ReadLine(maxBytes);
    ADD_FAILURE() << "unexpected line \"" << line << "\"";
  } catch (const ConnClosedGracefully&) {
    return End::Closed;
  } catch (const ReadLimitError&) {
    return End::Limit;
  }
  // A line coming back is itself the failure; returning Closed afterwards only lets the caller's
  // comparison go on.
  return End::Closed;
}

// The reader appends bodies to a sink; these tests watch the memory buffer behind one.
void ReadExact(BufferedReader& reader, MemoryBuffer& out, uint64_t count) {
  MemoryBufferSink sink(out);
  reader.ReadExact(sink, count);
}

void ReadToClose(BufferedReader& reader, MemoryBuffer& out) {
  MemoryBufferSink sink(out);
  reader.ReadToClose(sink);
}

TEST(BufferedReaderTest, ReadLine) {
  struct Case {
    const char* name;
    std::string input;
    size_t maxBytes;
    std::vector<std::string> lines;
    End end;
  };
  // The limit counts line bytes without the line end, so "abcd" passes at 4 and "abcde" fails.
  // Only a single CR directly before the LF is dropped. A close during an unfinished line gives no
  // line. With limit 4, "abcd\r" may still end at the next byte, so it ends as Closed, but
  // "abcd\rx" shows the CR was content and exceeds the limit.
  const Case kCases[] = {
      {"CR LF and bare LF", "one\r\ntwo\nthree\r\n", 100, {"one", "two", "three"}, End::Closed},
      {"CR inside a line is kept", "a\rb\r\n", 100, {"a\rb"}, End::Closed},
      {"only one CR before the LF goes", "a\r\r\n", 100, {"a\r"}, End::Closed},
      {"empty lines", "\r\n\n\r\n", 100, {"", "", ""}, End::Closed},
      {"close before any byte", "", 100, {}, End::Closed},
      {"close mid line", "one\r\ntw", 100, {"one"}, End::Closed},
      {"close between CR and LF", "one\r", 100, {}, End::Closed},
      {"exactly at the limit", "abcd\r\nwxyz\n", 4, {"abcd", "wxyz"}, End::Closed},
      {"empty line with limit zero", "\r\n", 0, {""}, End::Closed},
      {"one over the limit", "abcd\r\nabcde\r\n", 4, {"abcd"}, End::Limit},
      {"one over with a bare LF", "abcde\n", 4, {}, End::Limit},
      // Too long before any line end arrives: the reader must not wait for one.
      {"over the limit before the close", "abcde", 4, {}, End::Limit},
      {"a CR at the limit may still be the line end", "abcd\r", 4, {}, End::Closed},
      {"a CR at the limit followed by more", "abcd\rx\r\n", 4, {}, End::Limit},
  };
  for (const Case& c : kCases) {
    // The last piece size, size_t's largest value, hands over the whole input at once.
    for (const size_t piece : kPieces) {
      SCOPED_TRACE(std::string(c.name) + ", piece " + std::to_string(piece));
      MemorySource source(c.input, piece);
      BufferedReader reader(&source);
      for (const std::string& expected : c.lines) {
        EXPECT_EQ(reader.ReadLine(c.maxBytes), expected);
      }
      EXPECT_EQ(NextLineFailure(reader, c.maxBytes), c.end);
    }
  }
}

TEST(BufferedReaderTest, LongLineStopsAtTheLimitAsBytesArrive) {
  // A peer that never sends an LF: the reader gives up soon after the limit, it does not
  // take in everything.
  const std::string endless(size_t{8} * 1024 * 1024, 'x');
  for (const size_t piece : kPieces) {
    SCOPED_TRACE("piece " + std::to_string(piece));
    MemorySource source(endless, piece);
    BufferedReader reader(&source);
    EXPECT_THROW(reader.ReadLine(1000), ReadLimitError);
    // The allowance is the limit plus one kBufferBytes of bytes taken from the source, against 8
    // MiB on offer.
    EXPECT_LE(source.Consumed(), 1000 + BufferedReader::kBufferBytes);
  }
}

TEST(BufferedReaderTest, LineSpanningManyRefills) {
  // The line is three buffers and 5 bytes, with the limit equal to its length, so it must be
  // gathered across refills without tripping the limit.
  const std::string longLine(3 * BufferedReader::kBufferBytes + 5, 'y');
  MemorySource source(longLine + "\r\nnext\n");
  BufferedReader reader(&source);
  EXPECT_EQ(reader.ReadLine(longLine.size()), longLine);
  EXPECT_EQ(reader.ReadLine(10), "next");
}

TEST(BufferedReaderTest, ReadExactUsesBufferedBytesFirst) {
  for (const size_t piece : kPieces) {
    SCOPED_TRACE("piece " + std::to_string(piece));
    // ReadLine may already have buffered the body; ReadExact must take those bytes first and leave
    // "tail\n" for the next ReadLine.
    MemorySource source("Length: 10\r\n0123456789tail\n", piece);
    BufferedReader reader(&source);
    EXPECT_EQ(reader.ReadLine(100), "Length: 10");
    MemoryBuffer body;
    ReadExact(reader, body, 10);
    EXPECT_EQ(body.View(), "0123456789");
    EXPECT_EQ(body.Position(), 10U);
    EXPECT_EQ(reader.ReadLine(100), "tail");
  }
}

// Writing starts at position 3 and drops everything after it: "012" stays, "3456789" goes, and the
// 4 new bytes end the position at 7.
TEST(BufferedReaderTest, ReadExactAtPositionCutsTheOldTail) {
  for (const size_t piece : kPieces) {
    SCOPED_TRACE("piece " + std::to_string(piece));
    MemorySource source("abcd", piece);
    BufferedReader reader(&source);
    MemoryBuffer out("0123456789");
    out.SetPosition(3);
    ReadExact(reader, out, 4);
    EXPECT_EQ(out.View(), "012abcd");
    EXPECT_EQ(out.Position(), 7U);
  }
}

// A count of 0 still cuts the buffer at position 4, and Receive must not be called at all.
TEST(BufferedReaderTest, ReadExactOfNothingEndsTheStreamAtItsPosition) {
  MemorySource source("");
  BufferedReader reader(&source);
  MemoryBuffer out("0123456789");
  out.SetPosition(4);
  ReadExact(reader, out, 0);
  EXPECT_EQ(out.View(), "0123");
  EXPECT_EQ(source.Receives(), 0U);
}

// The peer closes 7 bytes short. The 3 bytes that came stay at positions 2 to 4, the position ends
// at 5, and the close is thrown while PeerClosed becomes true.
TEST(BufferedReaderTest, CloseDuringReadExactKeepsWhatArrived) {
  for (const size_t piece : kPieces) {
    SCOPED_TRACE("piece " + std::to_string(piece));
    MemorySource source("head\nabc", piece);
    BufferedReader reader(&source);
    EXPECT_EQ(reader.ReadLine(100), "head");
    MemoryBuffer out("0123456789");
    out.SetPosition(2);
    EXPECT_THROW(ReadExact(reader, out, 10), ConnClosedGracefully);
    EXPECT_EQ(out.View(), "01abc");
    EXPECT_EQ(out.Position(), 5U);
    EXPECT_TRUE(reader.PeerClosed());
  }
}

// Everything after the status line, CR LF included, is 15 bytes and replaces the 23 bytes after
// position 1, so the position ends at 1 + 15 = 16.
TEST(BufferedReaderTest, ReadToCloseTakesEverythingLeft) {
  for (const size_t piece : kPieces) {
    SCOPED_TRACE("piece " + std::to_string(piece));
    MemorySource source("status\r\nthe rest\r\nof it", piece);
    BufferedReader reader(&source);
    EXPECT_EQ(reader.ReadLine(100), "status");
    MemoryBuffer out("0123456789abcdefghijklmn");
    out.SetPosition(1);
    ReadToClose(reader, out);
    EXPECT_EQ(out.View(), "0the rest\r\nof it");
    EXPECT_EQ(out.Position(), 16U);
    EXPECT_TRUE(reader.PeerClosed());
  }
}

// A 1 MiB body must come in few large receives: at most 4 for a known length and 16 when reading
// to the close.
TEST(BufferedReaderTest, LargeBodiesArriveInFewReceives) {
  const std::string body(size_t{1024} * 1024, 'b');
  {
    MemorySource source(body);
    BufferedReader reader(&source);
    MemoryBuffer out;
    ReadExact(reader, out, body.size());
    EXPECT_EQ(out.Size(), body.size());
    EXPECT_LE(source.Receives(), 4U);
  }
  {
    MemorySource source(body);
    BufferedReader reader(&source);
    MemoryBuffer out;
    ReadToClose(reader, out);
    EXPECT_EQ(out.View(), body);
    EXPECT_LE(source.Receives(), 16U);
  }
}

// An announced size past what is reserved up front is not trusted: the body still arrives
// whole when it is really there, and a peer that closes early costs no huge allocation.
TEST(BufferedReaderTest, ReadExactBeyondTheReserveLimit) {
  // 65 MiB is announced and sent; it must arrive whole in at most 64 receives.
  const size_t announced = size_t{65} * 1024 * 1024;
  {
    MemorySource source(std::string(announced, 'z'));
    BufferedReader reader(&source);
    MemoryBuffer out;
    ReadExact(reader, out, announced);
    EXPECT_EQ(out.Size(), announced);
    EXPECT_EQ(out.View().find_first_not_of('z'), std::string::npos);
    EXPECT_LE(source.Receives(), 64U);
  }
  {
    MemorySource source("short");
    BufferedReader reader(&source);
    MemoryBuffer out;
    // 2^62 bytes are announced but 5 are sent; the close is thrown and the 5 bytes that came are
    // kept.
    EXPECT_THROW(ReadExact(reader, out, uint64_t{1} << 62), ConnClosedGracefully);
    EXPECT_EQ(out.View(), "short");
  }
}

TEST(BufferedReaderTest, FillOnceKeepsBytesForTheNextLine) {
  MemorySource source("line\r\n");
  BufferedReader reader(&source);
  // FillOnce returns true when a receive brought bytes, here all 6 of "line\r\n", and false once
  // the source reports the close.
  EXPECT_TRUE(reader.FillOnce());
  EXPECT_EQ(reader.Buffered(), 6U);
  EXPECT_EQ(reader.ReadLine(100), "line");
  EXPECT_FALSE(reader.FillOnce());
  EXPECT_TRUE(reader.PeerClosed());
  // The close is remembered: the source is not asked again.
  const size_t receives = source.Receives();
  EXPECT_THROW(reader.ReadLine(100), ConnClosedGracefully);
  EXPECT_EQ(source.Receives(), receives);
}

TEST(BufferedReaderTest, ResetForgetsBufferedBytesAndTheClose) {
  MemorySource source("first\nsecond\n");
  BufferedReader reader(&source);
  EXPECT_EQ(reader.ReadLine(100), "first");
  // The first ReadLine already buffered all of the input, so FillOnce only sees the close and
  // leaves the 7 bytes of "second\n".
  EXPECT_FALSE(reader.FillOnce());
  EXPECT_EQ(reader.Buffered(), 7U);
  reader.Reset(&source);
  EXPECT_EQ(reader.Buffered(), 0U);
  EXPECT_FALSE(reader.PeerClosed());
  // A new connection is asked again rather than taken for closed.
  const size_t receives = source.Receives();
  EXPECT_THROW(reader.ReadLine(100), ConnClosedGracefully);
  // After Reset, ReadLine asks the source exactly once, sees the close again and throws.
  EXPECT_EQ(source.Receives(), receives + 1);
}

// Gives its bytes, then fails like a connection reset.
class FailingSource final : public Receiver {
 public:
  explicit FailingSource(std::string bytes) : bytes_(std::move(bytes)) {}
  // Hands out up to capacity bytes per call, dropping them from the front; once empty, every call
  // throws SocketError, so the reader meets an error where a close would otherwise come.
  size_t Receive(char* out, size_t capacity) override {
    if (bytes_.empty()) {
      throw SocketError("connection reset by peer");
    }
    const size_t count = std::min(capacity, bytes_.size());
    bytes_.copy(out, count);
    bytes_.erase(0, count);
    return count;
  }

 private:
  std::string bytes_;
};

// An error during a line, a ReadExact or a ReadToClose must reach the caller as SocketError, not
// become a close or a short read.
TEST(BufferedReaderTest, SocketErrorsPassThrough) {
  {
    FailingSource source("partial line");
    BufferedReader reader(&source);
    EXPECT_THROW(reader.ReadLine(100), SocketError);
  }
  {
    FailingSource source("abc");
    BufferedReader reader(&source);
    MemoryBuffer out;
    EXPECT_THROW(ReadExact(reader, out, 10), SocketError);
  }
  {
    FailingSource source("abc");
    BufferedReader reader(&source);
    MemoryBuffer out;
    EXPECT_THROW(ReadToClose(reader, out), SocketError);
    // A socket error is not a close, so PeerClosed stays false.
    EXPECT_FALSE(reader.PeerClosed());
  }
}

}  // namespace
}  // namespace sendaro
