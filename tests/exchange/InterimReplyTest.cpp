#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Error.h"
#include "core/MemoryBuffer.h"
#include "http/HttpClient.h"
#include "http/HttpErrors.h"
#include "tests/support/ScriptedConnection.h"
#include "tests/support/TwoGets.h"

// Replies that come after interim replies, and replies whose Content-Length lines disagree, over
// the in-memory connection, whole and one byte per receive.
namespace sendaro::testing {
namespace {

const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nbody";
// Interim replies are read with their header block and skipped: the reply after them is the
// answer, and the connection stays usable. A 101 fails at once and drops the connection.
TEST(InterimReplies, AreSkippedBeforeTheFinalReply) {
  struct Case {
    const char* name;
    std::string reply;
    std::string type;
    int code;
    std::string body;
    size_t connections;
  };
  const Case kCases[] = {
      {"100 Continue", "HTTP/1.1 100 Continue\r\n\r\n" + kOk, "none", 200, "body", 1},
      {"102 and 103 with header lines",
       "HTTP/1.1 102 Processing\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </s.css>; rel=preload\r\n"
       "Link: </t.js>\r\n\r\n" +
           kOk,
       "none", 200, "body", 1},
      {"many interim replies",
       [] {
         std::string many;
         for (int i = 0; i < 50; ++i) {
           many += "HTTP/1.1 100 Continue\r\nX-N: " + std::to_string(i) + "\r\n\r\n";
         }
         return many + kOk;
       }(),
       "none", 200, "body", 1},
      {"199 from an HTTP/1.0 server", "HTTP/1.0 199 Whatever\r\n\r\n" + kOk, "none", 200, "body",
       1},
      // The final reply's header lines alone make up the record.
      {"interim Content-Length is not the body's",
       "HTTP/1.1 100 Continue\r\nContent-Length: 99\r\n\r\n" + kOk, "none", 200, "body", 1},
      {"interim then a refusal",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 404 Not Found\r\nContent-Length: 2\r\n\r\nno",
       "ProtocolReplyError", 404, "no", 1},
      {"101 fails at once", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\n" + kOk,
       "ProtocolReplyError", 101, "", 2},
      {"101 after a 100", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 101 Switching\r\n\r\n",
       "ProtocolReplyError", 101, "", 2},
      {"close after the interim reply", "HTTP/1.1 100 Continue\r\n\r\n", "ConnClosedGracefully", 0,
       "", 2},
  };
  for (const Case& c : kCases) {
    for (const Pieces& pieces : {Pieces{}, Pieces{1, {}}}) {
      SCOPED_TRACE(std::string(c.name) + (pieces.most == 1 ? ", byte by byte" : ", whole"));
      const After after = c.type == "ConnClosedGracefully" ? After::Close : After::Keep;
      const TwoGetsOutcome outcome = TwoGets(c.reply, after, pieces);
      EXPECT_EQ(outcome.type, c.type);
      if (c.code != 0) {
        EXPECT_EQ(outcome.code, c.code);
      }
      EXPECT_EQ(outcome.body, c.body);
      EXPECT_EQ(outcome.next, "next");
      EXPECT_EQ(outcome.connections, c.connections);
    }
  }
}

// Content-Length lines that disagree fail the reply at once, instead of waiting for the first
// value's bytes; repeats of one value count as one, and a chunked reply ignores them.
TEST(ConflictingContentLengths, FailAtOnceUnlessRepeatedOrChunked) {
  struct Case {
    const char* name;
    std::string headers;
    std::string rest;
    std::string type;
    std::string body;
  };
  const Case kCases[] = {
      {"different values", "Content-Length: 4\r\nContent-Length: 40\r\n", "body",
       "MalformedReplyError", ""},
      {"different values apart", "Content-Length: 4\r\nX: y\r\nContent-length: 3\r\n", "body",
       "MalformedReplyError", ""},
      {"a number and a word", "Content-Length: 4\r\nContent-Length: four\r\n", "body",
       "MalformedReplyError", ""},
      {"zero and more", "Content-Length: 0\r\nContent-Length: 4\r\n", "body", "MalformedReplyError",
       ""},
      {"the same value twice", "Content-Length: 4\r\nContent-Length: 4\r\n", "body", "none",
       "body"},
      {"the same value with blanks", "Content-Length: 4\r\ncontent-length:   4 \r\n", "body",
       "none", "body"},
      {"chunked wins", "Transfer-Encoding: chunked\r\nContent-Length: 4\r\nContent-Length: 40\r\n",
       "4\r\nbody\r\n0\r\n\r\n", "none", "body"},
  };
  for (const Case& c : kCases) {
    for (const Pieces& pieces : {Pieces{}, Pieces{1, {}}}) {
      SCOPED_TRACE(std::string(c.name) + (pieces.most == 1 ? ", byte by byte" : ", whole"));
      const TwoGetsOutcome outcome =
          TwoGets("HTTP/1.1 200 OK\r\n" + c.headers + "\r\n" + c.rest, After::Keep, pieces);
      EXPECT_EQ(outcome.type, c.type);
      EXPECT_EQ(outcome.body, c.body);
      // A failed reply leaves nothing behind: the next GET gets its own reply.
      EXPECT_EQ(outcome.next, "next");
      EXPECT_EQ(outcome.connections, c.type == "none" ? 1U : 2U);
    }
  }
}

}  // namespace
}  // namespace sendaro::testing
