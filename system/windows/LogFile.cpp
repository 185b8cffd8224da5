#include <windows.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>

#include "core/Error.h"
#include "system/SystemPlatform.h"
#include "system/windows/Paths.h"

namespace sendaro {

namespace {

// Appended with one write per line: with append-only access each lands whole at the end, even
// when two runs share the file. Lines end in CR LF, as Windows text files do.
class WindowsLogFile final : public LogFile {
 public:
  explicit WindowsLogFile(HANDLE handle) noexcept : handle_(handle) {}
  ~WindowsLogFile() override { CloseHandle(handle_); }
  WindowsLogFile(const WindowsLogFile&) = delete;
  WindowsLogFile& operator=(const WindowsLogFile&) = delete;
  WindowsLogFile(WindowsLogFile&&) = delete;
  WindowsLogFile& operator=(WindowsLogFile&&) = delete;

  void WriteLine(std::string_view line) override {
    std::string bytes;
    bytes.reserve(line.size() + 2);
    bytes.append(line).append("\r\n");
    std::string_view left = bytes;
    while (!left.empty()) {
      constexpr size_t kMostPerWrite = size_t{1} << 30;
      DWORD written = 0;
      if (WriteFile(handle_, left.data(), static_cast<DWORD>(std::min(left.size(), kMostPerWrite)),
                    &written, nullptr) == 0 ||
          written == 0) {
        throw FileError("cannot write the log: Windows error " + std::to_string(GetLastError()));
      }
      left.remove_prefix(written);
    }
  }

 private:
  HANDLE handle_;
};

}  // namespace

std::unique_ptr<LogFile> SystemPlatform::OpenLog(const std::string& path,
                                                 const LogAcceptance& accept) {
  if (path.empty() || path.find('\0') != std::string::npos) {
    return nullptr;
  }
  // The same path rules as every other file: the ANSI code page, any length.
  const std::wstring name = SystemPath(path);
  if (name.empty()) {
    return nullptr;
  }
  HANDLE handle = CreateFileW(name.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return nullptr;
  }
  const bool created = GetLastError() != ERROR_ALREADY_EXISTS;
  auto log = std::make_unique<WindowsLogFile>(handle);
  // Only a disk file: a write to a pipe or a console can wait for ever (a pipe nobody reads, a
  // console with a selection held), and no write of the log may hold the run up.
  BY_HANDLE_FILE_INFORMATION information{};
  const bool usable = GetFileType(handle) == FILE_TYPE_DISK &&
                      GetFileInformationByHandle(handle, &information) != 0 &&
                      accept(FileIdentity{information.dwVolumeSerialNumber,
                                          (uint64_t{information.nFileIndexHigh} << 32) |
                                              information.nFileIndexLow});
  if (!usable) {
    log.reset();
    if (created) {
      DeleteFileW(name.c_str());  // made by this call for nothing
    }
    return nullptr;
  }
  return log;
}

uint64_t SystemPlatform::ProcessId() {
  return GetCurrentProcessId();
}

}  // namespace sendaro
