#include "net/NameLookup.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "core/Error.h"
#include "net/HostAddress.h"

namespace sendaro {

namespace {

// Where a lookup on its own thread reports, shared by the thread and whoever waits for it.
struct LookupOutcome {
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  std::vector<IpAddress> found;
  std::exception_ptr failure;
};

// The longest single wait on the condition: a wait of years is made of many, since some
// implementations turn the end into a time of day that a large value would overflow.
constexpr auto kLongestSlice = std::chrono::hours(1);

}  // namespace

std::optional<std::vector<IpAddress>> ThreadedResolver::Resolve(const std::string& name,
                                                                std::optional<SteadyTime> end) {
  if (!end) {
    return lookup_->Find(name);
  }
  if (SteadyClock::now() >= *end) {
    return std::nullopt;
  }
  auto outcome = std::make_shared<LookupOutcome>();
  try {
    std::thread([lookup = lookup_, outcome, name] {
      std::vector<IpAddress> found;
      std::exception_ptr failure;
      try {
        found = lookup->Find(name);
      } catch (...) {
        failure = std::current_exception();
      }
      {
        const std::lock_guard<std::mutex> lock(outcome->mutex);
        outcome->found = std::move(found);
        outcome->failure = failure;
        outcome->done = true;
      }
      outcome->changed.notify_all();
    }).detach();
  } catch (const std::system_error& error) {
    throw SocketError(std::string("cannot start the lookup: ") + error.what());
  }
  std::unique_lock<std::mutex> lock(outcome->mutex);
  while (!outcome->done) {
    const SteadyTime now = SteadyClock::now();
    if (now >= *end) {
      return std::nullopt;
    }
    outcome->changed.wait_for(lock, std::min<SteadyClock::duration>(*end - now, kLongestSlice));
  }
  if (outcome->failure) {
    std::rethrow_exception(outcome->failure);
  }
  return std::move(outcome->found);
}

std::vector<IpAddress> FindAddresses(Resolver& resolver, const std::string& host, int port,
                                     const TimeLimits& limits, SteadyTime now) {
  HostAddress rule = ClassifyHost(host);
  const auto failed = [&](const std::string& reason) {
    return "cannot resolve " + Endpoint(host, port) + ": " + reason;
  };
  switch (rule.kind) {
    case HostAddress::Kind::kRefused:
      throw SocketError(failed(rule.reason));
    case HostAddress::Kind::kAddresses:
      return std::move(rule.addresses);
    case HostAddress::Kind::kLookup:
      break;
  }
  const std::optional<TimeLimits::End> end = limits.EndOfWait(now);
  std::optional<std::vector<IpAddress>> found;
  try {
    found = resolver.Resolve(host, end ? std::optional<SteadyTime>(end->at) : std::nullopt);
  } catch (const TimeLimitError&) {
    throw;
  } catch (const SocketError& error) {
    throw SocketError(failed(error.what()));
  }
  if (!found) {
    if (!end) {
      throw SocketError(failed("no answer"));  // a resolver that gave up on its own
    }
    throw TimeLimitError(failed(limits.Reason(*end, kNoAnswer)));
  }
  if (found->empty()) {
    throw SocketError(failed("no address"));
  }
  return std::move(*found);
}

}  // namespace sendaro
