// The diagnostic log: what each line says, that credentials never reach it, and that it never
// changes what a caller sees. The log itself is driven through its hooks; whole runs go through
// the program in this process against the memory platform and a scripted network.
#include "front/DiagnosticLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/Error.h"
#include "front/ErrorReport.h"
#include "front/Sendaro.h"
#include "http/HeaderList.h"
#include "system/ArgumentList.h"
#include "tests/support/ExpectedMessages.h"
#include "tests/support/MemoryPlatform.h"
#include "tests/support/ScriptedConnection.h"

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
time limit: 30 s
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
    std::string output;
    std::string limit;
  };
  const Case kCases[] = {
      {"defaults", false, 0, "standard output, Base64", "none"},
      {"text", true, 0, "standard output, raw for a text reply, else Base64", "none"},
      {"negative limit", false, -4, "standard output, Base64", "none"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    LogFixture fixture;
    DiagnosticLog log(fixture.platform, "run.log");
    RunDescription run;
    run.url = "http://h/";
    run.textMode = c.textMode;
    run.timeoutSeconds = c.timeoutSeconds;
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
      "Referer: http://carol:pw3@ref/?next=http://dave:pw4@x\r\n"
      "X-Authorization-Note: kept\r\n"
      "\r\n");
  log.OnConnecting("bob:pw5@origin", 80);
  log.OnConnectFailed("cannot resolve http://bob:pw6@origin:80");
  EXPECT_EQ(fixture.Text(),
            "> GET http://bob:(hidden)@origin/x HTTP/1.1\n"
            "> Host: bob:(hidden)@origin\n"
            "> authorization: (hidden)\n"
            "> Proxy-Authorization: (hidden)\n"
            "> Referer: http://carol:(hidden)@ref/?next=http://dave:(hidden)@x\n"
            "> X-Authorization-Note: kept\n"
            "connecting to bob:(hidden)@origin:80\n"
            "connect failed after 0 ms: cannot resolve http://bob:(hidden)@origin:80\n");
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
      {"http://h:80/a@b", "http://h:80/a@b"},     // an @ in the path is no user
      {"http://u:p@h?x http://v:q@i", "http://u:(hidden)@h?x http://v:(hidden)@i"},
      {"http://u:@h", "http://u:(hidden)@h"},
      {"://", "://"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(DiagnosticLog::HideUrlPasswords(c.text), c.shown);
  }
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

struct Outcome {
  int exit = -1;
  std::string output;
  std::vector<std::string> requests;
  std::map<std::string, std::string> files;  // the log's among them
};

Outcome RunProgram(const std::vector<std::string>& args, std::vector<ConnectionScript> script,
                   const std::function<void(MemoryPlatform&)>& given = {}) {
  MemoryPlatform platform;
  if (given) {
    given(platform);
  }
  ScriptedConnector network(std::move(script));
  const ArgumentList arguments(args);
  Outcome outcome;
  outcome.exit = RunReportingErrors(platform, [&] { return run(arguments, platform, network); });
  outcome.output = platform.Output();
  outcome.requests = network.AllRequests();
  outcome.files = platform.Files();
  return outcome;
}

ConnectionScript Serve(const std::string& reply, After after = After::Keep) {
  return ConnectionScript{{Reply{reply, after}}};
}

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
    const Outcome plain = RunProgram(args, c.script);
    args.insert(args.end(), {"-log", "run.log"});
    const Outcome logged = RunProgram(args, c.script);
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
    const Outcome outcome = RunProgram(args, {Serve(kOk)}, [](MemoryPlatform& platform) {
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

// A log named like a file the run reads or writes is not written: it would change that file.
TEST(LogRunTest, LogNeverGoesIntoTheRunsOwnFiles) {
  const std::string kPost = "POST body";
  const std::string kSettings = "[SENDARO]\nURL=http://127.0.0.1/x\n";
  struct Case {
    const char* name;
    std::string log;
  };
  const Case kCases[] = {
      {"the output file", "out.bin"},
      {"the output file, another spelling", "/home/batch/../batch/OUT.bin"},
      {"the post file", "post.txt"},
      {"a settings file", "/home/batch/s.ini"},
      {"a settings file that is not there", "none.ini"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto given = [&](MemoryPlatform& platform) {
      platform.PutFile("out.bin", "old output");
      platform.PutFile("post.txt", kPost);
      platform.PutFile("s.ini", kSettings);
    };
    const std::vector<std::string> args = {"-i",    "s.ini",    "-i", "none.ini",
                                           "-post", "post.txt", "-o", "out.bin"};
    const auto script = std::vector<ConnectionScript>{Serve(kOk)};
    const Outcome plain = RunProgram(args, script, given);
    std::vector<std::string> logged = args;
    logged.insert(logged.end(), {"-log", c.log});
    const Outcome outcome = RunProgram(logged, script, given);
    EXPECT_EQ(outcome.exit, 0);
    EXPECT_EQ(outcome.requests, plain.requests);
    EXPECT_EQ(outcome.files, plain.files);
    EXPECT_EQ(outcome.files.at("/home/batch/out.bin"), "hi");
  }
}

// Each run appends its block; the settings files named show whether they were read.
TEST(LogRunTest, RunsAppendAndNameTheirSettingsFiles) {
  MemoryPlatform platform;
  platform.PutFile("run.log", "earlier\n");
  platform.PutFile("a.ini", "[SENDARO]\nURL=http://127.0.0.1/x\nTIMEOUT=9\n");
  ScriptedConnector network({Serve(kOk)});
  const ArgumentList arguments(
      std::vector<std::string>{"-i", "a.ini", "-i", "b.ini", "-log", "run.log", "-url", "ftp://x"});
  EXPECT_EQ(run(arguments, platform, network), 1);
  EXPECT_EQ(platform.File("run.log"), "earlier\n" + kStart +
                                          "\nsettings file /home/batch/a.ini: read\n"
                                          "settings file /home/batch/b.ini: not found\n"
                                          "URL: ftp://x\nproxy: none\nrequest: GET\n"
                                          "output: standard output, Base64\ntime limit: 9 s\n"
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
          RunProgram({"-url", "http://127.0.0.1/x", "-o", "out.bin"}, script, given);
      const Outcome logged = RunProgram(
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

}  // namespace
}  // namespace sendaro::testing
