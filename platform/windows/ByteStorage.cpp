#include "platform/ByteStorage.h"

#include <windows.h>

#include <cstring>
#include <new>
#include <utility>

namespace sendaro {

namespace {

// The granularity in which the system hands out address space.
constexpr size_t kRegionBytes = size_t{64} << 10;

size_t RoundUp(size_t bytes, size_t unit) {
  if (bytes > static_cast<size_t>(-1) - unit) {
    throw std::bad_alloc();
  }
  return (bytes + unit - 1) / unit * unit;
}

}  // namespace

ByteStorage::~ByteStorage() {
  Release();
}

ByteStorage::ByteStorage(ByteStorage&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), capacity_(std::exchange(other.capacity_, 0)) {}

ByteStorage& ByteStorage::operator=(ByteStorage&& other) noexcept {
  if (this != &other) {
    Release();
    data_ = std::exchange(other.data_, nullptr);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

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

void ByteStorage::Release() noexcept {
  if (data_ != nullptr) {
    VirtualFree(data_, 0, MEM_RELEASE);
    data_ = nullptr;
    capacity_ = 0;
  }
}

}  // namespace sendaro
