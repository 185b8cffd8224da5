#include "system/SystemPlatform.h"
#include "system/windows/SystemPlatformState.h"

#include <windows.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "core/Error.h"
#include "system/FileRoom.h"
#include "system/ReadWhole.h"
#include "system/windows/FileBody.h"
#include "system/windows/Handle.h"
#include "system/windows/JobLimits.h"
#include "system/windows/Paths.h"
#include "system/windows/SystemError.h"
#include "system/windows/WriteLoop.h"

namespace sendaro {

namespace {

// Piece of a body file copied in place at a time.
constexpr size_t kCopyPieceBytes = size_t{1} << 20;
// Largest single read or write: the system counts in DWORD.
constexpr size_t kMaxPieceBytes = size_t{1} << 30;
// Largest single write to a console: a larger one may fail for want of the console's buffer.
constexpr size_t kMaxConsolePieceBytes = size_t{32} << 10;
// A write that takes nothing is tried again this often, kIdlePauseMs apart, before the output
// counts as failed: about half a minute without a byte taken.
constexpr int kMaxIdleWrites = 3000;
constexpr DWORD kIdlePauseMs = 10;

// A byte string with a NUL inside would name a different file once it reaches the system.
bool IsUsablePath(const std::string& path) {
  return !path.empty() && path.find('\0') == std::string::npos;
}

// Every file is opened through its full path, in the form the W functions take at its length:
// a short path in a deep current directory can be long in full.
HANDLE OpenFile(const std::string& path, DWORD access, DWORD sharing, DWORD disposition) {
  const std::wstring name = SystemPath(path);
  if (name.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  return CreateFileW(name.c_str(), access, sharing, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
}

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return GetConsoleMode(handle, &mode) != 0;
}

// Writes all of `bytes`: fails (last error set) when the system refuses or takes nothing for
// too long.
bool WriteAll(HANDLE handle, std::string_view bytes) {
  const size_t piece = IsConsole(handle) ? kMaxConsolePieceBytes : kMaxPieceBytes;
  const WriteOutcome outcome = WriteInPieces(
      bytes, piece, kMaxIdleWrites,
      [handle](const char* data, size_t count, size_t& written) {
        DWORD done = 0;
        const bool ok = WriteFile(handle, data, static_cast<DWORD>(count), &done, nullptr) != 0;
        written = done;
        return ok;
      },
      [] { Sleep(kIdlePauseMs); });
  if (outcome == WriteOutcome::Stalled) {
    SetLastError(ERROR_WRITE_FAULT);
  }
  return outcome == WriteOutcome::Written;
}

// Reads up to `count` bytes; 0 at the end (a pipe whose writer has gone counts as ended), -1
// (last error set) on a failure.
long long ReadSome(HANDLE handle, char* into, size_t count) {
  DWORD got = 0;
  if (ReadFile(handle, into, static_cast<DWORD>(std::min(count, kMaxPieceBytes)), &got, nullptr) ==
      0) {
    return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
  }
  return got;
}

// ReadSome as ReadToEnd and ReadSettingsToEnd take it.
auto ReaderOf(HANDLE handle) {
  return [handle](char* into, size_t count) { return ReadSome(handle, into, count); };
}

// The size of a disk file, or nothing for a pipe, a device or a console.
std::optional<LONGLONG> DiskFileSize(HANDLE handle) {
  LARGE_INTEGER size{};
  if (GetFileType(handle) != FILE_TYPE_DISK || GetFileSizeEx(handle, &size) == 0) {
    return std::nullopt;
  }
  return size.QuadPart;
}

// Opens `path` as OpenFile does, waiting for about a second while another process (a scanner,
// an indexer) holds it so that it cannot be opened.
HANDLE OpenWaiting(const std::string& path, DWORD access, DWORD sharing, DWORD disposition) {
  const std::wstring name = SystemPath(path);
  if (name.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  return OpenRetryingShared(name, access, sharing, disposition, FILE_ATTRIBUTE_NORMAL);
}

// Opens the output file for writing in place: an existing file keeps its identity, and others
// may still read it.
HANDLE OpenOutputFile(const std::string& path) {
  return OpenWaiting(path, GENERIC_WRITE, FILE_SHARE_READ, OPEN_ALWAYS);
}

// ERROR_DISK_QUOTA_EXCEEDED, which the MinGW-w64 headers lack.
constexpr DWORD kDiskQuotaExceeded = 1295;

// A user's disk quota used up is no room as much as a full disk.
bool IsNoRoom(DWORD error) {
  return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL ||
         error == ERROR_FILE_TOO_LARGE || error == kDiskQuotaExceeded;
}

// Before any byte of an existing disk file changes, room for `size` bytes is set aside without
// moving its end, so that a full disk refuses now and leaves the old content whole. Where the
// file system cannot set room aside (some network shares), the room its volume reports free for
// this user must cover what the body adds; where that cannot be told either, the file is
// written as before.
void ReserveRoom(HANDLE file, uint64_t size, const std::string& path) {
  FILE_STANDARD_INFO standard{};
  if (GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard) == 0 ||
      static_cast<uint64_t>(standard.AllocationSize.QuadPart) >= size) {
    return;
  }
  FILE_ALLOCATION_INFO allocation{};
  allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
  if (SetFileInformationByHandle(file, FileAllocationInfo, &allocation, sizeof allocation) != 0) {
    return;
  }
  const DWORD error = GetLastError();
  if (IsNoRoom(error)) {
    RaiseFileError(path, "write", error);
  }
  const std::optional<VolumeRoom> room = VolumeRoomOf(SystemPath(path));
  if (room && RoomToAdd(size, static_cast<uint64_t>(standard.AllocationSize.QuadPart),
                        room->clusterBytes) > room->freeBytes) {
    RaiseFileError(path, "write", ERROR_DISK_FULL);
  }
}

// Writes `size` bytes through `write` into the output file at `path`, from its first byte, then
// ends the file there: an existing file keeps its identity (links, attributes, others' handles),
// and a disk file is given its room first. A file this call created is removed again when the
// write fails, so that no half-written output is left under the name.
template <typename Write>
void WriteInPlace(const std::string& path, uint64_t size, const Write& write) {
  Handle file(OpenOutputFile(path));
  if (!file.IsOpen()) {
    RaiseFileError(path, "create", GetLastError());
  }
  const bool created = GetLastError() != ERROR_ALREADY_EXISTS;
  const bool disk = GetFileType(file.Get()) == FILE_TYPE_DISK;
  try {
    if (disk) {
      ReserveRoom(file.Get(), size, path);
    }
    if (!write(file.Get())) {
      RaiseFileError(path, "write", GetLastError());
    }
    if (disk && SetEndOfFile(file.Get()) == 0) {
      RaiseFileError(path, "write", GetLastError());
    }
    if (!file.Close()) {
      RaiseFileError(path, "write", GetLastError());
    }
  } catch (const FileError&) {
    if (created && disk) {
      file.Close();
      DeleteFileW(SystemPath(path).c_str());
    }
    throw;
  }
}

// The volume and file index of an open file; nothing for a pipe or console, which have none.
std::optional<FileIdentity> IdentityOfHandle(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
      GetFileInformationByHandle(handle, &information) == 0) {
    return std::nullopt;
  }
  return FileIdentity{information.dwVolumeSerialNumber,
                      (uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow};
}

}  // namespace

SystemPlatform::~SystemPlatform() = default;

SystemPlatform::SystemPlatform() : state_(std::make_unique<State>()) {
  // Standard output is written with WriteFile: bytes as they are, with neither the C library's
  // CR LF translation nor a code-page conversion. A process started without one has none.
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  state_->outputClosed = output == nullptr || output == INVALID_HANDLE_VALUE;
}

std::string SystemPlatform::FullPath(const std::string& path) {
  if (path.empty()) {
    return {};
  }
  if (path.find('\0') != std::string::npos) {
    return path;  // names no file: every file function refuses it
  }
  return AnsiFromWide(FullWidePath(path));
}

bool SystemPlatform::FileExists(const std::string& path) {
  if (!IsUsablePath(path)) {
    return false;
  }
  const std::wstring name = SystemPath(path);
  const DWORD attributes =
      name.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(name.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::optional<FileIdentity> SystemPlatform::IdentityOf(const std::string& path) {
  if (!IsUsablePath(path)) {
    return std::nullopt;
  }
  // No access asked, only the file's information: opens what others hold shut too. Reparse
  // points (links) are followed, as an open for writing would follow them.
  const std::wstring name = SystemPath(path);
  Handle file(name.empty()
                  ? INVALID_HANDLE_VALUE
                  : CreateFileW(name.c_str(), 0,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return file.IsOpen() ? IdentityOfHandle(file.Get()) : std::nullopt;
}

std::optional<FileIdentity> SystemPlatform::StandardOutputIdentity() {
  if (state_->outputClosed) {
    return std::nullopt;
  }
  return IdentityOfHandle(GetStdHandle(STD_OUTPUT_HANDLE));
}

std::string_view SystemPlatform::TextLineEnd() {
  return "\r\n";
}

void SystemPlatform::SaveWhole(const std::string& path, StoredBody& body) {
  std::wstring name = IsUsablePath(path) ? SystemPath(path) : std::wstring();
  // Only a disk file is replaced, or a free name taken. A link is followed to the file it leads
  // to, which is replaced where it is, so the link keeps working; a directory or a device is
  // refused.
  DWORD attributes = name.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(name.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    const Handle linked(CreateFileW(name.c_str(), 0,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    std::wstring resolved(32768, L'\0');
    const DWORD length = linked.IsOpen()
                             ? GetFinalPathNameByHandleW(linked.Get(), resolved.data(),
                                                         static_cast<DWORD>(resolved.size()),
                                                         FILE_NAME_NORMALIZED | VOLUME_NAME_DOS)
                             : 0;
    if (length == 0 || length >= resolved.size()) {
      RaiseFileError(path, "create", GetLastError());
    }
    resolved.resize(length);
    name = resolved;
    attributes = GetFileAttributesW(name.c_str());
  }
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes &
       (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    throw FileError("cannot replace '" + path + "': not a plain file");
  }
  const size_t separator = name.find_last_of(L"\\/");
  if (name.empty() || separator == std::wstring::npos || separator + 1 == name.size()) {
    RaiseFileError(path, "create", ERROR_FILE_NOT_FOUND);
  }
  // Beside the name it replaces, under a name of its own, removed again unless renamed.
  std::wstring temporary;
  Handle file(INVALID_HANDLE_VALUE);
  for (int attempt = 0; !file.IsOpen(); ++attempt) {
    temporary = name.substr(0, separator + 1) + L".sendaro-" +
                std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(attempt) + L".tmp";
    file.Reset(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsOpen() && (GetLastError() != ERROR_FILE_EXISTS || attempt == 100)) {
      RaiseFileError(path, "create", GetLastError());
    }
  }
  try {
    std::string piece(static_cast<size_t>(std::min<uint64_t>(body.Size(), kCopyPieceBytes)), '\0');
    for (uint64_t offset = 0; offset < body.Size();) {
      const auto count =
          static_cast<size_t>(std::min<uint64_t>(body.Size() - offset, piece.size()));
      ReadExactly(body, offset, piece.data(), count);
      if (!WriteAll(file.Get(), std::string_view(piece.data(), count))) {
        RaiseFileError(path, "write", GetLastError());
      }
      offset += count;
    }
    if (FlushFileBuffers(file.Get()) == 0 || !file.Close() ||
        MoveFileExW(temporary.c_str(), name.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
      RaiseFileError(path, "write", GetLastError());
    }
  } catch (const FileError&) {
    file.Close();
    DeleteFileW(temporary.c_str());
    throw;
  }
}

SettingsFile SystemPlatform::ReadSettingsFile(const std::string& path) {
  // Only a disk file is read, whatever its size: a pipe or console would wait for ever, a device
  // might never end. Anything else counts as a file without keys.
  if (!IsUsablePath(path)) {
    return {};
  }
  Handle file(OpenFile(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING));
  if (!file.IsOpen() || !DiskFileSize(file.Get())) {
    return {};
  }
  // Our reader, not the system's: the same on both systems and at any path length, in bounded
  // memory at any size. A file that begins with a byte-order mark holds UTF-8; its values are
  // given in the ANSI code page, as the program's arguments are.
  return ReadSettingsToEnd(ReaderOf(file.Get()), AnsiFromUtf8);
}

void SystemPlatform::LoadFile(const std::string& path, MemoryBuffer& into) {
  into.Clear();
  if (!IsUsablePath(path)) {
    RaiseFileError(path, "open", ERROR_FILE_NOT_FOUND);
  }
  // Others may read the file meanwhile, but not change it.
  Handle file(OpenWaiting(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
  if (!file.IsOpen()) {
    RaiseFileError(path, "open", GetLastError());
  }
  const std::optional<LONGLONG> size = DiskFileSize(file.Get());
  if (!ReadToEnd(ReaderOf(file.Get()), size ? static_cast<size_t>(*size) : 0, into)) {
    RaiseFileError(path, "read", GetLastError());
  }
  into.SetPosition(0);
}

void SystemPlatform::SaveFile(const std::string& path, std::string_view bytes) {
  if (!IsUsablePath(path)) {
    RaiseFileError(path, "create", ERROR_FILE_NOT_FOUND);
  }
  WriteInPlace(path, bytes.size(), [&](HANDLE out) { return WriteAll(out, bytes); });
}

MemoryRoom SystemPlatform::Memory() {
  MemoryRoom room;
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (GlobalMemoryStatusEx(&status) != 0) {
    room.physicalBytes = status.ullTotalPhys;
    room.availableBytes = status.ullAvailPhys;
  }
  // Limits of the job object the process runs in, if any.
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION job{};
  if (QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &job, sizeof job,
                                nullptr) != 0) {
    AddJobLimits(job, room);
  }
  return room;
}

void SystemPlatform::WriteOutput(std::string_view bytes) {
  if (state_->outputClosed) {
    throw OutputError("standard output is closed");
  }
  if (!WriteAll(GetStdHandle(STD_OUTPUT_HANDLE), bytes)) {
    throw OutputError("cannot write standard output: " + ErrorText(GetLastError()));
  }
}

void SystemPlatform::FinishOutput() {
  if (state_->outputClosed) {
    return;
  }
  state_->outputClosed = true;
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  SetStdHandle(STD_OUTPUT_HANDLE, nullptr);
  if (CloseHandle(output) == 0) {
    throw OutputError("cannot close standard output: " + ErrorText(GetLastError()));
  }
}

std::unique_ptr<BodyFile> SystemPlatform::CreateBodyFile(const std::string& outputPath) {
  return CreateWindowsBodyFile(outputPath);
}

void SystemPlatform::SaveBody(const std::string& path, StoredBody& body) {
  auto* file = dynamic_cast<WindowsBodyFile*>(&body);
  if (file == nullptr) {
    Platform::SaveBody(path, body);  // in memory: through SaveFile
    return;
  }
  if (!IsUsablePath(path)) {
    RaiseFileError(path, "create", ERROR_FILE_NOT_FOUND);
  }
  if (NameBodyFile(*file, path)) {
    return;
  }
  // An existing file, or a name taken meanwhile: written in place, as SaveFile writes.
  WriteInPlace(path, file->Size(), [&](HANDLE out) {
    std::string piece(kCopyPieceBytes, '\0');
    for (uint64_t offset = 0; offset < file->Size();) {
      const auto count =
          static_cast<size_t>(std::min<uint64_t>(file->Size() - offset, piece.size()));
      ReadExactly(*file, offset, piece.data(), count);
      if (!WriteAll(out, std::string_view(piece.data(), count))) {
        return false;
      }
      offset += count;
    }
    return true;
  });
}

// In pieces through WriteOutput, which writes a console in the pieces it takes.
void SystemPlatform::WriteBody(StoredBody& body) {
  Platform::WriteBody(body);
}

std::unique_ptr<StoredBody> SystemPlatform::OpenPostFile(const std::string& path, BodySink& other) {
  if (!IsUsablePath(path)) {
    RaiseFileError(path, "open", ERROR_FILE_NOT_FOUND);
  }
  // Others may read the file meanwhile, but not change it.
  Handle file(OpenWaiting(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
  if (!file.IsOpen()) {
    RaiseFileError(path, "open", GetLastError());
  }
  // A disk file whose size reads 0 is read to its end like a pipe: it may still hold bytes.
  const std::optional<LONGLONG> size = DiskFileSize(file.Get());
  if (size && *size > 0) {
    auto body =
        std::make_unique<FileBody>(INVALID_HANDLE_VALUE, static_cast<uint64_t>(*size), path);
    body->Adopt(file.Release());
    return body;
  }
  // A pipe or device says nothing of its size and may be read only once: all of it, now, held as
  // the run holds it (a post file that never ends runs into its bound).
  for (;;) {
    const BodySink::Room room = other.Prepare(kCopyPieceBytes);
    const long long got = ReadSome(file.Get(), room.data, room.size);
    if (got < 0) {
      RaiseFileError(path, "read", GetLastError());
    }
    if (got == 0) {
      return nullptr;
    }
    other.Commit(static_cast<size_t>(got));
  }
}

}  // namespace sendaro
