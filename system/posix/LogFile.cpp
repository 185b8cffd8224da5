#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/Error.h"
#include "core/posix/ErrnoText.h"
#include "system/SystemPlatform.h"
#include "system/posix/FileDescriptor.h"

namespace sendaro {

namespace {

// The longest a log on a FIFO or terminal may hold the run up in all, waiting for its reader to
// take lines; then the log is given up. A reader that keeps up costs nothing.
constexpr std::chrono::milliseconds kLogWaitBudget{2000};

// Appended with one write per line: with O_APPEND each lands whole at the end, even when two
// runs share the file. A FIFO or terminal stays non-blocking: a reader that stops reading can
// hold the run up only for what is left of kLogWaitBudget.
class PosixLogFile final : public LogFile {
 public:
  PosixLogFile(FileDescriptor file, bool mayWait) noexcept
      : file_(std::move(file)), mayWait_(mayWait) {}

  void WriteLine(std::string_view line) override {
    std::string bytes;
    bytes.reserve(line.size() + 1);
    bytes.append(line).push_back('\n');
    std::string_view left = bytes;
    while (!left.empty()) {
      const ssize_t written = ::write(file_.Get(), left.data(), left.size());
      if (written >= 0) {
        left.remove_prefix(static_cast<size_t>(written));
        continue;
      }
      const int error = errno;
      if (error == EINTR) {
        continue;
      }
      if ((error == EAGAIN || error == EWOULDBLOCK) && mayWait_ && WaitForReader()) {
        continue;
      }
      throw FileError("cannot write the log: " + ErrnoText(error));
    }
  }

 private:
  // Waits for room, out of what is left of the budget; false when it has run out.
  bool WaitForReader() {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    pollfd watched{file_.Get(), POLLOUT, 0};
    int ready = 0;
    do {
      ready = ::poll(&watched, 1, static_cast<int>(waitLeft_.count()));
    } while (ready < 0 && errno == EINTR);
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    waitLeft_ -= std::min(waitLeft_, std::max(waited, std::chrono::milliseconds(1)));
    return ready > 0 && (watched.revents & POLLOUT) != 0;
  }

  FileDescriptor file_;
  bool mayWait_;
  std::chrono::milliseconds waitLeft_ = kLogWaitBudget;
};

}  // namespace

std::unique_ptr<LogFile> SystemPlatform::OpenLog(const std::string& path,
                                                 const LogAcceptance& accept) {
  if (path.empty() || path.find('\0') != std::string::npos) {
    return nullptr;
  }
  // Never waits to open: a FIFO without a reader fails at once (ENXIO) instead of holding the
  // run until one comes. A terminal named as the log does not become the process's own.
  constexpr int kFlags = O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  bool created = false;
  FileDescriptor file(::open(path.c_str(), kFlags));
  if (file.Get() < 0 && errno == ENOENT) {
    // A new log may hold what a run sent and received: readable by its owner alone.
    file = FileDescriptor(::open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0600));
    created = file.Get() >= 0;
    if (!created && errno == EEXIST) {
      // A link to a file that is not there yet, or a name that has just appeared.
      file = FileDescriptor(::open(path.c_str(), kFlags | O_CREAT, 0600));
    }
  }
  struct stat info {};
  if (file.Get() < 0 || ::fstat(file.Get(), &info) != 0) {
    return nullptr;
  }
  const FileIdentity identity{static_cast<uint64_t>(info.st_dev),
                              static_cast<uint64_t>(info.st_ino)};
  // A plain file is written as files are (non-blocking means nothing there). A FIFO or a
  // character device (a terminal, /dev/null) is written without blocking, its waits bounded.
  // Anything else is no log: lines appended to a block device would land on a disk's data.
  const bool plain = S_ISREG(info.st_mode);
  const bool stream = S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode);
  if ((!plain && !stream) || !accept(identity)) {
    if (created) {
      // Made by this call for nothing: removed, unless the name has meanwhile gone elsewhere.
      struct stat now {};
      if (::stat(path.c_str(), &now) == 0 && now.st_dev == info.st_dev &&
          now.st_ino == info.st_ino) {
        ::unlink(path.c_str());
      }
    }
    return nullptr;
  }
  if (plain) {
    const int flags = ::fcntl(file.Get(), F_GETFL);
    if (flags != -1) {
      ::fcntl(file.Get(), F_SETFL, flags & ~O_NONBLOCK);
    }
  }
  return std::make_unique<PosixLogFile>(std::move(file), stream);
}

uint64_t SystemPlatform::ProcessId() {
  return static_cast<uint64_t>(::getpid());
}

}  // namespace sendaro
