/*
 * Turns body writes into room-then-commit steps and implements them over a MemoryBuffer. Append
 * repeats Prepare and Commit until every byte is placed. MemoryBufferSink keeps the buffer's size
 * equal to its position and remembers how far Expect reserved. It sizes each piece with
 * MemoryPieceBytes.
 */
#include "core/BodySink.h"

#include <algorithm>
#include <cstring>

namespace sendaro {

namespace {

// A receive without reserved room asks for at least this much.
constexpr size_t kMinimumPieceBytes = size_t{64} * 1024;

}  // namespace

size_t MemoryPieceBytes(size_t received, size_t reservedRoom) {
  // With 1 MiB received and nothing reserved, the piece is max(64 KiB, 512 KiB, 0) = 512 KiB.
  return std::max({kMinimumPieceBytes, received / 2, reservedRoom});
}

void BodySink::Append(std::string_view bytes) {
  while (!bytes.empty()) {
    const Room room = Prepare(bytes.size());
    const size_t count = std::min(room.size, bytes.size());
    std::memcpy(room.data, bytes.data(), count);
    Commit(count);
    bytes.remove_prefix(count);
  }
}

MemoryBufferSink::MemoryBufferSink(MemoryBuffer& buffer) : buffer_(buffer) {
  // Bytes past the position are cut, so the buffer ends where the body begins.
  buffer_.SetSize(std::min(buffer_.Size(), buffer_.Position()));
  reservedEnd_ = buffer_.Position();
}

void MemoryBufferSink::Expect(uint64_t bytes) {
  if (bytes <= kReserveLimitBytes) {
    const size_t end = buffer_.Position() + static_cast<size_t>(bytes);
    buffer_.Reserve(end);
    reservedEnd_ = std::max(reservedEnd_, end);
  }
}

BodySink::Room MemoryBufferSink::Prepare(uint64_t wanted) {
  // Reserved room counts only past the current position.
  const size_t reserved = reservedEnd_ > buffer_.Position() ? reservedEnd_ - buffer_.Position() : 0;
  const auto piece =
      static_cast<size_t>(std::min<uint64_t>(wanted, MemoryPieceBytes(received_, reserved)));
  return Room{buffer_.PrepareWrite(piece), piece};
}

void MemoryBufferSink::Commit(size_t count) {
  buffer_.CommitWrite(count);
  buffer_.SetSize(buffer_.Position());
  received_ += count;
}

void MemoryBufferSink::Restart() {
  buffer_.SetPosition(0);
  buffer_.SetSize(0);
  reservedEnd_ = 0;
  received_ = 0;
}

}  // namespace sendaro
