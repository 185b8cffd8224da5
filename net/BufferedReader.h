#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/BodySink.h"
#include "core/ByteStorage.h"
#include "core/Receiver.h"

namespace sendaro {

// Line and stream reading over a Receiver, with one receive buffer. Bytes already buffered
// are always used first; body bytes go from the source straight into the caller's buffer in
// large pieces. Without a source (none yet, or detached) the peer counts as closed.
class BufferedReader {
 public:
  static constexpr size_t kBufferBytes = size_t{64} * 1024;

  explicit BufferedReader(Receiver* source = nullptr);

  // The bytes up to the next LF, without the LF and without one CR right before it.
  // Raises ConnClosedGracefully when the peer closes before the LF (also before any byte),
  // ReadLimitError when more than `maxBytes` bytes arrive without an LF.
  std::string ReadLine(size_t maxBytes);

  // Appends exactly `count` bytes to `out`, received in pieces of the size it offers. Raises
  // ConnClosedGracefully if the peer closes first, with the bytes received so far appended.
  void ReadExact(BodySink& out, uint64_t count);

  // Appends everything until the peer closes to `out`.
  void ReadToClose(BodySink& out);

  // One receive into the internal buffer. Returns false (and remembers it) when the peer
  // has closed.
  bool FillOnce();

  [[nodiscard]] size_t Buffered() const noexcept { return end_ - begin_; }
  // True once a receive has seen the peer close.
  [[nodiscard]] bool PeerClosed() const noexcept { return peerClosed_; }

  // Forgets buffered bytes and the close, and reads from `source` from now on (a new
  // connection, or none).
  void Reset(Receiver* source) noexcept;
  // Stops receiving from the source, which is going away; buffered bytes can still be read.
  void Detach() noexcept { source_ = nullptr; }

 private:
  size_t Receive(char* out, size_t capacity);

  Receiver* source_;
  ByteStorage buffer_;  // touched only where bytes arrive
  size_t begin_ = 0;    // first unread byte in buffer_
  size_t end_ = 0;      // one past the last received byte in buffer_
  bool peerClosed_ = false;
};

}  // namespace sendaro
