#pragma once

#include <cstddef>

namespace sendaro {

// The receiving side of a connection, the seam under every reader: a socket in the program,
// bytes in memory in tests.
class Receiver {
 public:
  Receiver() = default;
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  virtual ~Receiver() = default;

  // Blocks until at least one byte has arrived and copies up to `capacity` bytes to `out`.
  // Returns 0 when the peer has closed its side; raises SocketError on a reset or failure.
  virtual size_t Receive(char* out, size_t capacity) = 0;
};

}  // namespace sendaro
