// The diagnostic log: what each line says, that credentials never reach it, and that it never
// changes what a caller sees. The log itself is driven through its hooks; whole runs go through
// the program in this process against the memory platform and a scripted network.
#include "front/DiagnosticLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/Error.h"
#include "front/ErrorReport.h"
#include "front/Sendaro.h"
#include "http/HeaderList.h"
#include "system/ArgumentList.h"
#include "tests/support/ExpectedMessages.h"
#include "tests/support/InProcessRun.h"
#include "tests/support/MemoryPlatform.h"
#include "tests/support/ScriptedConnection.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDirectory.h"

namespace sendaro::testing {
namespace {

// Whether the client reports its exchanges to the log (connects, heads, framing, how each
// exchange ended). Until it does, the runs' logs hold only what the program itself writes, and
// the lines marked Exchange below are left out of what they must hold.
constexpr bool kClientReportsExchanges = true;

constexpr char kExchangeMark = '\x01';

std::string Exchange(const std::string& line) {
  return kExchangeMark + line;
}

// The log file's content for these lines, each ending in LF as the memory platform writes them.
std::string LogText(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    if (!line.empty() && line[0] == kExchangeMark) {
      if (kClientReportsExchanges) {
        text.append(line, 1).push_back('\n');
      }
      continue;
    }
    text.append(line).push_back('\n');
  }
  return text;
}

// The start line and the user agent of a run of the program, with project(VERSION)'s version.
const std::string kStart =
    std::string("== 2026-01-02T03:04:05Z sendaro ") + kVersion + ", process 4242";
const std::string kUserAgent = std::string("User-Agent: Sendaro ver ") + kVersion +
                               " (Sendaro project; http://www.example.com/sendaro/)";
// alice:secret, and what the request carries of it.
const std::vector<std::string> kSecrets = {"secret", "YWxpY2U6c2VjcmV0"};

// ---------------------------------------------------------------------------------------------
// The log on its own.

struct LogFixture {
  MemoryPlatform platform;
  [[nodiscard]] std::optional<std::string> Text() const {
    return platform.File("/home/batch/run.log");
  }
};

TEST(DiagnosticLogTest, EachHookWritesItsLines) {
  LogFixture fixture;
  fixture.platform.clockStep = std::chrono::milliseconds(5);
  DiagnosticLog log(fixture.platform, "run.log");
  ASSERT_TRUE(log.Active());
  RunDescription run;
  run.url = "http://h/x";
  run.proxyServer = "proxy";
  run.proxyPort = 3128;
  run.postFile = "/home/batch/post.bin";
  run.outFile = "out.bin";
  run.settingsFiles = {{"/home/batch/a.ini", true}, {"/home/batch/b.ini", false}};
  run.timeoutSeconds = 30;
  log.Begin("1.60", run);
  log.AttemptStarted();              // clock 0
  log.OnConnecting("proxy", 3128);   // 5
  log.OnConnected("10.0.0.1:3128");  // 10
  log.OnRequestHead("POST http://h/x HTTP/1.0\r\nHost: h\r\nContent-Length: 2\r\n\r\n");
  HeaderList reply;
  reply.Add("Content-Length: 2");
  reply.Add("X-Odd: \x81\xff bytes");
  log.OnReplyHead("HTTP/1.1 100 Continue", HeaderList());  // 15
  log.OnReplyHead("HTTP/1.1 200 OK", reply);
  log.OnBodyFraming("length 2");
  log.OnExchangeEnd(2, "");
  log.AttemptSucceeded();  // 20
  log.AttemptStarted();    // 25
  log.OnConnecting("proxy", 3128);
  log.OnConnectFailed("cannot connect to proxy:3128: Connection refused");
  log.AttemptFailed(SocketError("cannot connect to proxy:3128: Connection refused"));
  log.AttemptStarted();
  log.OnExchangeEnd(10, "peer closed the connection after 10 of 100 body bytes");
  log.AttemptFailed(std::runtime_error("not one of ours"));
  log.Delivered("file out.bin", 2);
  log.End(0);
  log.End(3);
  log.End(7);
  EXPECT_EQ(fixture.Text(), std::string(R"(== 2026-01-02T03:04:05Z sendaro 1.60, process 4242
settings file /home/batch/a.ini: read
settings file /home/batch/b.ini: not found
URL: http://h/x
proxy: proxy:3128
request: POST of /home/batch/post.bin
output: file out.bin
time limit: 30 s without a byte moving
attempt 1
connecting to proxy:3128
connected to 10.0.0.1:3128 after 5 ms
> POST http://h/x HTTP/1.0
> Host: h
> Content-Length: 2
< HTTP/1.1 100 Continue
first reply head after 15 ms
< HTTP/1.1 200 OK
< Content-Length: 2
< X-Odd: )") + "\x81\xff" + R"( bytes
body framing: length 2
exchange ended with 2 body bytes: success
attempt 1 succeeded after 20 ms
attempt 2
connecting to proxy:3128
connect failed after 5 ms: cannot connect to proxy:3128: Connection refused
attempt 2 failed after 15 ms: SocketError: cannot connect to proxy:3128: Connection refused
attempt 3
exchange ended with 10 body bytes: peer closed the connection after 10 of 100 body bytes
attempt 3 failed after 5 ms: error: not one of ours
output: 2 body bytes to file out.bin
end: exit code 0, the reply was delivered
end: exit code 3, the reply could not be delivered
end: exit code 7, unknown
)");
}

TEST(DiagnosticLogTest, OutputAndLimitAsSet) {
  struct Case {
    const char* name;
    bool textMode;
    int timeoutSeconds;
    int maxTimeSeconds;
    std::string output;
    std::string limit;
  };
  const std::string kBase64 = "standard output, Base64";
  const Case kCases[] = {
      {"defaults", false, 0, 0, kBase64, "none"},
      {"text", true, 0, 0, "standard output, raw for a text reply, else Base64", "none"},
      {"negative limits", false, -4, -1, kBase64, "none"},
      {"idle limit", false, 5, 0, kBase64, "5 s without a byte moving"},
      {"whole-run limit", false, 0, 30, kBase64, "30 s for the whole run"},
      {"both", false, 5, 30, kBase64, "5 s without a byte moving, 30 s for the whole run"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    LogFixture fixture;
    DiagnosticLog log(fixture.platform, "run.log");
    RunDescription run;
    run.url = "http://h/";
    run.textMode = c.textMode;
    run.timeoutSeconds = c.timeoutSeconds;
    run.maxTimeSeconds = c.maxTimeSeconds;
    log.Begin(kVersion, run);
    EXPECT_EQ(fixture.Text(), kStart + "\nURL: http://h/\nproxy: none\nrequest: GET\noutput: " +
                                  c.output + "\ntime limit: " + c.limit + "\n");
  }
}

// An IPv6 address is named in brackets, however the proxy was given.
TEST(DiagnosticLogTest, Ipv6HostsInBrackets) {
  for (const char* proxy : {"::1", "[::1]"}) {
    SCOPED_TRACE(proxy);
    LogFixture fixture;
    DiagnosticLog log(fixture.platform, "run.log");
    RunDescription run;
    run.url = "http://[2001:db8::1]/";
    run.proxyServer = proxy;
    run.proxyPort = 3128;
    log.Begin("1.60", run);
    log.OnConnecting("::1", 3128);
    EXPECT_EQ(fixture.Text(), kStart +
                                  "\nURL: http://[2001:db8::1]/\nproxy: [::1]:3128\nrequest: "
                                  "GET\noutput: standard output, Base64\ntime limit: none\n"
                                  "connecting to [::1]:3128\n");
  }
}

TEST(DiagnosticLogTest, CredentialsAreHidden) {
  LogFixture fixture;
  DiagnosticLog log(fixture.platform, "run.log");
  log.OnRequestHead(
      "GET http://bob:pw1@origin/x HTTP/1.1\r\n"
      "Host: bob:pw2@origin\r\n"
      "authorization: Basic cHc6cHc=\r\n"
      "Proxy-Authorization:Basic cHc6cHc=\r\n"
      "Cookie: session=pw7\r\n"
      "COOKIE : session=pw8\r\n"
      "Referer: http://carol:pw3@ref/?next=http://dave:pw4@x\r\n"
      "X-Authorization-Note: kept\r\n"
      "\r\n");
  log.OnConnecting("bob:pw5@origin", 80);
  log.OnConnectFailed("cannot resolve http://bob:pw6@origin:80");
  HeaderList reply;
  reply.Add("Set-Cookie: id=pw9; Path=/");
  reply.Add("  ; pwA=folded onto the next line");
  reply.Add("set-cookie:id=pwB");
  reply.Add("Location: http://erin:pwC@elsewhere/");
  reply.Add("X-Set-Cookie-Note: kept");
  reply.Add("\tfolded, kept");
  log.OnReplyHead("HTTP/1.1 302 Found", reply);
  EXPECT_EQ(fixture.Text(),
            "> GET http://bob:(hidden)@origin/x HTTP/1.1\n"
            "> Host: bob:(hidden)@origin\n"
            "> authorization: (hidden)\n"
            "> Proxy-Authorization: (hidden)\n"
            "> Cookie: (hidden)\n"
            "> COOKIE : (hidden)\n"
            "> Referer: http://carol:(hidden)@ref/?next=http://dave:(hidden)@x\n"
            "> X-Authorization-Note: kept\n"
            "connecting to bob:(hidden)@origin:80\n"
            "connect failed after 0 ms: cannot resolve http://bob:(hidden)@origin:80\n"
            "< HTTP/1.1 302 Found\n"
            "< Set-Cookie: (hidden)\n"
            "<  (hidden)\n"
            "< set-cookie: (hidden)\n"
            "< Location: http://erin:(hidden)@elsewhere/\n"
            "< X-Set-Cookie-Note: kept\n"
            "< \tfolded, kept\n"
            "first reply head after 0 ms\n");
}

TEST(DiagnosticLogTest, HideUrlPasswords) {
  struct Case {
    const char* text;
    const char* shown;
  };
  const Case kCases[] = {
      {"", ""},
      {"http://h/x", "http://h/x"},
      {"http://u:p@h/x", "http://u:(hidden)@h/x"},
      {"http://u@h/x", "http://u@h/x"},           // a user without a password
      {"http://u:p@q@h", "http://u:(hidden)@h"},  // the last @ ends the user information
      // A password may hold "/": the user information runs to the last "@" before the query,
      // so an "@" after a "/" with a ":" before it is taken to end a password, as it may.
      {"http://u:pa/ss@host/", "http://u:(hidden)@host/"},
      {"http://h:80/a@b", "http://h:(hidden)@b"},
      {"http://u:a://b@h/x", "http://u:(hidden)@h/x"},
      {"http://h/a@b", "http://h/a@b"},  // no ":": a user at most, no password
      {"http://h:8080/?mail=a@b", "http://h:8080/?mail=a@b"},  // an @ in the query is no user
      {"http://u:p@h#a@b", "http://u:(hidden)@h#a@b"},
      {"http://u:p@h?x http://v:q@i", "http://u:(hidden)@h?x http://v:(hidden)@i"},
      {"http://u:@h", "http://u:(hidden)@h"},
      {"://", "://"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(DiagnosticLog::HideUrlPasswords(c.text), c.shown);
  }
  // Free text ends a URL at a blank; a URL on its own holds whatever it holds.
  EXPECT_EQ(DiagnosticLog::HideUrlPassword("http://u:p w@h/x y"), "http://u:(hidden)@h/x y");
  EXPECT_EQ(DiagnosticLog::HideUrlPassword("http://u:pa/ss@h/?a@b"), "http://u:(hidden)@h/?a@b");
}

TEST(DiagnosticLogTest, Iso8601) {
  struct Case {
    int64_t seconds;
    const char* text;
  };
  const Case kCases[] = {
      {0, "1970-01-01T00:00:00Z"},          {-1, "1969-12-31T23:59:59Z"},
      {951782400, "2000-02-29T00:00:00Z"},  {1709251199, "2024-02-29T23:59:59Z"},
      {1767323045, "2026-01-02T03:04:05Z"}, {4102444800, "2100-01-01T00:00:00Z"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(DiagnosticLog::Iso8601(
                  std::chrono::system_clock::time_point(std::chrono::seconds(c.seconds))),
              c.text);
  }
}

// A log that cannot be opened is none; one that fails is given up at once, quietly.
TEST(DiagnosticLogTest, FailingLogIsGivenUpQuietly) {
  LogFixture fixture;
  fixture.platform.PutDirectory("/home/batch/logs");
  EXPECT_FALSE(DiagnosticLog(fixture.platform, "logs").Active());
  EXPECT_FALSE(DiagnosticLog(fixture.platform, "missing/run.log").Active());
  EXPECT_FALSE(DiagnosticLog(fixture.platform, "").Active());

  fixture.platform.logFailsAfterLines = 2;
  DiagnosticLog log(fixture.platform, "run.log");
  log.End(0);
  log.End(1);
  EXPECT_TRUE(log.Active());
  log.End(2);
  EXPECT_FALSE(log.Active());
  fixture.platform.logFailsAfterLines.reset();
  log.End(3);
  EXPECT_EQ(fixture.Text(),
            "end: exit code 0, the reply was delivered\n"
            "end: exit code 1, the URL or the post file was rejected\n");
}

// ---------------------------------------------------------------------------------------------
// Whole runs.

using Outcome = InProcessOutcome;

const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi";
const std::string kNotFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone";
const char* const kRefused = "cannot connect to 127.0.0.1:9: Connection refused";
const std::string kCut = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789";

std::vector<std::string> RequestHead(const std::string& requestLine, const std::string& host) {
  return {Exchange("> " + requestLine), Exchange("> Host: " + host),
          Exchange("> Accept: text/html, */*"), Exchange("> " + kUserAgent),
          Exchange("> Authorization: (hidden)")};
}

std::vector<std::string> Join(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (auto& part : parts) {
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

TEST(LogRunTest, WhatEachRunLeavesInTheLog) {
  const std::vector<std::string> kAlice = {"-user", "alice", "-pass", "secret"};
  const std::vector<std::string> kHeadDirect = {"URL: http://127.0.0.1/x", "proxy: none",
                                                "request: GET", "output: standard output, Base64",
                                                "time limit: none"};
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<ConnectionScript> script;
    std::vector<std::string> log;
  };
  const std::vector<Case> kCases = {
      {"success",
       {"-url", "http://127.0.0.1/x"},
       {Serve(kOk)},
       Join({{kStart},
             kHeadDirect,
             {"attempt 1", Exchange("connecting to 127.0.0.1:80"),
              Exchange("connected to 127.0.0.1:80 after 0 ms")},
             RequestHead("GET /x HTTP/1.1", "127.0.0.1"),
             {Exchange("< HTTP/1.1 200 OK"), Exchange("< Content-Length: 2"),
              Exchange("first reply head after 0 ms"), Exchange("body framing: length 2"),
              Exchange("exchange ended with 2 body bytes: success"),
              "attempt 1 succeeded after 0 ms", "output: 2 body bytes to standard output as Base64",
              "end: exit code 0, the reply was delivered"}})},
      {"not found, twice",
       {"-url", "http://127.0.0.1/x"},
       {Serve(kNotFound), Serve(kNotFound)},
       Join({{kStart},
             kHeadDirect,
             {"attempt 1", Exchange("connecting to 127.0.0.1:80"),
              Exchange("connected to 127.0.0.1:80 after 0 ms")},
             RequestHead("GET /x HTTP/1.1", "127.0.0.1"),
             {Exchange("< HTTP/1.1 404 Not Found"), Exchange("< Content-Length: 4"),
              Exchange("first reply head after 0 ms"), Exchange("body framing: length 4"),
              Exchange("exchange ended with 4 body bytes: reply refused: 404 Not Found"),
              "attempt 1 failed after 0 ms: ProtocolReplyError: 404 Not Found", "attempt 2",
              Exchange("connecting to 127.0.0.1:80"),
              Exchange("connected to 127.0.0.1:80 after 0 ms")},
             RequestHead("GET /x HTTP/1.1", "127.0.0.1"),
             {Exchange("< HTTP/1.1 404 Not Found"), Exchange("< Content-Length: 4"),
              Exchange("first reply head after 0 ms"), Exchange("body framing: length 4"),
              Exchange("exchange ended with 4 body bytes: reply refused: 404 Not Found"),
              "attempt 2 failed after 0 ms: ProtocolReplyError: 404 Not Found",
              "end: exit code 2, the request failed twice"}})},
      {"connection refused",
       {"-url", "http://127.0.0.1:9/x"},
       {ConnectionScript{{}, true}, ConnectionScript{{}, true}},
       Join({{kStart, "URL: http://127.0.0.1:9/x", "proxy: none", "request: GET",
              "output: standard output, Base64", "time limit: none"},
             {"attempt 1", Exchange("connecting to 127.0.0.1:9"),
              Exchange(std::string("connect failed after 0 ms: ") + kRefused),
              Exchange(std::string("exchange ended with 0 body bytes: SocketError: ") + kRefused),
              std::string("attempt 1 failed after 0 ms: SocketError: ") + kRefused, "attempt 2",
              Exchange("connecting to 127.0.0.1:9"),
              Exchange(std::string("connect failed after 0 ms: ") + kRefused),
              Exchange(std::string("exchange ended with 0 body bytes: SocketError: ") + kRefused),
              std::string("attempt 2 failed after 0 ms: SocketError: ") + kRefused,
              "end: exit code 2, the request failed twice"}})},
      {"reply cut off, then whole",
       {"-url", "http://127.0.0.1/x", "-o", "out.bin"},
       {Serve(kCut, After::Close), Serve(kOk)},
       Join({{kStart, "URL: http://127.0.0.1/x", "proxy: none", "request: GET",
              "output: file out.bin", "time limit: none"},
             {"attempt 1", Exchange("connecting to 127.0.0.1:80"),
              Exchange("connected to 127.0.0.1:80 after 0 ms")},
             RequestHead("GET /x HTTP/1.1", "127.0.0.1"),
             {Exchange("< HTTP/1.1 200 OK"), Exchange("< Content-Length: 100"),
              Exchange("first reply head after 0 ms"), Exchange("body framing: length 100"),
              Exchange("exchange ended with 10 body bytes: ConnClosedGracefully: peer closed the "
                       "connection after 10 of 100 body bytes"),
              std::string("attempt 1 failed after 0 ms: ConnClosedGracefully: ") +
                  "peer closed the connection after 10 of 100 body bytes",
              "attempt 2", Exchange("connecting to 127.0.0.1:80"),
              Exchange("connected to 127.0.0.1:80 after 0 ms")},
             RequestHead("GET /x HTTP/1.1", "127.0.0.1"),
             {Exchange("< HTTP/1.1 200 OK"), Exchange("< Content-Length: 2"),
              Exchange("first reply head after 0 ms"), Exchange("body framing: length 2"),
              Exchange("exchange ended with 2 body bytes: success"),
              "attempt 2 succeeded after 0 ms", "output: 2 body bytes to file out.bin",
              "end: exit code 0, the reply was delivered"}})},
      {"through a proxy, a password in the URL",
       {"-url", "http://bob:s3cr3tpw@origin.test/x", "-proxysrv", "127.0.0.1", "-proxyport", "3128",
        "-text"},
       {Serve("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nhi")},
       Join({{kStart, "URL: http://bob:(hidden)@origin.test/x", "proxy: 127.0.0.1:3128",
              "request: GET", "output: standard output, raw for a text reply, else Base64",
              "time limit: none"},
             {"attempt 1", Exchange("connecting to 127.0.0.1:3128"),
              Exchange("connected to 127.0.0.1:3128 after 0 ms")},
             // The user information becomes the credentials; the target and Host line name the
             // host alone.
             RequestHead("GET http://origin.test/x HTTP/1.1", "origin.test"),
             {Exchange("< HTTP/1.1 200 OK"), Exchange("< Content-Type: text/plain"),
              Exchange("< Content-Length: 2"), Exchange("first reply head after 0 ms"),
              Exchange("body framing: length 2"),
              Exchange("exchange ended with 2 body bytes: success"),
              "attempt 1 succeeded after 0 ms",
              "output: 2 body bytes to standard output as raw bytes",
              "end: exit code 0, the reply was delivered"}})},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), kAlice.begin(), kAlice.end());
    const Outcome plain = RunInProcess(args, c.script);
    args.insert(args.end(), {"-log", "run.log"});
    const Outcome logged = RunInProcess(args, c.script);
    // The log changes nothing a caller sees.
    EXPECT_EQ(logged.exit, plain.exit);
    EXPECT_EQ(logged.output, plain.output);
    EXPECT_EQ(logged.requests, plain.requests);
    ASSERT_EQ(logged.files.count("/home/batch/run.log"), 1U);
    const std::string log = logged.files.at("/home/batch/run.log");
    auto files = logged.files;
    files.erase("/home/batch/run.log");
    EXPECT_EQ(files, plain.files);

    EXPECT_EQ(log, LogText(c.log));
    for (const std::string& secret : {std::string("s3cr3tpw"), kSecrets[0], kSecrets[1]}) {
      EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    }
  }
}

// The log file is named by -log or the LOGFILE key, which every settings file assigns, present
// or not; the option wins wherever it stands.
TEST(LogRunTest, LogFileFromOptionOrKey) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> logs;  // the files that hold a log afterwards
  };
  const Case kCases[] = {
      {"option", {"-log", "a.log"}, {"/home/batch/a.log"}},
      {"option on its leading characters", {"-logfile", "a.log"}, {"/home/batch/a.log"}},
      {"key", {"-i", "with.ini"}, {"/var/log/k.log"}},
      {"a later file without the key", {"-i", "with.ini", "-i", "without.ini"}, {}},
      {"a later file that is not there",
       {"-i", "with.ini", "-i", "missing.ini"},
       {"/var/log/k.log"}},
      {"option over key", {"-log", "a.log", "-i", "with.ini"}, {"/home/batch/a.log"}},
      {"none", {}, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"-url", "http://127.0.0.1/x"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome outcome = RunInProcess(args, {Serve(kOk)}, [](MemoryPlatform& platform) {
      platform.PutFile("with.ini", "[SENDARO]\nLOGFILE=/var/log/k.log\n");
      platform.PutFile("without.ini", "[SENDARO]\nURL=http://127.0.0.1/x\n");
      platform.PutDirectory("/var/log");
    });
    EXPECT_EQ(outcome.exit, 0);
    std::vector<std::string> logs;
    for (const auto& [path, bytes] : outcome.files) {
      if (bytes.rfind("== ", 0) == 0) {
        logs.push_back(path);
      }
    }
    EXPECT_EQ(logs, c.logs);
  }
}

// A log that leads to a file the run reads or writes is not written: it would change that file.
// Whatever the reply, a caller sees the same as without the log, and an existing output file
// that a failed run must leave alone stays as it was.
TEST(LogRunTest, LogNeverGoesIntoTheRunsOwnFiles) {
  const std::string kPost = "POST body";
  const std::string kSettings = "[SENDARO]\nURL=http://127.0.0.1/x\n";
  struct Case {
    const char* name;
    std::string log;
    std::vector<std::pair<std::string, std::string>> links;  // link, target
    bool outputIsAFile = false;  // standard output is /var/spool/job.out
  };
  const Case kCases[] = {
      {"the output file", "out.bin", {}},
      {"the output file, another spelling", "/home/batch/../batch/OUT.bin", {}},
      {"the post file", "post.txt", {}},
      {"a settings file", "/home/batch/s.ini", {}},
      {"a settings file that is not there", "none.ini", {}},
      {"a link to the output file", "run.log", {{"run.log", "out.bin"}}},
      {"a link to a link to the post file",
       "/tmp/run.log",
       {{"/tmp/run.log", "/tmp/post"}, {"/tmp/post", "/home/batch/post.txt"}}},
      {"a link to a settings file", "run.log", {{"run.log", "s.ini"}}},
      {"the file standard output is, by its name", "/var/spool/job.out", {}, true},
      {"the file standard output is, by a link",
       "run.log",
       {{"run.log", "/var/spool/job.out"}},
       true},
      {"the file standard output is, by /dev/stdout", "/dev/stdout", {}, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto given = [&](MemoryPlatform& platform) {
      platform.PutFile("out.bin", "old output");
      platform.PutFile("post.txt", kPost);
      platform.PutFile("s.ini", kSettings);
      platform.PutFile("/var/spool/job.out", "the job's output");
      platform.PutDirectory("/tmp");
      for (const auto& [link, target] : c.links) {
        platform.PutLink(link, target);
      }
      if (c.outputIsAFile) {
        platform.SetStandardOutputFile("/var/spool/job.out");
      }
      platform.PutStandardOutputLink("/dev/stdout");
    };
    const std::vector<std::string> args = {"-i",    "s.ini",    "-i", "none.ini",
                                           "-post", "post.txt", "-o", "out.bin"};
    for (const std::string& reply : {kOk, kNotFound}) {
      SCOPED_TRACE(reply.substr(0, 15));
      const auto script = std::vector<ConnectionScript>{Serve(reply), Serve(reply)};
      const Outcome plain = RunInProcess(args, script, given);
      std::vector<std::string> logged = args;
      logged.insert(logged.end(), {"-log", c.log});
      const Outcome outcome = RunInProcess(logged, script, given);
      EXPECT_EQ(outcome.exit, reply == kOk ? 0 : 2);
      EXPECT_EQ(outcome.exit, plain.exit);
      EXPECT_EQ(outcome.output, plain.output);
      EXPECT_EQ(outcome.requests, plain.requests);
      EXPECT_EQ(outcome.files, plain.files);
      EXPECT_EQ(outcome.files.at("/home/batch/out.bin"), reply == kOk ? "hi" : "old output");
      EXPECT_EQ(outcome.files.at("/var/spool/job.out"), "the job's output");
    }
  }
}

// A name that comes to lead to a data file only once the log is made (the output file is a
// link to the log's name, which is not there yet) is caught when the log is open: the log made
// for it is removed again, and the output goes where the link leads, as without a log.
TEST(LogRunTest, ALogThatBecomesTheOutputIsGivenUp) {
  for (const std::string& reply : {kOk, kNotFound}) {
    SCOPED_TRACE(reply.substr(0, 15));
    const auto given = [](MemoryPlatform& platform) { platform.PutLink("out.bin", "run.log"); };
    const auto script = std::vector<ConnectionScript>{Serve(reply), Serve(reply)};
    const Outcome plain =
        RunInProcess({"-url", "http://127.0.0.1/x", "-o", "out.bin"}, script, given);
    const Outcome logged = RunInProcess(
        {"-url", "http://127.0.0.1/x", "-o", "out.bin", "-log", "run.log"}, script, given);
    EXPECT_EQ(logged.exit, plain.exit);
    EXPECT_EQ(logged.files, plain.files);
    EXPECT_EQ(logged.files.count("/home/batch/run.log"), reply == kOk ? 1U : 0U);
  }
}

// The secrets a run meets never reach its log: a password in the URL whatever it holds, the
// Basic credentials, and the cookies a server sets.
TEST(LogRunTest, SecretsOfARunAreHidden) {
  const std::string kCookieReply =
      "HTTP/1.1 200 OK\r\nSet-Cookie: session=c00kiev4lue\r\nContent-Length: 2\r\n\r\nhi";
  const Outcome outcome = RunInProcess({"-url", "http://u:pa/ss@127.0.0.1/x", "-user", "alice",
                                        "-pass", "secret", "-log", "run.log"},
                                       {Serve(kCookieReply), Serve(kCookieReply)});
  const std::string log = outcome.files.at("/home/batch/run.log");
  EXPECT_NE(log.find("URL: http://u:(hidden)@127.0.0.1/x\n"), std::string::npos) << log;
  // The lines are there, their values hidden.
  EXPECT_NE(log.find("Set-Cookie: (hidden)\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Authorization: (hidden)\n"), std::string::npos) << log;
  for (const std::string& secret :
       {std::string("pa/ss"), std::string("c00kiev4lue"), kSecrets[0], kSecrets[1]}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in\n" << log;
  }
}

// Each run appends its block; the settings files named show whether they were read.
TEST(LogRunTest, RunsAppendAndNameTheirSettingsFiles) {
  MemoryPlatform platform;
  platform.PutFile("run.log", "earlier\n");
  platform.PutFile("a.ini", "[SENDARO]\nURL=http://127.0.0.1/x\nTIMEOUT=9\nMAXTIME=60\n");
  ScriptedConnector network({Serve(kOk)});
  const ArgumentList arguments(
      std::vector<std::string>{"-i", "a.ini", "-i", "b.ini", "-log", "run.log", "-url", "ftp://x"});
  EXPECT_EQ(run(arguments, platform, network), 1);
  EXPECT_EQ(platform.File("run.log"), "earlier\n" + kStart +
                                          "\nsettings file /home/batch/a.ini: read\n"
                                          "settings file /home/batch/b.ini: not found\n"
                                          "URL: ftp://x\nproxy: none\nrequest: GET\n"
                                          "output: standard output, Base64\n"
                                          "time limit: 9 s without a byte moving, 60 s for "
                                          "the whole run\n"
                                          "URL check failed: the URL is missing or does not "
                                          "begin with http://\n"
                                          "end: exit code 1, the URL or the post file was "
                                          "rejected\n");
}

// Whatever the log path is, or however the log fails, a caller sees the same as without it.
TEST(LogRunTest, UnusableLogChangesNothing) {
  struct Case {
    const char* name;
    std::string path;
    std::optional<size_t> failsAfterLines;
  };
  const Case kCases[] = {
      {"a directory", "logs", std::nullopt},
      {"no such directory", "missing/run.log", std::nullopt},
      {"an unreadable file", "locked.log", std::nullopt},
      {"fails at once", "run.log", 0},
      {"fails midway", "run.log", 3},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    for (const auto& script : {std::vector<ConnectionScript>{Serve(kOk)},
                               std::vector<ConnectionScript>{Serve(kNotFound), Serve(kNotFound)}}) {
      const auto given = [&](MemoryPlatform& platform) {
        platform.PutDirectory("logs");
        platform.PutUnreadableFile("locked.log");
        platform.logFailsAfterLines = c.failsAfterLines;
      };
      const Outcome plain =
          RunInProcess({"-url", "http://127.0.0.1/x", "-o", "out.bin"}, script, given);
      const Outcome logged = RunInProcess(
          {"-url", "http://127.0.0.1/x", "-o", "out.bin", "-log", c.path}, script, given);
      EXPECT_EQ(logged.exit, plain.exit);
      EXPECT_EQ(logged.output, plain.output);
      EXPECT_EQ(logged.requests, plain.requests);
      auto files = logged.files;
      if (c.failsAfterLines) {
        EXPECT_EQ(std::count(files["/home/batch/run.log"].begin(),
                             files["/home/batch/run.log"].end(), '\n'),
                  static_cast<long>(*c.failsAfterLines));
        files.erase("/home/batch/run.log");
      }
      EXPECT_EQ(files, plain.files);
    }
  }
}

#ifdef SENDARO_BINARY
// ---------------------------------------------------------------------------------------------
// What only the real process shows: names the system gives to the run's own files (links,
// /dev/stdout), FIFOs, and the permissions of a new log.

namespace fs = std::filesystem;

const std::string kHello = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
const std::string kHelloLine = "aGVsbG8=\r\n";  // hello as the Base64 line

// Serves `reply` to both attempts, on one kept connection or on two.
std::vector<ConnectionScript> Twice(const std::string& reply) {
  return {ConnectionScript{{Reply{reply}, Reply{reply}}}, ConnectionScript{{Reply{reply}}}};
}

// The built program in `dir` against `server`, `args` after the URL.
ChildResult RunSendaro(const TempDirectory& dir, const ScriptedServer& server,
                       std::vector<std::string> args, ChildOptions options = {}) {
  args.insert(args.begin(), {SENDARO_BINARY, "-url", server.Url("/x")});
  options.workingDirectory = dir.Path().string();
  return RunChild(args, options);
}

// A log that is a link to the output file: the output gets the body alone, and an existing
// output file that a 404 run must leave alone keeps its bytes.
TEST(LogBinary, NeverAppendsToTheOutputFileByAnyName) {
  for (const std::string& reply : {kHello, kNotFound}) {
    SCOPED_TRACE(reply.substr(0, 15));
    TempDirectory dir("log-output");
    WriteWholeFile(dir.Path() / "out.bin", "old output");
    fs::create_symlink("out.bin", dir.Path() / "run.log");
    fs::create_hard_link(dir.Path() / "out.bin", dir.Path() / "hard.log");
    for (const char* log : {"run.log", "hard.log"}) {
      SCOPED_TRACE(log);
      ScriptedServer server(Twice(reply));
      const ChildResult result = RunSendaro(dir, server, {"-o", "out.bin", "-log", log});
      EXPECT_EQ(result.exitCode, reply == kHello ? 0 : 2);
      EXPECT_EQ(ReadWholeFile(dir.Path() / "out.bin"), reply == kHello ? "hello" : "old output");
      EXPECT_TRUE(fs::is_symlink(dir.Path() / "run.log"));
    }
  }
}

// Standard output by any name: the Base64 line stays the only thing on it.
TEST(LogBinary, NeverAppendsToStandardOutputByAnyName) {
  struct Case {
    const char* name;
    const char* log;
    bool outputToFile;  // standard output is the file out.txt, and run.log a link to it
  };
  const Case kCases[] = {
      {"/dev/stdout, a pipe", "/dev/stdout", false}, {"/dev/fd/1, a pipe", "/dev/fd/1", false},
      {"/dev/stdout, a file", "/dev/stdout", true},  {"the file by its name", "out.txt", true},
      {"a link to the file", "run.log", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDirectory dir("log-stdout");
    fs::create_symlink("out.txt", dir.Path() / "run.log");
    ScriptedServer server({ConnectionScript{{Reply{kHello}}}});
    ChildOptions options;
    if (c.outputToFile) {
      options.output = ChildOutput::File;
      options.outputPath = (dir.Path() / "out.txt").string();
    }
    const ChildResult result = RunSendaro(dir, server, {"-log", c.log}, options);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(c.outputToFile ? ReadWholeFile(dir.Path() / "out.txt") : result.output, kHelloLine);
  }
}

// A FIFO log opens without waiting: nobody reading gives the log up and the run goes on; a
// reader gets the log.
TEST(LogBinary, AFifoLogNeverHoldsTheRunUp) {
  TempDirectory dir("log-fifo");
  ASSERT_EQ(RunChild({"/usr/bin/mkfifo", (dir.Path() / "fifo").string()}, {}).exitCode, 0);
  {
    SCOPED_TRACE("nobody reads");
    ScriptedServer server({ConnectionScript{{Reply{kHello}}}});
    // timeout ends a run that hangs (exit 124) instead of the whole test program.
    const ChildResult result = RunChild({"/usr/bin/timeout", "20", SENDARO_BINARY, "-url",
                                         server.Url("/x"), "-log", (dir.Path() / "fifo").string()},
                                        {});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, kHelloLine);
  }
  {
    SCOPED_TRACE("read by cat");
    BackgroundChild reader = BackgroundChild::Start({"/bin/cat", (dir.Path() / "fifo").string()},
                                                    (dir.Path() / "read.txt").string());
    // The reader opens the FIFO in its own time: the run is tried until it has found one.
    ChildResult result;
    for (int i = 0; i < 200 && reader.Running(); ++i) {
      ScriptedServer server({ConnectionScript{{Reply{kHello}}}});
      result = RunChild({"/usr/bin/timeout", "20", SENDARO_BINARY, "-url", server.Url("/x"), "-log",
                         (dir.Path() / "fifo").string()},
                        {});
      if ((fs::exists(dir.Path() / "read.txt") && fs::file_size(dir.Path() / "read.txt") > 0) ||
          !reader.Running()) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    reader.Stop();
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, kHelloLine);
    const std::string read = ReadWholeFile(dir.Path() / "read.txt");
    EXPECT_EQ(read.rfind("== ", 0), 0U) << read;
    EXPECT_NE(read.find("end: exit code 0"), std::string::npos) << read;
  }
}

// A new log may hold what a run sent and received: readable by its owner alone, whatever the
// umask allows.
TEST(LogBinary, ANewLogIsReadableByItsOwnerAlone) {
  TempDirectory dir("log-mode");
  ScriptedServer server({ConnectionScript{{Reply{kHello}}}});
  ChildOptions options;
  options.workingDirectory = dir.Path().string();
  const ChildResult result = RunChild({"/bin/sh", "-c", R"(umask 000 && exec "$0" "$@")",
                                       SENDARO_BINARY, "-url", server.Url("/x"), "-log", "new.log"},
                                      options);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(fs::status(dir.Path() / "new.log").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(ReadWholeFile(dir.Path() / "new.log").rfind("== ", 0), 0U);
}
#endif  // SENDARO_BINARY

}  // namespace
}  // namespace sendaro::testing
