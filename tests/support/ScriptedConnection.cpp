#include "tests/support/ScriptedConnection.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "core/Error.h"
#include "tests/support/Text.h"

namespace sendaro::testing {

struct ScriptedConnector::Faults {
  size_t failSendAt = 0;
  size_t failReceiveAt = 0;
  size_t sends = 0;
  size_t receives = 0;
};

struct ScriptedConnector::Peer {
  std::shared_ptr<Faults> faults;
  int timeoutSeconds = 0;
  ConnectionScript script;
  Pieces pieces;
  std::string host;
  std::vector<std::string> requests;
  std::string pending;     // received, not yet a whole request
  size_t served = 0;       // replies queued so far
  bool extending = false;  // the script is used up and the last entry grows
  std::string outgoing;    // reply bytes queued for the client
  size_t given = 0;        // of `outgoing`, handed to the client
  After ending = After::Keep;
  bool clientShutdown = false;
  bool clientClosed = false;

  [[nodiscard]] bool Ended() const noexcept { return ending != After::Keep; }

  void Take(std::string_view bytes) {
    if (extending) {
      requests.back().append(bytes);
      return;
    }
    pending.append(bytes);
    while (!Ended() && served < script.replies.size()) {
      const std::optional<size_t> whole = WholeRequestBytes(pending);
      if (!whole) {
        return;
      }
      requests.push_back(pending.substr(0, *whole));
      pending.erase(0, *whole);
      const Reply& reply = script.replies[served++];
      if (reply.beforeReply) {
        reply.beforeReply();
      }
      outgoing.append(reply.bytes);
      ending = reply.after;
    }
    if (!Ended() && served == script.replies.size() && !pending.empty()) {
      requests.push_back(std::exchange(pending, std::string()));
      extending = true;
    }
  }

  // How many bytes the next receive may hand out.
  [[nodiscard]] size_t NextPiece(size_t capacity) const {
    size_t n = std::min({capacity, pieces.most, outgoing.size() - given});
    for (const size_t at : pieces.breaks) {
      if (at > given) {
        n = std::min(n, at - given);
        break;
      }
    }
    return std::max<size_t>(n, 1);
  }
};

namespace {

class ScriptedConnection final : public Connection {
 public:
  explicit ScriptedConnection(std::shared_ptr<ScriptedConnector::Peer> peer)
      : peer_(std::move(peer)) {}
  ~ScriptedConnection() override { peer_->clientClosed = true; }
  ScriptedConnection(const ScriptedConnection&) = delete;
  ScriptedConnection& operator=(const ScriptedConnection&) = delete;
  ScriptedConnection(ScriptedConnection&&) = delete;
  ScriptedConnection& operator=(ScriptedConnection&&) = delete;

  void Send(std::string_view bytes) override {
    Faults& faults = *peer_->faults;
    if (++faults.sends == faults.failSendAt) {
      throw SocketError("send failed: scripted failure of send " + std::to_string(faults.sends));
    }
    if (peer_->clientShutdown) {
      throw SocketError("send failed: the sending side is shut down");
    }
    if (peer_->ending == After::Reset && peer_->given == peer_->outgoing.size()) {
      throw SocketError("send failed: connection reset by peer");
    }
    if (peer_->ending == After::Keep) {
      peer_->Take(bytes);
    }
  }

  size_t Receive(char* out, size_t capacity) override {
    Peer& peer = *peer_;
    if (capacity == 0) {
      return 0;
    }
    Faults& faults = *peer.faults;
    if (++faults.receives == faults.failReceiveAt) {
      throw SocketError("receive failed: scripted failure of receive " +
                        std::to_string(faults.receives));
    }
    if (peer.given < peer.outgoing.size()) {
      const size_t n = peer.NextPiece(capacity);
      std::memcpy(out, peer.outgoing.data() + peer.given, n);
      peer.given += n;
      return n;
    }
    switch (peer.ending) {
      case After::Close:
        return 0;
      case After::Reset:
        throw SocketError("receive failed: connection reset by peer");
      case After::Keep:
        break;
    }
    if (peer.timeoutSeconds > 0) {
      // What a socket's own time-out reports.
      throw SocketError("receive failed: no byte moved for " + std::to_string(peer.timeoutSeconds) +
                        " s");
    }
    throw WouldWaitForever{"the client waits for bytes that the script never sends (after " +
                           std::to_string(peer.given) + " reply bytes on the connection to " +
                           peer.host + ")"};
  }

  bool WaitReadable(int /*milliseconds*/) override {
    return peer_->given < peer_->outgoing.size() || peer_->Ended();
  }

  void ShutdownSend() noexcept override { peer_->clientShutdown = true; }

  [[nodiscard]] std::string PeerAddress() const override { return peer_->host; }

 private:
  using Faults = ScriptedConnector::Faults;
  using Peer = ScriptedConnector::Peer;
  std::shared_ptr<Peer> peer_;
};

}  // namespace

ScriptedConnector::ScriptedConnector(std::vector<ConnectionScript> script, Pieces pieces)
    : faults_(std::make_shared<Faults>()), script_(std::move(script)), pieces_(std::move(pieces)) {}

ScriptedConnector::~ScriptedConnector() = default;

std::unique_ptr<Connection> ScriptedConnector::Connect(const std::string& host, int port) {
  const size_t index = endpoints_.size();
  endpoints_.push_back(host + ":" + std::to_string(port));
  const bool beyondScript = index >= script_.size();
  // Each entry serves one connect only.
  ConnectionScript script = beyondScript ? ConnectionScript{} : std::move(script_[index]);
  if (script.refused) {
    throw SocketError("cannot connect to " + endpoints_.back() + ": Connection refused");
  }
  for (Reply& reply : script.replies) {
    reply.bytes = ReplaceAll(std::move(reply.bytes), "{PORT}", std::to_string(port));
  }
  auto peer = std::make_shared<Peer>();
  peer->faults = faults_;
  peer->timeoutSeconds = Options().timeoutSeconds;
  peer->script = std::move(script);
  peer->pieces = pieces_;
  peer->host = endpoints_.back();
  if (beyondScript) {
    peer->ending = After::Close;
  }
  peers_.push_back(peer);
  return std::make_unique<ScriptedConnection>(std::move(peer));
}

std::vector<std::vector<std::string>> ScriptedConnector::Requests() const {
  std::vector<std::vector<std::string>> all;
  for (const auto& peer : peers_) {
    std::vector<std::string> requests = peer->requests;
    if (!peer->pending.empty()) {
      requests.push_back(peer->pending);  // a request the client never finished
    }
    all.push_back(std::move(requests));
  }
  return all;
}

std::vector<std::string> ScriptedConnector::AllRequests() const {
  std::vector<std::string> all;
  for (const auto& connection : Requests()) {
    all.insert(all.end(), connection.begin(), connection.end());
  }
  return all;
}

size_t ScriptedConnector::Connections() const {
  return peers_.size();
}

size_t ScriptedConnector::ClosedByClient() const {
  return static_cast<size_t>(std::count_if(peers_.begin(), peers_.end(),
                                           [](const auto& peer) { return peer->clientClosed; }));
}

void ScriptedConnector::FailSend(size_t nth) noexcept {
  faults_->failSendAt = nth;
}

void ScriptedConnector::FailReceive(size_t nth) noexcept {
  faults_->failReceiveAt = nth;
}

size_t ScriptedConnector::LongestReplyStream() const {
  size_t longest = 0;
  for (const auto& peer : peers_) {
    longest = std::max(longest, peer->outgoing.size());
  }
  return longest;
}

}  // namespace sendaro::testing
