#include "platform/SystemPlatform.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/Error.h"
#include "platform/ReadWhole.h"

namespace sendaro {

namespace {

// Largest single read or write: the system counts in DWORD.
constexpr size_t kMaxPieceBytes = size_t{1} << 30;
// Room for a value of kMaxSettingValueBytes and its terminating NUL.
constexpr DWORD kSettingBufferBytes = kMaxSettingValueBytes + 1;

// A byte string with a NUL inside would name a different file once it reaches the system.
bool IsUsablePath(const std::string& path) {
  return !path.empty() && path.find('\0') == std::string::npos;
}

// Owns one handle and closes it on destruction.
class Handle {
 public:
  explicit Handle(HANDLE handle) noexcept : handle_(handle) {}
  ~Handle() { Close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&&) = delete;
  Handle& operator=(Handle&&) = delete;

  [[nodiscard]] HANDLE Get() const noexcept { return handle_; }
  [[nodiscard]] bool IsOpen() const noexcept { return handle_ != INVALID_HANDLE_VALUE; }
  // Closes now; false (last error set) when the system refused.
  bool Close() noexcept {
    HANDLE handle = std::exchange(handle_, INVALID_HANDLE_VALUE);
    return handle == INVALID_HANDLE_VALUE || CloseHandle(handle) != 0;
  }

 private:
  HANDLE handle_;
};

// The absolute form of `path` through the system's wide function, converted from the ANSI code
// page as the A functions convert; for paths longer than those take. Empty when it cannot be
// converted.
std::wstring WideFullPath(const std::string& path) {
  const int wideLength =
      MultiByteToWideChar(CP_ACP, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
  if (wideLength <= 0) {
    return {};
  }
  std::wstring wide(static_cast<size_t>(wideLength), L'\0');
  MultiByteToWideChar(CP_ACP, 0, path.data(), static_cast<int>(path.size()), wide.data(),
                      wideLength);
  std::wstring full(GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr), L'\0');
  const DWORD length =
      GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (length == 0 || length >= full.size()) {
    return {};
  }
  full.resize(length);
  return full;
}

// The form of `path` that the W functions take at any length: absolute, with the \\?\ prefix
// that lifts the MAX_PATH limit.
std::wstring LongPath(const std::string& path) {
  std::wstring full = WideFullPath(path);
  if (full.empty() || full.rfind(L"\\\\?\\", 0) == 0) {
    return full;
  }
  if (full.rfind(L"\\\\", 0) == 0) {
    return L"\\\\?\\UNC\\" + full.substr(2);
  }
  return L"\\\\?\\" + full;
}

// Calls the A function `shortCall` for a path the ANSI functions take, and the W function
// `longCall` on the path's long form for a longer one.
template <typename ShortCall, typename LongCall>
auto AtPath(const std::string& path, const ShortCall& shortCall, const LongCall& longCall) {
  if (path.size() < MAX_PATH) {
    return shortCall(path.c_str());
  }
  const std::wstring wide = LongPath(path);
  return longCall(wide.c_str());
}

HANDLE OpenFile(const std::string& path, DWORD access, DWORD sharing, DWORD disposition) {
  return AtPath(
      path,
      [&](const char* name) {
        return CreateFileA(name, access, sharing, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
      },
      [&](const wchar_t* name) {
        return CreateFileW(name, access, sharing, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
      });
}

std::string ErrorText(DWORD error) {
  return "Windows error " + std::to_string(error);
}

[[noreturn]] void RaiseFileError(const std::string& path, const char* action, DWORD error) {
  throw FileError("cannot " + std::string(action) + " '" + path + "': " + ErrorText(error));
}

// Writes all of `bytes`; false (last error set) when the system refuses.
bool WriteAll(HANDLE handle, std::string_view bytes) {
  while (!bytes.empty()) {
    const auto piece = static_cast<DWORD>(std::min(bytes.size(), kMaxPieceBytes));
    DWORD written = 0;
    if (WriteFile(handle, bytes.data(), piece, &written, nullptr) == 0) {
      return false;
    }
    if (written == 0) {
      // A pipe in non-blocking mode that is full takes nothing: its reader is only slower.
      Sleep(1);
      continue;
    }
    bytes.remove_prefix(written);
  }
  return true;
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

// One key through the system's private-profile reader. It has no answer for "absent", so a key
// that gives each of two different fallbacks back is taken as absent.
std::optional<std::string> ReadProfileKey(const std::string& path, std::string_view section,
                                          std::string_view key) {
  const std::string sectionName(section);
  const std::string keyName(key);
  std::array<char, kSettingBufferBytes> buffer{};
  std::optional<std::string> first;
  for (const char* absent : {"\x01", "\x02"}) {
    const DWORD length = GetPrivateProfileStringA(sectionName.c_str(), keyName.c_str(), absent,
                                                  buffer.data(), kSettingBufferBytes, path.c_str());
    std::string value(buffer.data(), std::min<DWORD>(length, kMaxSettingValueBytes));
    if (value != absent) {
      return value;
    }
  }
  return std::nullopt;
}

}  // namespace

SystemPlatform::SystemPlatform() {
  // Standard output is written with WriteFile: bytes as they are, with neither the C library's
  // CR LF translation nor a code-page conversion. A process started without one has none.
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  outputClosed_ = output == nullptr || output == INVALID_HANDLE_VALUE;
}

std::string SystemPlatform::FullPath(const std::string& path) {
  if (path.empty()) {
    return {};
  }
  if (path.find('\0') != std::string::npos) {
    return path;  // names no file: every file function refuses it
  }
  std::string full(MAX_PATH, '\0');
  for (;;) {
    const DWORD length =
        GetFullPathNameA(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) {
      break;
    }
    if (length < full.size()) {
      full.resize(length);
      return full;
    }
    full.resize(length);
  }
  // Longer than the ANSI function takes: the wide one.
  const std::wstring wide = WideFullPath(path);
  if (wide.empty()) {
    return {};
  }
  const int length = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<size_t>(std::max(length, 0)), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), narrow.data(), length,
                      nullptr, nullptr);
  return narrow;
}

bool SystemPlatform::FileExists(const std::string& path) {
  if (!IsUsablePath(path)) {
    return false;
  }
  const DWORD attributes = AtPath(
      path, [](const char* name) { return GetFileAttributesA(name); },
      [](const wchar_t* name) { return GetFileAttributesW(name); });
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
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
  if (path.size() < MAX_PATH) {
    // The reader that the users' files were written for; it reads the file itself. It looks for
    // a bare name in the Windows folder, so it is always given the full path.
    const std::string full = FullPath(path);
    return SettingsFile([full](std::string_view section, std::string_view key) {
      return ReadProfileKey(full, section, key);
    });
  }
  // The system's reader takes no longer path; ours gives the same values, read a piece at a time
  // into a digest of what reads can see.
  return ReadSettingsToEnd(ReaderOf(file.Get()));
}

void SystemPlatform::LoadFile(const std::string& path, MemoryBuffer& into) {
  into.Clear();
  if (!IsUsablePath(path)) {
    RaiseFileError(path, "open", ERROR_FILE_NOT_FOUND);
  }
  // Others may read the file meanwhile, but not change it.
  Handle file(OpenFile(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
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
  // Opened, not replaced, so that an existing file keeps its identity, and no one else may
  // open it while it is written.
  Handle file(OpenFile(path, GENERIC_WRITE, 0, OPEN_ALWAYS));
  if (!file.IsOpen()) {
    RaiseFileError(path, "create", GetLastError());
  }
  if (GetFileType(file.Get()) == FILE_TYPE_DISK && SetEndOfFile(file.Get()) == 0) {
    RaiseFileError(path, "create", GetLastError());
  }
  if (!WriteAll(file.Get(), bytes)) {
    RaiseFileError(path, "write", GetLastError());
  }
  if (!file.Close()) {
    RaiseFileError(path, "write", GetLastError());
  }
}

MemoryRoom SystemPlatform::Memory() {
  MemoryRoom room;
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (GlobalMemoryStatusEx(&status) != 0) {
    room.physicalBytes = status.ullTotalPhys;
  }
  return room;
}

// A Windows pipe's buffer is fixed by whoever made the pipe.
void SystemPlatform::GrowOutputPipe(uint64_t /*bytes*/) noexcept {
  outputPipeTried_ = true;
}

void SystemPlatform::WriteOutput(std::string_view bytes) {
  if (outputClosed_) {
    throw OutputError("standard output is closed");
  }
  if (!WriteAll(GetStdHandle(STD_OUTPUT_HANDLE), bytes)) {
    throw OutputError("cannot write standard output: " + ErrorText(GetLastError()));
  }
}

void SystemPlatform::FinishOutput() {
  if (outputClosed_) {
    return;
  }
  outputClosed_ = true;
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  SetStdHandle(STD_OUTPUT_HANDLE, nullptr);
  if (CloseHandle(output) == 0) {
    throw OutputError("cannot close standard output: " + ErrorText(GetLastError()));
  }
}

// Bodies stay in memory on Windows and are written once the request has succeeded, as they
// always were: the platform's default makes no body file, so these are never reached with one.
std::unique_ptr<BodyFile> SystemPlatform::CreateBodyFile(const std::string& outputPath) {
  return Platform::CreateBodyFile(outputPath);
}

void SystemPlatform::SaveBody(const std::string& path, StoredBody& body) {
  Platform::SaveBody(path, body);
}

void SystemPlatform::WriteBody(StoredBody& body) {
  Platform::WriteBody(body);
}

std::unique_ptr<StoredBody> SystemPlatform::OpenPostFile(const std::string& path,
                                                         BodySink& other) {
  return Platform::OpenPostFile(path, other);
}

}  // namespace sendaro
