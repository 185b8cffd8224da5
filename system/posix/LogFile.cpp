#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "core/Error.h"
#include "core/posix/ErrnoText.h"
#include "system/SystemPlatform.h"
#include "system/posix/FileDescriptor.h"

namespace sendaro {

namespace {

// Appended with one write per line: with O_APPEND each lands whole at the end, even when two
// runs share the file.
class PosixLogFile final : public LogFile {
 public:
  explicit PosixLogFile(FileDescriptor file) noexcept : file_(std::move(file)) {}

  void WriteLine(std::string_view line) override {
    std::string bytes;
    bytes.reserve(line.size() + 1);
    bytes.append(line).push_back('\n');
    std::string_view left = bytes;
    while (!left.empty()) {
      const ssize_t written = ::write(file_.Get(), left.data(), left.size());
      if (written < 0) {
        const int error = errno;
        if (error == EINTR) {
          continue;
        }
        throw FileError("cannot write the log: " + ErrnoText(error));
      }
      left.remove_prefix(static_cast<size_t>(written));
    }
  }

 private:
  FileDescriptor file_;
};

}  // namespace

std::unique_ptr<LogFile> SystemPlatform::OpenLog(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) {
    return nullptr;
  }
  FileDescriptor file(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
  if (file.Get() < 0) {
    return nullptr;
  }
  return std::make_unique<PosixLogFile>(std::move(file));
}

uint64_t SystemPlatform::ProcessId() {
  return static_cast<uint64_t>(::getpid());
}

}  // namespace sendaro
