/*
 * Sends count bytes of the stored body, starting at offset, through Send. It reads pieces of at
 * most 256 KiB into one buffer sized once, so 600 KiB goes out as 256, 256 and 88 when each read
 * fills the buffer.
 */
#include "platform/Connection.h"

#include <algorithm>
#include <string>

#include "platform/Error.h"

namespace sendaro {

namespace {

// Bytes read from a stored body for one send.
constexpr size_t kStoredPieceBytes = size_t{256} << 10;

}  // namespace

void Connection::SendStored(StoredBody& body, uint64_t offset, uint64_t count) {
  std::string piece(static_cast<size_t>(std::min<uint64_t>(count, kStoredPieceBytes)), '\0');
  while (count > 0) {
    const size_t got = body.ReadAt(offset, piece.data(),
                                   static_cast<size_t>(std::min<uint64_t>(count, piece.size())));
    // A read that returns nothing before count reaches 0 means the body is shorter than promised.
    if (got == 0) {
      throw FileError("the body ended " + std::to_string(count) + " bytes before its size");
    }
    Send(std::string_view(piece.data(), got));
    offset += got;
    count -= got;
  }
}

}  // namespace sendaro
