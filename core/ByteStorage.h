#pragma once

#include <cstddef>

namespace sendaro {

// Raw storage for large byte streams, taken straight from the operating system: fresh bytes read
// as zero without being written, pages count against memory only once they are touched, and
// growing moves the pages instead of copying the bytes. Move-only; frees in its destructor.
class ByteStorage {
 public:
  ByteStorage() = default;
  ~ByteStorage();
  ByteStorage(ByteStorage&& other) noexcept;
  ByteStorage& operator=(ByteStorage&& other) noexcept;
  ByteStorage(const ByteStorage&) = delete;
  ByteStorage& operator=(const ByteStorage&) = delete;

  [[nodiscard]] char* Data() noexcept { return data_; }
  [[nodiscard]] const char* Data() const noexcept { return data_; }
  [[nodiscard]] size_t Capacity() const noexcept { return capacity_; }

  // Grows to at least `capacity` bytes, keeping the content. Raises std::bad_alloc.
  void Grow(size_t capacity);
  // Only a hint: makes the pages of [offset, offset + bytes) (within the capacity) ready to be
  // written in one go rather than one fault per page when they are first touched.
  void PrepareForWriting(size_t offset, size_t bytes) noexcept;
  void Release() noexcept;

 private:
  // `bytes` rounded up to a multiple of `unit`; raises std::bad_alloc when that does not fit.
  static size_t RoundUp(size_t bytes, size_t unit);

  char* data_ = nullptr;
  size_t capacity_ = 0;
};

}  // namespace sendaro
