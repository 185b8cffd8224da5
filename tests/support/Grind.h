#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "net/BufferedReader.h"
#include "tests/support/ScriptedConnection.h"

// Runs an exchange against every way a slow server could hand out its reply bytes: a reader
// that only works on whole buffers is a bug waiting for a slow server.
namespace sendaro::testing {

// A reply up to this long is split and cut at every offset.
inline constexpr size_t kEveryOffsetUpTo = 4096;
// A longer one (a megabyte body or header block) is cut at every offset of its head (here its
// first bytes) and at a few points further on...
inline constexpr size_t kLongReplyHead = 512;
// ...but each split costs a pass over all of it, so it is split at only as many offsets of its
// head as keep the passes to about this many bytes.
inline constexpr size_t kSplitBudgetBytes = size_t{32} << 20;

// The offsets in (0, length) at which a reply of `length` bytes is split or cut: every one
// below `every`, and for a longer reply the receive buffer's edges, its middle and its end.
inline std::vector<size_t> Offsets(size_t length, size_t every) {
  std::vector<size_t> offsets;
  for (size_t at = 1; at < std::min(length, every); ++at) {
    offsets.push_back(at);
  }
  if (length > every) {
    constexpr size_t kEdge = BufferedReader::kBufferBytes;
    for (const size_t at : {kEdge - 1, kEdge, kEdge + 1, length / 2, length - 2, length - 1}) {
      if (at >= every && at < length) {
        offsets.push_back(at);
      }
    }
    std::sort(offsets.begin(), offsets.end());
    offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
  }
  return offsets;
}

// Where a reply is split in two.
inline std::vector<size_t> SplitOffsets(size_t length) {
  return Offsets(length, length <= kEveryOffsetUpTo
                             ? length
                             : std::clamp(kSplitBudgetBytes / length, size_t{8}, size_t{64}));
}

// Where a reply is cut off: before its first byte too.
inline std::vector<size_t> CutOffsets(size_t length) {
  std::vector<size_t> offsets =
      Offsets(length, length <= kEveryOffsetUpTo ? length : kLongReplyHead);
  offsets.insert(offsets.begin(), 0);
  return offsets;
}

// One way of cutting each connection's reply bytes into receives.
struct Split {
  std::string name;
  Pieces pieces;
};

// Whole, one byte per receive, and in two at each offset (the same offsets on every connection).
inline std::vector<Split> Splits(size_t longestReply) {
  const bool small = longestReply <= kEveryOffsetUpTo;
  std::vector<Split> splits;
  // One byte per receive would take millions of receives for a long reply; an odd piece size
  // still crosses every boundary at a different place.
  splits.push_back(small ? Split{"one byte per receive", Pieces{1, {}}}
                         : Split{"4093 bytes per receive", Pieces{4093, {}}});
  for (const size_t at : SplitOffsets(longestReply)) {
    splits.push_back({"split at " + std::to_string(at), Pieces{SIZE_MAX, {at}}});
  }
  return splits;
}

// Runs `exchange` (the client's calls and the test's checks) on a fresh connector that follows
// `script`, first with the replies whole, then once per split. A client that waits for bytes
// the script never sends fails the run instead of hanging. Stops at the first failing split:
// the trace names it.
inline void Grind(const std::vector<ConnectionScript>& script,
                  const std::function<void(ScriptedConnector&)>& exchange) {
  const auto run = [&](const Pieces& pieces) {
    ScriptedConnector connector(script, pieces);
    try {
      exchange(connector);
    } catch (const WouldWaitForever& hang) {
      ADD_FAILURE() << hang.what;
    }
    return connector.LongestReplyStream();
  };
  const bool failedBefore = ::testing::Test::HasFailure();
  size_t longest = 0;
  {
    SCOPED_TRACE("whole");
    longest = run(Pieces{});
  }
  for (const Split& split : Splits(longest)) {
    if (!failedBefore && ::testing::Test::HasFailure()) {
      return;
    }
    SCOPED_TRACE(split.name);
    run(split.pieces);
  }
}

}  // namespace sendaro::testing
