// The result file and the error body: what they say, that each is written whole or not at all,
// and that neither ever changes what a caller sees or lands on a file that holds the run's data.
// The text and the location's resolution are pure; whole runs go through the program in this
// process against the memory platform and a scripted network, and a few through the binary.
#include "front/RunResult.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "front/ErrorReport.h"
#include "front/Sendaro.h"
#include "system/ArgumentList.h"
#include "tests/support/InProcessRun.h"
#include "tests/support/MemoryPlatform.h"
#include "tests/support/ScriptedConnection.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDirectory.h"

namespace sendaro::testing {
namespace {

TEST(ResultText, OneKeyALineInItsSection) {
  RunResult result;
  result.exitCode = 2;
  result.attempts = 2;
  result.status = 302;
  result.reason = "Found";
  result.location = "http://h/new";
  result.contentType = "text/html";
  result.bodyBytes = 123;
  result.error = "ProtocolReplyError: 302 Found";
  EXPECT_EQ(ResultText(result, "\n"),
            "[result]\nEXITCODE=2\nATTEMPTS=2\nSTATUS=302\nREASON=Found\n"
            "LOCATION=http://h/new\nCONTENTTYPE=text/html\nBODYBYTES=123\n"
            "ERROR=ProtocolReplyError: 302 Found\n");
  EXPECT_EQ(ResultText(RunResult(), "\r\n"),
            "[result]\r\nEXITCODE=0\r\nATTEMPTS=0\r\nSTATUS=0\r\nREASON=\r\nLOCATION=\r\n"
            "CONTENTTYPE=\r\nBODYBYTES=0\r\nERROR=\r\n");

  // What a server sends may hold any byte: none of them may start a line of its own.
  RunResult hostile;
  hostile.reason = std::string("OK\r\nEXITCODE=0\x7f", 15);
  hostile.contentType = std::string("a\0b", 3);
  const std::string text = ResultText(hostile, "\n");
  EXPECT_NE(text.find("\nREASON=OK  EXITCODE=0 \n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nCONTENTTYPE=a b\n"), std::string::npos) << text;
}

TEST(ResultText, LocationResolvedAgainstTheUrl) {
  struct Case {
    const char* base;
    const char* location;
    const char* resolved;
  };
  const Case kCases[] = {
      {"http://h:8080/dir/doc?q#f", "", ""},
      {"http://h:8080/dir/doc?q#f", "http://other/x?y", "http://other/x?y"},
      {"http://h:8080/dir/doc?q#f", "HTTPS://other/x", "HTTPS://other/x"},
      {"http://h:8080/dir/doc?q#f", "mailto:a@b", "mailto:a@b"},
      {"http://h:8080/dir/doc?q#f", "//other/p", "http://other/p"},
      {"http://h:8080/dir/doc?q#f", "/abs/p?x=1", "http://h:8080/abs/p?x=1"},
      {"http://h:8080/dir/doc?q#f", "/a/b/../c/.", "http://h:8080/a/c/"},
      {"http://h:8080/dir/doc?q#f", "rel", "http://h:8080/dir/rel"},
      {"http://h:8080/dir/doc?q#f", "rel?x=/../y", "http://h:8080/dir/rel?x=/../y"},
      {"http://h:8080/dir/doc?q#f", "../up", "http://h:8080/up"},
      {"http://h:8080/dir/doc?q#f", "./a/./b/../c", "http://h:8080/dir/a/c"},
      {"http://h:8080/dir/doc?q#f", "../../../too/far", "http://h:8080/too/far"},
      {"http://h:8080/dir/doc?q#f", "..", "http://h:8080/"},
      {"http://h:8080/dir/doc?q#f", "?z", "http://h:8080/dir/doc?z"},
      {"http://h:8080/dir/doc?q#f", "#frag", "http://h:8080/dir/doc?q#frag"},
      {"http://h:8080/dir/doc?q#f", " \t/trimmed \t", "http://h:8080/trimmed"},
      // The user information, a password in it, is not carried into the result.
      {"http://u:pa/ss@h/dir/", "x", "http://h/dir/x"},
      {"http://u@h/", "/x", "http://h/x"},
      {"http://h", "x", "http://h/x"},
      {"http://h?q", "x", "http://h/x"},
      {"http://[::1]:8080/a", "b", "http://[::1]:8080/b"},
      {"HTTP://H/a/b", "c", "HTTP://H/a/c"},
      {"not a url", "x", "x"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.base) + " + " + c.location);
    EXPECT_EQ(ResolveLocation(c.base, c.location), c.resolved);
  }
}

// ---------------------------------------------------------------------------------------------
// Whole runs.

using Outcome = InProcessOutcome;

const ConnectionScript kRefused{{}, true};
const std::string kOk =
    "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nhi";
const std::string kNotFound =
    "HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\nContent-Length: 4\r\n\r\ngone";
const std::string kMoved =
    "HTTP/1.1 302 Found\r\nLocation: ../new/place?x=1\r\nContent-Length: 5\r\n\r\nmoved";
const std::string kCut = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789";
const std::string kUrl = "http://127.0.0.1/dir/x";
const char* const kResultPath = "/home/batch/result.ini";
const char* const kErrorBodyPath = "/home/batch/error.html";

// The result text for these fields, in order, each "KEY=value".
std::string Result(const std::vector<std::string>& fields) {
  std::string text = "[result]\n";
  for (const std::string& field : fields) {
    text.append(field).push_back('\n');
  }
  return text;
}

// Each kind of run, with what its result file says and whether it leaves an error body. The
// result and the error body never change the exit code, standard output, requests or the
// other files.
TEST(ResultRun, WhatEachRunLeaves) {
  const std::string kConnectFailure =
      "ERROR=SocketError: cannot connect to 127.0.0.1:80: Connection refused";
  struct Case {
    const char* name;
    std::vector<std::string> args;  // after -url, or in its place
    std::vector<ConnectionScript> script;
    std::string result;
    std::optional<std::string> errorBody;
  };
  const std::vector<Case> kCases = {
      {"success",
       {"-url", kUrl},
       {Serve(kOk)},
       Result({"EXITCODE=0", "ATTEMPTS=1", "STATUS=200", "REASON=OK",
               "LOCATION=", "CONTENTTYPE=text/plain", "BODYBYTES=2", "ERROR="}),
       std::nullopt},
      {"cut short, then whole",
       {"-url", kUrl, "-o", "out.bin"},
       {Serve(kCut, After::Close), Serve(kOk)},
       Result({"EXITCODE=0", "ATTEMPTS=2", "STATUS=200", "REASON=OK",
               "LOCATION=", "CONTENTTYPE=text/plain", "BODYBYTES=2", "ERROR="}),
       std::nullopt},
      {"not found, twice",
       {"-url", kUrl},
       {Serve(kNotFound), Serve(kNotFound)},
       Result({"EXITCODE=2", "ATTEMPTS=2", "STATUS=404", "REASON=Not Found", "LOCATION=",
               "CONTENTTYPE=text/html", "BODYBYTES=4", "ERROR=ProtocolReplyError: 404 Not Found"}),
       "gone"},
      {"moved, relative location",
       {"-url", kUrl},
       {Serve(kMoved), Serve(kMoved)},
       Result({"EXITCODE=2", "ATTEMPTS=2", "STATUS=302", "REASON=Found",
               "LOCATION=http://127.0.0.1/new/place?x=1", "CONTENTTYPE=", "BODYBYTES=5",
               "ERROR=ProtocolReplyError: 302 Found"}),
       "moved"},
      // The last reply of the run, and the last failure: the error body only of the last
      // attempt, whose reply is the one held.
      {"not found, then no connection",
       {"-url", kUrl},
       {Serve(kNotFound, After::Close), kRefused},
       Result({"EXITCODE=2", "ATTEMPTS=2", "STATUS=404", "REASON=Not Found",
               "LOCATION=", "CONTENTTYPE=text/html", "BODYBYTES=4", kConnectFailure}),
       std::nullopt},
      {"no connection, twice",
       {"-url", kUrl},
       {kRefused, kRefused},
       Result({"EXITCODE=2", "ATTEMPTS=2", "STATUS=0",
               "REASON=", "LOCATION=", "CONTENTTYPE=", "BODYBYTES=0", kConnectFailure}),
       std::nullopt},
      {"cut short, twice",
       {"-url", kUrl},
       {Serve(kCut, After::Close), Serve(kCut, After::Close)},
       Result({"EXITCODE=2", "ATTEMPTS=2", "STATUS=200", "REASON=OK",
               "LOCATION=", "CONTENTTYPE=", "BODYBYTES=10",
               std::string("ERROR=ConnClosedGracefully: peer closed the connection after ") +
                   "10 of 100 body bytes"}),
       std::nullopt},
      {"URL rejected",
       {"-url", "ftp://127.0.0.1/x"},
       {},
       Result({"EXITCODE=1", "ATTEMPTS=0", "STATUS=0", "REASON=", "LOCATION=", "CONTENTTYPE=",
               "BODYBYTES=0", "ERROR=the URL is missing or does not begin with http://"}),
       std::nullopt},
      {"post file missing",
       {"-url", kUrl, "-post", "missing.txt"},
       {},
       Result({"EXITCODE=1", "ATTEMPTS=0", "STATUS=0",
               "REASON=", "LOCATION=", "CONTENTTYPE=", "BODYBYTES=0",
               "ERROR=FileError: cannot open 'missing.txt': No such file or directory"}),
       std::nullopt},
      {"output cannot be written",
       {"-url", kUrl, "-o", "missing/out.bin"},
       {Serve(kOk)},
       Result({"EXITCODE=3", "ATTEMPTS=1", "STATUS=200", "REASON=OK",
               "LOCATION=", "CONTENTTYPE=text/plain", "BODYBYTES=2",
               "ERROR=FileError: cannot create 'missing/out.bin': No such file or directory"}),
       std::nullopt},
      // A relative location is resolved without the user information of the URL.
      {"password in the URL",
       {"-url", "http://u:pw@127.0.0.1/a"},
       {Serve("HTTP/1.1 301 Moved\r\nLocation: b\r\nContent-Length: 0\r\n\r\n"),
        Serve("HTTP/1.1 301 Moved\r\nLocation: b\r\nContent-Length: 0\r\n\r\n")},
       Result({"EXITCODE=2", "ATTEMPTS=2", "STATUS=301", "REASON=Moved",
               "LOCATION=http://127.0.0.1/b", "CONTENTTYPE=", "BODYBYTES=0",
               "ERROR=ProtocolReplyError: 301 Moved"}),
       ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Outcome plain = RunInProcess(c.args, c.script);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-result", "result.ini", "-errorbody", "error.html"});
    const Outcome outcome = RunInProcess(args, c.script);
    EXPECT_EQ(outcome.exit, plain.exit);
    EXPECT_EQ(outcome.output, plain.output);
    EXPECT_EQ(outcome.requests, plain.requests);
    auto files = outcome.files;
    EXPECT_EQ(files[kResultPath], c.result);
    files.erase(kResultPath);
    if (c.errorBody) {
      EXPECT_EQ(files[kErrorBodyPath], *c.errorBody);
      files.erase(kErrorBodyPath);
    }
    EXPECT_EQ(files, plain.files);
  }
}

// Lines end as the system's text files do.
TEST(ResultRun, LinesEndAsTheSystemsTextFiles) {
  const Outcome outcome = RunInProcess({"-url", kUrl, "-result", "result.ini"}, {Serve(kOk)},
                                       [](MemoryPlatform& platform) { platform.lineEnd = "\r\n"; });
  EXPECT_EQ(outcome.files.at(kResultPath),
            "[result]\r\nEXITCODE=0\r\nATTEMPTS=1\r\nSTATUS=200\r\nREASON=OK\r\nLOCATION=\r\n"
            "CONTENTTYPE=text/plain\r\nBODYBYTES=2\r\nERROR=\r\n");
}

// Named by option or key, as the log is: every settings file assigns the keys, present or
// not, and the option wins wherever it stands.
TEST(ResultRun, FilesFromOptionOrKey) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::set<std::string> written;
  };
  const Case kCases[] = {
      {"options",
       {"-result", "r.ini", "-errorbody", "e.html"},
       {"/home/batch/r.ini", "/home/batch/e.html"}},
      {"options on their leading characters",
       {"-resultfile", "r.ini", "-errorbodyfile", "e.html"},
       {"/home/batch/r.ini", "/home/batch/e.html"}},
      {"keys", {"-i", "with.ini"}, {"/var/run/k.ini", "/var/run/k.html"}},
      {"a later file without the keys", {"-i", "with.ini", "-i", "without.ini"}, {}},
      {"options over keys",
       {"-result", "r.ini", "-i", "with.ini", "-errorbody", "e.html"},
       {"/home/batch/r.ini", "/home/batch/e.html"}},
      {"none", {}, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"-url", kUrl};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome outcome =
        RunInProcess(args, {Serve(kNotFound), Serve(kNotFound)}, [](MemoryPlatform& platform) {
          platform.PutFile("with.ini",
                           "[SENDARO]\nRESULTFILE=/var/run/k.ini\nERRORBODY=/var/run/k.html\n");
          platform.PutFile("without.ini", "[SENDARO]\nURL=http://127.0.0.1/x\n");
          platform.PutDirectory("/var/run");
        });
    EXPECT_EQ(outcome.exit, 2);
    std::set<std::string> written;
    for (const auto& [path, bytes] : outcome.files) {
      if (bytes.rfind("[result]", 0) == 0 || bytes == "gone") {
        written.insert(path);
      }
    }
    EXPECT_EQ(written, c.written);
  }
}

// Neither file is ever written over a file that holds the run's data, by whatever name; the
// run is then as without it.
TEST(ResultRun, NeverOverTheRunsOwnFiles) {
  struct Case {
    const char* name;
    std::string path;
    std::vector<std::pair<std::string, std::string>> links;  // link, target
  };
  const Case kCases[] = {
      {"the output file", "out.bin", {}},
      {"the output file, another spelling", "/home/batch/./OUT.BIN", {}},
      {"the post file", "post.txt", {}},
      {"a settings file", "s.ini", {}},
      {"the file standard output is", "/var/spool/job.out", {}},
      {"a link to the file standard output is", "link", {{"link", "/var/spool/job.out"}}},
      // It leads to standard output's file only while that is open; the result comes after.
      {"/dev/stdout", "/dev/stdout", {}},
      {"a link to the output file", "link", {{"link", "out.bin"}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto given = [&](MemoryPlatform& platform) {
      platform.PutFile("out.bin", "old output");
      platform.PutFile("post.txt", "posted");
      platform.PutFile("s.ini", "[SENDARO]\n");
      platform.PutFile("/var/spool/job.out", "the job's output");
      platform.SetStandardOutputFile("/var/spool/job.out");
      platform.PutStandardOutputLink("/dev/stdout");
      for (const auto& [link, target] : c.links) {
        platform.PutLink(link, target);
      }
    };
    for (const std::string& reply : {kOk, kNotFound}) {
      SCOPED_TRACE(reply.substr(0, 15));
      const std::vector<std::string> args = {"-url", kUrl,      "-i",    "s.ini",
                                             "-o",   "out.bin", "-post", "post.txt"};
      const auto script = std::vector<ConnectionScript>{Serve(reply), Serve(reply)};
      const Outcome plain = RunInProcess(args, script, given);
      for (const char* option : {"-result", "-errorbody"}) {
        SCOPED_TRACE(option);
        std::vector<std::string> named = args;
        named.insert(named.end(), {option, c.path});
        const Outcome outcome = RunInProcess(named, script, given);
        EXPECT_EQ(outcome.exit, plain.exit);
        EXPECT_EQ(outcome.output, plain.output);
        EXPECT_EQ(outcome.files, plain.files);
      }
    }
  }
}

// Whole or not at all: a body that was not held whole, or a file that cannot be written, leaves
// nothing, and the run ends as it would have.
TEST(ResultRun, WholeOrNotAtAll) {
  const std::string kLarge(5000, 'e');
  const std::string kLargeNotFound =
      "HTTP/1.1 404 Not Found\r\nContent-Length: 5000\r\n\r\n" + kLarge;
  BodyLimits small;
  small.memoryBytes = 100;
  small.newFileMemoryBytes = 100;
  const std::vector<std::string> args = {"-url",       kUrl,         "-result",
                                         "result.ini", "-errorbody", "error.html"};
  const auto script = std::vector<ConnectionScript>{Serve(kLargeNotFound), Serve(kLargeNotFound)};
  {
    SCOPED_TRACE("held in a body file");
    const Outcome outcome = RunInProcess(args, script, {}, small);
    EXPECT_EQ(outcome.exit, 2);
    EXPECT_EQ(outcome.files.at(kErrorBodyPath), kLarge);
  }
  {
    SCOPED_TRACE("the body file failed");
    const Outcome outcome = RunInProcess(
        args, script, [](MemoryPlatform& platform) { platform.failures.bodyFileFailsAfter = 4000; },
        small);
    EXPECT_EQ(outcome.exit, 2);
    EXPECT_EQ(outcome.files.count(kErrorBodyPath), 0U);
    EXPECT_EQ(outcome.files.count(kResultPath), 1U);
  }
  {
    SCOPED_TRACE("nothing can be written");
    for (const std::string& reply : {kOk, kNotFound}) {
      const auto given = [](MemoryPlatform& platform) { platform.failures.save = true; };
      const auto twice = std::vector<ConnectionScript>{Serve(reply), Serve(reply)};
      const Outcome plain = RunInProcess({"-url", kUrl}, twice, given);
      const Outcome outcome = RunInProcess(args, twice, given);
      EXPECT_EQ(outcome.exit, plain.exit);
      EXPECT_EQ(outcome.output, plain.output);
      EXPECT_EQ(outcome.files, plain.files);
    }
  }
  {
    SCOPED_TRACE("in a directory that is not there");
    const Outcome outcome =
        RunInProcess({"-url", kUrl, "-result", "no/result.ini", "-errorbody", "no/error.html"},
                     {Serve(kNotFound), Serve(kNotFound)});
    EXPECT_EQ(outcome.exit, 2);
    EXPECT_TRUE(outcome.files.empty());
  }
}

#ifdef SENDARO_BINARY
// ---------------------------------------------------------------------------------------------
// The built program: the files as the system leaves them, and standard output by its names.

namespace fs = std::filesystem;

TEST(ResultBinary, FilesAsTheSystemLeavesThem) {
  TempDirectory dir("result");
  ScriptedServer server(
      {ConnectionScript{{Reply{kMoved}, Reply{kMoved}}}, ConnectionScript{{Reply{kMoved}}}});
  ChildOptions options;
  options.workingDirectory = dir.Path().string();
  const std::string url = server.Url("/dir/x");
  const ChildResult result = RunChild(
      {SENDARO_BINARY, "-url", url, "-result", "result.ini", "-errorbody", "error.html"}, options);
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_EQ(ReadWholeFile(dir.Path() / "result.ini"),
            Result({"EXITCODE=2", "ATTEMPTS=2", "STATUS=302", "REASON=Found",
                    "LOCATION=" + server.Url("/new/place?x=1"), "CONTENTTYPE=", "BODYBYTES=5",
                    "ERROR=ProtocolReplyError: 302 Found"}));
  EXPECT_EQ(ReadWholeFile(dir.Path() / "error.html"), "moved");
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.Path())) {
    names.insert(entry.path().filename().string());
  }
  EXPECT_EQ(names, (std::set<std::string>{"error.html", "result.ini"})) << "no temporary file";
}

// Standard output is never replaced: by its name, the file stays the job's, with the Base64
// line alone in it; by a link like /dev/stdout (made in the test's own directory, since as root
// a wrong answer would replace the system's), the link stays, though it leads nowhere once
// standard output is closed.
TEST(ResultBinary, NeverOverStandardOutput) {
  const std::string kHello = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
  for (const char* path : {"stdout", "out.txt"}) {
    SCOPED_TRACE(path);
    TempDirectory dir("result-stdout");
    fs::create_symlink("/proc/self/fd/1", dir.Path() / "stdout");
    ScriptedServer server({ConnectionScript{{Reply{kHello}}}});
    ChildOptions options;
    options.workingDirectory = dir.Path().string();
    options.output = ChildOutput::File;
    options.outputPath = (dir.Path() / "out.txt").string();
    const ChildResult result =
        RunChild({SENDARO_BINARY, "-url", server.Url("/x"), "-result", path}, options);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(ReadWholeFile(dir.Path() / "out.txt"), "aGVsbG8=\r\n");
    EXPECT_TRUE(fs::is_symlink(dir.Path() / "stdout"));
  }
}
#endif  // SENDARO_BINARY

}  // namespace
}  // namespace sendaro::testing
