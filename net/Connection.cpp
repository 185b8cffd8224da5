#include "net/Connection.h"

#include <algorithm>
#include <string>

namespace sendaro {

namespace {

// Bytes read from a stored body for one send.
constexpr size_t kStoredPieceBytes = size_t{256} << 10;

}  // namespace

void Connection::SendStored(StoredBody& body, uint64_t offset, uint64_t count) {
  std::string piece(static_cast<size_t>(std::min<uint64_t>(count, kStoredPieceBytes)), '\0');
  while (count > 0) {
    const auto got = static_cast<size_t>(std::min<uint64_t>(count, piece.size()));
    ReadExactly(body, offset, piece.data(), got);
    Send(std::string_view(piece.data(), got));
    offset += got;
    count -= got;
  }
}

}  // namespace sendaro
