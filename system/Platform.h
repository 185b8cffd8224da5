#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/BodySink.h"
#include "core/MemoryBuffer.h"
#include "core/StoredBody.h"
#include "system/BodyFile.h"
#include "system/SettingsFile.h"

namespace sendaro {

// How much memory the process may fill, as far as the system tells. The first two are 0 where
// they cannot be told or there is no limit; the others are absent then, since no room left at
// all is an answer of its own.
struct MemoryRoom {
  uint64_t physicalBytes = 0;      // the machine's memory
  uint64_t addressSpaceLimit = 0;  // set on the process (address space, data, job commit)
  // What the group the process runs in (a control group, a job object) still lets it take.
  std::optional<uint64_t> groupRoomBytes;
  // What the system reports it could give without pushing anything out (available memory).
  std::optional<uint64_t> availableBytes;
};

// Which file a name leads to, whatever the name: every name of one file (a symbolic or hard link,
// /dev/stdout for the file standard output is) gives the same identity, and no other file does.
// On POSIX the device and inode, on Windows the volume serial number and file index.
struct FileIdentity {
  uint64_t volume = 0;
  uint64_t file = 0;

  friend bool operator==(const FileIdentity& a, const FileIdentity& b) noexcept {
    return a.volume == b.volume && a.file == b.file;
  }
  friend bool operator!=(const FileIdentity& a, const FileIdentity& b) noexcept {
    return !(a == b);
  }
};

// A text file that a diagnostic log is appended to. Each line reaches the file as it is
// written, so that a run that is killed still leaves what it did.
class LogFile {
 public:
  LogFile() = default;
  virtual ~LogFile() = default;
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  LogFile(LogFile&&) = delete;
  LogFile& operator=(LogFile&&) = delete;

  // Appends `line` and the end of line of the system's text files. Raises FileError.
  virtual void WriteLine(std::string_view line) = 0;
};

// What the program asks of the operating system, behind one interface so that the program runs
// against the real system and, in tests, against files and output held in memory.
class Platform {
 public:
  Platform() = default;
  virtual ~Platform() = default;
  Platform(const Platform&) = delete;
  Platform& operator=(const Platform&) = delete;
  Platform(Platform&&) = delete;
  Platform& operator=(Platform&&) = delete;

  // The absolute form of `path`, relative paths taken from the current directory; empty (naming
  // no file) for an empty path, or a relative one when the current directory cannot be told.
  virtual std::string FullPath(const std::string& path) = 0;
  // Whether `path` exists and is not a directory.
  virtual bool FileExists(const std::string& path) = 0;
  // A settings file that cannot be read has no keys.
  virtual SettingsFile ReadSettingsFile(const std::string& path) = 0;
  // Replaces the content of `into` with every byte of the file (position 0). Raises FileError.
  virtual void LoadFile(const std::string& path, MemoryBuffer& into) = 0;
  // Puts `bytes` under `path`. A file that is not there yet appears only once it holds every
  // byte; an existing plain file is rewritten in place (the same file, through every link and
  // name), and only once the room for `bytes` is certain, so that a full disk or a file-size
  // limit leaves it as it was; a FIFO or device is written as it is. Raises FileError.
  virtual void SaveFile(const std::string& path, std::string_view bytes) = 0;
  // The file that `path` leads to, links followed; nothing when there is none or it cannot be
  // told. By default nothing is known.
  virtual std::optional<FileIdentity> IdentityOf(const std::string& path);
  // The file standard output is; nothing when it is closed or cannot be told. By default
  // nothing is known.
  virtual std::optional<FileIdentity> StandardOutputIdentity();
  // How lines of the system's text files end: LF, or CR LF on Windows.
  virtual std::string_view TextLineEnd();
  // Puts every byte of `body` under `path` as a new file: written beside it under a name of its
  // own, then renamed over it, so that the name holds either what it held or the whole new file,
  // never a part. Only a free name or a plain file is replaced; a link is followed to the plain
  // file it leads to, which is replaced where it is. Anything else (a device, a FIFO, a
  // directory, a link to nothing) raises FileError, as does a failure to write. By default
  // through SaveBody.
  virtual void SaveWhole(const std::string& path, StoredBody& body);

  // Writes every byte to standard output. Raises OutputError.
  virtual void WriteOutput(std::string_view bytes) = 0;
  // Delivers whatever standard output still holds and closes it. Raises OutputError.
  virtual void FinishOutput() = 0;

  // How much memory the process may fill. By default nothing is known.
  virtual MemoryRoom Memory();

  // Reply bodies too large for memory. A system that offers no unnamed temporary file keeps
  // every body in memory: it overrides none of these.

  // An unnamed temporary file for a body on its way to `outputPath` (empty: to standard output).
  // When no file has that name yet, the file is made in the same directory, so that SaveBody
  // can give it the name at the end without copying. Null when none can be made; the body then
  // stays in memory. By default there is none.
  virtual std::unique_ptr<BodyFile> CreateBodyFile(const std::string& outputPath);
  // Puts every byte of `body` under `path`, as SaveFile does; a body file made by
  // CreateBodyFile for `path` is given the name itself when the name is still free. Raises
  // FileError. By default through SaveFile.
  virtual void SaveBody(const std::string& path, StoredBody& body);
  // Writes every byte of `body` to standard output. Raises OutputError or FileError. By
  // default in pieces through WriteOutput.
  virtual void WriteBody(StoredBody& body);

  // Opens the post file at `path`. A plain file is kept open and returned, sized now, to be read
  // while it is sent; every other kind that can be read (a FIFO, a device) is read to its end
  // into `other` now, and null is returned. Raises FileError when the file cannot be opened or
  // read. By default the whole file, of whatever kind, is loaded through LoadFile and returned
  // held in memory.
  virtual std::unique_ptr<StoredBody> OpenPostFile(const std::string& path, BodySink& other);

  // The diagnostic log and what it stamps its lines with.

  // Opens `path` to append to, creating the file (readable by its owner alone) when there is
  // none, without waiting for anything: a FIFO without a reader opens none. Once open, the file
  // is shown to `accept`; when it declines, the file is closed again (and removed when this
  // call made it). Null when it cannot be opened, is of a kind no log may be, or is declined.
  // By default there is none.
  using LogAcceptance = std::function<bool(const FileIdentity& opened)>;
  virtual std::unique_ptr<LogFile> OpenLog(const std::string& path, const LogAcceptance& accept);
  // The time now (UTC), and a clock that only goes forward, for durations.
  virtual std::chrono::system_clock::time_point WallClock();
  virtual std::chrono::steady_clock::time_point SteadyClock();
  // This process's identifier; 0 where there is none.
  virtual uint64_t ProcessId();
};

}  // namespace sendaro
