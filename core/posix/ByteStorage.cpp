#include "core/ByteStorage.h"

#include <sys/mman.h>

#include <new>

namespace sendaro {

namespace {

constexpr size_t kPageBytes = 4096;

}  // namespace

void ByteStorage::Grow(size_t capacity) {
  if (capacity <= capacity_) {
    return;
  }
  // No huge-page advice: compacting memory for them made a one-off large fetch slower, and a
  // one-off fetch is what the program does.
  const size_t bytes = RoundUp(capacity, kPageBytes);
  void* grown = data_ == nullptr ? ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                                 : ::mremap(data_, capacity_, bytes, MREMAP_MAYMOVE);
  if (grown == MAP_FAILED) {
    throw std::bad_alloc();
  }
  data_ = static_cast<char*>(grown);
  capacity_ = bytes;
}

void ByteStorage::PrepareForWriting(size_t offset, size_t bytes) noexcept {
  if (offset >= capacity_) {
    return;
  }
  const size_t begin = offset / kPageBytes * kPageBytes;
  const size_t end = bytes > capacity_ - offset ? capacity_ : offset + bytes;
  // One call instead of a fault per page; a kernel without it (before Linux 5.14) refuses, and
  // the pages are then faulted in as they are written.
  ::madvise(data_ + begin, end - begin, MADV_POPULATE_WRITE);
}

void ByteStorage::Release() noexcept {
  if (data_ != nullptr) {
    ::munmap(data_, capacity_);
    data_ = nullptr;
    capacity_ = 0;
  }
}

}  // namespace sendaro
