#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace sendaro {

// Bytes that are all there and read in any order: a reply body held in memory or in a file, a
// post file. Delivery and the POST body read through this one interface, wherever the bytes
// live.
class StoredBody {
 public:
  StoredBody() = default;
  virtual ~StoredBody() = default;
  StoredBody(const StoredBody&) = delete;
  StoredBody& operator=(const StoredBody&) = delete;
  StoredBody(StoredBody&&) = delete;
  StoredBody& operator=(StoredBody&&) = delete;

  [[nodiscard]] virtual uint64_t Size() const noexcept = 0;
  // Copies up to `count` bytes from `offset` into `out`; returns how many. 0 before Size()
  // means the bytes are no longer there (a file cut short meanwhile). Raises FileError.
  virtual size_t ReadAt(uint64_t offset, char* out, size_t count) = 0;
  // The system's handle of the open file that holds these bytes from its first byte, so that
  // they can be moved to a socket or file without passing through the process; -1 for none.
  [[nodiscard]] virtual intptr_t FileHandle() const noexcept { return -1; }
  // Raises FileError when these bytes may no longer be the ones they were when the body was
  // made: a file that has changed since it was opened. Bytes only this process holds never do.
  virtual void CheckUnchanged() const {}
};

// Bytes in memory, which must outlive the view.
class MemoryBody final : public StoredBody {
 public:
  explicit MemoryBody(std::string_view bytes) noexcept : bytes_(bytes) {}

  [[nodiscard]] uint64_t Size() const noexcept override { return bytes_.size(); }
  size_t ReadAt(uint64_t offset, char* out, size_t count) override {
    if (offset >= bytes_.size()) {
      return 0;
    }
    const size_t n = std::min(count, bytes_.size() - static_cast<size_t>(offset));
    std::memcpy(out, bytes_.data() + offset, n);
    return n;
  }
  [[nodiscard]] std::string_view View() const noexcept { return bytes_; }

 private:
  std::string_view bytes_;
};

// Copies exactly `count` bytes from `offset` of `body` into `out`. Raises FileError when the body
// holds fewer bytes than its size says (a file cut short meanwhile) or cannot be read.
void ReadExactly(StoredBody& body, uint64_t offset, char* out, size_t count);

}  // namespace sendaro
