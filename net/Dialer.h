#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/Connection.h"
#include "net/IpAddress.h"
#include "net/NameLookup.h"
#include "net/TimeLimits.h"

namespace sendaro {

// One connect under way to one address.
class DialAttempt {
 public:
  DialAttempt() = default;
  DialAttempt(const DialAttempt&) = delete;
  DialAttempt& operator=(const DialAttempt&) = delete;
  DialAttempt(DialAttempt&&) = delete;
  DialAttempt& operator=(DialAttempt&&) = delete;
  // Gives the connect up if it is still under way.
  virtual ~DialAttempt() = default;

  // Once its dialer has found it over: the connection, set up as the options it was started
  // with say. Raises SocketError with the reason the connect failed ("Connection refused").
  virtual std::unique_ptr<Connection> Finish() = 0;
};

// What a connect needs of a system: connects started without waiting for them, and a wait for
// the first of them to be over, on the dialer's clock. The system's dialer uses non-blocking
// sockets and poll or select; the in-memory twin scripts when each connect is over and how.
class Dialer {
 public:
  Dialer() = default;
  Dialer(const Dialer&) = delete;
  Dialer& operator=(const Dialer&) = delete;
  Dialer(Dialer&&) = delete;
  Dialer& operator=(Dialer&&) = delete;
  virtual ~Dialer() = default;

  [[nodiscard]] virtual SteadyTime Now() const = 0;
  // Starts connecting to `address` at `port`; the connection is set up by `options` once made.
  // Raises SocketError with the reason when the connect fails at once.
  virtual std::unique_ptr<DialAttempt> Start(const IpAddress& address, int port,
                                             const ConnectOptions& options) = 0;
  // Waits until one of `attempts` is over, connected or failed, at most until `end` (none: as
  // long as it takes); the index of one that is over, or nothing when `end` came first.
  virtual std::optional<size_t> WaitAny(const std::vector<DialAttempt*>& attempts,
                                        std::optional<SteadyTime> end) = 0;
};

// How far apart the connects of a race start (RFC 8305 section 5: the Connection Attempt Delay).
constexpr std::chrono::milliseconds kConnectAttemptDelay{250};
// At most this many connects of one race are under way at once; the next waits for one to end.
constexpr size_t kMostConnectsAtOnce = 16;

// Connects to one of `addresses` (of `host`, for messages) at `port`, racing them in order as
// RFC 8305 describes: the first starts at once, each next one kConnectAttemptDelay after the one
// before unless a connect has been made by then, or at once when every connect under way has
// failed. The first connect made wins and the others are given up. The limits of `options`
// bound the race as a whole. Raises SocketError with the last failure when every address has
// failed, TimeLimitError when a limit ran out first.
std::unique_ptr<Connection> RaceConnects(Dialer& dialer, const std::vector<IpAddress>& addresses,
                                         const std::string& host, int port,
                                         const ConnectOptions& options);

// Opens a connection to `host` at `port`: finds its addresses, IPv4 and IPv6 (FindAddresses,
// through `resolver`), then races connects to them through `dialer` (RaceConnects). The limits
// of `options` bound each step, and nothing starts past the deadline. Raises SocketError naming
// the host and port, TimeLimitError when a limit ran out first.
std::unique_ptr<Connection> OpenConnection(Resolver& resolver, Dialer& dialer,
                                           const std::string& host, int port,
                                           const ConnectOptions& options);

}  // namespace sendaro
