#include "core/ByteStorage.h"

#include <new>
#include <utility>

// What every system's storage shares; taking and growing the memory is the system's own.
namespace sendaro {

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

size_t ByteStorage::RoundUp(size_t bytes, size_t unit) {
  if (bytes > static_cast<size_t>(-1) - unit) {
    throw std::bad_alloc();
  }
  return (bytes + unit - 1) / unit * unit;
}

}  // namespace sendaro
