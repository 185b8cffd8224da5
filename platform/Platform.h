#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/BodyFile.h"
#include "platform/MemoryBuffer.h"
#include "platform/SettingsFile.h"

namespace sendaro {

// How much memory the process may fill, as far as the system tells: 0 where it cannot be told or
// there is no limit.
struct MemoryRoom {
  uint64_t physicalBytes = 0;      // the machine's memory
  uint64_t addressSpaceLimit = 0;  // set on the process (address space, or data segment)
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
  // Creates the file, or empties and rewrites it in place, with `bytes`. Raises FileError.
  virtual void SaveFile(const std::string& path, std::string_view bytes) = 0;
  // Writes every byte to standard output. Raises OutputError.
  virtual void WriteOutput(std::string_view bytes) = 0;
  // Delivers whatever standard output still holds and closes it. Raises OutputError.
  virtual void FinishOutput() = 0;

  // How much memory the process may fill. By default nothing is known.
  virtual MemoryRoom Memory();

  // Reply bodies too large for memory. A system that offers no unnamed temporary file keeps
  // every body in memory: it overrides none of these.

  // An unnamed temporary file for a body on its way to `outputPath` (empty: to standard output).
  // When no file has that name yet, the file is made in the same directory, so that
  // SaveBodyFile can give it the name at the end without copying. Null when none can be made;
  // the body then stays in memory. By default there is none.
  virtual std::unique_ptr<BodyFile> CreateBodyFile(const std::string& outputPath);
  // Puts every byte of `body` (made by CreateBodyFile for `path`) under `path`: gives the file
  // itself the name when it was made for it and the name is still free; otherwise creates, or
  // empties and rewrites in place, the file there, as SaveFile does. Raises FileError.
  virtual void SaveBodyFile(const std::string& path, BodyFile& body);
  // Writes every byte of `body` to standard output. Raises OutputError or FileError. By
  // default in pieces through WriteOutput.
  virtual void WriteBodyFile(BodyFile& body);

  // The diagnostic log and what it stamps its lines with.

  // Opens `path` to append to, creating the file when there is none; null when it cannot be
  // opened. By default there is none.
  virtual std::unique_ptr<LogFile> OpenLog(const std::string& path);
  // The time now (UTC), and a clock that only goes forward, for durations.
  virtual std::chrono::system_clock::time_point WallClock();
  virtual std::chrono::steady_clock::time_point SteadyClock();
  // This process's identifier; 0 where there is none.
  virtual uint64_t ProcessId();
};

}  // namespace sendaro
