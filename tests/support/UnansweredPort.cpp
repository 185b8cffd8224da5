#include "tests/support/UnansweredPort.h"

#include <chrono>

#include "core/Error.h"

namespace sendaro::testing {

namespace {

// How long a connect waits before the queue counts as full; connects that are taken are
// answered at once on loopback.
constexpr auto kPatience = std::chrono::milliseconds(300);
// Far more than the queue of any listener here.
constexpr int kMostConnects = 1000;

}  // namespace

UnansweredPort::UnansweredPort()
    : listener_(Listener::Loopback(0)), connector_(MakeSocketConnector()) {
  for (int i = 0; i < kMostConnects; ++i) {
    ConnectOptions options;
    options.deadline = connector_->Now() + kPatience;
    connector_->SetOptions(options);
    try {
      queued_.push_back(connector_->Connect("127.0.0.1", listener_.Port()));
    } catch (const TimeLimitError&) {
      return;
    }
  }
  throw SocketError("the listener's queue never filled");
}

}  // namespace sendaro::testing
