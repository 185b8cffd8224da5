// The built program, run as a subprocess against the scripted loopback server: arguments,
// settings files and canned replies in, exit code, standard output, request bytes and files out.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "http/Base64.h"
#include "tests/support/ExpectedMessages.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDirectory.h"
#include "tests/support/Text.h"

namespace sendaro::testing {
namespace {

namespace fs = std::filesystem;

const std::string kUserAgent =
    "User-Agent: Sendaro ver 1.60 (Sendaro project; http://www.example.com/sendaro/)\r\n";
// guest@example.com:guestword, the credentials a settings file brings by default.
const std::string kGuest = "Authorization: Basic Z3Vlc3RAZXhhbXBsZS5jb206Z3Vlc3R3b3Jk\r\n";
const std::string kAlice = "Authorization: Basic YWxpY2U6c2VjcmV0\r\n";  // alice:secret
const std::string kDefaultReferer = "Referer: http://www.example.com/\r\n";

// A GET exactly as the program writes it; `referer` and `authorization` are whole lines or empty.
std::string Get(const std::string& target, const std::string& referer = "",
                const std::string& authorization = "", const std::string& host = "127.0.0.1") {
  return "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nAccept: text/html, */*\r\n" +
         referer + kUserAgent + authorization + "\r\n";
}

std::string Post(const std::string& target, const std::string& body) {
  const std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return "POST " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\nAccept: text/html, */*\r\n" +
         kUserAgent + length + "\r\n" + body;
}

std::string Ok(const std::string& body, const std::string& type = "") {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
         (type.empty() ? "" : "Content-Type: " + type + "\r\n") + "\r\n" + body;
}

const std::string kNotFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone";

std::string Found(const std::string& location) {
  return "HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n";
}

ConnectionScript Serve(std::vector<std::string> replies) {
  ConnectionScript script;
  for (std::string& reply : replies) {
    script.replies.push_back({std::move(reply), After::Keep});
  }
  return script;
}

// Long enough to take several pieces of the Base64 line, and not a multiple of three.
std::string LargeBody() {
  std::string body;
  for (size_t i = 0; i < (size_t{3} << 17) + 2; ++i) {
    body.push_back(static_cast<char>((i * 7919) >> 3));
  }
  return body;
}

struct File {
  std::string name;  // relative to the case's directory, or absolute
  std::string bytes;
};

struct Case {
  const char* name;
  std::vector<std::string> args;
  std::vector<File> files;  // created before the run
  std::vector<ConnectionScript> script;
  int exitCode;
  std::string output;                 // exact standard output
  std::vector<std::string> requests;  // exact request bytes, all connections in order
  std::vector<File> written;          // files expected after the run
  ChildOutput stdoutMode = ChildOutput::Capture;
  std::string stdoutPath = {};
  bool nonBlockingOutput = false;
  bool fileSizeLimited = false;  // files may not grow past 1 KiB
};

// A literal with NUL bytes inside, whole.
template <size_t N>
std::string Bytes(const char (&text)[N]) {
  return std::string(text, N - 1);
}

// Placeholders: {URL} is the server's root, {PORT} and {HEXPORT} its port, {DIR} the directory
// the program runs in.
const std::vector<Case> kCases = {
    {"NoArguments", {}, {}, {}, 1, kUrlError, {}, {}},
    {"UrlAsLastArgument", {"-url"}, {}, {}, 1, kUrlError, {}, {}},
    {"HttpsRejected", {"-url", "https://127.0.0.1/"}, {}, {}, 1, kUrlError, {}, {}},
    {"FtpRejected", {"-url", "ftp://127.0.0.1/"}, {}, {}, 1, kUrlError, {}, {}},
    {"OneSlashRejected", {"-url", "http:/127.0.0.1/"}, {}, {}, 1, kUrlError, {}, {}},
    {"CapitalOptionNotRecognised", {"-URL", "{URL}/"}, {}, {}, 1, kUrlError, {}, {}},
    {"CapitalSchemePasses",
     {"-url", "HTTP://127.0.0.1:{PORT}/caps", "-text"},
     {},
     {Serve({Ok("caps", "text/plain")})},
     0,
     "caps",
     {Get("/caps")},
     {}},
    {"OptionsMatchByPrefix",
     {"-urlx", "{URL}/p", "-texts", "-userX", "alice", "-passX", "secret", "-refx", "http://r/",
      "-output", "out.txt"},
     {},
     {Serve({Ok("by prefix", "text/plain")})},
     0,
     "",
     {Get("/p", "Referer: http://r/\r\n", kAlice)},
     {{"out.txt", "by prefix"}}},
    {"OptionValueLooksLikeAnOption", {"-url", "-text", "{URL}/x"}, {}, {}, 1, kUrlError, {}, {}},
    {"OutputFileNamedLikeAnOption",
     {"-o", "-text", "-url", "{URL}/x"},
     {},
     {Serve({Ok("named", "text/plain")})},
     0,
     "",
     {Get("/x")},
     {{"-text", "named"}}},
    {"BareIBeforeAnOption",
     {"-i", "-text", "-url", "{URL}/x"},
     {},
     {Serve({Ok("raw", "text/plain")})},
     0,
     "raw",
     {Get("/x")},
     {}},
    {"UnknownArgumentsSkipped",
     {"stray", "-x", "-url", "{URL}/s", "-text"},
     {},
     {Serve({Ok("s", "text/plain")})},
     0,
     "s",
     {Get("/s")},
     {}},

    // Settings files.
    {"SettingsDefaultsSendCredentialsAndReferer",
     {"-i", "settings.ini"},
     {{"settings.ini", "[SENDARO]\r\nURL={URL}/from-file\r\n"}},
     {Serve({Ok("abc", "image/png")})},
     0,
     "YWJj\r\n",
     {Get("/from-file", kDefaultReferer, kGuest)},
     {}},
    {"OptionAfterSettingsFileWins",
     {"-i", "settings.ini", "-url", "{URL}/cmd"},
     {{"settings.ini", "[SENDARO]\r\nURL={URL}/from-file\r\n"}},
     {Serve({Ok("abc", "image/png")})},
     0,
     "YWJj\r\n",
     {Get("/cmd", kDefaultReferer, kGuest)},
     {}},
    {"OptionOverridesSettingsFileWhereverIStands",
     {"-url", "{URL}/cmd", "-i", "a.ini"},
     {{"a.ini", "[SENDARO]\nURL={URL}/file\nUSER=alice\nPASSWORD=secret\nREFERER=\n"}},
     {Serve({Ok("x", "text/plain")})},
     0,
     "eA==\r\n",
     {Get("/cmd", "", kAlice)},
     {}},
    {"SecondSettingsFileReplacesAllValues",
     {"-i", "a.ini", "-i", "{DIR}/b.ini"},
     {{"a.ini", "[SENDARO]\nURL={URL}/a\nTEXT=1\nUSER=alice\nPASSWORD=secret\n"},
      {"b.ini", "[sendaro]\nurl = '{URL}/b'\n"}},
     {Serve({Ok("x", "text/plain")})},
     0,
     "eA==\r\n",
     {Get("/b", kDefaultReferer, kGuest)},
     {}},
    {"MissingSettingsFileIgnored",
     {"-i", "a.ini", "-i", "missing.ini"},
     {{"a.ini", "[SENDARO]\nURL={URL}/a\nTEXT=1\nUSER=alice\nPASSWORD=secret\nREFERER=\n"}},
     {Serve({Ok("raw", "text/plain")})},
     0,
     "raw",
     {Get("/a", "", kAlice)},
     {}},
    {"SettingsDirectoryIgnored",
     {"-i", ".", "-url", "{URL}/d"},
     {},
     {Serve({Ok("x", "text/plain")})},
     0,
     "eA==\r\n",
     {Get("/d")},
     {}},
    {"ChainedIReadsTheSecondName",
     {"-i", "-i", "b.ini"},
     {{"b.ini", "[SENDARO]\nURL={URL}/b\n"}},
     {Serve({Ok("x", "text/plain")})},
     0,
     "eA==\r\n",
     {Get("/b", kDefaultReferer, kGuest)},
     {}},
    {"TextKeyNotAnIntegerIsOff",
     {"-i", "c.ini"},
     {{"c.ini", "[SENDARO]\nURL={URL}/t\nTEXT=yes\nREFERER=\nUSER=\n"}},
     {Serve({Ok("raw", "text/plain")})},
     0,
     "cmF3\r\n",
     {Get("/t")},
     {}},
    {"TextKeyInHexIsOn",
     {"-i", "c.ini"},
     {{"c.ini", "[SENDARO]\nURL={URL}/t\nTEXT=$1\nREFERER=\nUSER=\n"}},
     {Serve({Ok("raw", "text/plain")})},
     0,
     "raw",
     {Get("/t")},
     {}},
    {"NulInSettingsHostConnectsNowhere",
     {"-i", "n.ini"},
     {{"n.ini", Bytes("[SENDARO]\nURL=http://127.0.0.1\0.other.test:{PORT}/n\n")}},
     {},
     2,
#ifdef SENDARO_WINDOWS_PROGRAM
     // The system's settings reader hands the value over as a C string: it ends at the NUL.
     kAccessError + "URL: http://127.0.0.1\r\n",
#else
     kAccessError + Bytes("URL: http://127.0.0.1\0.other.test:{PORT}/n\r\n"),
#endif
     {},
     {}},
    {"TextOptionWinsOverTextZero",
     {"-i", "c.ini", "-text", "-text"},
     {{"c.ini", "[SENDARO]\nURL={URL}/t\nTEXT=0\n"}},
     {Serve({Ok("raw", "text/plain")})},
     0,
     "raw",
     {Get("/t", kDefaultReferer, kGuest)},
     {}},
    {"IAsLastArgumentReadsNothing",
     {"-url", "{URL}/x", "-i"},
     {},
     {Serve({Ok("x", "text/plain")})},
     0,
     "eA==\r\n",
     {Get("/x")},
     {}},
    {"SettingsFileNamesPostAndOutputFiles",
     {"-i", "s.ini"},
     {{"s.ini", "[SENDARO]\nURL={URL}/up\nPOSTFILE=in.bin\nOUTFILE=out.bin\nREFERER=\nUSER=\n"},
      {"in.bin", "data"}},
     {Serve({Ok("stored", "text/plain")})},
     0,
     "",
     {Post("/up", "data")},
     {{"out.bin", "stored"}}},

    // Proxy.
    {"ProxyGetsAbsoluteTarget",
     {"-proxysrv", "127.0.0.1", "-proxyport", "{PORT}", "-url", "http://origin.test:8080/x"},
     {},
     {Serve({Ok("p", "text/plain")})},
     0,
     "cA==\r\n",
     {Get("http://origin.test:8080/x", "", "", "origin.test")},
     {}},
    {"ProxyPortInHexWithDollar",
     {"-proxysrv", "127.0.0.1", "-proxyport", "${HEXPORT}", "-url", "http://o/x"},
     {},
     {Serve({Ok("p")})},
     0,
     "cA==\r\n",
     {Get("http://o/x", "", "", "o")},
     {}},
    {"ProxyPortInHexWithLeadingBlanks",
     {"-proxysrv", "127.0.0.1", "-proxyport", "  0x{HEXPORT}", "-url", "http://o/x"},
     {},
     {Serve({Ok("p")})},
     0,
     "cA==\r\n",
     {Get("http://o/x", "", "", "o")},
     {}},
    {"ProxyPortFromSettingsFile",
     {"-i", "p.ini", "-url", "http://o/x"},
     {{"p.ini", "[SENDARO]\nPROXYSERVER=127.0.0.1\nPROXYPORT={PORT}\nREFERER=\nUSER=\n"}},
     {Serve({Ok("p")})},
     0,
     "cA==\r\n",
     {Get("http://o/x", "", "", "o")},
     {}},
    {"ProxyPortKeyNotAnIntegerIsZero",
     {"-i", "p.ini", "-url", "{URL}/x"},
     {{"p.ini", "[SENDARO]\nPROXYSERVER=127.0.0.1\nPROXYPORT=abc\n"}},
     {},
     2,
     kAccessError + "URL: {URL}/x\r\n",
     {},
     {}},
    {"BadProxyPortIsUnhandled",
     {"-url", "{URL}/x", "-proxyport", "abc"},
     {},
     {},
     1,
     "ConvertError: 'abc' is not a valid integer value\r\n",
     {},
     {}},
    {"MissingProxyPortIsUnhandled",
     {"-url", "{URL}/x", "-proxyport"},
     {},
     {},
     1,
     "ConvertError: '' is not a valid integer value\r\n",
     {},
     {}},
    {"ProxyWithoutPortFails",
     {"-proxysrv", "127.0.0.1", "-url", "{URL}/x"},
     {},
     {},
     2,
     kAccessError + "URL: {URL}/x\r\n",
     {},
     {}},

    // Post.
    {"PostFileMissing",
     {"-url", "{URL}/p", "-post", "nothere.bin"},
     {},
     {},
     1,
     kFileInputError + "Filename: nothere.bin\r\n",
     {},
     {}},
    {"PostFileIsADirectory",
     {"-url", "{URL}/p", "-post", "{DIR}"},
     {},
     {},
     1,
     kFileInputError + "Filename: {DIR}\r\n",
     {},
     {}},
    {"PostEmptyFile",
     {"-url", "{URL}/p", "-post", "empty.bin"},
     {{"empty.bin", ""}},
     {Serve({Ok("ok", "text/plain")})},
     0,
     "b2s=\r\n",
     {Post("/p", "")},
     {}},
    {"PostData",
     {"-url", "{URL}/p", "-post", "data.bin"},
     {{"data.bin", std::string("a\0b\r\n\x82\xA0", 7)}},
     {Serve({Ok("ok", "text/plain")})},
     0,
     "b2s=\r\n",
     {Post("/p", std::string("a\0b\r\n\x82\xA0", 7))},
     {}},

    {"PostRetriedWithTheWholeBody",
     {"-url", "{URL}/p", "-post", "data.bin", "-text"},
     {{"data.bin", "payload"}},
     {Serve({kNotFound}), Serve({Ok("second", "text/plain")})},
     0,
     "second",
     {Post("/p", "payload"), Post("/p", "payload")},
     {}},

    // Failures and moves.
    {"NotFoundTwice",
     {"-url", "{URL}/missing"},
     {},
     {Serve({kNotFound, kNotFound})},
     2,
     kAccessError + "URL: {URL}/missing\r\n",
     {Get("/missing"), Get("/missing")},
     {}},
    {"FoundReportsLocation",
     {"-url", "{URL}/old"},
     {},
     {Serve({Found("http://127.0.0.1:{PORT}/new"), Found("http://127.0.0.1:{PORT}/new")})},
     2,
     kAccessError + "URL: {URL}/old\r\n" + kFileMoved + kMovedTo + "{URL}/new\r\n",
     {Get("/old"), Get("/old")},
     {}},
    {"LocationBytesWrittenAsTheyAre",
     {"-url", "{URL}/old"},
     {},
     {Serve(
         {Found("http://h/\x83\x65\x83\x58\x83\x67"), Found("http://h/\x83\x65\x83\x58\x83\x67")})},
     2,
     kAccessError + "URL: {URL}/old\r\n" + kFileMoved + kMovedTo +
         "http://h/\x83\x65\x83\x58\x83\x67\r\n",
     {Get("/old"), Get("/old")},
     {}},
    {"LocationOnSuccessReportsAMove",
     {"-url", "{URL}/l"},
     {},
     {Serve({"HTTP/1.1 200 OK\r\nLocation: /else\r\nContent-Length: 2\r\n\r\nok",
             "HTTP/1.1 200 OK\r\nLocation: /else\r\nContent-Length: 2\r\n\r\nok"})},
     2,
     kAccessError + "URL: {URL}/l\r\n" + kFileMoved + kMovedTo + "/else\r\n",
     {Get("/l"), Get("/l")},
     {}},
    {"ClosedWithoutReplyTwice",
     {"-url", "{URL}/c"},
     {},
     {{{{"", After::Close}}}, {{{"", After::Close}}}},
     2,
     kAccessError + "URL: {URL}/c\r\n",
     {Get("/c"), Get("/c")},
     {}},
    {"RetryAfterBodyCutShort",
     {"-url", "{URL}/r", "-text"},
     {},
     {{{{"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 100\r\n\r\nfirst part",
         After::Close}}},
      Serve({Ok("second body", "text/plain")})},
     0,
     "second body",
     {Get("/r"), Get("/r")},
     {}},
    {"RetryAfterNotFound",
     {"-url", "{URL}/r", "-text"},
     {},
     {Serve({kNotFound, Ok("second", "text/plain")})},
     0,
     "second",
     {Get("/r"), Get("/r")},
     {}},

    // Standard output forms.
    {"Base64ThreeBytes",
     {"-url", "{URL}/b"},
     {},
     {Serve({Ok("abc", "image/png")})},
     0,
     "YWJj\r\n",
     {Get("/b")},
     {}},
    {"Base64TwoBytes",
     {"-url", "{URL}/b"},
     {},
     {Serve({Ok("ab", "image/png")})},
     0,
     "YWI=\r\n",
     {Get("/b")},
     {}},
    {"Base64OneByte",
     {"-url", "{URL}/b"},
     {},
     {Serve({Ok("a", "image/png")})},
     0,
     "YQ==\r\n",
     {Get("/b")},
     {}},
    {"Base64EmptyBody",
     {"-url", "{URL}/b"},
     {},
     {Serve({Ok("", "image/png")})},
     0,
     "\r\n",
     {Get("/b")},
     {}},
    {"Base64InSeveralPieces",
     {"-url", "{URL}/big", "-text"},
     {},
     {Serve({Ok(LargeBody(), "application/octet-stream")})},
     0,
     EncodeBase64(LargeBody()) + "\r\n",
     {Get("/big")},
     {}},
    {"TextModeWritesRawBytes",
     {"-url", "{URL}/t", "-text"},
     {},
     {Serve({Ok("\x82\xA0\r\nline\n", "Text/HTML; charset=Shift_JIS")})},
     0,
     "\x82\xA0\r\nline\n",
     {Get("/t")},
     {}},
    {"TextReplyWithoutTextModeIsBase64",
     {"-url", "{URL}/t"},
     {},
     {Serve({Ok("abc", "Text/HTML; charset=Shift_JIS")})},
     0,
     "YWJj\r\n",
     {Get("/t")},
     {}},
    {"NoContentTypeIsBase64EvenInTextMode",
     {"-url", "{URL}/t", "-text"},
     {},
     {Serve({Ok("abc")})},
     0,
     "YWJj\r\n",
     {Get("/t")},
     {}},
    {"ChunkedTextReply",
     {"-url", "{URL}/c", "-text"},
     {},
     {Serve({"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n"
             "3\r\nabc\r\n2;ext=1\r\nde\r\n0\r\nX-Trailer: t\r\n\r\n"})},
     0,
     "abcde",
     {Get("/c")},
     {}},

    // Output file.
    {"OutputFileWhateverTheType",
     {"-url", "{URL}/f", "-text", "-o", "out.html"},
     {},
     {Serve({Ok("<p>\x82\xA0</p>", "text/html")})},
     0,
     "",
     {Get("/f")},
     {{"out.html", "<p>\x82\xA0</p>"}}},
    {"OutputFileReplacedAndEmptyBody",
     {"-url", "{URL}/f", "-o", "out.bin"},
     {{"out.bin", "old content, longer than the new"}},
     {Serve({Ok("")})},
     0,
     "",
     {Get("/f")},
     {{"out.bin", ""}}},
    {"FailedRequestLeavesOutputFileAlone",
     {"-url", "{URL}/f", "-o", "out.bin"},
     {{"out.bin", "keep me"}},
     {Serve({kNotFound, kNotFound})},
     2,
     kAccessError + "URL: {URL}/f\r\n",
     {Get("/f"), Get("/f")},
     {{"out.bin", "keep me"}}},
    {"OutputFileInMissingDirectory",
     {"-url", "{URL}/f", "-o", "missing/out.bin"},
     {},
     {Serve({Ok("x")})},
     3,
     kFileOutputError + "Filename: missing/out.bin\r\n",
     {Get("/f")},
     {}},
    {"OutputFileIsADirectory",
     {"-url", "{URL}/f", "-o", "{DIR}"},
     {},
     {Serve({Ok("x")})},
     3,
     kFileOutputError + "Filename: {DIR}\r\n",
     {Get("/f")},
     {}},
    {"OutputFileOnFullDevice",
     {"-url", "{URL}/f", "-o", "/dev/full"},
     {},
     {Serve({Ok("x")})},
     3,
     kFileOutputError + "Filename: /dev/full\r\n",
     {Get("/f")},
     {}},

    // Standard output that fails.
    {"StandardOutputClosedEarly",
     {"-url", "{URL}/f", "-text"},
     {},
     {Serve({Ok("raw", "text/plain")})},
     3,
     "",
     {Get("/f")},
     {},
     ChildOutput::ClosedPipe},
    {"StandardOutputFull",
     {"-url", "{URL}/f"},
     {},
     {Serve({Ok("abc")})},
     3,
     "",
     {Get("/f")},
     {},
     ChildOutput::File,
     "/dev/full"},
    {"StandardOutputMissing",
     {"-url", "{URL}/f"},
     {},
     {Serve({Ok("abc")})},
     3,
     "",
     {Get("/f")},
     {},
     ChildOutput::Closed},
    {"NonBlockingStandardOutput",
     {"-url", "{URL}/big", "-text"},
     {},
     {Serve({Ok(LargeBody(), "text/plain")})},
     0,
     LargeBody(),
     {Get("/big")},
     {},
     ChildOutput::Capture,
     "",
     true},
    {"FileSizeLimitOnOutputFile",
     {"-url", "{URL}/f", "-o", "out.bin"},
     {},
     {Serve({Ok(std::string(8192, 'x'))})},
     3,
     kFileOutputError + "Filename: out.bin\r\n",
     {Get("/f")},
     {},
     ChildOutput::Capture,
     "",
     false,
     true},
    {"FileSizeLimitOnStandardOutput",
     {"-url", "{URL}/f", "-text"},
     {},
     {Serve({Ok(std::string(8192, 'x'), "text/plain")})},
     3,
     "",
     {Get("/f")},
     {},
     ChildOutput::File,
     "{DIR}/stdout.txt",
     false,
     true},
    {"OutputFileWithStandardOutputMissing",
     {"-url", "{URL}/f", "-o", "out.bin"},
     {},
     {Serve({Ok("abc")})},
     0,
     "",
     {Get("/f")},
     {{"out.bin", "abc"}},
     ChildOutput::Closed},
};

// Names the case instead of dumping its bytes in failure messages.
void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

class SendaroRun : public ::testing::TestWithParam<Case> {};

TEST_P(SendaroRun, ExitCodeOutputRequestsAndFiles) {
  const Case& c = GetParam();
#ifdef SENDARO_WINDOWS_PROGRAM
  if (c.fileSizeLimited) {
    GTEST_SKIP() << "a file-size limit is a POSIX resource limit; Windows has none";
  }
#endif
  TempDirectory dir(c.name);
  ScriptedServer server(c.script);
  std::stringstream hexPort;
  hexPort << std::hex << server.Port();
  const auto fill = [&](std::string text) {
    text = ReplaceAll(std::move(text), "{URL}", "http://127.0.0.1:{PORT}");
    text = ReplaceAll(std::move(text), "{HEXPORT}", hexPort.str());
    text = ReplaceAll(std::move(text), "{PORT}", std::to_string(server.Port()));
    return ReplaceAll(std::move(text), "{DIR}", dir.Path().string());
  };

  for (const File& file : c.files) {
    WriteWholeFile(dir.Path() / file.name, fill(file.bytes));
  }
  std::vector<std::string> argv{SENDARO_BINARY};
  if (c.fileSizeLimited) {
    argv = {"/bin/sh", "-c", R"(ulimit -f 2 && exec "$0" "$@")", SENDARO_BINARY};
  }
  for (const std::string& arg : c.args) {
    argv.push_back(fill(arg));
  }
  ChildOptions options;
  options.workingDirectory = dir.Path().string();
  options.output = c.stdoutMode;
  options.outputPath = fill(c.stdoutPath);
  options.nonBlockingOutput = c.nonBlockingOutput;

  const ChildResult result = RunChild(argv, options);

  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.exitCode, c.exitCode);
  EXPECT_EQ(result.output, fill(c.output));
  EXPECT_EQ(result.errors, "");  // the program never writes to the error stream

  ASSERT_TRUE(server.WaitForConnectionsEnded(server.Connections()));
  std::vector<std::string> expected;
  for (const std::string& request : c.requests) {
    expected.push_back(fill(request));
  }
  EXPECT_EQ(server.AllRequests(), expected);
  if (c.requests.empty()) {
    EXPECT_EQ(server.Connections(), 0U);
  }
  for (const File& file : c.written) {
    EXPECT_EQ(ReadWholeFile(dir.Path() / file.name), fill(file.bytes)) << file.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SendaroRun, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

// An existing output file is written in place: a link keeps pointing at the file it named.
TEST(SendaroOutputFile, WrittenThroughALink) {
  TempDirectory dir("link");
  WriteWholeFile(dir.Path() / "target.bin", "old");
  fs::create_symlink("target.bin", dir.Path() / "out.bin");
  ScriptedServer server({Serve({Ok("new body")})});
  ChildOptions options;
  options.workingDirectory = dir.Path().string();

  const ChildResult result =
      RunChild({SENDARO_BINARY, "-url", server.Url("/f"), "-o", "out.bin"}, options);

  EXPECT_EQ(result.exitCode, 0);
  EXPECT_TRUE(fs::is_symlink(dir.Path() / "out.bin"));
  EXPECT_EQ(ReadWholeFile(dir.Path() / "target.bin"), "new body");
}

}  // namespace
}  // namespace sendaro::testing
