#include "system/windows/FileBody.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "system/windows/Paths.h"
#include "system/windows/SystemError.h"

namespace sendaro {

namespace {

// Largest single read or write: the system counts in DWORD.
constexpr size_t kMaxPieceBytes = size_t{1} << 30;
// How often, and how far apart, an open that another process shuts out is tried.
constexpr int kSharedOpenTries = 20;
constexpr DWORD kSharedOpenPauseMs = 50;

OVERLAPPED At(uint64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFU);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

// Reads up to `count` bytes at `offset` of a file opened for synchronous use; 0 at its end.
size_t ReadFileAt(HANDLE handle, uint64_t offset, char* out, size_t count, const char* name) {
  OVERLAPPED at = At(offset);
  DWORD got = 0;
  if (ReadFile(handle, out, static_cast<DWORD>(std::min(count, kMaxPieceBytes)), &got, &at) == 0) {
    const DWORD error = GetLastError();
    if (error == ERROR_HANDLE_EOF) {
      return 0;
    }
    RaiseFileError(name, "read", error);
  }
  return got;
}

bool IsSharingFailure(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

// A name no other file has by chance, nor one another process could make ahead of it: the
// system's random numbers (the C library's std::random_device draws on them), and the process.
// Should they fail, the moment stands in; the name is then only unlikely to be taken.
std::wstring UniqueName(const wchar_t* prefix) {
  unsigned long long draw = 0;
  try {
    std::random_device random;
    draw = (static_cast<unsigned long long>(random()) << 32) | random();
  } catch (const std::exception&) {
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    draw = static_cast<unsigned long long>(now.QuadPart);
  }
  wchar_t text[64];
  swprintf(text, sizeof text / sizeof text[0], L"%ls%lx-%016llx.tmp", prefix,
           static_cast<unsigned long>(GetCurrentProcessId()), draw);
  return text;
}

bool SetDeletion(HANDLE handle, bool deleteOnClose) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = deleteOnClose ? TRUE : FALSE;
  return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                    sizeof disposition) != 0;
}

// Renames the open file to `target` (a full path), never over an existing file.
bool RenameByHandle(HANDLE handle, const std::wstring& target) {
  const size_t nameBytes = target.size() * sizeof(wchar_t);
  std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + nameBytes, '\0');
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->ReplaceIfExists = FALSE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(nameBytes);
  std::memcpy(rename->FileName, target.data(), nameBytes);
  return SetFileInformationByHandle(handle, FileRenameInfo, rename,
                                    static_cast<DWORD>(buffer.size())) != 0;
}

// Takes the hidden and temporary marks off, keeping the other attributes; the times stay as
// they are (zero: unchanged).
void ClearMarks(HANDLE handle) {
  FILE_BASIC_INFO basic{};
  if (GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) == 0) {
    basic.FileAttributes = FILE_ATTRIBUTE_ARCHIVE;  // what a file made by CreateFile has
  }
  basic.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY);
  if (basic.FileAttributes == 0) {
    basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;  // 0 would mean "unchanged"
  }
  basic.CreationTime.QuadPart = 0;
  basic.LastAccessTime.QuadPart = 0;
  basic.LastWriteTime.QuadPart = 0;
  basic.ChangeTime.QuadPart = 0;
  SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic);
}

// A file of the body beside a new output file whose full path is `target`: hidden, named by
// chance, and marked for deletion before anything is written to it, so that whatever ends the
// process removes it. Others may only delete or rename it, which a move by name needs at the end.
std::unique_ptr<WindowsBodyFile> CreateBesideTarget(const std::wstring& target) {
  const size_t slash = target.find_last_of(L"\\/");
  if (slash == std::wstring::npos) {
    return nullptr;
  }
  const std::wstring directory = target.substr(0, slash + 1);
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::wstring name = SystemForm(directory + UniqueName(L".sendaro-"));
    Handle file(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_DELETE,
                            nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY,
                            nullptr));
    if (!file.IsOpen()) {
      if (GetLastError() == ERROR_FILE_EXISTS) {
        continue;
      }
      return nullptr;
    }
    if (!SetDeletion(file.Get(), true)) {
      // A file system without the mark: the file is not left behind.
      file.Close();
      DeleteFileW(name.c_str());
      return nullptr;
    }
    auto body = std::make_unique<WindowsBodyFile>(INVALID_HANDLE_VALUE, name, true);
    body->Adopt(file.Release());
    return body;
  }
  return nullptr;
}

std::unique_ptr<WindowsBodyFile> CreateInTemporaryDirectory() {
  std::wstring directory(MAX_PATH + 1, L'\0');
  const DWORD length = GetTempPathW(static_cast<DWORD>(directory.size()), directory.data());
  if (length == 0 || length > directory.size()) {
    return nullptr;
  }
  directory.resize(length);
  if (directory.back() != L'\\') {
    directory += L'\\';
  }
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::wstring name = SystemForm(directory + UniqueName(L"sendaro-"));
    auto body = std::make_unique<WindowsBodyFile>(INVALID_HANDLE_VALUE, name, false);
    body->Adopt(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
                            CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE,
                            nullptr));
    if (body->Get() != INVALID_HANDLE_VALUE) {
      return body;
    }
    if (GetLastError() != ERROR_FILE_EXISTS) {
      return nullptr;
    }
  }
  return nullptr;
}

}  // namespace

HANDLE OpenRetryingShared(const std::wstring& systemName, DWORD access, DWORD sharing,
                          DWORD disposition, DWORD flags) {
  for (int attempt = 1;; ++attempt) {
    HANDLE handle =
        CreateFileW(systemName.c_str(), access, sharing, nullptr, disposition, flags, nullptr);
    if (handle != INVALID_HANDLE_VALUE || attempt == kSharedOpenTries ||
        !IsSharingFailure(GetLastError())) {
      return handle;
    }
    Sleep(kSharedOpenPauseMs);
  }
}

std::optional<FileState> StateOf(HANDLE handle) noexcept {
  FILE_BASIC_INFO basic{};
  LARGE_INTEGER size{};
  if (GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) == 0 ||
      GetFileSizeEx(handle, &size) == 0) {
    return std::nullopt;
  }
  FileState state;
  state.size = static_cast<uint64_t>(size.QuadPart);
  state.lastWriteTime = basic.LastWriteTime.QuadPart;
  state.changeTime = basic.ChangeTime.QuadPart;
  return state;
}

std::optional<VolumeRoom> VolumeRoomOf(const std::wstring& systemName) noexcept {
  try {
    std::wstring root(systemName.size() + 2, L'\0');
    if (GetVolumePathNameW(systemName.c_str(), root.data(), static_cast<DWORD>(root.size())) == 0) {
      return std::nullopt;
    }
    root.resize(wcslen(root.c_str()));
    ULARGE_INTEGER freeToCaller{};
    if (GetDiskFreeSpaceExW(root.c_str(), &freeToCaller, nullptr, nullptr) == 0) {
      return std::nullopt;
    }
    VolumeRoom room;
    room.freeBytes = freeToCaller.QuadPart;
    DWORD sectorsPerCluster = 0;
    DWORD bytesPerSector = 0;
    DWORD freeClusters = 0;
    DWORD clusters = 0;
    // The largest cluster NTFS and exFAT use by default, where the volume does not say.
    room.clusterBytes = uint64_t{64} << 10;
    if (GetDiskFreeSpaceW(root.c_str(), &sectorsPerCluster, &bytesPerSector, &freeClusters,
                          &clusters) != 0 &&
        sectorsPerCluster != 0 && bytesPerSector != 0) {
      room.clusterBytes = uint64_t{sectorsPerCluster} * bytesPerSector;
    }
    return room;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

size_t FileBody::ReadAt(uint64_t offset, char* out, size_t count) {
  return ReadFileAt(handle_.Get(), offset, out, count, name_.c_str());
}

void FileBody::CheckUnchanged() const {
  const std::optional<FileState> now = StateOf(handle_.Get());
  if (!now) {
    RaiseFileError(name_, "read", GetLastError());
  }
  const bool same = opened_ ? now->size == opened_->size &&
                                  now->lastWriteTime == opened_->lastWriteTime &&
                                  now->changeTime == opened_->changeTime
                            : now->size == size_;
  if (!same) {
    throw FileError("'" + name_ + "' has changed since it was opened");
  }
}

std::unique_ptr<StoredBody> OpenFileBody(const std::string& path) {
  const std::wstring name = SystemPath(path);
  if (name.empty() || path.find('\0') != std::string::npos) {
    RaiseFileError(path, "open", ERROR_FILE_NOT_FOUND);
  }
  Handle file(OpenRetryingShared(name, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL));
  if (!file.IsOpen()) {
    RaiseFileError(path, "open", GetLastError());
  }
  LARGE_INTEGER size{};
  if (GetFileType(file.Get()) != FILE_TYPE_DISK) {
    return nullptr;
  }
  if (GetFileSizeEx(file.Get(), &size) == 0) {
    RaiseFileError(path, "read", GetLastError());
  }
  auto body =
      std::make_unique<FileBody>(INVALID_HANDLE_VALUE, static_cast<uint64_t>(size.QuadPart), path);
  body->Adopt(file.Release());
  return body;
}

void WindowsBodyFile::Append(std::string_view bytes) {
  while (!bytes.empty()) {
    OVERLAPPED at = At(size_);
    DWORD written = 0;
    const auto piece = static_cast<DWORD>(std::min(bytes.size(), kMaxPieceBytes));
    if (WriteFile(handle_.Get(), bytes.data(), piece, &written, &at) == 0) {
      RaiseFileError("(temporary file)", "write", GetLastError());
    }
    if (written == 0) {
      RaiseFileError("(temporary file)", "write", ERROR_WRITE_FAULT);
    }
    size_ += written;
    bytes.remove_prefix(written);
  }
}

std::optional<uint64_t> WindowsBodyFile::Room() const noexcept {
  const std::optional<VolumeRoom> room = VolumeRoomOf(systemName_);
  if (!room) {
    return std::nullopt;
  }
  return room->freeBytes;
}

size_t WindowsBodyFile::ReadAt(uint64_t offset, char* out, size_t count) {
  return ReadFileAt(handle_.Get(), offset, out, count, "(temporary file)");
}

std::unique_ptr<WindowsBodyFile> CreateWindowsBodyFile(const std::string& outputPath) {
  if (!outputPath.empty() && outputPath.find('\0') == std::string::npos) {
    const std::wstring target = FullWidePath(outputPath);
    if (!target.empty() &&
        GetFileAttributesW(SystemForm(target).c_str()) == INVALID_FILE_ATTRIBUTES &&
        GetLastError() == ERROR_FILE_NOT_FOUND) {
      if (auto body = CreateBesideTarget(target)) {
        return body;
      }
    }
  }
  return CreateInTemporaryDirectory();
}

bool NameBodyFile(WindowsBodyFile& body, const std::string& path) {
  const std::wstring target = SystemPath(path);
  if (!body.ForName() || target.empty() || !SetDeletion(body.Get(), false)) {
    return false;
  }
  // A scanner that has just opened the new name may shut the rename out for a moment.
  for (int attempt = 1;; ++attempt) {
    if (RenameByHandle(body.Get(), target)) {
      ClearMarks(body.Get());
      return true;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
      break;  // taken meanwhile: written in place
    }
    if (IsSharingFailure(error) || error == ERROR_ACCESS_DENIED) {
      if (attempt < kSharedOpenTries) {
        Sleep(kSharedOpenPauseMs);
        continue;
      }
      break;
    }
    // A file system that cannot rename an open file by its handle: by its name.
    if (MoveFileExW(body.SystemName().c_str(), target.c_str(), 0) != 0) {
      ClearMarks(body.Get());
      return true;
    }
    break;
  }
  SetDeletion(body.Get(), true);
  return false;
}

}  // namespace sendaro
