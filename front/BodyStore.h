#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/BodySink.h"
#include "core/MemoryBuffer.h"
#include "core/StoredBody.h"
#include "system/BodyFile.h"
#include "system/Platform.h"

namespace sendaro {

// Holds a body until it is used: a reply until the request has succeeded, or a post file that
// can be read only once. In memory up to `memoryLimit` bytes, or as long as the system gives
// memory at all; beyond that in an unnamed temporary file from the platform, written in large
// pieces while the body arrives. A file that cannot be made leaves the body in memory; a file
// that fails while written is remembered and raised by Finish, while the rest of the body is
// still read (and dropped), so that the request itself succeeds or fails as it would have.
class BodyStore final : public BodySink {
 public:
  // Bytes gathered in memory before each write to the file.
  static constexpr size_t kFilePieceBytes = size_t{1} << 20;
  // Room in the file is set aside for announced bytes up to this much ahead of what has been
  // written: a server may announce far more than it sends, and on a file system in memory the
  // room is memory.
  static constexpr uint64_t kFileReserveAheadBytes = uint64_t{64} << 20;

  // Bodies up to this size stay in memory without asking a deferred limit: finding out how much
  // memory the process may use costs more than a small fetch itself.
  static constexpr size_t kUnaskedMemoryBytes = size_t{1} << 20;

  // `outputPath` as Platform::CreateBodyFile takes it.
  BodyStore(Platform& platform, std::string outputPath, size_t memoryLimit);
  // The limit is asked of `memoryLimit` once, when a body would pass `unaskedBytes`, and counts
  // as at least that.
  BodyStore(Platform& platform, std::string outputPath, std::function<size_t()> memoryLimit,
            size_t unaskedBytes = kUnaskedMemoryBytes);
  ~BodyStore() override = default;
  BodyStore(const BodyStore&) = delete;
  BodyStore& operator=(const BodyStore&) = delete;
  BodyStore(BodyStore&&) = delete;
  BodyStore& operator=(BodyStore&&) = delete;

  void Expect(uint64_t bytes) override;
  Room Prepare(uint64_t wanted) override;
  void Commit(size_t count) override;
  // Empty again, in memory: a retry starts from an empty reply.
  void Restart() override;

  // Writes out what is still gathered. Raises FileError when the file failed at any point.
  void Finish();

  // For a body that must be whole before it is used at all (a post file that can be read only
  // once): a file that fails is raised at once, and the body is bounded, so that one that never
  // ends is neither read for ever nor let fill a disk. It may take memory up to the limit, then
  // a file up to half of the room the file's file system has (BodyFile::Room) when the file is
  // made; without a file, or where that room cannot be told, the memory limit. Past that,
  // Commit raises FileError.
  void BoundToRoom() noexcept { bounded_ = true; }

  // The body, once finished, wherever it is; valid until the next change.
  [[nodiscard]] StoredBody& Body() noexcept;
  // Where the body is: the file when there is one, otherwise the memory.
  [[nodiscard]] BodyFile* File() noexcept { return file_.get(); }
  [[nodiscard]] MemoryBuffer& Memory() noexcept { return memory_; }

 private:
  // Makes the file once and moves what memory holds into it; stays in memory when none is made.
  void MoveToFile();
  void Flush();
  // Sets room aside in the file for the next announced bytes.
  void ReserveAhead() noexcept;
  // Room in memory for `end` bytes in all; false when the system will not give it.
  bool GrowMemory(size_t end) noexcept;
  // Whether `end` bytes in all may be held in memory; asks a deferred limit when it matters.
  bool WithinLimit(size_t end);
  // Raises FileError when a bounded body goes past its bound.
  void CheckBound(uint64_t end);

  Platform& platform_;
  std::string outputPath_;
  size_t memoryLimit_;
  std::function<size_t()> askLimit_;  // the limit still to be asked, if any
  size_t unaskedBytes_ = 0;           // held without asking it
  MemoryBuffer memory_;
  std::optional<MemoryBody> memoryBody_;  // the memory as Body() hands it out
  size_t memoryReservedEnd_ = 0;          // memory_ holds room up to here
  size_t memoryReadyEnd_ = 0;             // memory_ is ready for writing up to here
  bool fileTried_ = false;
  std::unique_ptr<BodyFile> file_;
  std::string piece_;          // gathers bytes for the file
  size_t pieceBytes_ = 0;      // of piece_ in use
  std::string failure_;        // why the file failed; empty while it has not
  uint64_t announcedEnd_ = 0;  // where the bytes announced so far end in the file
  uint64_t reservedEnd_ = 0;   // room in the file is set aside up to here
  bool bounded_ = false;
  uint64_t fileBound_ = UINT64_MAX;  // a bounded body's file may hold this much
};

}  // namespace sendaro
