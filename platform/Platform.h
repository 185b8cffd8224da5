#pragma once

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
  uint64_t physicalBytes = 0;        // the machine's memory
  uint64_t addressSpaceLimit = 0;    // set on the process (address space, data, job commit)
  uint64_t availableBytes = 0;       // memory the system reports free for use now
  uint64_t groupRemainingBytes = 0;  // what a limit on the process's group still allows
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
};

}  // namespace sendaro
