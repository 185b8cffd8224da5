#include "net/Dialer.h"

#include <algorithm>

#include "core/Error.h"
#include "net/HostAddress.h"

namespace sendaro {

std::unique_ptr<Connection> OpenConnection(Resolver& resolver, Dialer& dialer,
                                           const std::string& host, int port,
                                           const ConnectOptions& options) {
  const TimeLimits limits = options.Limits();
  const std::string endpoint = Endpoint(host, port);
  const auto failed = [&](const std::string& reason) {
    return "cannot connect to " + endpoint + ": " + reason;
  };
  if (limits.PastDeadline(dialer.Now())) {
    throw TimeLimitError(failed(std::string(TimeLimits::kDeadlineReason)));
  }
  const std::vector<IpAddress> found = FindAddresses(resolver, host, port, limits, dialer.Now());
  const auto first = std::find_if(found.begin(), found.end(), [](const IpAddress& address) {
    return address.family == IpAddress::Family::kIPv4;
  });
  if (first == found.end()) {
    throw SocketError("cannot resolve " + endpoint + ": no IPv4 address");
  }

  const std::optional<TimeLimits::End> end = limits.EndOfWait(dialer.Now());
  std::unique_ptr<DialAttempt> attempt;
  try {
    attempt = dialer.Start(*first, port, options);
  } catch (const SocketError& error) {
    throw SocketError(failed(error.what()));
  }
  if (!dialer.WaitAny({attempt.get()}, end ? std::optional<SteadyTime>(end->at) : std::nullopt)) {
    if (!end) {
      throw SocketError(failed("no answer"));  // a dialer that gave up on its own
    }
    throw TimeLimitError(failed(limits.Reason(*end, kNoAnswer)));
  }
  try {
    return attempt->Finish();
  } catch (const SocketError& error) {
    throw SocketError(failed(error.what()));
  }
}

}  // namespace sendaro
