/*
 * Reads a body range whole by looping over ReadAt, since one call may return fewer bytes than
 * asked.
 */
#include "core/StoredBody.h"

#include <string>

#include "core/Error.h"

namespace sendaro {

void ReadExactly(StoredBody& body, uint64_t offset, char* out, size_t count) {
  while (count > 0) {
    const size_t got = body.ReadAt(offset, out, count);
    // A zero read would otherwise loop forever; it means the bytes ran out early.
    if (got == 0) {
      throw FileError("the body ended " + std::to_string(count) + " bytes before its size");
    }
    offset += got;
    out += got;
    count -= got;
  }
}

}  // namespace sendaro
