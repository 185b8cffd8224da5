#include "platform/ByteStorage.h"

#include <windows.h>

#include <cstring>
#include <new>

namespace sendaro {

namespace {

// The granularity in which the system hands out address space.
constexpr size_t kRegionBytes = size_t{64} << 10;

}  // namespace

void ByteStorage::Grow(size_t capacity) {
  if (capacity <= capacity_) {
    return;
  }
  // Committed pages read as zero and take memory only once touched. Windows cannot move pages
  // to a larger region, so growing copies what is held; callers grow geometrically.
  const size_t bytes = RoundUp(capacity, kRegionBytes);
  void* grown = VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (grown == nullptr) {
    throw std::bad_alloc();
  }
  if (data_ != nullptr) {
    std::memcpy(grown, data_, capacity_);
    VirtualFree(data_, 0, MEM_RELEASE);
  }
  data_ = static_cast<char*>(grown);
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
