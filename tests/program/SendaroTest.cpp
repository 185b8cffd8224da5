// The program end to end: arguments, settings files and canned replies in; exit code, standard
// output, request bytes and files out. A row about the program's own logic runs `run` in this
// process against the memory platform and a scripted network; a row about the operating system
// (standard output that is closed, full or non-blocking, a file-size limit, devices, links) runs
// the built binary as a subprocess against the scripted loopback server. Some ordinary rows run
// both ways, as proof that the real binary behaves as the in-process program does.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/Error.h"
#include "front/ErrorReport.h"
#include "front/Sendaro.h"
#include "http/Base64.h"
#include "net/Connection.h"
#include "system/ArgumentList.h"
#include "tests/support/ExpectedMessages.h"
#include "tests/support/MemoryPlatform.h"
#include "tests/support/ScriptedConnection.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDirectory.h"
#include "tests/support/Text.h"

namespace sendaro::testing {
namespace {

namespace fs = std::filesystem;

// The version is project(VERSION)'s; the rest of the line is fixed, byte for byte.
const std::string kUserAgent = std::string("User-Agent: Sendaro ver ") + kVersion +
                               " (Sendaro project; http://www.example.com/sendaro/)\r\n";
// guest@example.com:guestword, the credentials a settings file brings by default.
const std::string kGuest = "Authorization: Basic Z3Vlc3RAZXhhbXBsZS5jb206Z3Vlc3R3b3Jk\r\n";
const std::string kAlice = "Authorization: Basic YWxpY2U6c2VjcmV0\r\n";           // alice:secret
const std::string kBob = "Authorization: Basic Ym9iOnB3\r\n";                     // bob:pw
const std::string kProxyCredentials = "Proxy-Authorization: Basic cHU6cHA=\r\n";  // pu:pp
const std::string kDefaultReferer = "Referer: http://www.example.com/\r\n";

// A GET exactly as the program writes it; `referer` and `authorization` are whole lines or empty.
std::string Get(const std::string& target, const std::string& referer = "",
                const std::string& authorization = "",
                const std::string& host = "127.0.0.1:{PORT}") {
  return "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nAccept: text/html, */*\r\n" +
         referer + kUserAgent + authorization + "\r\n";
}

std::string Post(const std::string& target, const std::string& body) {
  const std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return "POST " + target + " HTTP/1.0\r\nHost: 127.0.0.1:{PORT}\r\nAccept: text/html, */*\r\n" +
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

// One kept connection that answers the requests on it in turn.
ConnectionScript Serve(std::vector<std::string> replies) {
  ConnectionScript script;
  for (std::string& reply : replies) {
    script.replies.push_back({std::move(reply), After::Keep});
  }
  return script;
}

// Long enough to take several pieces of the Base64 line, and not a multiple of three. Made once:
// every test process builds the whole table.
const std::string& LargeBody() {
  static const std::string kBody = [] {
    std::string body;
    for (size_t i = 0; i < (size_t{3} << 17) + 2; ++i) {
      body.push_back(static_cast<char>((i * 7919) >> 3));
    }
    return body;
  }();
  return kBody;
}

// Past the size up to which a body for a new output file stays in memory, so that the binary
// writes it while it arrives.
const std::string& HugeBody() {
  static const std::string kBody = [] {
    std::string body;
    for (size_t i = 0; i < BodyLimits::kNewFileMemoryBytes * 3 + 1; ++i) {
      body.push_back(static_cast<char>((i * 104729) >> 5));
    }
    return body;
  }();
  return kBody;
}

// A literal with NUL bytes inside, whole.
template <size_t N>
std::string Bytes(const char (&text)[N]) {
  return std::string(text, N - 1);
}

struct File {
  std::string name;  // relative to the directory the program runs in, or absolute
  std::string bytes;
};

enum class Where { InProcess, Binary, BothWays };

// One row of the table, in named groups that the calls below fill in. Text anywhere in a row may
// hold placeholders: {URL} is the server's root, {PORT} and {HEXPORT} its port, {DIR} the
// directory the program runs in.
struct Case {
  // What is in place before the run.
  struct Given {
    std::vector<File> files;
    std::vector<std::string> directories;
    // In process only: files there but without permission, failures switched on.
    std::vector<std::string> unreadable;
    MemoryFailures failures;
    // In process only: a body past this many bytes moves to a body file.
    std::optional<size_t> memoryLimit;
  };
  // What the server does, connection by connection.
  struct Peer {
    std::vector<ConnectionScript> script;
  };
  struct Expect {
    int exit = 0;
    std::string output;                 // exact standard output
    std::vector<std::string> requests;  // exact request bytes, all connections in order
    // Files after the run. In process, every other file must be as it was given.
    std::vector<File> files;
    // In process only: "host:port" of every connect, refused ones included.
    std::optional<std::vector<std::string>> connects;
    // In process only (ignored by the binary): how many body files the run made.
    std::optional<size_t> bodyFiles;
  };
  // The binary only: what the operating system puts around it.
  struct System {
    ChildOutput output = ChildOutput::Capture;
    std::string outputPath;
    bool nonBlockingOutput = false;
    bool fileSizeLimited = false;  // files may not grow past 1 KiB
  };

  const char* name = "";
  Where where = Where::InProcess;
  std::vector<std::string> args;
  Given given;
  Peer peer;
  Expect expect;
  System system;

  Case& BothWays() {
    where = Where::BothWays;
    return *this;
  }
  Case& Args(std::vector<std::string> values) {
    args = std::move(values);
    return *this;
  }
  Case& GivenFiles(std::vector<File> files) {
    given.files = std::move(files);
    return *this;
  }
  Case& GivenDirectory(std::string path) {
    given.directories.push_back(std::move(path));
    return *this;
  }
  Case& GivenUnreadable(std::string path) {
    given.unreadable.push_back(std::move(path));
    return *this;
  }
  Case& LoadFails() {
    given.failures.load = true;
    return *this;
  }
  Case& SaveFails() {
    given.failures.save = true;
    return *this;
  }
  Case& OutputFailsAfter(size_t bytes) {
    given.failures.outputFailsAfter = bytes;
    return *this;
  }
  Case& FinishOutputFails() {
    given.failures.finishOutput = true;
    return *this;
  }
  Case& MemoryLimit(size_t bytes) {
    given.memoryLimit = bytes;
    return *this;
  }
  Case& NoBodyFile() {
    given.failures.noBodyFile = true;
    return *this;
  }
  Case& BodyFileFailsAfter(size_t bytes) {
    given.failures.bodyFileFailsAfter = bytes;
    return *this;
  }
  Case& BodyFiles(size_t count) {
    expect.bodyFiles = count;
    return *this;
  }
  Case& Replies(std::vector<std::string> replies) {
    peer.script = {Serve(std::move(replies))};
    return *this;
  }
  Case& Connections(std::vector<ConnectionScript> script) {
    peer.script = std::move(script);
    return *this;
  }
  Case& Exit(int code) {
    expect.exit = code;
    return *this;
  }
  Case& Output(std::string bytes) {
    expect.output = std::move(bytes);
    return *this;
  }
  Case& Requests(std::vector<std::string> requests) {
    expect.requests = std::move(requests);
    return *this;
  }
  Case& Writes(std::vector<File> files) {
    expect.files = std::move(files);
    return *this;
  }
  Case& Connects(std::vector<std::string> endpoints) {
    expect.connects = std::move(endpoints);
    return *this;
  }
  // A binary-only row with standard output set up by the system as `mode` says.
  Case& StandardOutput(ChildOutput mode, std::string path = "") {
    where = Where::Binary;
    system.output = mode;
    system.outputPath = std::move(path);
    return *this;
  }
  Case& NonBlockingOutput() {
    where = Where::Binary;
    system.nonBlockingOutput = true;
    return *this;
  }
  Case& FileSizeLimit() {
    where = Where::Binary;
    system.fileSizeLimited = true;
    return *this;
  }
  Case& BinaryOnly() {
    where = Where::Binary;
    return *this;
  }
};

Case Row(const char* name) {
  Case c;
  c.name = name;
  return c;
}

const std::vector<Case> kCases = {
    // The URL and the options.
    Row("NoArguments").BothWays().Exit(1).Output(kUrlError),
    Row("UrlAsLastArgument").Args({"-url"}).Exit(1).Output(kUrlError),
    Row("HttpsRejected").Args({"-url", "https://127.0.0.1/"}).Exit(1).Output(kUrlError),
    Row("FtpRejected").Args({"-url", "ftp://127.0.0.1/"}).Exit(1).Output(kUrlError),
    Row("OneSlashRejected").Args({"-url", "http:/127.0.0.1/"}).Exit(1).Output(kUrlError),
    Row("CapitalOptionNotRecognised").Args({"-URL", "{URL}/"}).Exit(1).Output(kUrlError),
    Row("CapitalSchemePasses")
        .Args({"-url", "HTTP://127.0.0.1:{PORT}/caps", "-text"})
        .Replies({Ok("caps", "text/plain")})
        .Output("caps")
        .Requests({Get("/caps")}),
    Row("OptionsMatchByPrefix")
        .Args({"-urlx", "{URL}/p", "-texts", "-userX", "alice", "-passX", "secret", "-refx",
               "http://r/", "-output", "out.txt"})
        .Replies({Ok("by prefix", "text/plain")})
        .Requests({Get("/p", "Referer: http://r/\r\n", kAlice)})
        .Writes({{"out.txt", "by prefix"}}),
    Row("OptionValueLooksLikeAnOption")
        .Args({"-url", "-text", "{URL}/x"})
        .Exit(1)
        .Output(kUrlError),
    Row("OutputFileNamedLikeAnOption")
        .Args({"-o", "-text", "-url", "{URL}/x"})
        .Replies({Ok("named", "text/plain")})
        .Requests({Get("/x")})
        .Writes({{"-text", "named"}}),
    Row("BareIBeforeAnOption")
        .Args({"-i", "-text", "-url", "{URL}/x"})
        .Replies({Ok("raw", "text/plain")})
        .Output("raw")
        .Requests({Get("/x")}),
    Row("UnknownArgumentsSkipped")
        .Args({"stray", "-x", "-url", "{URL}/s", "-text"})
        .Replies({Ok("s", "text/plain")})
        .Output("s")
        .Requests({Get("/s")}),

    // URLs as users write them.
    Row("UrlUserInformationReplacesTheCredentials")
        .BothWays()
        .Args({"-url", "http://bob:p%40ss@127.0.0.1:{PORT}/u", "-user", "alice", "-pass", "secret"})
        .Replies({Ok("u")})
        .Output("dQ==\r\n")
        .Requests({Get("/u", "", "Authorization: Basic " + EncodeBase64("bob:p@ss") + "\r\n")}),
    Row("UrlUserInformationOverSettingsDefaults")
        .Args({"-i", "s.ini"})
        .GivenFiles({{"s.ini", "[SENDARO]\nURL=http://bob:pw@127.0.0.1:{PORT}/u\n"}})
        .Replies({Ok("u")})
        .Output("dQ==\r\n")
        .Requests({Get("/u", kDefaultReferer, kBob)}),
    Row("UrlBlanksAndHighBytesEscaped")
#ifndef SENDARO_WINDOWS_PROGRAM
        // Under Wine's default locale the bytes of an argument above 0x7E do not reach
        // sendaro.exe as they are; the Japanese-locale tests give it Shift_JIS arguments.
        .BothWays()
#endif
        .Args({"-url", "{URL}/a b/\x82\xA0.txt?q=%41 1#top", "-text"})
        .Replies({Ok("e", "text/plain")})
        .Output("e")
        .Requests({Get("/a%20b/%82%A0.txt?q=%41%201")}),
    Row("UrlIpv6Address")
        .Args({"-url", "http://[::1]:{PORT}/six", "-text"})
        .Replies({Ok("6", "text/plain")})
        .Output("6")
        .Requests({Get("/six", "", "", "[::1]:{PORT}")})
        .Connects({"::1:{PORT}"}),
    Row("UrlIpv6ZoneIndexRejected")
        .BothWays()
        .Args({"-url", "http://[fe80::1%25eth0]:{PORT}/x"})
        .Exit(1)
        .Output(kUrlError),
    Row("UrlBracketsWithoutIpv6AddressRejected")
        .Args({"-url", "http://[127.0.0.1]:{PORT}/x"})
        .Exit(1)
        .Output(kUrlError)
        .Connects({}),

    // Settings files.
    Row("SettingsDefaultsSendCredentialsAndReferer")
        .BothWays()
        .Args({"-i", "settings.ini"})
        .GivenFiles({{"settings.ini", "[SENDARO]\r\nURL={URL}/from-file\r\n"}})
        .Replies({Ok("abc", "image/png")})
        .Output("YWJj\r\n")
        .Requests({Get("/from-file", kDefaultReferer, kGuest)}),
    Row("OptionAfterSettingsFileWins")
        .Args({"-i", "settings.ini", "-url", "{URL}/cmd"})
        .GivenFiles({{"settings.ini", "[SENDARO]\r\nURL={URL}/from-file\r\n"}})
        .Replies({Ok("abc", "image/png")})
        .Output("YWJj\r\n")
        .Requests({Get("/cmd", kDefaultReferer, kGuest)}),
    Row("OptionOverridesSettingsFileWhereverIStands")
        .Args({"-url", "{URL}/cmd", "-i", "a.ini"})
        .GivenFiles(
            {{"a.ini", "[SENDARO]\nURL={URL}/file\nUSER=alice\nPASSWORD=secret\nREFERER=\n"}})
        .Replies({Ok("x", "text/plain")})
        .Output("eA==\r\n")
        .Requests({Get("/cmd", "", kAlice)}),
    Row("SecondSettingsFileReplacesAllValues")
        .Args({"-i", "a.ini", "-i", "{DIR}/b.ini"})
        .GivenFiles({{"a.ini", "[SENDARO]\nURL={URL}/a\nTEXT=1\nUSER=alice\nPASSWORD=secret\n"},
                     {"b.ini", "[sendaro]\nurl = '{URL}/b'\n"}})
        .Replies({Ok("x", "text/plain")})
        .Output("eA==\r\n")
        .Requests({Get("/b", kDefaultReferer, kGuest)}),
    Row("MissingSettingsFileIgnored")
        .Args({"-i", "a.ini", "-i", "missing.ini"})
        .GivenFiles(
            {{"a.ini", "[SENDARO]\nURL={URL}/a\nTEXT=1\nUSER=alice\nPASSWORD=secret\nREFERER=\n"}})
        .Replies({Ok("raw", "text/plain")})
        .Output("raw")
        .Requests({Get("/a", "", kAlice)}),
    // A file that is there but cannot be read still replaces every value, with the defaults.
    Row("UnreadableSettingsFileHasNoKeys")
        .Args({"-i", "a.ini", "-i", "locked.ini", "-url", "{URL}/x"})
        .GivenFiles(
            {{"a.ini", "[SENDARO]\nURL={URL}/a\nTEXT=1\nUSER=alice\nPASSWORD=secret\nREFERER=\n"}})
        .GivenUnreadable("locked.ini")
        .Replies({Ok("x", "text/plain")})
        .Output("eA==\r\n")
        .Requests({Get("/x", kDefaultReferer, kGuest)}),
    Row("SettingsDirectoryIgnored")
        .BothWays()
        .Args({"-i", ".", "-url", "{URL}/d"})
        .Replies({Ok("x", "text/plain")})
        .Output("eA==\r\n")
        .Requests({Get("/d")}),
    Row("ChainedIReadsTheSecondName")
        .Args({"-i", "-i", "b.ini"})
        .GivenFiles({{"b.ini", "[SENDARO]\nURL={URL}/b\n"}})
        .Replies({Ok("x", "text/plain")})
        .Output("eA==\r\n")
        .Requests({Get("/b", kDefaultReferer, kGuest)}),
    Row("TextKeyNotAnIntegerIsOff")
        .Args({"-i", "c.ini"})
        .GivenFiles({{"c.ini", "[SENDARO]\nURL={URL}/t\nTEXT=yes\nREFERER=\nUSER=\n"}})
        .Replies({Ok("raw", "text/plain")})
        .Output("cmF3\r\n")
        .Requests({Get("/t")}),
    Row("TextKeyInHexIsOn")
        .Args({"-i", "c.ini"})
        .GivenFiles({{"c.ini", "[SENDARO]\nURL={URL}/t\nTEXT=$1\nREFERER=\nUSER=\n"}})
        .Replies({Ok("raw", "text/plain")})
        .Output("raw")
        .Requests({Get("/t")}),
    // Only in process can an argument hold a NUL; a settings value ends at one.
    Row("NulInHostConnectsNowhere")
        .Args({"-url", Bytes("http://127.0.0.1\0.other.test:{PORT}/n")})
        .Exit(2)
        .Output(kAccessError + Bytes("URL: http://127.0.0.1\0.other.test:{PORT}/n\r\n"))
        .Connects({}),
    Row("NulEndsSettingsValue")
        .BothWays()
        .Args({"-i", "n.ini", "-text"})
        .GivenFiles({{"n.ini", Bytes("[SENDARO]\nURL={URL}/n\0.other.test/x\n")}})
        .Replies({Ok("n", "text/plain")})
        .Output("n")
        .Requests({Get("/n", kDefaultReferer, kGuest)}),
    Row("TextOptionWinsOverTextZero")
        .Args({"-i", "c.ini", "-text", "-text"})
        .GivenFiles({{"c.ini", "[SENDARO]\nURL={URL}/t\nTEXT=0\n"}})
        .Replies({Ok("raw", "text/plain")})
        .Output("raw")
        .Requests({Get("/t", kDefaultReferer, kGuest)}),
    Row("IAsLastArgumentReadsNothing")
        .Args({"-url", "{URL}/x", "-i"})
        .Replies({Ok("x", "text/plain")})
        .Output("eA==\r\n")
        .Requests({Get("/x")}),
    Row("SettingsFileNamesPostAndOutputFiles")
        .Args({"-i", "s.ini"})
        .GivenFiles(
            {{"s.ini",
              "[SENDARO]\nURL={URL}/up\nPOSTFILE=in.bin\nOUTFILE=out.bin\nREFERER=\nUSER=\n"},
             {"in.bin", "data"}})
        .Replies({Ok("stored", "text/plain")})
        .Requests({Post("/up", "data")})
        .Writes({{"out.bin", "stored"}}),

    // Proxy.
    Row("ProxyGetsAbsoluteTarget")
        .Args(
            {"-proxysrv", "127.0.0.1", "-proxyport", "{PORT}", "-url", "http://origin.test:8080/x"})
        .Replies({Ok("p", "text/plain")})
        .Output("cA==\r\n")
        .Requests({Get("http://origin.test:8080/x", "", "", "origin.test:8080")})
        .Connects({"127.0.0.1:{PORT}"}),
    Row("ProxyPortInHexWithDollar")
        .Args({"-proxysrv", "127.0.0.1", "-proxyport", "${HEXPORT}", "-url", "http://o/x"})
        .Replies({Ok("p")})
        .Output("cA==\r\n")
        .Requests({Get("http://o/x", "", "", "o")}),
    Row("ProxyPortInHexWithLeadingBlanks")
        .Args({"-proxysrv", "127.0.0.1", "-proxyport", "  0x{HEXPORT}", "-url", "http://o/x"})
        .Replies({Ok("p")})
        .Output("cA==\r\n")
        .Requests({Get("http://o/x", "", "", "o")}),
    Row("ProxyPortFromSettingsFile")
        .Args({"-i", "p.ini", "-url", "http://o/x"})
        .GivenFiles(
            {{"p.ini", "[SENDARO]\nPROXYSERVER=127.0.0.1\nPROXYPORT={PORT}\nREFERER=\nUSER=\n"}})
        .Replies({Ok("p")})
        .Output("cA==\r\n")
        .Requests({Get("http://o/x", "", "", "o")}),
    Row("ProxyPortKeyNotAnIntegerIsZero")
        .Args({"-i", "p.ini", "-url", "{URL}/x"})
        .GivenFiles({{"p.ini", "[SENDARO]\nPROXYSERVER=127.0.0.1\nPROXYPORT=abc\n"}})
        .Exit(2)
        .Output(AccessErrorLines("{URL}/x"))
        .Connects({"127.0.0.1:0", "127.0.0.1:0"}),
    Row("BadProxyPortIsUnhandled")
        .BothWays()
        .Args({"-url", "{URL}/x", "-proxyport", "abc"})
        .Exit(1)
        .Output("ConvertError: 'abc' is not a valid integer value\r\n"),
    Row("MissingProxyPortIsUnhandled")
        .Args({"-url", "{URL}/x", "-proxyport"})
        .Exit(1)
        .Output("ConvertError: '' is not a valid integer value\r\n"),
    Row("ProxyWithoutPortFails")
        .Args({"-proxysrv", "127.0.0.1", "-url", "{URL}/x"})
        .Exit(2)
        .Output(AccessErrorLines("{URL}/x"))
        .Connects({"127.0.0.1:0", "127.0.0.1:0"}),
    Row("ProxyIpv6AddressInBrackets")
        .Args({"-proxysrv", "[::1]", "-proxyport", "{PORT}", "-url", "http://o:81/x"})
        .Replies({Ok("p")})
        .Output("cA==\r\n")
        .Requests({Get("http://o:81/x", "", "", "o:81")})
        .Connects({"::1:{PORT}"}),
    Row("ProxyIpv6AddressWithoutBrackets")
        .Args({"-i", "p.ini", "-url", "http://[::1]:81/x"})
        .GivenFiles({{"p.ini", "[SENDARO]\nPROXYSERVER=::1\nPROXYPORT={PORT}\nREFERER=\nUSER=\n"}})
        .Replies({Ok("p")})
        .Output("cA==\r\n")
        .Requests({Get("http://[::1]:81/x", "", "", "[::1]:81")})
        .Connects({"::1:{PORT}"}),
    Row("ProxyCredentialsGoToTheProxy")
        .BothWays()
        .Args({"-proxysrv", "127.0.0.1", "-proxyport", "{PORT}", "-proxyuser", "pu", "-proxypass",
               "pp", "-user", "alice", "-pass", "secret", "-url", "http://o/x"})
        .Replies({Ok("p")})
        .Output("cA==\r\n")
        .Requests({Get("http://o/x", "", kAlice + kProxyCredentials, "o")}),
    Row("ProxyCredentialsNeverGoToTheOrigin")
        .Args({"-proxyuser", "pu", "-proxypass", "pp", "-url", "{URL}/x"})
        .Replies({Ok("p")})
        .Output("cA==\r\n")
        .Requests({Get("/x")}),
    Row("ProxyCredentialOptionsMatchByPrefix")
        .Args({"-proxysrv", "127.0.0.1", "-proxyport", "{PORT}", "-proxyusers", "pu",
               "-proxypassword", "pp", "-url", "http://o/x"})
        .Replies({Ok("p")})
        .Output("cA==\r\n")
        .Requests({Get("http://o/x", "", kProxyCredentials, "o")}),
    Row("ProxyCredentialsFromSettingsFile")
        .Args({"-i", "p.ini", "-url", "http://o/x"})
        .GivenFiles({{"p.ini",
                      "[SENDARO]\nPROXYSERVER=127.0.0.1\nPROXYPORT={PORT}\nPROXYUSER=pu\n"
                      "PROXYPASSWORD=pp\nREFERER=\nUSER=\n"}})
        .Replies({Ok("p")})
        .Output("cA==\r\n")
        .Requests({Get("http://o/x", "", kProxyCredentials, "o")}),
    // Every key is assigned from every file: a later file without them has none.
    Row("SecondSettingsFileClearsProxyCredentials")
        .Args({"-i", "a.ini", "-i", "b.ini", "-url", "http://o/x"})
        .GivenFiles(
            {{"a.ini", "[SENDARO]\nPROXYUSER=pu\nPROXYPASSWORD=pp\nCONTENTTYPE=a/b\n"},
             {"b.ini", "[SENDARO]\nPROXYSERVER=127.0.0.1\nPROXYPORT={PORT}\nREFERER=\nUSER=\n"}})
        .Replies({Ok("p")})
        .Output("cA==\r\n")
        .Requests({Get("http://o/x", "", "", "o")}),

    // Content-Type.
    Row("ContentTypeOnAPost")
        .BothWays()
        .Args({"-url", "{URL}/p", "-post", "data.json", "-contenttype", "application/json"})
        .GivenFiles({{"data.json", "{}"}})
        .Replies({Ok("ok", "text/plain")})
        .Output("b2s=\r\n")
        .Requests({"POST /p HTTP/1.0\r\nHost: 127.0.0.1:{PORT}\r\nAccept: text/html, */*\r\n" +
                   kUserAgent + "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}"}),
    Row("ContentTypeOnAGetFromSettingsFile")
        .Args({"-i", "c.ini"})
        .GivenFiles({{"c.ini",
                      "[SENDARO]\nURL={URL}/g\nCONTENTTYPE=text/plain; charset=Shift_JIS\n"
                      "USER=alice\nPASSWORD=secret\n"}})
        .Replies({Ok("g")})
        .Output("Zw==\r\n")
        .Requests({"GET /g HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\nAccept: text/html, */*\r\n" +
                   kDefaultReferer + kUserAgent +
                   "Content-Type: text/plain; charset=Shift_JIS\r\n" + kAlice + "\r\n"}),
    Row("EmptyContentTypeOptionSendsNone")
        .Args({"-i", "c.ini", "-contenttype", ""})
        .GivenFiles(
            {{"c.ini", "[SENDARO]\nURL={URL}/g\nCONTENTTYPE=text/plain\nREFERER=\nUSER=\n"}})
        .Replies({Ok("g")})
        .Output("Zw==\r\n")
        .Requests({Get("/g")}),
    Row("ContentTypeWithLineBreakIsUnhandled")
        .BothWays()
        .Args({"-url", "{URL}/x", "-contenttype", "text/plain\r\nX-Injected: 1"})
        .Exit(1)
        .Output("InvalidRequestError: line break inside the Content-Type value\r\n"),
    Row("ContentTypeKeyWithCarriageReturnIsUnhandled")
        .Args({"-i", "c.ini", "-url", "{URL}/x"})
        .GivenFiles({{"c.ini", "[SENDARO]\nCONTENTTYPE=text/plain\rX-Injected: 1\n"}})
        .Exit(1)
        .Output("InvalidRequestError: line break inside the Content-Type value\r\n")
        .Connects({}),

    // Post.
    Row("PostFileMissing")
        .Args({"-url", "{URL}/p", "-post", "nothere.bin"})
        .Exit(1)
        .Output(kFileInputError + "Filename: nothere.bin\r\n")
        .Connects({}),
    Row("PostFileIsADirectory")
        .BothWays()
        .Args({"-url", "{URL}/p", "-post", "{DIR}"})
        .Exit(1)
        .Output(kFileInputError + "Filename: {DIR}\r\n"),
    Row("PostFileReadFails")
        .Args({"-url", "{URL}/p", "-post", "data.bin"})
        .GivenFiles({{"data.bin", "payload"}})
        .LoadFails()
        .Exit(1)
        .Output(kFileInputError + "Filename: data.bin\r\n")
        .Connects({}),
    Row("PostEmptyFile")
        .Args({"-url", "{URL}/p", "-post", "empty.bin"})
        .GivenFiles({{"empty.bin", ""}})
        .Replies({Ok("ok", "text/plain")})
        .Output("b2s=\r\n")
        .Requests({Post("/p", "")}),
    Row("PostData")
        .BothWays()
        .Args({"-url", "{URL}/p", "-post", "data.bin"})
        .GivenFiles({{"data.bin", Bytes("a\0b\r\n\x82\xA0")}})
        .Replies({Ok("ok", "text/plain")})
        .Output("b2s=\r\n")
        .Requests({Post("/p", Bytes("a\0b\r\n\x82\xA0"))}),
    Row("PostRetriedWithTheWholeBody")
        .Args({"-url", "{URL}/p", "-post", "data.bin", "-text"})
        .GivenFiles({{"data.bin", "payload"}})
        .Connections({Serve({kNotFound}), Serve({Ok("second", "text/plain")})})
        .Output("second")
        .Requests({Post("/p", "payload"), Post("/p", "payload")}),

    // Failures and moves.
    Row("NotFoundTwice")
        .BothWays()
        .Args({"-url", "{URL}/missing"})
        .Replies({kNotFound, kNotFound})
        .Exit(2)
        .Output(AccessErrorLines("{URL}/missing"))
        .Requests({Get("/missing"), Get("/missing")}),
    Row("FoundReportsLocation")
        .Args({"-url", "{URL}/old"})
        .Replies({Found("http://127.0.0.1:{PORT}/new"), Found("http://127.0.0.1:{PORT}/new")})
        .Exit(2)
        .Output(AccessErrorLines("{URL}/old", "{URL}/new"))
        .Requests({Get("/old"), Get("/old")}),
    Row("LocationBytesWrittenAsTheyAre")
        .Args({"-url", "{URL}/old"})
        .Replies({Found("http://h/\x83\x65\x83\x58\x83\x67"),
                  Found("http://h/\x83\x65\x83\x58\x83\x67")})
        .Exit(2)
        .Output(AccessErrorLines("{URL}/old", "http://h/\x83\x65\x83\x58\x83\x67"))
        .Requests({Get("/old"), Get("/old")}),
    Row("LocationOnSuccessReportsAMove")
        .Args({"-url", "{URL}/l"})
        .Replies({"HTTP/1.1 200 OK\r\nLocation: /else\r\nContent-Length: 2\r\n\r\nok",
                  "HTTP/1.1 200 OK\r\nLocation: /else\r\nContent-Length: 2\r\n\r\nok"})
        .Exit(2)
        .Output(AccessErrorLines("{URL}/l", "/else"))
        .Requests({Get("/l"), Get("/l")}),
    Row("ClosedWithoutReplyTwice")
        .Args({"-url", "{URL}/c"})
        .Connections({{{{"", After::Close}}}, {{{"", After::Close}}}})
        .Exit(2)
        .Output(AccessErrorLines("{URL}/c"))
        .Requests({Get("/c"), Get("/c")}),
    Row("RetryAfterBodyCutShort")
        .Args({"-url", "{URL}/r", "-text"})
        .Connections({{{{"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: "
                         "100\r\n\r\nfirst part",
                         After::Close}}},
                      Serve({Ok("second body", "text/plain")})})
        .Output("second body")
        .Requests({Get("/r"), Get("/r")}),
    Row("RetryAfterNotFound")
        .Args({"-url", "{URL}/r", "-text"})
        .Replies({kNotFound, Ok("second", "text/plain")})
        .Output("second")
        .Requests({Get("/r"), Get("/r")}),

    // Standard output forms.
    Row("Base64ThreeBytes")
        .Args({"-url", "{URL}/b"})
        .Replies({Ok("abc", "image/png")})
        .Output("YWJj\r\n")
        .Requests({Get("/b")}),
    Row("Base64TwoBytes")
        .Args({"-url", "{URL}/b"})
        .Replies({Ok("ab", "image/png")})
        .Output("YWI=\r\n")
        .Requests({Get("/b")}),
    Row("Base64OneByte")
        .Args({"-url", "{URL}/b"})
        .Replies({Ok("a", "image/png")})
        .Output("YQ==\r\n")
        .Requests({Get("/b")}),
    Row("Base64EmptyBody")
        .Args({"-url", "{URL}/b"})
        .Replies({Ok("", "image/png")})
        .Output("\r\n")
        .Requests({Get("/b")}),
    Row("Base64InSeveralPieces")
        .BothWays()
        .Args({"-url", "{URL}/big", "-text"})
        .Replies({Ok(LargeBody(), "application/octet-stream")})
        .Output(EncodeBase64(LargeBody()) + "\r\n")
        .Requests({Get("/big")}),
    Row("TextModeWritesRawBytes")
        .BothWays()
        .Args({"-url", "{URL}/t", "-text"})
        .Replies({Ok("\x82\xA0\r\nline\n", "Text/HTML; charset=Shift_JIS")})
        .Output("\x82\xA0\r\nline\n")
        .Requests({Get("/t")}),
    Row("TextReplyWithoutTextModeIsBase64")
        .Args({"-url", "{URL}/t"})
        .Replies({Ok("abc", "Text/HTML; charset=Shift_JIS")})
        .Output("YWJj\r\n")
        .Requests({Get("/t")}),
    Row("NoContentTypeIsBase64EvenInTextMode")
        .Args({"-url", "{URL}/t", "-text"})
        .Replies({Ok("abc")})
        .Output("YWJj\r\n")
        .Requests({Get("/t")}),
    Row("ChunkedTextReply")
        .Args({"-url", "{URL}/c", "-text"})
        .Replies(
            {"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n"
             "3\r\nabc\r\n2;ext=1\r\nde\r\n0\r\nX-Trailer: t\r\n\r\n"})
        .Output("abcde")
        .Requests({Get("/c")}),

    // Output file.
    Row("OutputFileWhateverTheType")
        .BothWays()
        .Args({"-url", "{URL}/f", "-text", "-o", "out.html"})
        .Replies({Ok("<p>\x82\xA0</p>", "text/html")})
        .Requests({Get("/f")})
        .Writes({{"out.html", "<p>\x82\xA0</p>"}}),
    Row("OutputFileReplacedAndEmptyBody")
        .Args({"-url", "{URL}/f", "-o", "out.bin"})
        .GivenFiles({{"out.bin", "old content, longer than the new"}})
        .Replies({Ok("")})
        .Requests({Get("/f")})
        .Writes({{"out.bin", ""}}),
    Row("FailedRequestLeavesOutputFileAlone")
        .BothWays()
        .Args({"-url", "{URL}/f", "-o", "out.bin"})
        .GivenFiles({{"out.bin", "keep me"}})
        .Replies({kNotFound, kNotFound})
        .Exit(2)
        .Output(AccessErrorLines("{URL}/f"))
        .Requests({Get("/f"), Get("/f")})
        .Writes({{"out.bin", "keep me"}}),
    Row("OutputFileInMissingDirectory")
        .BothWays()
        .Args({"-url", "{URL}/f", "-o", "missing/out.bin"})
        .Replies({Ok("x")})
        .Exit(3)
        .Output(kFileOutputError + "Filename: missing/out.bin\r\n")
        .Requests({Get("/f")}),
    Row("OutputFileInADirectory")
        .Args({"-url", "{URL}/f", "-o", "sub/out.bin"})
        .GivenDirectory("sub")
        .Replies({Ok("x")})
        .Requests({Get("/f")})
        .Writes({{"sub/out.bin", "x"}}),
    Row("OutputFileIsADirectory")
        .BothWays()
        .Args({"-url", "{URL}/f", "-o", "{DIR}"})
        .Replies({Ok("x")})
        .Exit(3)
        .Output(kFileOutputError + "Filename: {DIR}\r\n")
        .Requests({Get("/f")}),
    Row("OutputFileWithoutPermission")
        .Args({"-url", "{URL}/f", "-o", "locked.bin"})
        .GivenUnreadable("locked.bin")
        .Replies({Ok("x")})
        .Exit(3)
        .Output(kFileOutputError + "Filename: locked.bin\r\n")
        .Requests({Get("/f")}),
    Row("OutputFileWriteFails")
        .Args({"-url", "{URL}/f", "-o", "out.bin"})
        .SaveFails()
        .Replies({Ok("x")})
        .Exit(3)
        .Output(kFileOutputError + "Filename: out.bin\r\n")
        .Requests({Get("/f")}),
    Row("OutputFileOnFullDevice")
        .BinaryOnly()
        .Args({"-url", "{URL}/f", "-o", "/dev/full"})
        .Replies({Ok("x")})
        .Exit(3)
        .Output(kFileOutputError + "Filename: /dev/full\r\n")
        .Requests({Get("/f")}),

    // Bodies past the memory limit, held in a body file until the request has succeeded.
    Row("SpilledBodyToNewFile")
        .Args({"-url", "{URL}/big", "-o", "out.bin"})
        .MemoryLimit(1000)
        .Replies({Ok(LargeBody())})
        .Requests({Get("/big")})
        .Writes({{"out.bin", LargeBody()}})
        .BodyFiles(1),
    Row("SpilledBodyOverExistingFile")
        .Args({"-url", "{URL}/big", "-o", "out.bin"})
        .MemoryLimit(1000)
        .GivenFiles({{"out.bin", "old"}})
        .Replies({Ok(LargeBody())})
        .Requests({Get("/big")})
        .Writes({{"out.bin", LargeBody()}})
        .BodyFiles(1),
    Row("SpilledBodyRaw")
        .Args({"-url", "{URL}/big", "-text"})
        .MemoryLimit(1000)
        .Replies({Ok(LargeBody(), "text/plain")})
        .Output(LargeBody())
        .Requests({Get("/big")})
        .BodyFiles(1),
    // Pieces that stop short of a multiple of three must not put padding inside the line.
    Row("SpilledBodyAsBase64")
        .Args({"-url", "{URL}/big"})
        .MemoryLimit(1000)
        .Replies({Ok(LargeBody())})
        .Output(EncodeBase64(LargeBody()) + "\r\n")
        .Requests({Get("/big")})
        .BodyFiles(1),
    Row("SpilledChunkedBody")
        .Args({"-url", "{URL}/c", "-text"})
        .MemoryLimit(4)
        .Replies(
            {"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n"
             "3\r\nabc\r\n2\r\nde\r\n6\r\nfghijk\r\n0\r\n\r\n"})
        .Output("abcdefghijk")
        .Requests({Get("/c")})
        .BodyFiles(1),
    Row("SpilledBodyUntilClose")
        .Args({"-url", "{URL}/u", "-o", "out.bin"})
        .MemoryLimit(1000)
        .Connections({{{{"HTTP/1.1 200 OK\r\n\r\n" + LargeBody(), After::Close}}}})
        .Requests({Get("/u")})
        .Writes({{"out.bin", LargeBody()}})
        .BodyFiles(1),
    Row("RetryAfterSpilledBodyCutShort")
        .Args({"-url", "{URL}/r", "-o", "out.bin"})
        .MemoryLimit(1000)
        .Connections(
            {{{{"HTTP/1.1 200 OK\r\nContent-Length: 900000\r\n\r\n" + LargeBody(), After::Close}}},
             Serve({Ok("second body, short")})})
        .Requests({Get("/r"), Get("/r")})
        .Writes({{"out.bin", "second body, short"}})
        .BodyFiles(1),
    Row("RetryAfterSpilledBodyCutShortSpillsAgain")
        .Args({"-url", "{URL}/r", "-text"})
        .MemoryLimit(1000)
        .Connections(
            {{{{"HTTP/1.1 200 OK\r\nContent-Length: 900000\r\n\r\n" + std::string(5000, 'x'),
                After::Close}}},
             Serve({Ok(LargeBody(), "text/plain")})})
        .Output(LargeBody())
        .Requests({Get("/r"), Get("/r")})
        .BodyFiles(2),
    Row("FailedRequestWithSpilledBodyWritesNoFile")
        .Args({"-url", "{URL}/f", "-o", "out.bin"})
        .MemoryLimit(1000)
        .Replies({"HTTP/1.1 404 Not Found\r\nContent-Length: " +
                      std::to_string(LargeBody().size()) + "\r\n\r\n" + LargeBody(),
                  "HTTP/1.1 404 Not Found\r\nContent-Length: " +
                      std::to_string(LargeBody().size()) + "\r\n\r\n" + LargeBody()})
        .Exit(2)
        .Output(AccessErrorLines("{URL}/f"))
        .Requests({Get("/f"), Get("/f")})
        .BodyFiles(2),
    // A server may announce far more than it sends: nothing is held for the announcement.
    Row("AnnouncedTerabyteThenClosed")
        .BothWays()
        .Args({"-url", "{URL}/t", "-o", "out.bin"})
        .Connections(
            {{{{"HTTP/1.1 200 OK\r\nContent-Length: 1099511627776\r\n\r\n0123456789",
                After::Close}}},
             {{{"HTTP/1.1 200 OK\r\nContent-Length: 1099511627776\r\n\r\nabc", After::Close}}}})
        .Exit(2)
        .Output(AccessErrorLines("{URL}/t"))
        .Requests({Get("/t"), Get("/t")}),
    Row("NewFileWrittenWhileReceived")
        .BothWays()
        .Args({"-url", "{URL}/huge", "-o", "out.bin"})
        .Replies({Ok(HugeBody())})
        .Requests({Get("/huge")})
        .Writes({{"out.bin", HugeBody()}})
        .BodyFiles(1),
    Row("FailedRequestWithHugeBodyLeavesNoFile")
        .BothWays()
        .Args({"-url", "{URL}/f", "-o", "out.bin"})
        .Connections({{{{"HTTP/1.1 500 Oops\r\nConnection: close\r\nContent-Length: " +
                             std::to_string(HugeBody().size()) + "\r\n\r\n" + HugeBody(),
                         After::Close}}},
                      {{{"HTTP/1.1 200 OK\r\nContent-Length: " +
                             std::to_string(HugeBody().size() + 1) + "\r\n\r\n" + HugeBody(),
                         After::Close}}}})
        .Exit(2)
        .Output(AccessErrorLines("{URL}/f"))
        .Requests({Get("/f"), Get("/f")})
        .BodyFiles(2),
    Row("RetryAfterHugeBodyCutShort")
        .BothWays()
        .Args({"-url", "{URL}/r", "-o", "sub/out.bin"})
        .GivenDirectory("sub")
        .Connections({{{{"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(HugeBody().size()) +
                             "\r\n\r\n" + HugeBody().substr(0, HugeBody().size() - 10),
                         After::Close}}},
                      Serve({Ok(HugeBody())})})
        .Requests({Get("/r"), Get("/r")})
        .Writes({{"sub/out.bin", HugeBody()}})
        .BodyFiles(2),
    Row("BodyFileFailsWhileWritten")
        .Args({"-url", "{URL}/big", "-o", "out.bin"})
        .MemoryLimit(1000)
        .BodyFileFailsAfter(100000)
        .Replies({Ok(LargeBody())})
        .Exit(3)
        .Output(kFileOutputError + "Filename: out.bin\r\n")
        .Requests({Get("/big")}),
    Row("BodyFileFailsOnTheWayToStandardOutput")
        .Args({"-url", "{URL}/big"})
        .MemoryLimit(1000)
        .BodyFileFailsAfter(0)
        .Replies({Ok(LargeBody())})
        .Exit(3)
        .Output(kFileOutputError)
        .Requests({Get("/big")}),
    Row("NoBodyFileKeepsTheBodyInMemory")
        .Args({"-url", "{URL}/big", "-text"})
        .MemoryLimit(1000)
        .NoBodyFile()
        .Replies({Ok(LargeBody(), "text/plain")})
        .Output(LargeBody())
        .Requests({Get("/big")})
        .BodyFiles(0),
    Row("SpilledBodyStandardOutputFailsMidLine")
        .Args({"-url", "{URL}/big"})
        .MemoryLimit(1000)
        .OutputFailsAfter(300000)
        .Replies({Ok(LargeBody())})
        .Exit(3)
        .Output(EncodeBase64(LargeBody()).substr(0, 300000))
        .Requests({Get("/big")}),
    Row("SpilledBodyOutputFileWriteFails")
        .Args({"-url", "{URL}/big", "-o", "out.bin"})
        .MemoryLimit(1000)
        .SaveFails()
        .Replies({Ok(LargeBody())})
        .Exit(3)
        .Output(kFileOutputError + "Filename: out.bin\r\n")
        .Requests({Get("/big")}),

    // Standard output that fails. Once it has failed, the message cannot go there either.
    Row("StandardOutputFailsMidLine")
        .Args({"-url", "{URL}/big"})
        .OutputFailsAfter(1000)
        .Replies({Ok(LargeBody())})
        .Exit(3)
        .Output(EncodeBase64(LargeBody()).substr(0, 1000))
        .Requests({Get("/big")}),
    Row("StandardOutputFailsOnClose")
        .Args({"-url", "{URL}/f", "-text"})
        .FinishOutputFails()
        .Replies({Ok("raw", "text/plain")})
        .Exit(3)
        .Output("raw")
        .Requests({Get("/f")}),
    Row("MessagesLostWithStandardOutput")
        .Args({"-url", "{URL}/missing"})
        .OutputFailsAfter(0)
        .Replies({kNotFound, kNotFound})
        .Exit(2)
        .Requests({Get("/missing"), Get("/missing")}),
    Row("StandardOutputClosedEarly")
        .StandardOutput(ChildOutput::ClosedPipe)
        .Args({"-url", "{URL}/f", "-text"})
        .Replies({Ok("raw", "text/plain")})
        .Exit(3)
        .Requests({Get("/f")}),
    Row("StandardOutputFull")
        .StandardOutput(ChildOutput::File, "/dev/full")
        .Args({"-url", "{URL}/f"})
        .Replies({Ok("abc")})
        .Exit(3)
        .Requests({Get("/f")}),
    Row("StandardOutputMissing")
        .StandardOutput(ChildOutput::Closed)
        .Args({"-url", "{URL}/f"})
        .Replies({Ok("abc")})
        .Exit(3)
        .Requests({Get("/f")}),
    Row("NonBlockingStandardOutput")
        .NonBlockingOutput()
        .Args({"-url", "{URL}/big", "-text"})
        .Replies({Ok(LargeBody(), "text/plain")})
        .Output(LargeBody())
        .Requests({Get("/big")}),
#ifndef SENDARO_WINDOWS_PROGRAM
    // A file-size limit is a POSIX resource limit (ulimit -f); Windows has none, so these two
    // rows are Linux rows only.
    Row("FileSizeLimitOnOutputFile")
        .FileSizeLimit()
        .Args({"-url", "{URL}/f", "-o", "out.bin"})
        .Replies({Ok(std::string(8192, 'x'))})
        .Exit(3)
        .Output(kFileOutputError + "Filename: out.bin\r\n")
        .Requests({Get("/f")}),  // and no out.bin: a new file appears only whole
    Row("FileSizeLimitOnStandardOutput")
        .FileSizeLimit()
        .StandardOutput(ChildOutput::File, "{DIR}/stdout.txt")
        .Args({"-url", "{URL}/f", "-text"})
        .Replies({Ok(std::string(8192, 'x'), "text/plain")})
        .Exit(3)
        .Requests({Get("/f")}),
#endif
    Row("OutputFileWithStandardOutputMissing")
        .StandardOutput(ChildOutput::Closed)
        .Args({"-url", "{URL}/f", "-o", "out.bin"})
        .Replies({Ok("abc")})
        .Requests({Get("/f")})
        .Writes({{"out.bin", "abc"}}),
};

// Fills in a row's placeholders for one run.
class Placeholders {
 public:
  Placeholders(int port, std::string directory) : directory_(std::move(directory)) {
    std::stringstream hexPort;
    hexPort << std::hex << port;
    hexPort_ = hexPort.str();
    port_ = std::to_string(port);
  }

  [[nodiscard]] std::string operator()(std::string text) const {
    text = ReplaceAll(std::move(text), "{URL}", "http://127.0.0.1:{PORT}");
    text = ReplaceAll(std::move(text), "{HEXPORT}", hexPort_);
    text = ReplaceAll(std::move(text), "{PORT}", port_);
    return ReplaceAll(std::move(text), "{DIR}", directory_);
  }

  [[nodiscard]] std::vector<std::string> operator()(const std::vector<std::string>& texts) const {
    std::vector<std::string> filled;
    filled.reserve(texts.size());
    for (const std::string& text : texts) {
      filled.push_back((*this)(text));
    }
    return filled;
  }

 private:
  std::string directory_;
  std::string port_;
  std::string hexPort_;
};

// ---------------------------------------------------------------------------------------------
// In process.

// The network as the binary's rows see it: only the scripted server listens, on the loopback
// addresses 127.0.0.1 and ::1 at kServerPort, and every other connect is refused.
constexpr int kServerPort = 49152;

class ScriptedNetwork final : public Connector {
 public:
  explicit ScriptedNetwork(std::vector<ConnectionScript> script) : server_(std::move(script)) {}

  std::unique_ptr<Connection> Connect(const std::string& host, int port) override {
    connects_.push_back(host + ":" + std::to_string(port));
    if ((host != "127.0.0.1" && host != "::1") || port != kServerPort) {
      throw SocketError("cannot connect to " + connects_.back() + ": Connection refused");
    }
    return server_.Connect(host, port);
  }

  [[nodiscard]] const std::vector<std::string>& Connects() const noexcept { return connects_; }
  [[nodiscard]] const ScriptedConnector& Server() const noexcept { return server_; }

 private:
  ScriptedConnector server_;
  std::vector<std::string> connects_;
};

void RunInProcess(const Case& c) {
  MemoryPlatform platform;
  const Placeholders fill(kServerPort, platform.CurrentDirectory());
  std::map<std::string, std::string> expectedFiles;
  for (const File& file : c.given.files) {
    platform.PutFile(fill(file.name), fill(file.bytes));
    expectedFiles[platform.FullPath(fill(file.name))] = fill(file.bytes);
  }
  for (const std::string& path : c.given.directories) {
    platform.PutDirectory(fill(path));
  }
  for (const std::string& path : c.given.unreadable) {
    platform.PutUnreadableFile(fill(path));
  }
  platform.failures = c.given.failures;
  ScriptedNetwork network(c.peer.script);
  const ArgumentList arguments(fill(c.args));

  int exitCode = -1;
  try {
    BodyLimits limits;
    if (c.given.memoryLimit) {
      limits.memoryBytes = *c.given.memoryLimit;
      limits.newFileMemoryBytes = *c.given.memoryLimit;
    }
    exitCode =
        RunReportingErrors(platform, [&] { return run(arguments, platform, network, limits); });
  } catch (const WouldWaitForever& hang) {
    ADD_FAILURE() << "the program would wait for ever: " << hang.what;
    return;
  }

  EXPECT_EQ(exitCode, c.expect.exit);
  EXPECT_EQ(platform.Output(), fill(c.expect.output));
  if (exitCode == 0) {
    EXPECT_EQ(platform.OutputFinished(), true) << "a success closes standard output and checks it";
  }
  EXPECT_EQ(network.Server().AllRequests(), fill(c.expect.requests));
  EXPECT_EQ(network.Server().ClosedByClient(), network.Server().Connections());
  if (c.expect.connects) {
    EXPECT_EQ(network.Connects(), fill(*c.expect.connects));
  }
  if (c.expect.bodyFiles) {
    EXPECT_EQ(platform.BodyFiles().made, *c.expect.bodyFiles);
    if (platform.BodyFiles().made > 0) {
      const auto option = std::find(c.args.begin(), c.args.end(), "-o");
      const std::string outFile = option == c.args.end() ? "" : fill(*std::next(option));
      EXPECT_EQ(platform.BodyFiles().lastOutput, outFile) << "made for where the body goes";
    }
  }
  for (const File& file : c.expect.files) {
    expectedFiles[platform.FullPath(fill(file.name))] = fill(file.bytes);
  }
  EXPECT_EQ(platform.Files(), expectedFiles);
}

// Every in-process row in one test: a row takes well under a millisecond, while a test process
// of its own takes a hundred times longer to start, more under the sanitizers.
TEST(SendaroInProcess, ExitCodeOutputRequestsAndFiles) {
  for (const Case& c : kCases) {
    if (c.where != Where::Binary) {
      SCOPED_TRACE(c.name);
      RunInProcess(c);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The built binary. A Windows build of this table runs only the in-process rows: the binary rows
// run sendaro.exe under Wine from the Linux build (program_tests_windows), which starts it the
// POSIX way.
#ifdef SENDARO_BINARY
// The address space the large-body test gives the program: less than the body it fetches.
constexpr unsigned kAddressSpaceKiB = 128 * 1024;

// Names the case instead of dumping its bytes in failure messages.
void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

std::vector<Case> BinaryRows() {
  std::vector<Case> rows;
  std::copy_if(kCases.begin(), kCases.end(), std::back_inserter(rows),
               [&](const Case& c) { return c.where != Where::InProcess; });
  return rows;
}

class SendaroBinary : public ::testing::TestWithParam<Case> {};

TEST_P(SendaroBinary, ExitCodeOutputRequestsAndFiles) {
  const Case& c = GetParam();
  // What only the memory platform can set up has no place in a run against the real system.
  ASSERT_TRUE(c.given.unreadable.empty() && !c.given.failures.load && !c.given.failures.save &&
              !c.given.failures.outputFailsAfter && !c.given.failures.finishOutput &&
              !c.given.failures.noBodyFile && !c.given.failures.bodyFileFailsAfter &&
              !c.given.memoryLimit && !c.expect.connects);
  TempDirectory dir(c.name);
  ScriptedServer server(c.peer.script);
  const Placeholders fill(server.Port(), dir.Path().string());

  for (const std::string& path : c.given.directories) {
    fs::create_directories(dir.Path() / fill(path));
  }
  for (const File& file : c.given.files) {
    WriteWholeFile(dir.Path() / fill(file.name), fill(file.bytes));
  }
  std::vector<std::string> argv{SENDARO_BINARY};
  if (c.system.fileSizeLimited) {
    argv = {"/bin/sh", "-c", R"(ulimit -f 2 && exec "$0" "$@")", SENDARO_BINARY};
  }
  for (const std::string& arg : fill(c.args)) {
    argv.push_back(arg);
  }
  ChildOptions options;
  options.workingDirectory = dir.Path().string();
  options.output = c.system.output;
  options.outputPath = fill(c.system.outputPath);
  options.nonBlockingOutput = c.system.nonBlockingOutput;

  const ChildResult result = RunChild(argv, options);

  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.exitCode, c.expect.exit);
  EXPECT_EQ(result.output, fill(c.expect.output));
  EXPECT_EQ(result.errors, "");  // the program never writes to the error stream

  ASSERT_TRUE(server.WaitForConnectionsEnded(server.Connections()));
  EXPECT_EQ(server.AllRequests(), fill(c.expect.requests));
  if (c.expect.requests.empty()) {
    EXPECT_EQ(server.Connections(), 0U);
  }
  for (const File& file : c.expect.files) {
    EXPECT_EQ(ReadWholeFile(dir.Path() / fill(file.name)), fill(file.bytes)) << file.name;
  }
  // Nothing else is left behind: no temporary file, no output file of a failed request.
  std::set<fs::path> expected;
  for (const auto& names : {c.given.files, c.expect.files}) {
    for (const File& file : names) {
      expected.insert((dir.Path() / fill(file.name)).lexically_normal());
    }
  }
  for (const std::string& path : c.given.directories) {
    expected.insert((dir.Path() / fill(path)).lexically_normal());
  }
  const fs::path standardOutput = fs::path(fill(c.system.outputPath)).lexically_normal();
  if (standardOutput.parent_path() == dir.Path().lexically_normal()) {
    expected.insert(standardOutput);
  }
  std::set<fs::path> found;
  for (const auto& entry : fs::recursive_directory_iterator(dir.Path())) {
    found.insert(entry.path().lexically_normal());
  }
  EXPECT_EQ(found, expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, SendaroBinary, ::testing::ValuesIn(BinaryRows()),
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

// A body larger than the address space the program may use arrives byte for byte in every
// output form and framing, with memory bounded, and leaves no temporary file behind.
TEST(SendaroLargeBody, LargerThanTheAddressSpace) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizers' shadow memory cannot live under an address-space limit, and without one
  // the body would have to outgrow a share of the machine's memory to leave memory.
  GTEST_SKIP() << "needs an address-space limit, which the sanitizers cannot run under";
#endif
  const std::string limit = "ulimit -v " + std::to_string(kAddressSpaceKiB) + " && ";
  const size_t bodyBytes = size_t{kAddressSpaceKiB} * 1024 + (size_t{32} << 20);
  std::string body(bodyBytes, '\0');
  for (size_t i = 0; i < body.size(); ++i) {
    body[i] = static_cast<char>((i * 2654435761U) >> 13);
  }
  const std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\n";

  enum class Form { NewFile, ExistingFile, Raw, Base64 };
  struct Case {
    const char* name;
    Form form;
    const char* framing;  // "length", "chunked" or "close"
  };
  const Case kCases[] = {
      {"new file", Form::NewFile, "length"},
      {"existing file, in place", Form::ExistingFile, "chunked"},
      {"raw text", Form::Raw, "close"},
      {"Base64 line", Form::Base64, "length"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDirectory dir("large");
    TempDirectory temporary("large-tmp");
    std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n";
    if (std::string(c.framing) == "length") {
      reply.append(length).append("\r\n").append(body);
    } else if (std::string(c.framing) == "chunked") {
      reply += "Transfer-Encoding: chunked\r\n\r\n";
      const size_t chunk = size_t{3} << 19;
      for (size_t at = 0; at < body.size(); at += chunk) {
        const size_t size = std::min(chunk, body.size() - at);
        std::stringstream hex;
        hex << std::hex << size;
        reply.append(hex.str()).append("\r\n").append(body, at, size).append("\r\n");
      }
      reply += "0\r\n\r\n";
    } else {
      reply.append("\r\n").append(body);
    }
    ScriptedServer server({{{{std::move(reply), After::Close}}}});
    const fs::path out = dir.Path() / "out.bin";
    const fs::path twin = dir.Path() / "twin.bin";
    // The child's own peak memory would include the test's, which it shares until its exec:
    // time measures the program from a small process.
    TempDirectory measured("large-rss");
    const fs::path peak = measured.Path() / "peak";
    std::vector<std::string> argv{
        "/bin/sh",
        "-c",
        limit + R"(TMPDIR="$1" && export TMPDIR && shift && exec /usr/bin/time -f %M -o "$0" "$@")",
        peak.string(),
        temporary.Path().string(),
        SENDARO_BINARY,
        "-url",
        server.Url("/large")};
    if (c.form == Form::NewFile || c.form == Form::ExistingFile) {
      argv.insert(argv.end(), {"-o", out.string()});
    }
    if (c.form == Form::Raw) {
      argv.emplace_back("-text");
    }
    if (c.form == Form::ExistingFile) {
      WriteWholeFile(out, "old");
      fs::create_hard_link(out, twin);
    }

    const ChildResult result = RunChild(argv, {});

    EXPECT_EQ(result.exitCode, 0) << result.errors;
    // The body stays in memory up to the limit only when its size is not announced.
    const size_t peakKiB = std::stoul(ReadWholeFile(peak));
    EXPECT_LT(peakKiB * 1024, BodyLimits::kMemoryBytes + (size_t{32} << 20));
    EXPECT_TRUE(fs::is_empty(temporary.Path()));
    switch (c.form) {
      case Form::NewFile:
        EXPECT_TRUE(ReadWholeFile(out) == body);
        EXPECT_EQ(fs::hard_link_count(out), 1U);
        break;
      case Form::ExistingFile:
        EXPECT_TRUE(ReadWholeFile(twin) == body) << "the same file, written in place";
        EXPECT_EQ(fs::hard_link_count(out), 2U);
        break;
      case Form::Raw:
        EXPECT_TRUE(result.output == body);
        break;
      case Form::Base64:
        EXPECT_TRUE(result.output == EncodeBase64(body) + "\r\n");
        break;
    }
    const size_t files = c.form == Form::NewFile ? 1 : c.form == Form::ExistingFile ? 2 : 0;
    EXPECT_EQ(static_cast<size_t>(
                  std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator())),
              files);
  }
}

#endif  // SENDARO_BINARY

}  // namespace
}  // namespace sendaro::testing
