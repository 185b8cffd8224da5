/*
 * Plays a ConnectionScript over in-memory connections, with name lookups and connects also
 * scripted and every wait measured on one shared scripted clock. Connect hands one script entry to
 * a Network, which serves as both resolver and dialer for the client's own connect steps. Each
 * dial becomes an Attempt, and the Attempt whose Finish succeeds builds a Peer holding the script,
 * plus a ScriptedConnection that talks to it. A Send feeds Peer::Take, which cuts whole requests,
 * records them and queues replies; a Receive hands the queued bytes out in pieces. The connector
 * keeps every Peer, so recordings outlive the connection.
 */
#include "tests/support/ScriptedConnection.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "core/Error.h"
#include "net/Dialer.h"
#include "net/IpAddress.h"
#include "net/NameLookup.h"
#include "tests/support/Text.h"

namespace sendaro::testing {

// Shared by every connection of one connector, so sends and receives are counted across all of
// them; an at-value of 0 never fires because each count is raised, starting from 1, before it is
// compared.
struct ScriptedConnector::Faults {
  size_t failSendAt = 0;
  size_t failReceiveAt = 0;
  size_t sends = 0;
  size_t receives = 0;
};

// Shared between the ScriptedConnection and the connector's peers_ list, so what was recorded
// stays readable after the client drops the connection. It plays the server side: requests arrive
// through Take, and replies wait in outgoing until Receive hands them out.
struct ScriptedConnector::Peer {
  std::shared_ptr<Faults> faults;
  std::shared_ptr<SteadyTime> clock;
  TimeLimits limits;
  ConnectionScript script;
  Pieces pieces;
  std::string host;  // the address and port connected to
  std::vector<std::string> requests;
  std::string pending;     // received, not yet a whole request
  size_t served = 0;       // replies queued so far
  bool extending = false;  // the script is used up and the last entry grows
  std::string outgoing;    // reply bytes queued for the client
  size_t given = 0;        // of `outgoing`, handed to the client
  After ending = After::Keep;
  bool clientShutdown = false;
  bool clientClosed = false;

  // Any After other than Keep means the last queued reply ended the exchange, so no further
  // request is taken.
  [[nodiscard]] bool Ended() const noexcept { return ending != After::Keep; }

  // Each completed request takes the next reply in order, and one buffer may complete several
  // pipelined requests, each answered before the loop looks again. The loop stops on an incomplete
  // request, on a Close or Reset reply, or when the script is used up.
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
      // The request is recorded before beforeReply runs and before its reply is queued; everything
      // here runs on the client's own thread.
      requests.push_back(pending.substr(0, *whole));
      pending.erase(0, *whole);
      const Reply& reply = script.replies[served++];
      if (reply.beforeReply) {
        reply.beforeReply();
      }
      outgoing.append(reply.bytes);
      ending = reply.after;
    }
    // Once the script is used up, what is left becomes one last entry that every later Send grows
    // through the early return. With 2 replies and a third request sent, the third becomes
    // requests[2] and keeps growing.
    if (!Ended() && served == script.replies.size() && !pending.empty()) {
      requests.push_back(std::exchange(pending, std::string()));
      extending = true;
    }
  }

  // How many bytes the next receive may hand out.
  [[nodiscard]] size_t NextPiece(size_t capacity) const {
    // The piece is the smallest of the caller's room, the per-receive cap and what is left, cut
    // short at the first break still ahead. Example: given 10, 50 bytes left, capacity 100, breaks
    // {4, 16}: n starts at 50, 16 is the first break past 10, so n becomes 6 and the next receive
    // starts at offset 16.
    size_t n = std::min({capacity, pieces.most, outgoing.size() - given});
    for (const size_t at : pieces.breaks) {
      if (at > given) {
        n = std::min(n, at - given);
        break;
      }
    }
    // Never 0, which a receive would report as the peer's close. A break equal to given is skipped
    // by the strict > above, so this only guards a per-receive cap of 0.
    return std::max<size_t>(n, 1);
  }
};

namespace {

class ScriptedConnection final : public Connection {
 public:
  explicit ScriptedConnection(std::shared_ptr<ScriptedConnector::Peer> peer)
      : peer_(std::move(peer)) {}
  // Marks the peer closed for ClosedByClient; the Peer itself lives on in the connector.
  ~ScriptedConnection() override { peer_->clientClosed = true; }
  ScriptedConnection(const ScriptedConnection&) = delete;
  ScriptedConnection& operator=(const ScriptedConnection&) = delete;
  ScriptedConnection(ScriptedConnection&&) = delete;
  ScriptedConnection& operator=(ScriptedConnection&&) = delete;

  // Checks run in this order: the deadline, the scripted fault, the client's own shutdown, then a
  // reset peer. The scripted fault counts this send even when a later check throws. A reset fails
  // a send only once every reply byte has been handed to the client.
  void Send(std::string_view bytes) override {
    CheckDeadline("send");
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
    // After a Close or Reset reply the bytes are accepted but neither recorded nor answered.
    if (peer_->ending == After::Keep) {
      peer_->Take(bytes);
    }
  }

  // A zero-capacity receive returns 0 without checking the deadline or counting toward a scripted
  // fault.
  size_t Receive(char* out, size_t capacity) override {
    Peer& peer = *peer_;
    if (capacity == 0) {
      return 0;
    }
    CheckDeadline("receive");
    Faults& faults = *peer.faults;
    if (++faults.receives == faults.failReceiveAt) {
      throw SocketError("receive failed: scripted failure of receive " +
                        std::to_string(faults.receives));
    }
    // Queued reply bytes come first, even on a connection that the reply closes or resets, so the
    // end shows only after the last byte; each piece first waits the scripted gap.
    if (peer.given < peer.outgoing.size()) {
      if (peer.pieces.gap.count() > 0) {
        Pass(peer.pieces.gap, "receive", "");
      }
      const size_t n = peer.NextPiece(capacity);
      std::memcpy(out, peer.outgoing.data() + peer.given, n);
      peer.given += n;
      return n;
    }
    // With nothing left, Close reads as end of stream and Reset as an error. Keep means the client
    // waits for a reply the script lacks, and Pass, given no wait, always throws a time-limit
    // error or WouldWaitForever.
    switch (peer.ending) {
      case After::Close:
        return 0;
      case After::Reset:
        throw SocketError("receive failed: connection reset by peer");
      case After::Keep:
        break;
    }
    Pass(std::nullopt, "receive",
         "the client waits for bytes that the script never sends (after " +
             std::to_string(peer.given) + " reply bytes on the connection to " + peer.host + ")");
    return 0;
  }

  // Does not wait and moves no scripted time: it reports readable when bytes are queued or the
  // reply ended the connection, because the next Receive then returns or throws at once.
  bool WaitReadable(int /*milliseconds*/) override {
    return peer_->given < peer_->outgoing.size() || peer_->Ended();
  }

  void ShutdownSend() noexcept override { peer_->clientShutdown = true; }

  [[nodiscard]] std::string PeerAddress() const override { return peer_->host; }

 private:
  using Faults = ScriptedConnector::Faults;
  using Peer = ScriptedConnector::Peer;

  // As a socket, no send or receive starts past the run's deadline.
  void CheckDeadline(const char* what) const {
    if (peer_->limits.PastDeadline(*peer_->clock)) {
      throw TimeLimitError(std::string(what) +
                           " failed: " + std::string(TimeLimits::kDeadlineReason));
    }
  }

  // Scripted time passes for a wait of `wait` (none: for ever). A limit that ends the wait first
  // moves the clock to its end and raises TimeLimitError, as a socket's wait does; a wait for
  // ever without one raises WouldWaitForever with `hang`.
  void Pass(std::optional<std::chrono::milliseconds> wait, const char* what,
            const std::string& hang) const {
    // Example: now T, a gap of 1000 ms and a limit ending at T+300: T+1000 passes the end, so the
    // clock moves to T+300 and TimeLimitError is raised. With the limit at T+2000, the clock
    // simply moves to T+1000. std::max keeps the clock from going back when the end is already
    // past.
    SteadyTime& now = *peer_->clock;
    const std::optional<TimeLimits::End> end = peer_->limits.EndOfWait(now);
    if (end && (!wait || now + *wait > end->at)) {
      now = std::max(now, end->at);
      throw TimeLimitError(std::string(what) +
                           " failed: " + peer_->limits.Reason(*end, kNoByteMoved));
    }
    if (!wait) {
      throw WouldWaitForever{hang};
    }
    now += *wait;
  }

  std::shared_ptr<Peer> peer_;
};

}  // namespace

// The steps of one connect over the script: the lookup of a name, and connects to addresses,
// in scripted time. The connection made gets the connect's ConnectionScript.
class ScriptedConnector::Network final : public Resolver, public Dialer {
 public:
  Network(ScriptedConnector& connector, ConnectionScript script, bool beyondScript)
      : connector_(connector), script_(std::move(script)), beyondScript_(beyondScript) {}

  [[nodiscard]] SteadyTime Now() const override { return *connector_.clock_; }

  // Every name is recorded, scripted or not, and an unscripted name answers the one fixed address
  // with no delay. A stall, or a delay past `end`, moves the clock to `end` (never back) and
  // returns nothing; without an end, a stall raises WouldWaitForever. A failure is raised only
  // after its delay has passed.
  std::optional<std::vector<IpAddress>> Resolve(const std::string& name,
                                                std::optional<SteadyTime> end) override {
    connector_.lookups_.push_back(name);
    const auto scripted = connector_.lookupScripts_.find(name);
    LookupScript how;
    how.addresses = {kUnscripted};
    if (scripted != connector_.lookupScripts_.end()) {
      how = scripted->second;
    }
    SteadyTime& now = *connector_.clock_;
    if (how.stalls) {
      if (!end) {
        throw WouldWaitForever{"the client waits for a lookup of " + name +
                               " that the script never answers"};
      }
      now = std::max(now, *end);
      return std::nullopt;
    }
    if (end && now + how.delay > *end) {
      now = std::max(now, *end);
      return std::nullopt;
    }
    now += how.delay;
    if (!how.failure.empty()) {
      throw SocketError(how.failure);
    }
    std::vector<IpAddress> found;
    // Each text is tried as IPv4, then as IPv6; a text that is neither makes value() throw
    // std::bad_optional_access.
    for (const std::string& text : how.addresses) {
      std::optional<IpAddress> address = ParseIpv4(text);
      if (!address) {
        address = ParseIpv6(text);
      }
      found.push_back(address.value());
    }
    return found;
  }

  std::unique_ptr<DialAttempt> Start(const IpAddress& address, int port,
                                     const ConnectOptions& options) override;

  std::optional<size_t> WaitAny(const std::vector<DialAttempt*>& attempts,
                                std::optional<SteadyTime> end) override;

  [[nodiscard]] ScriptedConnector& Connector() const noexcept { return connector_; }

  // The connection to `address`, once a connect to it is made.
  std::unique_ptr<Connection> Open(const IpAddress& address, int port,
                                   const ConnectOptions& options) {
    // The port is known only at this point, so {PORT} is filled in here rather than when the
    // script was written.
    for (Reply& reply : script_.replies) {
      reply.bytes = ReplaceAll(std::move(reply.bytes), "{PORT}", std::to_string(port));
    }
    auto peer = std::make_shared<Peer>();
    peer->faults = connector_.faults_;
    peer->clock = connector_.clock_;
    peer->limits = options.Limits();
    peer->script = std::move(script_);
    peer->pieces = connector_.pieces_;
    peer->host = AddressEndpoint(address, port);
    // A connect beyond the script gets a peer that has already ended with Close: its sends go
    // unrecorded and its first receive reads end of stream.
    if (beyondScript_) {
      peer->ending = After::Close;
    }
    // Only connects that open are kept as peers, so refused ones appear in Endpoints but not in
    // Requests or Connections.
    connector_.peers_.push_back(peer);
    return std::make_unique<ScriptedConnection>(std::move(peer));
  }

 private:
  static constexpr const char* kUnscripted = "192.0.2.1";

  ScriptedConnector& connector_;
  ConnectionScript script_;
  bool beyondScript_;
};

class ScriptedConnector::Attempt final : public DialAttempt {
 public:
  Attempt(Network& network, const IpAddress& address, int port, const ConnectOptions& options,
          AddressScript::Outcome outcome, SteadyTime over)
      : network_(network),
        address_(address),
        port_(port),
        options_(options),
        outcome_(outcome),
        over_(over) {}

  // An attempt destroyed before Finish was given up, as the loser of a race between addresses, and
  // counts in GivenUp.
  ~Attempt() override {
    if (!finished_) {
      ++network_.Connector().givenUp_;
    }
  }
  Attempt(const Attempt&) = delete;
  Attempt& operator=(const Attempt&) = delete;
  Attempt(Attempt&&) = delete;
  Attempt& operator=(Attempt&&) = delete;

  // When the connect is over; nothing when it never is.
  [[nodiscard]] std::optional<SteadyTime> Over() const {
    // kNoAnswer is never over, so WaitAny never picks it; any other outcome is over at its start
    // time plus its delay.
    return outcome_ == AddressScript::Outcome::kNoAnswer ? std::nullopt
                                                         : std::optional<SteadyTime>(over_);
  }

  std::unique_ptr<Connection> Finish() override {
    finished_ = true;
    // kRefused throws here once WaitAny has let its delay pass; only kConnects opens a connection.
    if (outcome_ != AddressScript::Outcome::kConnects) {
      throw SocketError("Connection refused");
    }
    return network_.Open(address_, port_, options_);
  }

 private:
  Network& network_;
  IpAddress address_;
  int port_;
  ConnectOptions options_;
  AddressScript::Outcome outcome_;
  SteadyTime over_;
  bool finished_ = false;
};

std::unique_ptr<DialAttempt> ScriptedConnector::Network::Start(const IpAddress& address, int port,
                                                               const ConnectOptions& options) {
  // The dial is recorded with its scripted start time before its outcome is chosen.
  connector_.dialed_.push_back(AddressEndpoint(address, port));
  connector_.dialTimes_.push_back(connector_.Elapsed().count());
  AddressScript how;
  // A script entry marked refused fails every address of this connect, whatever ScriptAddress
  // says. An unscripted address keeps the default and connects with no delay.
  if (script_.refused) {
    how.outcome = AddressScript::Outcome::kRefused;
  } else if (const auto scripted = connector_.addressScripts_.find(AddressText(address));
             scripted != connector_.addressScripts_.end()) {
    how = scripted->second;
  }
  return std::make_unique<Attempt>(*this, address, port, options, how.outcome,
                                   *connector_.clock_ + how.delay);
}

// Picks the attempt that is over first; ties go to the lower index, because only a strictly
// earlier time replaces the pick. Example: overs at now+250, never and now+100, with end now+200:
// index 2 wins and the clock moves to now+100. With end now+50, the clock moves to now+50 and
// nothing is returned.
std::optional<size_t> ScriptedConnector::Network::WaitAny(const std::vector<DialAttempt*>& attempts,
                                                          std::optional<SteadyTime> end) {
  std::optional<size_t> first;
  std::optional<SteadyTime> firstOver;
  for (size_t i = 0; i < attempts.size(); ++i) {
    const std::optional<SteadyTime> over = static_cast<Attempt*>(attempts[i])->Over();
    if (over && (!firstOver || *over < *firstOver)) {
      first = i;
      firstOver = over;
    }
  }
  SteadyTime& now = *connector_.clock_;
  if (first && (!end || *firstOver <= *end)) {
    now = std::max(now, *firstOver);
    return first;
  }
  if (!end) {
    throw WouldWaitForever{"the client waits for a connect that the script never answers"};
  }
  now = std::max(now, *end);
  return std::nullopt;
}

// The clock starts from the real steady now and afterwards moves only by scripted waits; start_
// fixes the origin for Elapsed and DialTimes.
ScriptedConnector::ScriptedConnector(std::vector<ConnectionScript> script, Pieces pieces)
    : faults_(std::make_shared<Faults>()),
      clock_(std::make_shared<SteadyTime>(SteadyClock::now())),
      start_(*clock_),
      script_(std::move(script)),
      pieces_(std::move(pieces)) {}

ScriptedConnector::~ScriptedConnector() = default;

std::unique_ptr<Connection> ScriptedConnector::Connect(const std::string& host, int port) {
  // The index is the count of earlier connects, refused ones included, so the nth connect takes
  // the nth entry.
  const size_t index = endpoints_.size();
  endpoints_.push_back(host + ":" + std::to_string(port));
  const bool beyondScript = index >= script_.size();
  // Each entry serves one connect only.
  Network network(*this, beyondScript ? ConnectionScript{} : std::move(script_[index]),
                  beyondScript);
  // The one Network serves as both resolver and dialer for the client's connect steps.
  return OpenConnection(network, network, host, port, Options());
}

SteadyTime ScriptedConnector::Now() const {
  return *clock_;
}

void ScriptedConnector::ScriptLookup(const std::string& name, LookupScript script) {
  lookupScripts_[name] = std::move(script);
}

void ScriptedConnector::ScriptAddress(const std::string& address, AddressScript script) {
  addressScripts_[address] = script;
}

std::chrono::milliseconds ScriptedConnector::Elapsed() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(*clock_ - start_);
}

// Built from copies at call time. A peer's unfinished request is shown last but stays pending, so
// a later call may show it grown or split into several requests.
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

// Counts peers whose connection object has been destroyed, whether the client closed it or dropped
// it.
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

// Counts all queued bytes, whether or not they have been handed out yet.
size_t ScriptedConnector::LongestReplyStream() const {
  size_t longest = 0;
  for (const auto& peer : peers_) {
    longest = std::max(longest, peer->outgoing.size());
  }
  return longest;
}

}  // namespace sendaro::testing
