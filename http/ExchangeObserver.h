#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "http/HeaderList.h"

namespace sendaro {

// Watches the client's exchanges as they happen, for a diagnostic log: each call comes at the
// moment its event takes place, so an observer can time them. Every hook does nothing by
// default; an observer never changes an exchange, and what it raises is not the exchange's
// concern (it must not raise).
// Public API of the installed client component (HttpClient::SetObserver), not the program's
// alone: other projects derive from it, so a new hook comes with a body that does nothing, and a
// hook keeps its meaning.
class ExchangeObserver {
 public:
  ExchangeObserver() = default;
  virtual ~ExchangeObserver() = default;
  ExchangeObserver(const ExchangeObserver&) = delete;
  ExchangeObserver& operator=(const ExchangeObserver&) = delete;
  ExchangeObserver(ExchangeObserver&&) = delete;
  ExchangeObserver& operator=(ExchangeObserver&&) = delete;

  // A new connection to `host` and `port` (the proxy's when one is used) is being opened.
  virtual void OnConnecting(const std::string& /*host*/, int /*port*/) noexcept {}
  // It is open; `peer` is the numeric address and port, empty where unknown.
  virtual void OnConnected(const std::string& /*peer*/) noexcept {}
  // Resolving or connecting failed with `message`.
  virtual void OnConnectFailed(const std::string& /*message*/) noexcept {}
  // The request head exactly as sent: request line, header lines, the empty line.
  virtual void OnRequestHead(std::string_view /*head*/) noexcept {}
  // A reply's status line and header lines as received (interim replies too).
  virtual void OnReplyHead(std::string_view /*statusLine*/, const HeaderList& /*lines*/) noexcept {}
  // How the final reply's body is framed: "length N", "chunked", "until close" or "none".
  virtual void OnBodyFraming(std::string_view /*framing*/) noexcept {}
  // The exchange is over: `bodyBytes` body bytes were received; `failure` is empty on success,
  // otherwise the failure's kind and message ("reply refused: 503 Service Unavailable").
  virtual void OnExchangeEnd(uint64_t /*bodyBytes*/, const std::string& /*failure*/) noexcept {}
};

}  // namespace sendaro
