#include "core/ByteStorage.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace sendaro {

namespace {

// The granularity in which the system commits memory.
constexpr size_t kPageBytes = size_t{4} << 10;
// Address space set aside at the first growth, so that later growth commits the pages after the
// last ones in place. Address space costs no memory; a system that cannot give this much gives
// less (halving down to what is asked).
constexpr size_t kReservedBytes = size_t{64} << 30;

// Whether the pages [end, end + bytes) are set aside and not yet committed, in the range
// reserved at `base`.
bool ReservedAfter(char* base, char* end, size_t bytes) {
  MEMORY_BASIC_INFORMATION region{};
  return VirtualQuery(end, &region, sizeof region) == sizeof region &&
         region.AllocationBase == base && region.State == MEM_RESERVE && region.RegionSize >= bytes;
}

// A range of at least `bytes` set aside (up to `wanted`) with its first `bytes` committed, or
// null.
char* ReserveAndCommit(size_t bytes, size_t wanted) {
  for (size_t reserve = std::max(bytes, wanted); reserve >= bytes;) {
    void* range = VirtualAlloc(nullptr, reserve, MEM_RESERVE, PAGE_NOACCESS);
    if (range != nullptr) {
      if (VirtualAlloc(range, bytes, MEM_COMMIT, PAGE_READWRITE) == nullptr) {
        VirtualFree(range, 0, MEM_RELEASE);
        return nullptr;
      }
      return static_cast<char*>(range);
    }
    if (reserve == bytes) {
      break;
    }
    reserve = std::max(bytes, reserve / 2);
  }
  return nullptr;
}

}  // namespace

void ByteStorage::Grow(size_t capacity) {
  if (capacity <= capacity_) {
    return;
  }
  // Pages are committed as the storage grows, right after those it has: nothing is copied and
  // no page is committed twice. Committed pages read as zero and take memory once touched.
  const size_t bytes = RoundUp(capacity, kPageBytes);
  if (data_ != nullptr && ReservedAfter(data_, data_ + capacity_, bytes - capacity_)) {
    if (VirtualAlloc(data_ + capacity_, bytes - capacity_, MEM_COMMIT, PAGE_READWRITE) == nullptr) {
      throw std::bad_alloc();
    }
    capacity_ = bytes;
    return;
  }
  // The first growth, or past what was set aside: a larger range, and the bytes copied once.
  char* grown = ReserveAndCommit(bytes, std::max(kReservedBytes, bytes / 2 * 3));
  if (grown == nullptr) {
    throw std::bad_alloc();
  }
  if (data_ != nullptr) {
    std::memcpy(grown, data_, capacity_);
    VirtualFree(data_, 0, MEM_RELEASE);
  }
  data_ = grown;
  capacity_ = bytes;
}

// Committed pages are faulted in as they are written.
void ByteStorage::PrepareForWriting(size_t /*offset*/, size_t /*bytes*/) noexcept {}

void ByteStorage::Release() noexcept {
  if (data_ != nullptr) {
    VirtualFree(data_, 0, MEM_RELEASE);
    data_ = nullptr;
    capacity_ = 0;
  }
}

}  // namespace sendaro
