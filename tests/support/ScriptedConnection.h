#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "net/Connection.h"
#include "tests/support/Script.h"

// The in-memory twin of a TCP peer: the exchange runs without sockets or threads, every byte
// the client sends is recorded, and the reply bytes are handed out in pieces of any size.
namespace sendaro::testing {

// Raised when the client would wait for bytes that the script never sends. A real peer would
// keep it waiting for ever; here the test learns of the hang at once. Deliberately not a
// std::exception, so that no catch-all in the code under test can take it for a network error.
// With a time limit set on the connector, the wait fails instead as a socket's would, with a
// SocketError.
struct WouldWaitForever {
  std::string what;
};

// How the reply bytes of one connection are cut into receives.
struct Pieces {
  // At most this many bytes per receive.
  size_t most = static_cast<size_t>(-1);
  // A receive also stops at each of these offsets into the connection's reply bytes (ascending).
  std::vector<size_t> breaks;
};

// Opens in-memory connections that follow `script`, one ConnectionScript per connect in order.
// As on the loopback server, a connect beyond the script gets a peer that closes at once. A
// connection's PeerAddress is the endpoint it was opened for.
class ScriptedConnector final : public Connector {
 public:
  explicit ScriptedConnector(std::vector<ConnectionScript> script, Pieces pieces = {});
  ~ScriptedConnector() override;
  ScriptedConnector(const ScriptedConnector&) = delete;
  ScriptedConnector& operator=(const ScriptedConnector&) = delete;
  ScriptedConnector(ScriptedConnector&&) = delete;
  ScriptedConnector& operator=(ScriptedConnector&&) = delete;

  std::unique_ptr<Connection> Connect(const std::string& host, int port) override;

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
  std::shared_ptr<Faults> faults_;
  std::vector<ConnectionScript> script_;
  Pieces pieces_;
  std::vector<std::string> endpoints_;
  std::vector<std::shared_ptr<Peer>> peers_;
};

}  // namespace sendaro::testing
