#pragma once

#include <cstdint>

#include "system/SystemPlatform.h"

namespace sendaro {

struct SystemPlatform::State {
  // Before a large write: a pipe on standard output is given room for more than its default.
  void GrowOutputPipe(uint64_t bytes) noexcept;

  bool outputClosed = false;
  bool outputPipeTried = false;
};

}  // namespace sendaro
