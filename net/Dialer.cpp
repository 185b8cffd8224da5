#include "net/Dialer.h"

#include <algorithm>
#include <utility>

#include "core/Error.h"
#include "net/HostAddress.h"

namespace sendaro {

namespace {

// One connect of the race, and its address, for the message of a failure.
struct Running {
  std::unique_ptr<DialAttempt> attempt;
  IpAddress address;
};

std::vector<DialAttempt*> Attempts(const std::vector<Running>& running) {
  std::vector<DialAttempt*> attempts;
  attempts.reserve(running.size());
  for (const Running& one : running) {
    attempts.push_back(one.attempt.get());
  }
  return attempts;
}

}  // namespace

std::unique_ptr<Connection> RaceConnects(Dialer& dialer, const std::vector<IpAddress>& addresses,
                                         const std::string& host, int port,
                                         const ConnectOptions& options) {
  const TimeLimits limits = options.Limits();
  const std::string endpoint = Endpoint(host, port);
  const auto failed = [&](const std::string& reason) {
    return "cannot connect to " + endpoint + ": " + reason;
  };
  // The limits bound the race as a whole, as they would one connect.
  const std::optional<TimeLimits::End> end = limits.EndOfWait(dialer.Now());
  std::vector<Running> running;
  size_t next = 0;
  SteadyTime nextStart = dialer.Now();
  std::string lastFailure = "no address";
  for (;;) {
    // The next address starts when its delay has passed, or at once when nothing is under way
    // (the connects before it have failed).
    while (next < addresses.size() && running.size() < kMostConnectsAtOnce &&
           (running.empty() || dialer.Now() >= nextStart)) {
      const IpAddress& address = addresses[next++];
      try {
        running.push_back({dialer.Start(address, port, options), address});
        nextStart = dialer.Now() + kConnectAttemptDelay;
      } catch (const SocketError& error) {
        lastFailure = error.what();  // an address this system cannot reach: on to the next
        nextStart = dialer.Now();
      }
    }
    if (running.empty()) {
      throw SocketError(failed(lastFailure));
    }
    std::optional<SteadyTime> until;
    if (end) {
      until = end->at;
    }
    if (next < addresses.size() && running.size() < kMostConnectsAtOnce) {
      until = until ? std::min(*until, nextStart) : nextStart;
    }
    const std::optional<size_t> over = dialer.WaitAny(Attempts(running), until);
    if (over) {
      try {
        // The others are given up (closed) as `running` goes.
        return running[*over].attempt->Finish();
      } catch (const SocketError& error) {
        lastFailure = error.what();
        running.erase(running.begin() + static_cast<std::ptrdiff_t>(*over));
        nextStart = dialer.Now();  // a failed connect makes way for the next at once
      }
      continue;
    }
    if (end && dialer.Now() >= end->at) {
      throw TimeLimitError(failed(limits.Reason(*end, kNoAnswer)));
    }
    if (!until) {
      throw SocketError(failed("no answer"));  // a dialer that gave up on its own
    }
  }
}

std::unique_ptr<Connection> OpenConnection(Resolver& resolver, Dialer& dialer,
                                           const std::string& host, int port,
                                           const ConnectOptions& options) {
  const TimeLimits limits = options.Limits();
  if (limits.PastDeadline(dialer.Now())) {
    throw TimeLimitError("cannot connect to " + Endpoint(host, port) + ": " +
                         std::string(TimeLimits::kDeadlineReason));
  }
  const std::vector<IpAddress> found = FindAddresses(resolver, host, port, limits, dialer.Now());
  return RaceConnects(dialer, found, host, port, options);
}

}  // namespace sendaro
