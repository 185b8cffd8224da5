#pragma once

#include <memory>
#include <vector>

#include "net/Connection.h"
#include "tests/support/Loopback.h"

namespace sendaro::testing {

// A port on 127.0.0.1 where a connect gets no answer at all: a listener whose queue of
// connections not yet accepted has been filled, so that the system drops every further connect
// request (as an address that drops what is sent to it would). Filled when made, in well under a
// second; the queued connections stay open while it lives.
class UnansweredPort {
 public:
  UnansweredPort();

  [[nodiscard]] int Port() const noexcept { return listener_.Port(); }

 private:
  Listener listener_;
  std::unique_ptr<Connector> connector_;
  std::vector<std::unique_ptr<Connection>> queued_;
};

}  // namespace sendaro::testing
