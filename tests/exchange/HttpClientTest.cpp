#include "http/HttpClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/BodySink.h"
#include "core/Error.h"
#include "core/MemoryBuffer.h"
#include "core/StoredBody.h"
#include "http/ExchangeObserver.h"
#include "http/HttpErrors.h"
#include "tests/support/Grind.h"
#include "tests/support/ScriptedConnection.h"

// The exchange table over the in-memory connection: every case runs with its replies whole and
// split at every byte, and the broken ones also cut off after every byte.
namespace sendaro::testing {
namespace {

const std::string kDefaultHeaders =
    "Accept: text/html, */*\r\n"
    "User-Agent: Mozilla/3.0 (compatible; HTTP client library)\r\n";

// Where the in-memory server pretends to listen.
constexpr int kPort = 8080;
const std::string kEndpoint = "127.0.0.1:8080";

std::string Url(const std::string& path) {
  return "http://" + kEndpoint + path;
}

std::string Ok(const std::string& body, const std::string& headers = "") {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + headers +
         "\r\n" + body;
}

std::string Found(const std::string& location) {
  return "HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 5\r\n\r\nmoved";
}

// How one call ended: "ok" or the type name of what it raised, and what the reply buffer got.
struct Outcome {
  std::string kind;
  std::string body;
};

Outcome Fetch(HttpClient& client, const std::string& url) {
  MemoryBuffer reply;
  std::string kind = "ok";
  try {
    client.Get(url, &reply);
  } catch (const Error& e) {
    kind = e.TypeName();
  }
  return {kind, std::string(reply.View())};
}

// How a reply cut off after some byte must end.
struct CutRule {
  // The whole reply's own failure: once enough has arrived to show it, every longer cut must
  // end in it too. Empty for a reply that succeeds whole.
  std::string fault;
  // Of a body that runs until the server closes, its first byte: a close from there on ends a
  // whole body. npos: no cut is a whole reply.
  size_t bodyFrom = std::string::npos;
  // What the body is when the whole reply has arrived (or fails); every cut leaves a prefix.
  std::string body;
};

// Cuts `reply` after each byte (or, when it is long, its head and a few points further on), ends
// the connection there with a close and with a reset, and checks that the call ends as `rule`
// says: never a success with a partial body, never a hang. The next call must then start clean
// on a new connection.
void CheckCuts(const std::string& reply, const CutRule& rule) {
  const std::vector<size_t> cuts = CutOffsets(reply.size());
  const bool failedBefore = ::testing::Test::HasFailure();
  for (const After ending : {After::Close, After::Reset}) {
    const std::string cutFault = ending == After::Close ? "ConnClosedGracefully" : "SocketError";
    bool faultSeen = false;
    for (const size_t at : cuts) {
      SCOPED_TRACE(std::string(ending == After::Close ? "close" : "reset") + " after " +
                   std::to_string(at) + " bytes");
      ScriptedConnector server({{{{reply.substr(0, at), ending}}}, {{{Ok("next")}}}});
      HttpClient client(server);
      try {
        const Outcome cut = Fetch(client, Url("/1"));
        if (ending == After::Close && at >= rule.bodyFrom) {
          EXPECT_EQ(cut.kind, "ok");
          EXPECT_EQ(cut.body, reply.substr(rule.bodyFrom, at - rule.bodyFrom));
        } else if (faultSeen || cut.kind == rule.fault) {
          EXPECT_EQ(cut.kind, rule.fault) << "a longer cut no longer shows the reply's fault";
          faultSeen = true;
        } else {
          EXPECT_EQ(cut.kind, cutFault);
        }
        EXPECT_EQ(rule.body.substr(0, cut.body.size()), cut.body);
        const Outcome next = Fetch(client, Url("/2"));
        EXPECT_EQ(next.kind, "ok");
        EXPECT_EQ(next.body, "next");
        EXPECT_EQ(server.Connections(), 2U);
      } catch (const WouldWaitForever& hang) {
        ADD_FAILURE() << hang.what;
      }
      if (!failedBefore && ::testing::Test::HasFailure()) {
        return;  // one failing cut says enough: the trace names it
      }
    }
  }
}

TEST(HttpClientExchange, GetWritesExactRequestBytes) {
  Grind({{{{Ok("hi")}}}}, [](ScriptedConnector& server) {
    HttpClient client(server);
    MemoryBuffer reply;
    client.Request.Username = "user";
    client.Request.Referer = "http://ref/";
    client.Get(Url("/a/b.html?q=1#frag"), &reply);

    EXPECT_EQ(reply.View(), "hi");
    EXPECT_EQ(client.ResponseCode(), 200);
    EXPECT_EQ(client.ResponseText(), "200 OK");
    EXPECT_EQ(
        server.AllRequests(),
        std::vector<std::string>{"GET /a/b.html?q=1 HTTP/1.1\r\n"
                                 "Host: 127.0.0.1\r\n"
                                 "Accept: text/html, */*\r\n"
                                 "Referer: http://ref/\r\n"
                                 "User-Agent: Mozilla/3.0 (compatible; HTTP client library)\r\n"
                                 "Authorization: Basic dXNlcjo=\r\n"
                                 "\r\n"});
    EXPECT_EQ(server.Endpoints(), std::vector<std::string>{kEndpoint});
  });
}

// The absolute target keeps the port the URL named (a proxy would otherwise fetch from port 80);
// port 80 itself is left out, and a URL without a host keeps the last host and port. Every
// request goes to the proxy, on one connection.
TEST(HttpClientExchange, ProxyGetsAbsoluteTargetWithTheOriginsPort) {
  Grind({{{{Ok("1")}, {Ok("2")}, {Ok("3")}, {Ok("4")}}}}, [](ScriptedConnector& proxy) {
    HttpClient client(proxy);
    MemoryBuffer reply;
    client.Request.ProxyServer = "127.0.0.1";
    client.Request.ProxyPort = 3128;
    client.Request.ProxyUsername = "pu";
    client.Request.ProxyPassword = "pp";
    for (const char* url : {"http://origin:82/x", "/y", "http://origin:80/z", "http://other/w"}) {
      reply.Clear();
      client.Get(url, &reply);
    }

    EXPECT_EQ(reply.View(), "4");
    const auto proxied = [](const std::string& target, const std::string& host) {
      return "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" + kDefaultHeaders +
             "Proxy-Authorization: Basic cHU6cHA=\r\n\r\n";
    };
    const std::vector<std::string> expected{
        proxied("http://origin:82/x", "origin"), proxied("http://origin:82/y", "origin"),
        proxied("http://origin/z", "origin"), proxied("http://other/w", "other")};
    EXPECT_EQ(proxy.AllRequests(), expected);
    EXPECT_EQ(proxy.Endpoints(), std::vector<std::string>{"127.0.0.1:3128"});
  });
}

TEST(HttpClientExchange, PostGoesOnAFreshConnectionAsHttp10) {
  Grind({{{{Ok("first")}}}, {{{Ok("posted")}}}, {{{Ok("empty")}}}}, [](ScriptedConnector& server) {
    HttpClient client(server);
    MemoryBuffer reply;
    client.Get(Url("/g"), &reply);
    MemoryBuffer body(std::string("a\0b\r\n", 5));
    reply.Clear();
    client.Post(Url("/p"), body, &reply);
    EXPECT_EQ(reply.View(), "posted");
    EXPECT_EQ(client.ProtocolVersion, HttpVersion::pv1_1);
    MemoryBuffer empty;
    reply.Clear();
    client.Post(Url("/e"), empty, &reply);
    EXPECT_EQ(reply.View(), "empty");

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 3U);
    EXPECT_EQ(requests[1],
              std::vector<std::string>{"POST /p HTTP/1.0\r\nHost: 127.0.0.1\r\n" + kDefaultHeaders +
                                       "Content-Length: 5\r\n\r\n" + std::string("a\0b\r\n", 5)});
    // An empty body is announced too: servers refuse a POST without a length (411).
    EXPECT_EQ(requests[2], std::vector<std::string>{"POST /e HTTP/1.0\r\nHost: 127.0.0.1\r\n" +
                                                    kDefaultHeaders + "Content-Length: 0\r\n\r\n"});
    // The first POST drops the kept connection; each POST closes its own after the reply.
    EXPECT_EQ(server.ClosedByClient(), 3U);
  });
}

// A body larger than one piece read for sending goes out whole, in order, after the head.
TEST(HttpClientExchange, PostSendsALargeBodyWhole) {
  std::string body;
  for (int i = 0; body.size() < (size_t{1} << 20) + 7; ++i) {
    body += std::to_string(i) + ' ';
  }
  Grind({{{{Ok("done")}}}}, [&](ScriptedConnector& server) {
    HttpClient client(server);
    MemoryBuffer source(body);
    MemoryBuffer reply;
    client.Post(Url("/up"), source, &reply);
    EXPECT_EQ(reply.View(), "done");
    EXPECT_EQ(server.AllRequests(),
              std::vector<std::string>{
                  "POST /up HTTP/1.0\r\nHost: 127.0.0.1\r\n" + kDefaultHeaders +
                  "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body});
  });
}

TEST(HttpClientExchange, FailedPostLeavesHttp10) {
  Grind({{{{"HTTP/1.1 500 Oops\r\nContent-Length: 0\r\n\r\n"}}}}, [](ScriptedConnector& server) {
    HttpClient client(server);
    MemoryBuffer body("x");
    EXPECT_THROW(client.Post(Url("/p"), body, nullptr), ProtocolReplyError);
    EXPECT_EQ(client.ProtocolVersion, HttpVersion::pv1_0);
  });
}

// Whether the connection survives a reply: the second GET either reuses it or opens another.
TEST(HttpClientExchange, KeepsOrClosesTheConnection) {
  struct Case {
    const char* name;
    std::string firstReply;
    After after;
    std::string secondUrlHost;
    size_t expectedConnections;
  };
  const Case kCases[] = {
      {"HTTP/1.1 kept", Ok("one"), After::Keep, "localhost", 1},
      {"host compared without case", Ok("one"), After::Keep, "LocalHost", 1},
      {"Connection: close", Ok("one", "Connection:  Close \r\n"), After::Keep, "localhost", 2},
      {"HTTP/1.0 reply", "HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\none", After::Keep,
       "localhost", 2},
      {"server closes after the reply", Ok("one"), After::Close, "localhost", 2},
      {"refused reply that closes", "HTTP/1.1 503 Busy\r\nConnection: close\r\n\r\none",
       After::Close, "localhost", 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<ConnectionScript> script;
    if (c.expectedConnections == 1) {
      script = {{{{c.firstReply, c.after}, {Ok("two")}}}};
    } else {
      script = {{{{c.firstReply, c.after}}}, {{{Ok("two")}}}};
    }
    Grind(script, [&](ScriptedConnector& server) {
      HttpClient client(server);
      const Outcome first = Fetch(client, "http://localhost:8080/1");
      EXPECT_EQ(first.kind,
                c.firstReply.find(" 503 ") != std::string::npos ? "ProtocolReplyError" : "ok");
      EXPECT_EQ(first.body, "one");
      const Outcome second = Fetch(client, "http://" + c.secondUrlHost + ":8080/2");
      EXPECT_EQ(second.body, "two");
      EXPECT_EQ(server.Connections(), c.expectedConnections);
      EXPECT_EQ(server.AllRequests().size(), 2U);
      EXPECT_EQ(server.ClosedByClient(), c.expectedConnections - 1);
    });
  }
}

// A URL naming another host or port drops the kept connection. A URL without a port goes to
// port 80 but never matches an open connection, not even one to port 80.
TEST(HttpClientExchange, AnotherHostOrPortGetsItsOwnConnection) {
  Grind({{{{Ok("a")}}}, {{{Ok("b")}}}, {{{Ok("c")}}}, {{{Ok("d")}, {Ok("e")}}}, {{{Ok("f")}}}},
        [](ScriptedConnector& server) {
          HttpClient client(server);
          for (const char* url : {"http://one:8080/", "http://two:8080/", "http://two:8081/",
                                  "http://two/", "http://two:80/", "http://two/"}) {
            EXPECT_EQ(Fetch(client, url).kind, "ok");
          }
          EXPECT_EQ(server.Endpoints(), (std::vector<std::string>{"one:8080", "two:8080",
                                                                  "two:8081", "two:80", "two:80"}));
        });
}

// A broken reply must not leave its remains on the connection for the next call to read as
// its own reply: the next call starts on a fresh connection and gets the real second reply.
TEST(HttpClientExchange, NextCallAfterABrokenReplyStartsClean) {
  struct Case {
    const char* name;
    std::string reply;
    After after;
  };
  const std::string smuggled = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nevil";
  const Case kCases[] = {
      {"bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n" + smuggled,
       After::Keep},
      {"bad status code", "HTTP/1.1 2x0 OK\r\n\r\n" + smuggled, After::Keep},
      {"header line over the limit",
       "HTTP/1.1 200 OK\r\nX: " + std::string(size_t{1} << 20 | 1, 'a') + "\r\n\r\n" + smuggled,
       After::Keep},
      {"reset inside a chunked body",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab", After::Reset},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Grind({{{{c.reply, c.after}}}, {{{Ok("next")}}}}, [](ScriptedConnector& server) {
      HttpClient client(server);
      client.Request.ProxyServer = "127.0.0.1";  // a proxy connection is never dropped for a host
      client.Request.ProxyPort = kPort;
      EXPECT_NE(Fetch(client, "http://origin/1").kind, "ok");
      const Outcome next = Fetch(client, "http://origin/2");
      EXPECT_EQ(next.kind, "ok");
      EXPECT_EQ(next.body, "next");
      EXPECT_EQ(server.Connections(), 2U);
    });
  }
}

TEST(HttpClientExchange, BodyWithoutAReplyBufferIsStillConsumed) {
  Grind({{{{Ok("unwanted")}, {Ok("next")}}}}, [](ScriptedConnector& server) {
    HttpClient client(server);
    client.Get(Url("/1"), nullptr);
    MemoryBuffer reply;
    client.Get(Url("/2"), &reply);
    EXPECT_EQ(reply.View(), "next");
    EXPECT_EQ(server.Connections(), 1U);
  });
}

TEST(HttpClientExchange, HttpVersion10RequestClosesAfterEachReply) {
  Grind({{{{Ok("one")}}}, {{{Ok("two")}}}}, [](ScriptedConnector& server) {
    HttpClient client(server);
    client.ProtocolVersion = HttpVersion::pv1_0;
    MemoryBuffer reply;
    client.Get(Url("/1"), &reply);
    client.Get(Url("/2"), &reply);
    EXPECT_EQ(server.Connections(), 2U);
    EXPECT_EQ(server.AllRequests().at(1).substr(0, 19), "GET /2 HTTP/1.0\r\nHo");
  });
}

// Every way a body can be delimited, each followed by a second request on the same connection
// that shows nothing of the first reply was left behind (or that the connection was dropped).
// Cut short, a reply must fail, except that a body running until the close is whole at any
// close.
TEST(HttpClientExchange, ReadsEveryBodyFraming) {
  struct Case {
    const char* name;
    std::string reply;
    After after;
    std::string expectedBody;
  };
  std::string large;
  for (int i = 0; large.size() < (size_t{1} << 20); ++i) {
    large += std::to_string(i) + '\n';
  }
  std::string largeChunks;
  for (size_t at = 0; at < large.size(); at += 40000) {
    const std::string piece = large.substr(at, 40000);
    char size[16];
    std::snprintf(size, sizeof size, "%zx", piece.size());
    largeChunks += std::string(size) + "\r\n" + piece + "\r\n";
  }
  const Case kCases[] = {
      {"content length", Ok("hello"), After::Keep, "hello"},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
       After::Keep, "hello"},
      {"chunked with extensions and trailers",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding:  CHUNKED \r\n\r\n"
       "3;name=value\r\nabc\r\n2 ; x\r\nde\r\n0;last\r\nX-Trailer: 1\r\nX-Other: 2\r\n\r\n",
       After::Keep, "abcde"},
      {"chunked wins over content length",
       "HTTP/1.1 200 OK\r\nContent-Length: 99\r\nTransfer-Encoding: chunked\r\n\r\n"
       "2\r\nok\r\n0\r\n\r\n",
       After::Keep, "ok"},
      {"content length zero", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", After::Keep, ""},
      {"no content", "HTTP/1.1 204 No Content\r\n\r\n", After::Keep, ""},
      {"bare line feeds", "HTTP/1.1 200 OK\nContent-Length: 2\nX-Empty:\n\nlf", After::Keep, "lf"},
      {"until close", "HTTP/1.1 200 OK\r\n\r\nto the end", After::Close, "to the end"},
      {"non-numeric length until close", "HTTP/1.1 200 OK\r\nContent-Length: 3x\r\n\r\nabcdef",
       After::Close, "abcdef"},
      {"large content length", Ok(large), After::Keep, large},
      {"large chunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + largeChunks + "0\r\n\r\n",
       After::Keep, large},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<ConnectionScript> script = {{{{c.reply, c.after}}}};
    if (c.after == After::Keep) {
      script[0].replies.push_back({Ok("next")});
    } else {
      script.push_back({{{Ok("next")}}});
    }
    Grind(script, [&](ScriptedConnector& server) {
      HttpClient client(server);
      MemoryBuffer reply("stale bytes that must go");
      client.Get(Url("/1"), &reply);
      EXPECT_EQ(reply.View(), c.expectedBody);
      reply.Clear();
      client.Get(Url("/2"), &reply);
      EXPECT_EQ(reply.View(), "next");
    });
    const size_t headEnd = c.reply.find("\r\n\r\n");
    CheckCuts(c.reply,
              {"", c.after == After::Close ? headEnd + 4 : std::string::npos, c.expectedBody});
  }
}

// A refused reply is read whole before the refusal is raised, so that the connection stays
// usable.
TEST(HttpClientExchange, RefusedRepliesFailAfterTheBody) {
  struct Case {
    const char* name;
    std::string reply;
    int code;
    std::string body;
    std::string location;
  };
  const Case kCases[] = {
      {"not found", "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone", 404, "gone", ""},
      {"not modified read until close", "HTTP/1.1 304 Not Modified\r\n\r\nrest", 304, "rest", ""},
      {"redirect not followed", Found("http://elsewhere/x"), 302, "moved", "http://elsewhere/x"},
      {"success with a location",
       "HTTP/1.1 200 OK\r\nLocation: /new\r\nContent-Length: 2\r\n\r\nok", 200, "ok", "/new"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Grind({{{{c.reply, After::Close}}}}, [&](ScriptedConnector& server) {
      HttpClient client(server);
      MemoryBuffer reply;
      try {
        client.Get(Url("/"), &reply);
        ADD_FAILURE() << "no exception";
      } catch (const ProtocolReplyError& e) {
        EXPECT_EQ(e.Code(), c.code);
        EXPECT_EQ(e.what(), client.ResponseText());
      }
      EXPECT_EQ(reply.View(), c.body);
      EXPECT_EQ(client.Response().Location, c.location);
      EXPECT_EQ(client.RedirectCount(), 1) << "a failed exchange stays counted";
    });
    // The refusal comes only with the whole reply; before that, the cut is what failed.
    CheckCuts(c.reply, {"ProtocolReplyError", std::string::npos, c.body});
  }
}

TEST(HttpClientExchange, FollowsFourteenRedirectsAndAcceptsTheFifteenth) {
  std::vector<Reply> replies;
  for (int i = 1; i <= 15; ++i) {
    const std::string body = std::to_string(i);
    replies.push_back({"HTTP/1.1 301 Moved\r\nLocation: http://127.0.0.1:{PORT}/" +
                       std::to_string(i + 1) +
                       "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body});
  }
  Grind({{replies}}, [](ScriptedConnector& server) {
    HttpClient client(server);
    client.HandleRedirects = true;
    MemoryBuffer reply;
    client.Get(Url("/1"), &reply);

    const auto requests = server.AllRequests();
    ASSERT_EQ(requests.size(), 15U);
    EXPECT_EQ(requests[14].substr(0, 20), "GET /15 HTTP/1.1\r\nHo");
    EXPECT_EQ(server.Connections(), 1U);
    EXPECT_EQ(reply.View(), "15");
    EXPECT_EQ(client.Response().Location, Url("/16"));
    EXPECT_EQ(client.RedirectCount(), 0);
  });
}

TEST(HttpClientExchange, RedirectFromHttp10ReplyReconnects) {
  Grind({{{{"HTTP/1.0 302 Found\r\nLocation: "
            "http://127.0.0.1:{PORT}/2\r\nContent-Length: 0\r\n\r\n"}}},
         {{{Ok("there")}}}},
        [](ScriptedConnector& server) {
          HttpClient client(server);
          client.HandleRedirects = true;
          MemoryBuffer reply;
          client.Get(Url("/1"), &reply);
          EXPECT_EQ(reply.View(), "there");
          EXPECT_EQ(server.Connections(), 2U);
        });
}

TEST(HttpClientExchange, OnRedirectChangesTheTarget) {
  Grind({{{{Found("/ignored")}, {Ok("landed")}}}}, [](ScriptedConnector& server) {
    HttpClient client(server);
    client.HandleRedirects = true;
    std::vector<int> counts;
    client.OnRedirect = [&](HttpClient&, std::string& dest, int& numRedirect, bool& handled) {
      counts.push_back(numRedirect);
      dest = Url("/changed");
      numRedirect = 99;
      handled = true;
    };
    MemoryBuffer reply;
    client.Get(Url("/start"), &reply);

    EXPECT_EQ(reply.View(), "landed");
    EXPECT_EQ(counts, std::vector<int>{1});
    EXPECT_EQ(server.AllRequests().at(1).substr(0, 22), "GET /changed HTTP/1.1\r");
  });
}

TEST(HttpClientExchange, OnRedirectAcceptsWithoutFollowing) {
  Grind({{{{Found("/old")}}}}, [](ScriptedConnector& server) {
    HttpClient client(server);
    client.OnRedirect = [](HttpClient&, std::string& dest, int&, bool& handled) {
      dest = "/rewritten";
      handled = true;
    };
    MemoryBuffer reply;
    client.Get(Url("/"), &reply);
    EXPECT_EQ(client.Response().Location, "/rewritten");
    EXPECT_EQ(reply.View(), "moved");
    EXPECT_EQ(server.AllRequests().size(), 1U);
  });
}

// Declining to follow keeps the redirect reply as the result, its body whole.
TEST(HttpClientExchange, OnRedirectDecliningKeepsTheBody) {
  Grind({{{{Found("/old")}}}}, [](ScriptedConnector& server) {
    HttpClient client(server);
    client.HandleRedirects = true;
    client.OnRedirect = [](HttpClient&, std::string&, int&, bool& handled) { handled = false; };
    MemoryBuffer reply;
    client.Get(Url("/"), &reply);
    EXPECT_EQ(client.ResponseCode(), 302);
    EXPECT_EQ(reply.View(), "moved");
    EXPECT_EQ(server.AllRequests().size(), 1U);
  });
}

// Replies that must end in an exception of the right kind, never in a hang or a success; cut
// short, they fail too, as the cut or (once it has arrived) as their own fault.
TEST(HttpClientExchange, BrokenRepliesFail) {
  const std::string longLine(size_t{1} << 20 | 1, 'a');
  std::string hugeBlock = "HTTP/1.1 200 OK\r\n";
  for (int i = 0; i < 90; ++i) {
    hugeBlock += "X-Filler: " + std::string(100000, 'b') + "\r\n";
  }
  std::string manyLines = "HTTP/1.1 200 OK\r\n";
  for (int i = 0; i <= 100000; ++i) {
    manyLines += "X:\r\n";
  }
  struct Case {
    const char* name;
    std::string reply;
    After after;
    std::string expectedType;
    std::string partialBody;
  };
  const Case kCases[] = {
      {"status code not a number", "HTTP/1.1 abc OK\r\n\r\n", After::Close, "ConvertError", ""},
      {"close before the status line", "", After::Close, "ConnClosedGracefully", ""},
      {"close mid-header", "HTTP/1.1 200 OK\r\nContent-Le", After::Close, "ConnClosedGracefully",
       ""},
      {"close mid-body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", After::Close,
       "ConnClosedGracefully", "abc"},
      {"reset mid-body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", After::Reset,
       "SocketError", "abc"},
      {"close mid-chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n9\r\nabc",
       After::Close, "ConnClosedGracefully", "abc"},
      {"close before the trailer ends",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\nX-T: 1\r\n",
       After::Close, "ConnClosedGracefully", "abc"},
      {"chunk size not hexadecimal",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n", After::Keep,
       "MalformedReplyError", ""},
      {"chunk longer than its size",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n0\r\n\r\n", After::Keep,
       "MalformedReplyError", "ab"},
      {"negative content length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\nabc", After::Keep,
       "MalformedReplyError", ""},
      {"content range not a number",
       "HTTP/1.1 206 Partial\r\nContent-Range: bytes */500\r\nContent-Length: 1\r\n\r\na",
       After::Keep, "ConvertError", ""},
      {"status line over the limit", "HTTP/1.1 200 " + longLine + "\r\n\r\n", After::Keep,
       "ReadLimitError", ""},
      {"header line over the limit", "HTTP/1.1 200 OK\r\nX: " + longLine + "\r\n\r\n", After::Keep,
       "ReadLimitError", ""},
      {"header block over the limit", hugeBlock + "\r\n", After::Keep, "ReadLimitError", ""},
      {"too many header lines", manyLines + "\r\n", After::Keep, "ReadLimitError", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Grind({{{{c.reply, c.after}}}}, [&](ScriptedConnector& server) {
      HttpClient client(server);
      const Outcome outcome = Fetch(client, Url("/"));
      EXPECT_EQ(outcome.kind, c.expectedType);
      EXPECT_EQ(outcome.body, c.partialBody);
    });
    CheckCuts(c.reply, {c.expectedType, std::string::npos, c.partialBody});
  }
}

// A connect that fails raises SocketError; a proxy without a port is asked for on port 0.
TEST(HttpClientExchange, ConnectFailuresRaiseSocketError) {
  ScriptedConnector server({{{}, true}, {{}, true}});
  HttpClient client(server);
  MemoryBuffer reply;
  EXPECT_THROW(client.Get(Url("/"), &reply), SocketError);
  client.Request.ProxyServer = "127.0.0.1";
  EXPECT_THROW(client.Get("http://origin/", &reply), SocketError);
  EXPECT_EQ(server.Endpoints(), (std::vector<std::string>{kEndpoint, "127.0.0.1:0"}));
  EXPECT_EQ(server.Connections(), 0U);
}

TEST(HttpClientExchange, LineBreaksInRequestTextAreRefused) {
  ScriptedConnector server({{{{Ok("never")}}}});
  HttpClient client(server);
  client.Request.Referer = "http://ref/\r\nX-Injected: 1";
  MemoryBuffer reply;
  EXPECT_THROW(client.Get(Url("/"), &reply), InvalidRequestError);
  client.Request.Referer.clear();
  EXPECT_THROW(client.Get(Url("/a\nb"), &reply), InvalidRequestError);
  EXPECT_EQ(server.AllRequests().size(), 0U);
}

TEST(HttpClientExchange, ChunkedReplyPostsStatus) {
  Grind({{{{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nx\r\n0\r\n\r\n"}}}},
        [](ScriptedConnector& server) {
          HttpClient client(server);
          std::vector<std::string> statuses;
          client.OnStatus = [&](std::string_view s) { statuses.emplace_back(s); };
          MemoryBuffer reply;
          client.Get(Url("/"), &reply);
          EXPECT_EQ(statuses, std::vector<std::string>{"Chunk Started"});
        });
}

// The transfer codings of a reply are all its Transfer-Encoding lines as one list: only chunked
// alone can be decoded. Under any other coding the bytes would pass for the content, so the
// call fails and the connection, with the rest of that body on it, is dropped.
TEST(HttpClientExchange, DecodesChunkedAloneAndRefusesEveryOtherCoding) {
  const std::string chunks = "5\r\nhello\r\n0\r\n\r\n";
  struct Case {
    const char* name;
    std::string headers;
    std::string kind;  // "ok" or the error's type name
    std::string body;
  };
  const std::string malformed = "MalformedReplyError";
  const Case kCases[] = {
      {"chunked", "Transfer-Encoding: chunked\r\n", "ok", "hello"},
      {"any case and blanks", "Transfer-Encoding: \t ChUnKeD \t\r\n", "ok", "hello"},
      {"empty list elements", "Transfer-Encoding: ,chunked ,\r\n", "ok", "hello"},
      {"an empty line beside chunked", "Transfer-Encoding:\r\nTransfer-Encoding: chunked\r\n", "ok",
       "hello"},
      {"over a Content-Length", "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n", "ok",
       "hello"},
      {"empty value counts as absent",
       "Transfer-Encoding:\r\nContent-Length: " + std::to_string(chunks.size()) + "\r\n", "ok",
       chunks},
      {"gzip then chunked on two lines",
       "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", malformed, ""},
      {"chunked then gzip on two lines",
       "Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n", malformed, ""},
      {"chunked on two lines", "Transfer-Encoding: chunked\r\ntransfer-encoding: CHUNKED\r\n",
       malformed, ""},
      {"gzip, chunked", "Transfer-Encoding: gzip, chunked\r\n", malformed, ""},
      {"a coding after chunked", "Transfer-Encoding: chunked, another\r\n", malformed, ""},
      {"chunked twice", "Transfer-Encoding: chunked,chunked\r\n", malformed, ""},
      {"gzip alone", "Transfer-Encoding: gzip\r\n", malformed, ""},
      {"deflate", "Transfer-Encoding: deflate\r\n", malformed, ""},
      {"compress", "Transfer-Encoding: compress\r\n", malformed, ""},
      {"identity", "Transfer-Encoding: identity\r\n", malformed, ""},
      {"unknown token", "Transfer-Encoding: x-custom\r\n", malformed, ""},
      {"chunked inside a longer token", "Transfer-Encoding: xchunked\r\n", malformed, ""},
      {"chunked with a parameter", "Transfer-Encoding: chunked;q=1\r\n", malformed, ""},
      {"folded onto a continuation line", "Transfer-Encoding: chunked\r\n , gzip\r\n", malformed,
       ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string reply = "HTTP/1.1 200 OK\r\n" + c.headers + "\r\n" + chunks;
    Grind({{{{reply}, {Ok("next")}}}, {{{Ok("next")}}}}, [&](ScriptedConnector& server) {
      HttpClient client(server);
      const Outcome first = Fetch(client, Url("/1"));
      EXPECT_EQ(first.kind, c.kind);
      EXPECT_EQ(first.body, c.body);
      const Outcome next = Fetch(client, Url("/2"));
      EXPECT_EQ(next.kind, "ok");
      EXPECT_EQ(next.body, "next");
      EXPECT_EQ(server.Connections(), c.kind == "ok" ? 1U : 2U);
    });
  }
}

// Blanks after the digits are no part of the length: the body is framed by it on a kept
// connection, instead of being read until a close that never comes. Other text after the
// digits is still no number, and such a body runs until the close.
TEST(HttpClientExchange, ContentLengthWithTrailingBlanksFramesTheBody) {
  struct Case {
    const char* name;
    std::string value;
    After after;
    std::string body;
    int64_t contentLength;
  };
  const Case kCases[] = {
      {"blank", "6 ", After::Keep, "hello!", 6},
      {"blanks and tabs", "6\t \t", After::Keep, "hello!", 6},
      {"text after the digits", "6badness", After::Close, "hello!rest", 0},
      {"a list", "6,6", After::Close, "hello!rest", 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: " + c.value + "\r\n\r\nhello!" +
                              (c.after == After::Close ? "rest" : "");
    Grind({{{{reply, c.after}, {Ok("next")}}}, {{{Ok("next")}}}}, [&](ScriptedConnector& server) {
      HttpClient client(server);
      const Outcome first = Fetch(client, Url("/1"));
      EXPECT_EQ(first.kind, "ok");
      EXPECT_EQ(first.body, c.body);
      EXPECT_EQ(client.Response().ContentLength, c.contentLength);
      EXPECT_EQ(Fetch(client, Url("/2")).body, "next");
      EXPECT_EQ(server.Connections(), c.after == After::Keep ? 1U : 2U);
    });
  }
}

// A post body read where it is stored, in pieces, as often as asked; it can also break: fail to
// read from some offset on, or end before its announced size.
class PieceBody final : public StoredBody {
 public:
  explicit PieceBody(std::string bytes, uint64_t size = UINT64_MAX, uint64_t failFrom = UINT64_MAX)
      : bytes_(std::move(bytes)),
        size_(size == UINT64_MAX ? bytes_.size() : size),
        failFrom_(failFrom) {}

  [[nodiscard]] uint64_t Size() const noexcept override { return size_; }
  size_t ReadAt(uint64_t offset, char* out, size_t count) override {
    largestRead_ = std::max(largestRead_, count);
    if (offset >= failFrom_) {
      throw FileError("read failed at " + std::to_string(offset));
    }
    if (offset >= bytes_.size()) {
      return 0;
    }
    const size_t n = std::min<size_t>(count, bytes_.size() - static_cast<size_t>(offset));
    bytes_.copy(out, n, static_cast<size_t>(offset));
    return n;
  }
  [[nodiscard]] size_t LargestRead() const noexcept { return largestRead_; }

 private:
  std::string bytes_;
  uint64_t size_;
  uint64_t failFrom_;
  size_t largestRead_ = 0;
};

// Memory for a body through the BodySink interface, as the program's store takes it.
class StringSink final : public BodySink {
 public:
  void Expect(uint64_t /*bytes*/) override {}
  Room Prepare(uint64_t wanted) override {
    room_.resize(static_cast<size_t>(std::min<uint64_t>(wanted, 4096)));
    return {room_.data(), room_.size()};
  }
  void Commit(size_t count) override { body.append(room_, 0, count); }
  void Restart() override { body.clear(); }

  std::string body;

 private:
  std::string room_;
};

// The body goes out from where it is stored, after the head that announces its size, read in
// pieces rather than copied into memory whole.
TEST(HttpClientExchange, PostStreamsTheStoredBody) {
  std::string bytes;
  for (int i = 0; bytes.size() < (size_t{3} << 20); ++i) {
    bytes += std::to_string(i) + '\n';
  }
  Grind({{{{Ok("first")}}}, {{{Ok("again")}}}}, [&](ScriptedConnector& server) {
    HttpClient client(server);
    PieceBody source(bytes);
    StringSink reply;
    client.Post(Url("/up"), source, reply);
    EXPECT_EQ(reply.body, "first");
    // Every attempt sends the body again from its first byte.
    StringSink second;
    client.Post(Url("/up"), source, second);
    EXPECT_EQ(second.body, "again");
    const std::string request = "POST /up HTTP/1.0\r\nHost: 127.0.0.1\r\n" + kDefaultHeaders +
                                "Content-Length: " + std::to_string(bytes.size()) + "\r\n\r\n" +
                                bytes;
    EXPECT_EQ(server.AllRequests(), (std::vector<std::string>{request, request}));
    EXPECT_LT(source.LargestRead(), bytes.size() / 4);
    EXPECT_EQ(client.ProtocolVersion, HttpVersion::pv1_1);
  });
}

// Hands out the scripted connections and notes how each one ends: an orderly half-close, or an
// abort that may turn the close into a reset.
class EndRecordingConnector final : public Connector {
 public:
  explicit EndRecordingConnector(Connector& inner) : inner_(inner) {}

  std::unique_ptr<Connection> Connect(const std::string& host, int port) override {
    return std::make_unique<Recording>(inner_.Connect(host, port), ends);
  }

  std::vector<std::string> ends;  // "shutdown" or "abort", in order

 private:
  class Recording final : public Connection {
   public:
    Recording(std::unique_ptr<Connection> inner, std::vector<std::string>& ends)
        : inner_(std::move(inner)), ends_(ends) {}
    void Send(std::string_view bytes) override { inner_->Send(bytes); }
    size_t Receive(char* out, size_t capacity) override { return inner_->Receive(out, capacity); }
    bool WaitReadable(int milliseconds) override { return inner_->WaitReadable(milliseconds); }
    void ShutdownSend() noexcept override {
      ends_.emplace_back("shutdown");
      inner_->ShutdownSend();
    }
    void Abort() noexcept override {
      ends_.emplace_back("abort");
      inner_->Abort();
    }

   private:
    std::unique_ptr<Connection> inner_;
    std::vector<std::string>& ends_;
  };

  Connector& inner_;
};

// A body that cannot be read, or that ends before its announced size, never goes out as a whole
// request: the connection is aborted at once, without the orderly end a whole request gets, the
// FileError passes through unchanged, and the next call starts on a fresh connection.
TEST(HttpClientExchange, PostSourceThatFailsDropsTheConnection) {
  const std::string bytes(size_t{1} << 20, 'p');
  struct Case {
    const char* name;
    uint64_t size;
    uint64_t failFrom;
    std::string message;  // its start
    bool bodyBytesSent;
  };
  const Case kCases[] = {
      {"read fails at the start", bytes.size(), 0, "read failed at 0", false},
      {"read fails midway", bytes.size(), 300000, "read failed at ", true},
      {"ends before its size", bytes.size() + 10, UINT64_MAX,
       "the body ended 10 bytes before its size", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScriptedConnector server({{{{Ok("never")}}}, {{{Ok("next")}}}});
    EndRecordingConnector recording(server);
    HttpClient client(recording);
    PieceBody source(bytes, c.size, c.failFrom);
    StringSink reply;
    std::string message;
    try {
      client.Post(Url("/up"), source, reply);
    } catch (const FileError& e) {
      message = e.what();
    }
    EXPECT_EQ(message.substr(0, c.message.size()), c.message);
    EXPECT_FALSE(client.Connected());
    EXPECT_EQ(server.ClosedByClient(), 1U);
    EXPECT_EQ(recording.ends, std::vector<std::string>{"abort"});
    const std::vector<std::string> sent = server.AllRequests();
    ASSERT_EQ(sent.size(), 1U);
    const size_t bodySent = sent[0].size() - sent[0].find("\r\n\r\n") - 4;
    EXPECT_LT(bodySent, c.size);
    EXPECT_EQ(bodySent > 0, c.bodyBytesSent);
    EXPECT_EQ(reply.body, "");
    EXPECT_EQ(Fetch(client, Url("/next")).body, "next");
    EXPECT_EQ(server.Connections(), 2U);
  }
}

// Writes down every call, one line each, as a diagnostic log would see them.
class RecordingObserver final : public ExchangeObserver {
 public:
  void OnConnecting(const std::string& host, int port) noexcept override {
    events.push_back("connecting " + host + ":" + std::to_string(port));
  }
  void OnConnected(const std::string& peer) noexcept override {
    events.push_back("connected '" + peer + "'");
  }
  void OnConnectFailed(const std::string& message) noexcept override {
    events.push_back("connect failed: " + message);
  }
  void OnRequestHead(std::string_view head) noexcept override {
    events.push_back(
        "request " + std::string(head.substr(0, head.find('\r'))) +
        (head.size() >= 4 && head.substr(head.size() - 4) == "\r\n\r\n" ? " ..." : ""));
    heads.emplace_back(head);
  }
  void OnReplyHead(std::string_view statusLine, const HeaderList& lines) noexcept override {
    events.push_back("reply " + std::string(statusLine) + " +" + std::to_string(lines.Count()));
  }
  void OnBodyFraming(std::string_view framing) noexcept override {
    events.push_back("framing " + std::string(framing));
  }
  void OnExchangeEnd(uint64_t bodyBytes, const std::string& failure) noexcept override {
    events.push_back("end " + std::to_string(bodyBytes) + " '" + failure + "'");
  }

  std::vector<std::string> events;
  std::vector<std::string> heads;
};

// The observer hears of every step at the moment it happens, and of each failure with what the
// exchange had got to.
TEST(HttpClientExchange, ObserverHearsEveryStep) {
  const std::string chunked =
      "HTTP/1.1 100 Continue\r\n\r\n"
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nX: y\r\n\r\n5\r\nhello\r\n0\r\n\r\n";
  struct Case {
    const char* name;
    std::vector<ConnectionScript> script;
    std::string url;
    std::vector<std::string> events;
  };
  const std::string get1 = "request GET /1 HTTP/1.1 ...";
  const Case kCases[] = {
      {"interim reply, then a chunked body",
       {{{{chunked}}}},
       Url("/1"),
       {"connecting 127.0.0.1:8080", "connected '127.0.0.1:8080'", get1,
        "reply HTTP/1.1 100 Continue +0", "reply HTTP/1.1 200 OK +2", "framing chunked",
        "end 5 ''"}},
      {"refused reply",
       {{{{"HTTP/1.1 503 Service Unavailable\r\nContent-Length: 4\r\n\r\nbusy"}}}},
       Url("/1"),
       {"connecting 127.0.0.1:8080", "connected '127.0.0.1:8080'", get1,
        "reply HTTP/1.1 503 Service Unavailable +1", "framing length 4",
        "end 4 'reply refused: 503 Service Unavailable'"}},
      {"body cut short",
       {{{{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", After::Close}}}},
       Url("/1"),
       {"connecting 127.0.0.1:8080", "connected '127.0.0.1:8080'", get1, "reply HTTP/1.1 200 OK +1",
        "framing length 10",
        "end 3 'ConnClosedGracefully: peer closed the connection after 3 of 10 body bytes'"}},
      {"reset in a chunked body",
       {{{{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n9\r\nabcd", After::Reset}}}},
       Url("/1"),
       {"connecting 127.0.0.1:8080", "connected '127.0.0.1:8080'", get1, "reply HTTP/1.1 200 OK +1",
        "framing chunked",
        "end 4 'SocketError: receive failed: connection reset by peer (after 4 body bytes)'"}},
      {"close inside the header block",
       {{{{"HTTP/1.1 200 OK\r\nX: ", After::Close}}}},
       Url("/1"),
       {"connecting 127.0.0.1:8080", "connected '127.0.0.1:8080'", get1,
        std::string("end 0 'ConnClosedGracefully: peer closed the connection before the ") +
            "header block was whole'"}},
      {"close before the status line",
       {{{{"", After::Close}}}},
       Url("/1"),
       {"connecting 127.0.0.1:8080", "connected '127.0.0.1:8080'", get1,
        std::string("end 0 'ConnClosedGracefully: peer closed the connection before the ") +
            "status line was whole'"}},
      {"a coding that cannot be undone",
       {{{{"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nzz"}}}},
       Url("/1"),
       {"connecting 127.0.0.1:8080", "connected '127.0.0.1:8080'", get1, "reply HTTP/1.1 200 OK +1",
        std::string("end 0 'MalformedReplyError: Transfer-Encoding 'gzip' cannot be ") +
            "decoded: only chunked alone can'"}},
      {"connect refused",
       {{{}, true}},
       Url("/1"),
       {"connecting 127.0.0.1:8080",
        "connect failed: cannot connect to 127.0.0.1:8080: Connection refused",
        "end 0 'SocketError: cannot connect to 127.0.0.1:8080: Connection refused'"}},
      {"redirect followed: each exchange ends on its own",
       {{{{Found(Url("/2"))}, {Ok("there")}}}},
       Url("/1"),
       {"connecting 127.0.0.1:8080", "connected '127.0.0.1:8080'", get1,
        "reply HTTP/1.1 302 Found +2", "framing length 5", "end 5 ''",
        "request GET /2 HTTP/1.1 ...", "reply HTTP/1.1 200 OK +1", "framing length 5", "end 5 ''"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScriptedConnector server(c.script);
    HttpClient client(server);
    client.HandleRedirects = true;
    RecordingObserver observer;
    client.SetObserver(&observer);
    Fetch(client, c.url);
    EXPECT_EQ(observer.events, c.events);
    // The head as sent, byte for byte.
    const std::vector<std::string> sent = server.AllRequests();
    ASSERT_LE(observer.heads.size(), sent.size());
    for (size_t i = 0; i < observer.heads.size(); ++i) {
      EXPECT_EQ(observer.heads[i], sent[i]);
    }
  }
}

}  // namespace
}  // namespace sendaro::testing
