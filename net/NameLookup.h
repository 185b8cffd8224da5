#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/IpAddress.h"
#include "net/TimeLimits.h"

namespace sendaro {

// The system's resolver as one blocking call. Shared by whoever waits for it: a lookup that is
// given up at a time limit runs on to its end regardless.
class NameLookup {
 public:
  NameLookup() = default;
  NameLookup(const NameLookup&) = delete;
  NameLookup& operator=(const NameLookup&) = delete;
  NameLookup(NameLookup&&) = delete;
  NameLookup& operator=(NameLookup&&) = delete;
  virtual ~NameLookup() = default;

  // Every address of `name`, IPv4 and IPv6, in the resolver's order (best first). Takes as long
  // as the resolver takes; may be called from any thread. Raises SocketError with the resolver's
  // reason ("Name or service not known"; the caller names the host).
  virtual std::vector<IpAddress> Find(const std::string& name) = 0;
};

// The system's resolver: getaddrinfo, for both address families.
std::shared_ptr<NameLookup> MakeSystemNameLookup();

// A name lookup that a time limit can end: the step before every connect to a name. The system's
// is a NameLookup on a thread of its own; the in-memory twin answers, fails or stalls on its
// script.
class Resolver {
 public:
  Resolver() = default;
  Resolver(const Resolver&) = delete;
  Resolver& operator=(const Resolver&) = delete;
  Resolver(Resolver&&) = delete;
  Resolver& operator=(Resolver&&) = delete;
  virtual ~Resolver() = default;

  // The addresses of `name`, waiting at most until `end` (none: as long as it takes); nothing
  // when `end` came first. Raises SocketError with the resolver's reason.
  virtual std::optional<std::vector<IpAddress>> Resolve(const std::string& name,
                                                        std::optional<SteadyTime> end) = 0;
};

// Without an end, `lookup` runs in the calling thread. With one, it runs on a thread of its own
// that nobody ever joins: the caller stops waiting at the end, and what the lookup finds after
// that is dropped when it comes. The thread owns a share of everything it touches (the lookup
// and the place it reports to), so that neither the resolver's end nor the caller's matters to
// it, and the process may end while it still waits on the resolver.
class ThreadedResolver final : public Resolver {
 public:
  explicit ThreadedResolver(std::shared_ptr<NameLookup> lookup) noexcept
      : lookup_(std::move(lookup)) {}

  std::optional<std::vector<IpAddress>> Resolve(const std::string& name,
                                                std::optional<SteadyTime> end) override;

 private:
  std::shared_ptr<NameLookup> lookup_;
};

// The addresses to connect to for `host`, by the rules of ClassifyHost (net/HostAddress.h) or
// from `resolver`, whose wait starts at `now` and ends at the nearer end of `limits`. Raises
// SocketError ("cannot resolve host:port: reason"), TimeLimitError when a limit ran out first.
std::vector<IpAddress> FindAddresses(Resolver& resolver, const std::string& host, int port,
                                     const TimeLimits& limits, SteadyTime now);

}  // namespace sendaro
