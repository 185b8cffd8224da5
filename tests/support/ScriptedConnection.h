#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "net/Connection.h"
#include "tests/support/Script.h"

// The in-memory twin of a TCP peer: the exchange runs without sockets or threads, every byte
// the client sends is recorded, and the reply bytes are handed out in pieces of any size. Time
// is scripted too: the connector's clock moves only when the client waits, by what the script
// makes it wait, so a case of minutes runs in no time and always alike.
namespace sendaro::testing {

// Raised when the client would wait for something the script never does: bytes never sent, a
// lookup or connect never answered. A real peer would keep it waiting for ever; here the test
// learns of the hang at once. Deliberately not a std::exception, so that no catch-all in the
// code under test can take it for a network error. With a time limit set on the connector, the
// wait fails instead as a socket's would, with a TimeLimitError, once the scripted clock has
// moved on to the limit.
struct WouldWaitForever {
  std::string what;
};

// How the reply bytes of one connection are cut into receives.
struct Pieces {
  // At most this many bytes per receive.
  size_t most = static_cast<size_t>(-1);
  // A receive also stops at each of these offsets into the connection's reply bytes (ascending).
  std::vector<size_t> breaks;
  // Scripted time that each receive of reply bytes waits first: a server that trickles.
  std::chrono::milliseconds gap{0};
};

// How the lookup of one name ends, after `delay` of scripted time.
struct LookupScript {
  std::vector<std::string> addresses;  // the answer, in the resolver's order
  std::string failure;                 // not empty: the lookup fails with this reason
  bool stalls = false;                 // no answer ever comes
  std::chrono::milliseconds delay{0};
};

// How a connect to one address ends, after `delay` of scripted time.
struct AddressScript {
  enum class Outcome {
    kConnects,
    kRefused,   // as when nothing listens there
    kNoAnswer,  // as when the address drops what is sent to it
  };
  Outcome outcome = Outcome::kConnects;
  std::chrono::milliseconds delay{0};
};

// Opens in-memory connections that follow `script`, one ConnectionScript per connect in order.
// As on the loopback server, a connect beyond the script gets a peer that closes at once. Each
// connect runs the client component's own steps, a name lookup and connects to the addresses
// found, over scripted ones: a name not scripted answers 192.0.2.1, an address not scripted
// connects at once. A connection's PeerAddress is the address and port it was opened to.
class ScriptedConnector final : public Connector {
 public:
  explicit ScriptedConnector(std::vector<ConnectionScript> script, Pieces pieces = {});
  ~ScriptedConnector() override;
  ScriptedConnector(const ScriptedConnector&) = delete;
  ScriptedConnector& operator=(const ScriptedConnector&) = delete;
  ScriptedConnector(ScriptedConnector&&) = delete;
  ScriptedConnector& operator=(ScriptedConnector&&) = delete;

  std::unique_ptr<Connection> Connect(const std::string& host, int port) override;
  [[nodiscard]] SteadyTime Now() const override;

  // How the lookup of `name`, and a connect to `address` ("::1", "127.0.0.1"), go from now on.
  void ScriptLookup(const std::string& name, LookupScript script);
  void ScriptAddress(const std::string& address, AddressScript script);

  // Scripted time since the connector was made.
  [[nodiscard]] std::chrono::milliseconds Elapsed() const;
  // Every name looked up, and every address and port a connect was started to ("[::1]:80").
  [[nodiscard]] const std::vector<std::string>& Lookups() const noexcept { return lookups_; }
  [[nodiscard]] const std::vector<std::string>& Dialed() const noexcept { return dialed_; }
  // When each of those connects was begun, in scripted milliseconds since the connector was
  // made; and how many were given up unfinished (the losers of a race).
  [[nodiscard]] const std::vector<int64_t>& DialTimes() const noexcept { return dialTimes_; }
  [[nodiscard]] size_t GivenUp() const noexcept { return givenUp_; }

  // Raw bytes received, per connection, per request, as the loopback server records them:
  // bytes that arrived after the last scripted reply of a connection form one more entry.
  // Refused connects are not connections.
  [[nodiscard]] std::vector<std::vector<std::string>> Requests() const;
  [[nodiscard]] std::vector<std::string> AllRequests() const;
  [[nodiscard]] size_t Connections() const;
  // "host:port" of every connect, refused ones included.
  [[nodiscard]] const std::vector<std::string>& Endpoints() const noexcept { return endpoints_; }
  // Connections the client has closed or dropped so far.
  [[nodiscard]] size_t ClosedByClient() const;
  // The most reply bytes queued on any one connection so far: how far there is to split.
  [[nodiscard]] size_t LongestReplyStream() const;

  // The `nth` send, or receive, of the connections this connector opens (counted from 1 over
  // all of them, since the connector was made) fails with SocketError, as when the network
  // breaks at that moment; 0: none.
  void FailSend(size_t nth) noexcept;
  void FailReceive(size_t nth) noexcept;

  struct Peer;    // the shared state of one connection
  struct Faults;  // the shared fail counts

 private:
  class Network;  // the lookup and connect steps of one connect
  class Attempt;  // one connect to one address

  std::shared_ptr<Faults> faults_;
  std::shared_ptr<SteadyTime> clock_;  // the scripted now, shared with every connection
  SteadyTime start_;
  std::vector<ConnectionScript> script_;
  Pieces pieces_;
  std::map<std::string, LookupScript> lookupScripts_;
  std::map<std::string, AddressScript> addressScripts_;
  std::vector<std::string> endpoints_;
  std::vector<std::string> lookups_;
  std::vector<std::string> dialed_;
  std::vector<int64_t> dialTimes_;
  size_t givenUp_ = 0;
  std::vector<std::shared_ptr<Peer>> peers_;
};

}  // namespace sendaro::testing
