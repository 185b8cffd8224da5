// The built program through squid (its basic_ncsa_auth helper with a password file written here)
// and tinyproxy (BasicAuth) as proxies that demand Basic credentials: the right ones, from the
// options or a settings file, fetch the file; wrong or missing ones, or credentials meant for the
// origin, meet the proxy's 407 and fail. curl through the same proxy shows the same answers.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/peers/Peers.h"
#include "tests/support/ExpectedMessages.h"
#include "tests/support/TempDirectory.h"

namespace sendaro::testing {
namespace {

namespace fs = std::filesystem;

const std::string kProxyUser = "pu";

struct AuthCase {
  const char* name;
  const PeerProgram* proxy;
  // squid's takes a colon, which belongs to the password (only the user name ends at one);
  // tinyproxy's configuration takes letters, digits, "-", "." and "_" only.
  const char* password;
  // The status a wrong password meets: tinyproxy 1.11 answers it with 401 and a
  // WWW-Authenticate of its own, and missing credentials with 407.
  const char* wrongPasswordStatus;
};

// The status codes of the replies the program met, from its log.
std::vector<std::string> StatusesMet(const std::string& log) {
  std::vector<std::string> codes;
  for (size_t at = log.find("< HTTP/"); at != std::string::npos; at = log.find("< HTTP/", at + 1)) {
    const size_t code = log.find(' ', at + 2) + 1;
    codes.push_back(log.substr(code, 3));
  }
  return codes;
}

void PrintTo(const AuthCase& c, std::ostream* out) {
  *out << c.name;
}

class ProxyAuthTest : public OriginsTest, public ::testing::WithParamInterface<AuthCase> {
 protected:
  void SetUp() override {
    OriginsTest::SetUp();
    if (HasFatalFailure()) {
      return;
    }
    // squid writes its log, and runs its helper, as its own user when started as root.
    fs::create_directory(Dir() / "squid-logs");
    fs::permissions(Dir() / "squid-logs", fs::perms::all);
    const ChildResult hash =
        RunProgram(kOpenssl, {"passwd", "-1", "-salt", "sendaro", GetParam().password});
    ASSERT_EQ(hash.exitCode, 0) << hash.errors;
    WriteWholeFile(Dir() / "squid-passwd", kProxyUser + ":" + hash.output);
    ASSERT_NO_THROW(proxy_.emplace(
        *GetParam().proxy, Dir(),
        Substitutions{{"{PROXYUSER}", kProxyUser}, {"{PROXYPASSWORD}", GetParam().password}}));
  }

  // The program's run for `url` through the proxy with `more` arguments, the output to out.bin.
  [[nodiscard]] ChildResult Fetch(const std::string& url,
                                  const std::vector<std::string>& more) const {
    std::vector<std::string> arguments{
        "-proxysrv", "127.0.0.1", "-proxyport", std::to_string(proxy_->Port()),
        "-url",      url,         "-o",         "out.bin"};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return RunSendaro(arguments, Dir());
  }

  // The status code curl gets through the proxy with `credentials` ("user:password"; empty for
  // none).
  [[nodiscard]] std::string CurlStatus(const std::string& url,
                                       const std::string& credentials) const {
    std::vector<std::string> arguments{"--write-out", "%{http_code}", "--output", "/dev/null", url};
    if (!credentials.empty()) {
      arguments.insert(arguments.begin(), {"--proxy-user", credentials});
    }
    return RunCurl(arguments, "http://127.0.0.1:" + std::to_string(proxy_->Port())).output;
  }

  std::optional<PeerServer> proxy_;
};

TEST_P(ProxyAuthTest, RightCredentialsFetch) {
  const std::string url = nginx_->Url("/k1.bin");
  const std::string password = GetParam().password;
  WriteWholeFile(Dir() / "auth.ini", "[SENDARO]\r\nPROXYUSER=" + kProxyUser +
                                         "\r\nPROXYPASSWORD=\"" + password + "\"\r\n");
  const std::vector<std::vector<std::string>> kWays = {
      {"-proxyuser", kProxyUser, "-proxypass", password},
      {"-i", "auth.ini"},
  };
  for (const auto& way : kWays) {
    SCOPED_TRACE(way.front());
    fs::remove(Dir() / "out.bin");
    const ChildResult run = Fetch(url, way);
    EXPECT_EQ(run.exitCode, 0) << run.output << proxy_->Log();
    EXPECT_EQ(run.output, "");
    EXPECT_TRUE(ReadWholeFile(Dir() / "out.bin") == SiteFileNamed("k1.bin").bytes);
  }
  EXPECT_EQ(CurlStatus(url, kProxyUser + ":" + password), "200");
}

TEST_P(ProxyAuthTest, WrongOrMissingCredentialsFail) {
  const std::string url = nginx_->Url("/k1.bin");
  const std::string password = GetParam().password;
  const std::string wrongStatus = GetParam().wrongPasswordStatus;
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string status;
  };
  const Case kCases[] = {
      {"wrong password", {"-proxyuser", kProxyUser, "-proxypass", "wrong"}, wrongStatus},
      {"no credentials", {}, "407"},
      {"credentials for the origin", {"-user", kProxyUser, "-pass", password}, "407"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::remove(Dir() / "run.log");
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.end(), {"-log", "run.log"});
    const ChildResult run = Fetch(url, arguments);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.output, AccessErrorLines(url));
    EXPECT_FALSE(fs::exists(Dir() / "out.bin"));
    // Both attempts met the proxy's refusal, not some other failure.
    EXPECT_EQ(StatusesMet(ReadWholeFile(Dir() / "run.log")),
              (std::vector<std::string>{c.status, c.status}));
  }
  EXPECT_EQ(CurlStatus(url, kProxyUser + ":wrong"), wrongStatus);
  EXPECT_EQ(CurlStatus(url, ""), "407");
}

INSTANTIATE_TEST_SUITE_P(Proxies, ProxyAuthTest,
                         ::testing::Values(AuthCase{"Squid", &kSquidAuth, "s3cr3t:pw", "407"},
                                           AuthCase{"Tinyproxy", &kTinyproxyAuth, "s3cr3t.pw",
                                                    "401"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sendaro::testing
