#include "system/SystemPlatform.h"
#include "system/posix/SystemPlatformState.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <csignal>
#include <cstdlib>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/Error.h"
#include "core/posix/ErrnoText.h"
#include "system/ControlGroup.h"
#include "system/FileRoom.h"
#include "system/FullPath.h"
#include "system/ReadWhole.h"
#include "system/posix/FileDescriptor.h"

namespace sendaro {

namespace {

constexpr int kStandardOutput = 1;
// Paths at least this long are opened a stretch at a time; well below the system's own limit.
constexpr size_t kPathStretchBytes = 1024;

// A byte string with a NUL inside would name a different file once it reaches the system.
bool IsUsablePath(const std::string& path) {
  return !path.empty() && path.find('\0') == std::string::npos;
}

// Calls `call(directory, name)` for `path` as the plain call on the whole path would behave, also
// when the path is longer than the system takes at once: the directories on the way are then
// opened a stretch at a time (links are still followed at every step). Returns what `call`
// returns, or -1 with errno set when a directory on the way cannot be opened.
template <typename Call>
int AtPath(const std::string& path, const Call& call) {
  if (path.size() < kPathStretchBytes) {
    return call(AT_FDCWD, path.c_str());
  }
  FileDescriptor directory(path.front() == '/' ? ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)
                                               : AT_FDCWD);
  if (directory.Get() == -1) {
    return -1;
  }
  std::string_view rest = path;
  for (;;) {
    while (!rest.empty() && rest.front() == '/') {
      rest.remove_prefix(1);
    }
    if (rest.size() < kPathStretchBytes) {
      break;
    }
    const size_t cut = rest.rfind('/', kPathStretchBytes);
    if (cut == std::string_view::npos) {
      errno = ENAMETOOLONG;  // one name longer than any file system allows
      return -1;
    }
    const std::string stretch(rest.substr(0, cut));
    FileDescriptor next(
        ::openat(directory.Get(), stretch.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (next.Get() < 0) {
      return -1;
    }
    directory = std::move(next);
    rest.remove_prefix(cut);
  }
  return call(directory.Get(), std::string(rest).c_str());
}

int OpenPath(const std::string& path, int flags, mode_t mode = 0) {
  return AtPath(path, [&](int directory, const char* name) {
    return ::openat(directory, name, flags | O_CLOEXEC, mode);
  });
}

// Waits until `fd` takes more bytes: a caller may hand over a non-blocking pipe or terminal, and
// its reader is only slower, not gone.
bool WaitWritable(int fd) {
  pollfd watched{fd, POLLOUT, 0};
  while (::poll(&watched, 1, -1) < 0) {
    if (errno != EINTR) {
      return false;
    }
  }
  return true;
}

// Largest piece handed to one write. One write of a whole large body into the page cache is
// several times slower than the same bytes in pieces of a few hundred KiB (1 GiB to a new ext4
// file with dd: about 8 s in one write, about 1 s in 256 KiB pieces).
constexpr size_t kWritePieceBytes = size_t{256} << 10;

// Writes all of `bytes`; false (errno set) when the system refuses.
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), std::min(bytes.size(), kWritePieceBytes));
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && WaitWritable(fd)) {
        continue;
      }
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

ssize_t ReadSome(int fd, char* into, size_t count) {
  ssize_t got = 0;
  do {
    got = ::read(fd, into, count);
  } while (got < 0 && errno == EINTR);
  return got;
}

// ReadSome as ReadToEnd and ReadSettingsToEnd take it.
auto ReaderOf(int fd) {
  return [fd](char* into, size_t count) { return ReadSome(fd, into, count); };
}

[[noreturn]] void RaiseFileError(const std::string& path, const char* action, int error) {
  throw FileError("cannot " + std::string(action) + " '" + path + "': " + ErrnoText(error));
}

// What a file's file system tells of itself.
struct FileSystemFacts {
  uint64_t type = 0;         // statfs's f_type
  uint64_t blockBytes = 0;   // what it hands out at a time
  uint64_t totalBlocks = 0;  // 0: it keeps no account of room (procfs, sysfs, ramfs)
  uint64_t freeBytes = 0;    // what it has free for this user
};

std::optional<FileSystemFacts> FactsOf(int fd) {
  struct statfs system {};
  int told = 0;
  do {
    told = ::fstatfs(fd, &system);
  } while (told != 0 && errno == EINTR);
  if (told != 0) {
    return std::nullopt;
  }
  FileSystemFacts facts;
  // The magic numbers are 32 bits wide; a 32-bit f_type would carry the high ones as a sign.
  facts.type = static_cast<uint64_t>(system.f_type) & 0xFFFFFFFFU;
  facts.blockBytes = static_cast<uint64_t>(system.f_frsize != 0 ? system.f_frsize : system.f_bsize);
  facts.totalBlocks = static_cast<uint64_t>(system.f_blocks);
  const auto available = static_cast<uint64_t>(system.f_bavail);
  facts.freeBytes = facts.blockBytes != 0 && available > UINT64_MAX / facts.blockBytes
                        ? UINT64_MAX
                        : available * facts.blockBytes;
  return facts;
}

// How much memory the process may fill, asked only where a file turns out to be in memory.
using MemoryQuestion = std::function<MemoryRoom()>;

// What a file on a file system in memory may still take; nothing for any other file, or where
// the memory room cannot be told.
std::optional<uint64_t> MemoryCapOf(int fd, const MemoryQuestion& memory) {
  const std::optional<FileSystemFacts> facts = FactsOf(fd);
  if (!facts || !IsMemoryFileSystem(facts->type)) {
    return std::nullopt;
  }
  return MemoryFileRoom(memory());
}

// A file on a file system in memory takes memory as it grows, charged to the process's
// control group: past its limit the process would be ended, not refused a write. So growth
// past what the process may use is refused before any byte is written.
void CheckMemoryRoom(int fd, uint64_t growth, const std::string& path,
                     const MemoryQuestion& memory) {
  if (growth == 0) {
    return;
  }
  const std::optional<uint64_t> cap = MemoryCapOf(fd, memory);
  if (cap && growth > *cap) {
    RaiseFileError(path, "write", ENOSPC);
  }
}

// The directory part of `path` as the system would look it up: "." for a bare name.
std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Largest piece handed to one sendfile: the kernel moves it in page-cache pieces anyway, and
// smaller calls let a slow reader of a pipe take the bytes as they come.
constexpr size_t kSendPieceBytes = size_t{8} << 20;

// Writes `size` bytes of `from` (from its start) to `to`: page to page in the kernel where it
// can, through a buffer where it cannot (a destination opened for appending, some devices).
// False (errno set) when the system refuses.
bool CopyFile(int from, uint64_t size, int to) {
  off_t offset = 0;
  const auto total = static_cast<off_t>(size);
  while (offset < total) {
    const ssize_t sent = ::sendfile(to, from, &offset,
                                    std::min(static_cast<size_t>(total - offset), kSendPieceBytes));
    if (sent > 0) {
      continue;
    }
    if (sent == 0) {
      errno = EIO;  // the file is shorter than it was written
      return false;
    }
    if (errno == EINTR) {
      continue;
    }
    if ((errno == EAGAIN || errno == EWOULDBLOCK) && WaitWritable(to)) {
      continue;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
      return false;
    }
    std::string piece(kWritePieceBytes, '\0');
    while (offset < total) {
      ssize_t got = 0;
      do {
        got = ::pread(from, piece.data(),
                      std::min(piece.size(), static_cast<size_t>(total - offset)), offset);
      } while (got < 0 && errno == EINTR);
      if (got <= 0) {
        errno = got == 0 ? EIO : errno;
        return false;
      }
      if (!WriteAll(to, std::string_view(piece.data(), static_cast<size_t>(got)))) {
        return false;
      }
      offset += got;
    }
  }
  return true;
}

// A body held in an unnamed file: made with O_TMPFILE (never named), or, where the file system
// cannot, named for a moment and unlinked at once. Closing the descriptor frees it.
class SystemBodyFile final : public BodyFile {
 public:
  // `forName`: made in the output file's directory, so that it can be linked there.
  // `memoryCap`: on a file system in memory, the most it may hold.
  SystemBodyFile(FileDescriptor fd, bool forName, std::optional<uint64_t> memoryCap) noexcept
      : fd_(std::move(fd)), forName_(forName), memoryCap_(memoryCap) {}
  ~SystemBodyFile() override = default;
  SystemBodyFile(const SystemBodyFile&) = delete;
  SystemBodyFile& operator=(const SystemBodyFile&) = delete;
  SystemBodyFile(SystemBodyFile&&) = delete;
  SystemBodyFile& operator=(SystemBodyFile&&) = delete;

  void Append(std::string_view bytes) override {
    if (memoryCap_ && bytes.size() > *memoryCap_ - std::min(*memoryCap_, size_)) {
      RaiseFileError("(temporary file)", "write", ENOSPC);
    }
    if (!WriteAll(fd_.Get(), bytes)) {
      RaiseFileError("(temporary file)", "write", errno);
    }
    size_ += bytes.size();
  }

  void Reserve(uint64_t bytes) noexcept override {
    if (memoryCap_) {
      // Room set aside in memory is taken at once: never past what the file may hold.
      bytes = std::min(bytes, *memoryCap_ - std::min(*memoryCap_, size_));
    }
    if (bytes == 0) {
      return;
    }
    // Keeps the size: room set aside for bytes that never come stays outside the file.
    ::fallocate(fd_.Get(), FALLOC_FL_KEEP_SIZE, static_cast<off_t>(size_),
                static_cast<off_t>(bytes));
  }

  [[nodiscard]] uint64_t Size() const noexcept override { return size_; }

  [[nodiscard]] std::optional<uint64_t> Room() const noexcept override {
    std::optional<uint64_t> room;
    const std::optional<FileSystemFacts> facts = FactsOf(fd_.Get());
    if (facts && facts->totalBlocks != 0) {
      room = facts->freeBytes;
    }
    if (memoryCap_) {
      room = std::min(room.value_or(UINT64_MAX), *memoryCap_ - std::min(*memoryCap_, size_));
    }
    return room;
  }

  size_t ReadAt(uint64_t offset, char* out, size_t count) override {
    ssize_t got = 0;
    do {
      got = ::pread(fd_.Get(), out, count, static_cast<off_t>(offset));
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
      RaiseFileError("(temporary file)", "read", errno);
    }
    return static_cast<size_t>(got);
  }

  [[nodiscard]] intptr_t FileHandle() const noexcept override { return fd_.Get(); }
  [[nodiscard]] int Get() const noexcept { return fd_.Get(); }
  [[nodiscard]] bool ForName() const noexcept { return forName_; }

 private:
  FileDescriptor fd_;
  bool forName_;
  std::optional<uint64_t> memoryCap_;
  uint64_t size_ = 0;
};

// A plain post file, kept open from the moment the run loads it: its size is the one it had then,
// and a file cut short meanwhile shows as bytes missing before that size. Its size and change
// time then tell whether anyone has written to it since.
class SystemPostFile final : public StoredBody {
 public:
  SystemPostFile(FileDescriptor fd, std::string path, const struct stat& opened) noexcept
      : fd_(std::move(fd)),
        path_(std::move(path)),
        size_(static_cast<uint64_t>(opened.st_size)),
        changed_(opened.st_ctim) {}
  ~SystemPostFile() override = default;
  SystemPostFile(const SystemPostFile&) = delete;
  SystemPostFile& operator=(const SystemPostFile&) = delete;
  SystemPostFile(SystemPostFile&&) = delete;
  SystemPostFile& operator=(SystemPostFile&&) = delete;

  [[nodiscard]] uint64_t Size() const noexcept override { return size_; }

  size_t ReadAt(uint64_t offset, char* out, size_t count) override {
    if (offset >= size_) {
      return 0;
    }
    count = static_cast<size_t>(std::min<uint64_t>(count, size_ - offset));
    ssize_t got = 0;
    do {
      got = ::pread(fd_.Get(), out, count, static_cast<off_t>(offset));
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
      RaiseFileError(path_, "read", errno);
    }
    return static_cast<size_t>(got);
  }

  [[nodiscard]] intptr_t FileHandle() const noexcept override { return fd_.Get(); }

  // Every write, truncation or change of size moves the change time (no caller can set it
  // back), so a file whose size and change time are as they were still holds the bytes it had.
  void CheckUnchanged() const override {
    struct stat now {};
    if (::fstat(fd_.Get(), &now) != 0) {
      RaiseFileError(path_, "read", errno);
    }
    if (static_cast<uint64_t>(now.st_size) != size_ || now.st_ctim.tv_sec != changed_.tv_sec ||
        now.st_ctim.tv_nsec != changed_.tv_nsec) {
      throw FileError("'" + path_ + "' has changed since it was opened");
    }
  }

 private:
  FileDescriptor fd_;
  std::string path_;
  uint64_t size_;
  timespec changed_;
};

// Writes every byte of `body` to `to` at its position: page to page from the file that holds
// it, straight from memory, or else in pieces. False (errno set) when the system refuses the
// write; FileError when the body cannot be read.
bool WriteBodyTo(StoredBody& body, int to) {
  const intptr_t handle = body.FileHandle();
  if (handle != -1) {
    return CopyFile(static_cast<int>(handle), body.Size(), to);
  }
  if (const auto* memory = dynamic_cast<const MemoryBody*>(&body)) {
    return WriteAll(to, memory->View());
  }
  std::string piece(static_cast<size_t>(std::min<uint64_t>(body.Size(), kWritePieceBytes)), '\0');
  for (uint64_t offset = 0; offset < body.Size();) {
    const auto count = static_cast<size_t>(std::min<uint64_t>(body.Size() - offset, piece.size()));
    ReadExactly(body, offset, piece.data(), count);
    if (!WriteAll(to, std::string_view(piece.data(), count))) {
      return false;
    }
    offset += count;
  }
  return true;
}

// Gives the open file `fd` the name `name` in `directory`; -1 with errno set when it cannot
// (EEXIST: the name is taken; without /proc, only a privileged process can).
int LinkInto(int fd, int directory, const char* name) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  const int viaProc = ::linkat(AT_FDCWD, self.c_str(), directory, name, AT_SYMLINK_FOLLOW);
  if (viaProc == 0 || errno == EEXIST) {
    return viaProc;
  }
  return ::linkat(fd, "", directory, name, AT_EMPTY_PATH);
}

// The same for `path`.
int LinkAt(int fd, const std::string& path) {
  return AtPath(path,
                [&](int directory, const char* name) { return LinkInto(fd, directory, name); });
}

// Reserving room fails this way where the file system cannot reserve at all; the room it
// reports free is then looked at instead.
bool CannotReserve(int error) {
  return error == EOPNOTSUPP || error == ENOSYS || error == EINVAL || error == ENODEV;
}

// An unnamed file in `directory` (read and write, permissions as a new output file gets them),
// or -1. Only with `briefName` may a file system without unnamed files get a file that has a
// name for a moment: never beside the output file, where a kill at that moment would leave it.
int OpenUnnamedFile(const std::string& directory, bool briefName) {
  const int fd = OpenPath(directory, O_TMPFILE | O_RDWR, 0666);
  if (fd >= 0 || !briefName || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) {
    return fd;
  }
  // A file system without O_TMPFILE: the name exists only between these two calls.
  std::string name = directory + "/.sendaro-XXXXXX";
  const int named = ::mkostemp(name.data(), O_CLOEXEC);
  if (named >= 0) {
    ::unlink(name.c_str());
  }
  return named;
}

void RemovePath(const std::string& path) {
  AtPath(path, [](int directory, const char* name) { return ::unlinkat(directory, name, 0); });
}

// Puts `body` under the free name `path` so that the name appears only once the file holds every
// byte: an unnamed file in the directory given the name at the end, or, where the file system has
// none, a file made under the name and removed again when it cannot be filled. False when the
// name has been taken meanwhile. Raises FileError.
bool SaveNewFile(const std::string& path, StoredBody& body, const MemoryQuestion& memory) {
  FileDescriptor unnamed(OpenUnnamedFile(DirectoryOf(path), false));
  if (unnamed.Get() >= 0) {
    CheckMemoryRoom(unnamed.Get(), body.Size(), path, memory);
    if (!WriteBodyTo(body, unnamed.Get())) {
      RaiseFileError(path, "write", errno);
    }
    if (LinkAt(unnamed.Get(), path) == 0) {
      return true;
    }
    if (errno == EEXIST) {
      return false;
    }
    // It cannot be linked (no /proc): made under its name below.
  } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    RaiseFileError(path, "create", errno);
  }
  FileDescriptor named(OpenPath(path, O_WRONLY | O_CREAT | O_EXCL, 0666));
  if (named.Get() < 0) {
    if (errno == EEXIST) {
      return false;
    }
    RaiseFileError(path, "create", errno);
  }
  bool written = false;
  int error = 0;
  try {
    CheckMemoryRoom(named.Get(), body.Size(), path, memory);
    written = WriteBodyTo(body, named.Get()) && named.Close();
    error = errno;
  } catch (const FileError&) {
    RemovePath(path);
    throw;
  }
  if (!written) {
    RemovePath(path);
    RaiseFileError(path, "write", error);
  }
  return true;
}

// Rewrites the open file `out` at `path` with `body`. A plain file is checked first against the
// file-size limit and given the room the body needs, while it still holds its old content: a
// refusal then leaves it as it was. Where the file system cannot set room aside, the room it
// reports free must cover what the body adds; and on a file system in memory what the body adds
// must be within the memory the process may use. Raises FileError.
void RewriteInPlace(const std::string& path, FileDescriptor& out, StoredBody& body,
                    const MemoryQuestion& memory) {
  struct stat info {};
  if (::fstat(out.Get(), &info) != 0) {
    RaiseFileError(path, "write", errno);
  }
  const uint64_t size = body.Size();
  const bool plain = S_ISREG(info.st_mode);
  if (plain) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        size > limit.rlim_cur) {
      RaiseFileError(path, "write", EFBIG);
    }
    const uint64_t allocated = static_cast<uint64_t>(info.st_blocks) * 512;
    // Room set aside there is memory taken at once: checked before it is asked for.
    CheckMemoryRoom(out.Get(), size > allocated ? size - allocated : 0, path, memory);
    int reserved = 0;
    do {
      // Keeps the size, so that the room set aside changes nothing a reader sees.
      reserved =
          size == 0 ? 0 : ::fallocate(out.Get(), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size));
    } while (reserved != 0 && errno == EINTR);
    if (reserved != 0 && !CannotReserve(errno)) {
      RaiseFileError(path, "write", errno);
    }
    if (reserved != 0) {
      // ext2, vfat, NFS version 3, many FUSE systems. One that keeps no account of its room at
      // all (procfs, sysfs) cannot be asked; its files are written as they are.
      const std::optional<FileSystemFacts> facts = FactsOf(out.Get());
      if (facts && facts->totalBlocks != 0 &&
          RoomToAdd(size, allocated, facts->blockBytes) > facts->freeBytes) {
        RaiseFileError(path, "write", ENOSPC);
      }
    }
  }
  if (!WriteBodyTo(body, out.Get())) {
    RaiseFileError(path, "write", errno);
  }
  if (plain && ::ftruncate(out.Get(), static_cast<off_t>(size)) != 0) {
    RaiseFileError(path, "write", errno);
  }
  if (!out.Close()) {
    RaiseFileError(path, "write", errno);
  }
}

// The whole text of a small system file, such as those under /proc and /sys.
std::optional<std::string> ReadSystemText(const std::string& path) {
  FileDescriptor file(OpenPath(path, O_RDONLY));
  MemoryBuffer text;
  if (file.Get() < 0 || !ReadToEnd(ReaderOf(file.Get()), 0, text)) {
    return std::nullopt;
  }
  return std::string(text.View());
}

std::string CurrentDirectory() {
  std::vector<char> buffer(4096);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) {
      return {};
    }
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

// Opens a file that is to be read whole, `info` telling what it is. Raises FileError when it
// cannot be opened or is a directory.
FileDescriptor OpenToRead(const std::string& path, struct stat& info) {
  if (!IsUsablePath(path)) {
    RaiseFileError(path, "open", ENOENT);
  }
  FileDescriptor file(OpenPath(path, O_RDONLY));
  if (file.Get() < 0) {
    RaiseFileError(path, "open", errno);
  }
  if (::fstat(file.Get(), &info) != 0) {
    RaiseFileError(path, "read", errno);
  }
  if (S_ISDIR(info.st_mode)) {
    RaiseFileError(path, "read", EISDIR);
  }
  return file;
}

}  // namespace

SystemPlatform::~SystemPlatform() = default;

SystemPlatform::SystemPlatform() : state_(std::make_unique<State>()) {
  // A vanished reader and a file-size limit make writes fail (EPIPE, EFBIG) instead of ending
  // the process, so that they are reported as output failures.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  sigaction(SIGXFSZ, &ignore, nullptr);

  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
      continue;
    }
    if (fd == kStandardOutput) {
      state_->outputClosed = true;  // every write to it fails, as it would have
    }
    // Takes the lowest free descriptor, which is this one. Should it fail, nothing is ever
    // written to a missing standard output anyway.
    ::open("/dev/null", O_RDWR | O_CLOEXEC);
  }
}

std::string SystemPlatform::FullPath(const std::string& path) {
  if (path.empty()) {
    return {};
  }
  if (path.front() == '/') {
    return ExpandFullPath(path, "/");
  }
  const std::string current = CurrentDirectory();
  return current.empty() ? std::string() : ExpandFullPath(path, current);
}

bool SystemPlatform::FileExists(const std::string& path) {
  struct stat info {};
  return IsUsablePath(path) &&
         AtPath(path, [&](int directory,
                          const char* name) { return ::fstatat(directory, name, &info, 0); }) ==
             0 &&
         !S_ISDIR(info.st_mode);
}

std::optional<FileIdentity> SystemPlatform::IdentityOf(const std::string& path) {
  struct stat info {};
  if (!IsUsablePath(path) || AtPath(path, [&](int directory, const char* name) {
                               return ::fstatat(directory, name, &info, 0);
                             }) != 0) {
    return std::nullopt;
  }
  return FileIdentity{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

std::optional<FileIdentity> SystemPlatform::StandardOutputIdentity() {
  struct stat info {};
  if (state_->outputClosed || ::fstat(kStandardOutput, &info) != 0) {
    return std::nullopt;
  }
  return FileIdentity{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

std::string_view SystemPlatform::TextLineEnd() {
  return "\n";
}

void SystemPlatform::SaveWhole(const std::string& path, StoredBody& body) {
  if (!IsUsablePath(path)) {
    RaiseFileError(path, "create", ENOENT);
  }
  // Only a plain file is replaced, or a free name taken. A link is followed to the plain file it
  // leads to, which is replaced where it is, so the link keeps working. Anything else is
  // refused: renamed over, a device such as /dev/null would be gone for every process, and a
  // link such as /dev/stdout leads elsewhere, or nowhere, once standard output is closed.
  std::string target = path;
  struct stat info {};
  if (AtPath(path, [&](int directory, const char* name) {
        return ::fstatat(directory, name, &info, AT_SYMLINK_NOFOLLOW);
      }) == 0) {
    if (S_ISLNK(info.st_mode)) {
      const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                                 &std::free);
      if (resolved == nullptr || ::stat(resolved.get(), &info) != 0) {
        RaiseFileError(path, "create", errno);
      }
      target = resolved.get();
    }
    if (!S_ISREG(info.st_mode)) {
      throw FileError("cannot replace '" + path + "': not a plain file");
    }
  } else if (errno != ENOENT) {
    RaiseFileError(path, "create", errno);
  }
  const size_t slash = target.rfind('/');
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") {
    RaiseFileError(path, "create", EISDIR);
  }
  // Everything happens in the directory as opened once, so that the new file lands beside the
  // name it replaces whatever changes on the way there meanwhile.
  FileDescriptor directory(OpenPath(DirectoryOf(target), O_PATH | O_DIRECTORY));
  if (directory.Get() < 0) {
    RaiseFileError(path, "create", errno);
  }
  // A name of its own beside `name`, for the moment before the rename: made by `make`, which
  // answers like openat or linkat.
  std::string temporary;
  const auto nameTemporary = [&](const auto& make) {
    for (int attempt = 0;; ++attempt) {
      temporary = ".sendaro-" + std::to_string(::getpid()) + "-" + std::to_string(attempt) + ".tmp";
      if (make(temporary.c_str()) >= 0) {
        return true;
      }
      if (errno != EEXIST || attempt == 100) {
        temporary.clear();
        return false;
      }
    }
  };
  const auto fail = [&](int error) {
    if (!temporary.empty()) {
      ::unlinkat(directory.Get(), temporary.c_str(), 0);
    }
    RaiseFileError(path, "write", error);
  };

  const auto fill = [&](int fd) {
    if (!WriteBodyTo(body, fd) || ::fdatasync(fd) != 0) {
      fail(errno);
    }
  };

  // Written while it has no name at all where the file system allows, so that a kill then
  // leaves nothing, and named once whole; otherwise, or where it cannot be named (no /proc),
  // written under its own name, removed again when it cannot be filled.
  FileDescriptor file(::openat(directory.Get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666));
  if (file.Get() >= 0) {
    fill(file.Get());
    nameTemporary(
        [&](const char* candidate) { return LinkInto(file.Get(), directory.Get(), candidate); });
  } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    RaiseFileError(path, "create", errno);
  }
  if (temporary.empty()) {
    if (!nameTemporary([&](const char* candidate) {
          file = FileDescriptor(
              ::openat(directory.Get(), candidate, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
          return file.Get();
        })) {
      RaiseFileError(path, "create", errno);
    }
    fill(file.Get());
  }
  if (!file.Close() ||
      ::renameat(directory.Get(), temporary.c_str(), directory.Get(), name.c_str()) != 0) {
    fail(errno);
  }
}

SettingsFile SystemPlatform::ReadSettingsFile(const std::string& path) {
  // Only a plain file is read, whatever its size, a piece at a time into a digest of what reads
  // can see. A FIFO or terminal would wait for ever and a device might never end: anything else
  // counts as a file without keys, as does one that cannot be opened or read.
  if (!IsUsablePath(path)) {
    return {};
  }
  FileDescriptor file(OpenPath(path, O_RDONLY | O_NONBLOCK));
  struct stat info {};
  if (file.Get() < 0 || ::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return {};
  }
  return ReadSettingsToEnd(ReaderOf(file.Get()));
}

void SystemPlatform::LoadFile(const std::string& path, MemoryBuffer& into) {
  into.Clear();
  struct stat info {};
  FileDescriptor file = OpenToRead(path, info);
  if (!ReadToEnd(ReaderOf(file.Get()),
                 S_ISREG(info.st_mode) ? static_cast<size_t>(info.st_size) : 0, into)) {
    RaiseFileError(path, "read", errno);
  }
  into.SetPosition(0);
}

void SystemPlatform::SaveFile(const std::string& path, std::string_view bytes) {
  MemoryBody body(bytes);
  SaveBody(path, body);
}

MemoryRoom SystemPlatform::Memory() {
  MemoryRoom room;
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageBytes = ::sysconf(_SC_PAGESIZE);
  if (pages > 0 && pageBytes > 0) {
    room.physicalBytes = static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageBytes);
  }
  // Either limit ends the process's growth; the smaller one counts.
  for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    rlimit limit{};
    if (::getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        (room.addressSpaceLimit == 0 || limit.rlim_cur < room.addressSpaceLimit)) {
      room.addressSpaceLimit = limit.rlim_cur;
    }
  }
  room.groupRoomBytes = ControlGroupRoom(ReadSystemText);
  if (const std::optional<std::string> meminfo = ReadSystemText("/proc/meminfo")) {
    room.availableBytes = AvailableMemory(*meminfo);
  }
  return room;
}

std::unique_ptr<BodyFile> SystemPlatform::CreateBodyFile(const std::string& outputPath) {
  // A new output file is written where it will stay, so that naming it at success moves no byte.
  if (IsUsablePath(outputPath) && outputPath.back() != '/') {
    struct stat info {};
    const int found = AtPath(outputPath, [&](int directory, const char* name) {
      return ::fstatat(directory, name, &info, AT_SYMLINK_NOFOLLOW);
    });
    if (found != 0 && errno == ENOENT) {
      FileDescriptor fd(OpenUnnamedFile(DirectoryOf(outputPath), false));
      if (fd.Get() >= 0) {
        std::optional<uint64_t> cap = MemoryCapOf(fd.Get(), [this] { return Memory(); });
        return std::make_unique<SystemBodyFile>(std::move(fd), true, cap);
      }
    }
  }
  const char* fromEnvironment = std::getenv("TMPDIR");
  const std::string directory =
      fromEnvironment != nullptr && *fromEnvironment != '\0' ? fromEnvironment : "/tmp";
  FileDescriptor fd(OpenUnnamedFile(directory, true));
  if (fd.Get() < 0) {
    return nullptr;
  }
  // A temporary directory in memory (tmpfs) holds the body in memory after all: it may take no
  // more than a body in memory may.
  std::optional<uint64_t> cap = MemoryCapOf(fd.Get(), [this] { return Memory(); });
  return std::make_unique<SystemBodyFile>(std::move(fd), false, cap);
}

void SystemPlatform::SaveBody(const std::string& path, StoredBody& body) {
  if (!IsUsablePath(path)) {
    RaiseFileError(path, "create", ENOENT);
  }
  // A body file made beside a name that is still free becomes the output file itself.
  const auto* file = dynamic_cast<const SystemBodyFile*>(&body);
  if (file != nullptr && file->ForName() && LinkAt(file->Get(), path) == 0) {
    return;
  }
  const MemoryQuestion memory = [this] { return Memory(); };
  // An existing file is written in place: links, devices and FIFOs keep pointing where they did.
  FileDescriptor out(OpenPath(path, O_WRONLY));
  if (out.Get() < 0) {
    if (errno != ENOENT) {
      RaiseFileError(path, "create", errno);
    }
    if (SaveNewFile(path, body, memory)) {
      return;
    }
    // The name has appeared meanwhile (or is a link to nothing yet): written as it is now.
    out = FileDescriptor(OpenPath(path, O_WRONLY | O_CREAT, 0666));
    if (out.Get() < 0) {
      RaiseFileError(path, "create", errno);
    }
  }
  RewriteInPlace(path, out, body, memory);
}

// A pipe holds 64 KiB unless asked for more; filling it 16 pages at a time, with a switch to its
// reader after each, made a large body into a pipe several times slower than the same bytes in
// 1 MiB turns (1 GiB into `cat`: about 1.0 s against 0.15 s). The bytes and their order are the
// same either way; the reader may only find more of them waiting at once.
constexpr size_t kPipeBytes = size_t{1} << 20;

void SystemPlatform::State::GrowOutputPipe(uint64_t bytes) noexcept {
  if (outputPipeTried || outputClosed || bytes <= kPipeBytes / 16) {
    return;
  }
  outputPipeTried = true;
  struct stat info {};
  if (::fstat(kStandardOutput, &info) != 0 || !S_ISFIFO(info.st_mode)) {
    return;
  }
  const int size = ::fcntl(kStandardOutput, F_GETPIPE_SZ);
  if (size >= 0 && static_cast<size_t>(size) < kPipeBytes) {
    // Past the system's or the user's limit for pipe room it is refused, and stays as it was.
    ::fcntl(kStandardOutput, F_SETPIPE_SZ, static_cast<int>(kPipeBytes));
  }
}

void SystemPlatform::WriteBody(StoredBody& body) {
  if (state_->outputClosed) {
    throw OutputError("standard output is closed");
  }
  state_->GrowOutputPipe(body.Size());
  if (!WriteBodyTo(body, kStandardOutput)) {
    throw OutputError("cannot write standard output: " + ErrnoText(errno));
  }
}

std::unique_ptr<StoredBody> SystemPlatform::OpenPostFile(const std::string& path, BodySink& other) {
  struct stat info {};
  FileDescriptor file = OpenToRead(path, info);
  // A plain file whose size reads 0 may still hold bytes (procfs), and one on a file system that
  // keeps no account of its room may report a size that is not its content's (sysfs: 4096).
  const std::optional<FileSystemFacts> facts =
      S_ISREG(info.st_mode) ? FactsOf(file.Get()) : std::nullopt;
  if (S_ISREG(info.st_mode) && info.st_size > 0 && (!facts || facts->totalBlocks != 0)) {
    return std::make_unique<SystemPostFile>(std::move(file), path, info);
  }
  // A FIFO, a device or such a file says nothing true of its size and may be read only once:
  // all of it, now, held as the run holds it (a post file that never ends runs into its bound).
  for (;;) {
    const BodySink::Room room = other.Prepare(kReadPieceBytes);
    const ssize_t got = ReadSome(file.Get(), room.data, room.size);
    if (got < 0) {
      RaiseFileError(path, "read", errno);
    }
    if (got == 0) {
      return nullptr;
    }
    other.Commit(static_cast<size_t>(got));
  }
}

void SystemPlatform::WriteOutput(std::string_view bytes) {
  if (state_->outputClosed) {
    throw OutputError("standard output is closed");
  }
  state_->GrowOutputPipe(bytes.size());
  if (!WriteAll(kStandardOutput, bytes)) {
    throw OutputError("cannot write standard output: " + ErrnoText(errno));
  }
}

void SystemPlatform::FinishOutput() {
  if (state_->outputClosed) {
    return;
  }
  state_->outputClosed = true;
  if (::close(kStandardOutput) != 0 && errno != EINTR) {
    throw OutputError("cannot close standard output: " + ErrnoText(errno));
  }
}

}  // namespace sendaro
