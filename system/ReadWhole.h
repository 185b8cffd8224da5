#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "core/MemoryBuffer.h"
#include "system/SettingsFile.h"

namespace sendaro {

// Reading a file or stream to its end through a system's own read call, alike on every system.
// `read(into, count)` reads up to `count` bytes into `into` and returns how many, 0 at the end,
// or a negative number when the read failed (the system's error is left for the caller).

// Largest single read when the size is not known in advance (pipes, devices).
inline constexpr size_t kReadPieceBytes = size_t{1} << 16;

// Reads everything up to the end into the empty `into`; false on a failed read. The `expected`
// bytes of a plain file go straight into storage of that size; a pipe or device, or a file that
// grows while read, goes on in pieces until the end.
template <typename Read>
bool ReadToEnd(const Read& read, size_t expected, MemoryBuffer& into) {
  into.Reserve(expected);
  while (into.Size() < expected) {
    const size_t want = expected - into.Size();
    const auto got = read(into.PrepareWrite(want), want);
    if (got < 0) {
      return false;
    }
    if (got == 0) {
      return true;  // shrank while read
    }
    into.CommitWrite(static_cast<size_t>(got));
  }
  std::array<char, kReadPieceBytes> piece{};
  for (;;) {
    const auto got = read(piece.data(), piece.size());
    if (got <= 0) {
      return got == 0;
    }
    into.Write(std::string_view(piece.data(), static_cast<size_t>(got)));
  }
}

// The settings in everything up to the end, read a piece at a time into a digest of what reads
// can see, so that any size takes bounded memory. A failed read gives a file without keys.
// `fromUtf8` as SettingsDigest::Finish takes it.
template <typename Read>
SettingsFile ReadSettingsToEnd(const Read& read, const Utf8ValueConverter& fromUtf8 = {}) {
  SettingsDigest digest;
  std::array<char, kReadPieceBytes> piece{};
  for (;;) {
    const auto got = read(piece.data(), piece.size());
    if (got < 0) {
      return {};
    }
    if (got == 0) {
      return digest.Finish(fromUtf8);
    }
    digest.Feed(std::string_view(piece.data(), static_cast<size_t>(got)));
  }
}

}  // namespace sendaro
