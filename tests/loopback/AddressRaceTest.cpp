// Addresses over real sockets: IPv6 on ::1, LOCALHOST as both loopback addresses, and the race
// of RFC 8305 against a first address that never answers.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/Error.h"
#include "core/MemoryBuffer.h"
#include "front/ErrorReport.h"
#include "front/Sendaro.h"
#include "http/HttpClient.h"
#include "net/Connection.h"
#include "system/ArgumentList.h"
#include "tests/support/Loopback.h"
#include "tests/support/MemoryPlatform.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/UnansweredPort.h"

namespace sendaro::testing {
namespace {

using std::chrono::milliseconds;

const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi";

// A server only on ::1 is reached by its address, with or without brackets, and by LOCALHOST,
// whose 127.0.0.1 nothing answers on that port.
TEST(AddressRaceTest, ServerOnlyOnIpv6) {
  for (const std::string host : {"::1", "[::1]", "LOCALHOST"}) {
    SCOPED_TRACE(host);
    ScriptedServer server({{{{kOk, After::Close}}}}, Listener::Loopback6(0));
    const std::unique_ptr<Connector> connector = MakeSocketConnector();
    const std::unique_ptr<Connection> connection = connector->Connect(host, server.Port());
    EXPECT_EQ(connection->PeerAddress(), "[::1]:" + std::to_string(server.Port()));
    connection->Send("GET / HTTP/1.1\r\n\r\n");
    char buffer[64];
    size_t got = 0;
    for (size_t n = 0; (n = connection->Receive(buffer + got, sizeof buffer - got)) > 0;) {
      got += n;
    }
    EXPECT_EQ(std::string(buffer, got), kOk);
  }
}

// The first address (127.0.0.1, whose listener's queue is full) never answers; the second (::1,
// on the same port) does, and is connected to once its 250 ms have passed, not after the first
// has timed out (which takes the system minutes).
TEST(AddressRaceTest, SecondAddressWinsAfterItsDelay) {
  std::optional<UnansweredPort> unanswered;
  std::optional<Listener> ipv6;
  // The port the first listener got may be taken on ::1; another try then.
  for (int tries = 0; tries < 10 && !ipv6; ++tries) {
    unanswered.emplace();
    try {
      ipv6.emplace(Listener::Loopback6(unanswered->Port()));
    } catch (const SocketError&) {
    }
  }
  ASSERT_TRUE(ipv6.has_value());
  const int port = unanswered->Port();
  ScriptedServer server({{{{kOk, After::Close}}}}, std::move(*ipv6));
  const std::unique_ptr<Connector> connector = MakeSocketConnector();
  const auto start = SteadyClock::now();
  const std::unique_ptr<Connection> connection = connector->Connect("localhost", port);
  const auto took = std::chrono::duration_cast<milliseconds>(SteadyClock::now() - start);
  EXPECT_EQ(connection->PeerAddress(), "[::1]:" + std::to_string(port));
  EXPECT_GE(took.count(), 240);
  EXPECT_LT(took.count(), 2000);
}

// The program reaches a server only on ::1, named in the URL or as the proxy (with or without
// brackets): the Host line and the log write the address in brackets with its port.
TEST(AddressRaceTest, ProgramReachesAServerOnIpv6) {
  struct Case {
    const char* name;
    bool proxy;
    const char* host;  // in the URL, or as -proxysrv
  };
  const Case kCases[] = {
      {"URL", false, "[::1]"},
      {"proxy with brackets", true, "[::1]"},
      {"proxy without", true, "::1"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server({{{{kOk, After::Close}}}}, Listener::Loopback6(0));
    const std::string port = std::to_string(server.Port());
    const std::string url = c.proxy ? std::string("http://origin.example/x")
                                    : "http://" + std::string(c.host) + ":" + port + "/x";
    std::vector<std::string> args = {"-url", url, "-log", "run.log"};
    if (c.proxy) {
      args.insert(args.end(), {"-proxysrv", c.host, "-proxyport", port});
    }
    MemoryPlatform platform;
    const std::unique_ptr<Connector> network = MakeSocketConnector();
    const ArgumentList arguments(args);
    const int exit =
        RunReportingErrors(platform, [&] { return run(arguments, platform, *network); });
    EXPECT_EQ(exit, 0);
    EXPECT_EQ(platform.Output(), "aGk=\r\n");  // "hi" as the Base64 line
    ASSERT_TRUE(server.WaitForConnectionsEnded(1));
    ASSERT_EQ(server.AllRequests().size(), 1U);
    const std::string request = server.AllRequests()[0];
    const std::string host = c.proxy ? "origin.example" : "[::1]:" + port;
    EXPECT_NE(request.find("\r\nHost: " + host + "\r\n"), std::string::npos) << request;
    const std::optional<std::string> log = platform.File(platform.FullPath("run.log"));
    ASSERT_TRUE(log.has_value());
    for (const std::string& line :
         {"connecting to [::1]:" + port, "connected to [::1]:" + port + " after"}) {
      EXPECT_NE(log->find(line), std::string::npos) << line << "\n" << *log;
    }
  }
}

}  // namespace
}  // namespace sendaro::testing
