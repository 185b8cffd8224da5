#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace sendaro {

enum class WriteOutcome {
  Written,  // every byte
  Failed,   // the system refused (its error is left for the caller)
  Stalled,  // nothing was taken, again and again: the reader is gone in all but name
};

// Writes all of `bytes` through `write(data, count, written)`, which returns false when the
// system refuses and otherwise sets how many bytes it took, in pieces of at most `maxPiece`. A
// write that takes nothing (a full pipe in non-blocking mode) is tried again after `pause()`, up
// to `maxIdleWrites` times in a row; any progress starts the count again.
template <typename Write, typename Pause>
WriteOutcome WriteInPieces(std::string_view bytes, size_t maxPiece, int maxIdleWrites,
                           const Write& write, const Pause& pause) {
  int idle = 0;
  while (!bytes.empty()) {
    size_t written = 0;
    if (!write(bytes.data(), std::min(bytes.size(), maxPiece), written)) {
      return WriteOutcome::Failed;
    }
    if (written == 0) {
      if (++idle > maxIdleWrites) {
        return WriteOutcome::Stalled;
      }
      pause();
      continue;
    }
    idle = 0;
    bytes.remove_prefix(std::min(written, bytes.size()));
  }
  return WriteOutcome::Written;
}

}  // namespace sendaro
