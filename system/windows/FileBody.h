#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/StoredBody.h"
#include "system/BodyFile.h"
#include "system/windows/Handle.h"

namespace sendaro {

// What tells whether an open file has been written to: its size and the times a write moves.
struct FileState {
  uint64_t size = 0;
  LONGLONG lastWriteTime = 0;
  LONGLONG changeTime = 0;
};

// The state of the open file `handle`; nothing when the system cannot tell.
std::optional<FileState> StateOf(HANDLE handle) noexcept;

// Bytes of an open file, read at any offset without moving a shared position.
class FileBody final : public StoredBody {
 public:
  // `handle` open for reading; `size` the file's size when it was opened.
  FileBody(HANDLE handle, uint64_t size, std::string name) noexcept
      : handle_(handle), size_(size), name_(std::move(name)) {}

  [[nodiscard]] uint64_t Size() const noexcept override { return size_; }
  size_t ReadAt(uint64_t offset, char* out, size_t count) override;
  [[nodiscard]] intptr_t FileHandle() const noexcept override {
    return reinterpret_cast<intptr_t>(handle_.Get());
  }
  // Others may not write the file while it is open for us, but one that had it open for writing
  // before may still: its size and write and change times tell.
  void CheckUnchanged() const override;
  // Takes `handle` over, as WindowsBodyFile::Adopt does, and notes the file's state now.
  void Adopt(HANDLE handle) noexcept {
    handle_.Reset(handle);
    opened_ = StateOf(handle);
  }

 private:
  Handle handle_;
  uint64_t size_;
  std::string name_;  // for messages
  std::optional<FileState> opened_;
};

// A disk file opened for reading, as a post file is sent from it: others may read it meanwhile
// but not change it. Null for a pipe, device or console, which are read once to their end
// instead. Raises FileError when it cannot be opened.
std::unique_ptr<StoredBody> OpenFileBody(const std::string& path);

// A reply body too large for memory, in a file that no other process can open and that the
// system removes whatever ends the process.
class WindowsBodyFile final : public BodyFile {
 public:
  // `forName`: made beside the output file, to be given its name (`systemName` is the file's
  // own name in the system's form).
  WindowsBodyFile(HANDLE handle, std::wstring systemName, bool forName) noexcept
      : handle_(handle), systemName_(std::move(systemName)), forName_(forName) {}

  void Append(std::string_view bytes) override;
  // The file grows as it is written; room set aside ahead would have to be given back.
  void Reserve(uint64_t /*bytes*/) noexcept override {}
  [[nodiscard]] std::optional<uint64_t> Room() const noexcept override;
  [[nodiscard]] uint64_t Size() const noexcept override { return size_; }
  size_t ReadAt(uint64_t offset, char* out, size_t count) override;
  [[nodiscard]] intptr_t FileHandle() const noexcept override {
    return reinterpret_cast<intptr_t>(handle_.Get());
  }

  [[nodiscard]] HANDLE Get() const noexcept { return handle_.Get(); }
  // Takes `handle` over (made without one: the object is made before the file, so that the file
  // never lacks an owner).
  void Adopt(HANDLE handle) noexcept { handle_.Reset(handle); }
  [[nodiscard]] const std::wstring& SystemName() const noexcept { return systemName_; }
  [[nodiscard]] bool ForName() const noexcept { return forName_; }

 private:
  Handle handle_;
  std::wstring systemName_;
  bool forName_;
  uint64_t size_ = 0;
};

// The body file for a body on its way to `outputPath` (empty: standard output). For a new
// output file: beside it, hidden, under a name of its own, marked for deletion from the start.
// Otherwise (or when that cannot be made) in the temporary directory, deleted on close. Null
// when neither can be made.
std::unique_ptr<WindowsBodyFile> CreateWindowsBodyFile(const std::string& outputPath);

// Gives `body` (made beside it) the name `path` when that is still free: the deletion mark
// taken off, renamed by its handle (or by name where the file system cannot), its hidden and
// temporary marks cleared. False, with the file still marked for deletion, when the name was
// taken meanwhile or the file cannot be renamed: the caller then writes it in place.
bool NameBodyFile(WindowsBodyFile& body, const std::string& path);

// The room the volume holding `systemName` (a path in the system's form) has free for this
// user, and the size of its clusters; nothing when the system cannot tell.
struct VolumeRoom {
  uint64_t freeBytes = 0;
  uint64_t clusterBytes = 0;
};
std::optional<VolumeRoom> VolumeRoomOf(const std::wstring& systemName) noexcept;

// Opens `systemName` with CreateFileW, tried again for about a second while another process
// (a virus scanner, an indexer) holds the file in a way that shuts this open out.
HANDLE OpenRetryingShared(const std::wstring& systemName, DWORD access, DWORD sharing,
                          DWORD disposition, DWORD flags);

}  // namespace sendaro
