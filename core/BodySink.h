#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/MemoryBuffer.h"

namespace sendaro {

// Where a reply body goes while it arrives: bytes are appended in order, and the receiver asks
// for room first so that large receives land where they are kept. A sink decides how much room
// it hands out at once, and so how large each receive is.
class BodySink {
 public:
  // Room for bytes at the end of the body.
  struct Room {
    char* data = nullptr;
    size_t size = 0;
  };

  BodySink() = default;
  virtual ~BodySink() = default;
  BodySink(const BodySink&) = delete;
  BodySink& operator=(const BodySink&) = delete;
  BodySink(BodySink&&) = delete;
  BodySink& operator=(BodySink&&) = delete;

  // The reply announces `bytes` more body bytes. Only a hint: a server may announce more than it
  // sends, so a sink never trusts it past a bound of its own.
  virtual void Expect(uint64_t bytes) = 0;
  // Room for between 1 and `wanted` (at least 1) bytes; Commit then accepts the bytes written
  // there. Raises what the sink's storage raises.
  virtual Room Prepare(uint64_t wanted) = 0;
  virtual void Commit(size_t count) = 0;
  // The body so far is dropped: a redirect's body is followed by the next one.
  virtual void Restart() = 0;

  // Appends `bytes` through Prepare and Commit.
  void Append(std::string_view bytes);
};

// How much room a receive into memory asks for: room already reserved is filled in one go;
// otherwise about half of what has arrived, in step with how the storage grows, at least 64 KiB.
size_t MemoryPieceBytes(size_t received, size_t reservedRoom);

// Writes the body into a MemoryBuffer at its position; the buffer always ends where the body
// does. Announced sizes up to kReserveLimitBytes are reserved at once; past that the storage
// grows with what actually arrives.
class MemoryBufferSink final : public BodySink {
 public:
  static constexpr uint64_t kReserveLimitBytes = 64ULL * 1024 * 1024;

  // Cuts `buffer` at its position, where the body begins.
  explicit MemoryBufferSink(MemoryBuffer& buffer);
  ~MemoryBufferSink() override = default;
  MemoryBufferSink(const MemoryBufferSink&) = delete;
  MemoryBufferSink& operator=(const MemoryBufferSink&) = delete;
  MemoryBufferSink(MemoryBufferSink&&) = delete;
  MemoryBufferSink& operator=(MemoryBufferSink&&) = delete;

  void Expect(uint64_t bytes) override;
  Room Prepare(uint64_t wanted) override;
  void Commit(size_t count) override;
  // Back to position 0, empty.
  void Restart() override;

 private:
  MemoryBuffer& buffer_;
  size_t reservedEnd_ = 0;  // the buffer holds room up to here without growing
  size_t received_ = 0;     // bytes committed through this sink
};

}  // namespace sendaro
