#pragma once

#include "system/SystemPlatform.h"

namespace sendaro {

// A Windows pipe's buffer is fixed by whoever made the pipe, so standard output's state is
// only whether it is there.
struct SystemPlatform::State {
  bool outputClosed = false;
};

}  // namespace sendaro
