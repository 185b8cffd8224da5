#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/StoredBody.h"

namespace sendaro {

// An unnamed temporary file that holds a reply body too large for memory: no other process can
// see it, and it disappears with the process, whatever ends it. Made by Platform::CreateBodyFile.
class BodyFile : public StoredBody {
 public:
  BodyFile() = default;
  ~BodyFile() override = default;
  BodyFile(const BodyFile&) = delete;
  BodyFile& operator=(const BodyFile&) = delete;
  BodyFile(BodyFile&&) = delete;
  BodyFile& operator=(BodyFile&&) = delete;

  // Appends every byte at the end. Raises FileError.
  virtual void Append(std::string_view bytes) = 0;
  // About `bytes` more are coming: room may be set aside for them. Only a hint; never fails.
  virtual void Reserve(uint64_t bytes) noexcept = 0;
  // How many more bytes the file may take: what its file system has free for this user, and
  // for a file system in memory no more than the memory the process may use. Nothing where
  // that cannot be told.
  [[nodiscard]] virtual std::optional<uint64_t> Room() const noexcept { return std::nullopt; }
};

}  // namespace sendaro
