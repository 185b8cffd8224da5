#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/MemoryBuffer.h"
#include "system/Platform.h"
#include "system/SettingsFile.h"

// The in-memory twin of the operating system as the program sees it: files, settings files and
// standard output held in memory, with failures that a test switches on. The program runs in the
// test's own process, and every byte it writes can be compared.
namespace sendaro::testing {

// Failures the real system shows only with a full disk, a missing permission or a broken pipe.
struct MemoryFailures {
  bool load = false;  // every LoadFile and OpenPostFile fails
  bool save = false;  // every SaveFile fails, before anything is written
  // Standard output takes this many bytes in all, then every write fails (as on a full disk):
  // the write that crosses the limit delivers its first bytes and fails.
  std::optional<size_t> outputFailsAfter;
  bool finishOutput = false;  // FinishOutput fails (standard output is closed all the same)
  bool noBodyFile = false;    // CreateBodyFile offers none, as a system without them
  // Body files take this many bytes in all, then every append fails (a full disk); this is also
  // the room they report. Without it they report a terabyte.
  std::optional<size_t> bodyFileFailsAfter;
  // The disk holds this many more bytes: a save that needs more room fails before it changes
  // anything (a new file does not appear, an existing one keeps its bytes), as the system
  // platform does by setting the room aside first.
  std::optional<size_t> diskFreeBytes;
  // An open post file turns out shorter than it was when opened: reads find only this many bytes.
  std::optional<uint64_t> postFileCutTo;
  // Reading an open post file at or past this offset fails (an I/O error).
  std::optional<uint64_t> postFileFailsAt;
};

// What the run did with body files.
struct BodyFileStats {
  size_t made = 0;              // files handed out
  size_t largest = 0;           // the most bytes one of them held
  size_t bytes = 0;             // appended to all of them, for bodyFileFailsAfter
  uint64_t largestReserve = 0;  // the most room asked for at once
  std::string lastOutput;       // the output path the last one was made for
};

class MemoryPlatform final : public Platform {
 public:
  // Relative paths are taken from `currentDirectory`, which must be absolute; it and its
  // parents exist as directories.
  explicit MemoryPlatform(const std::string& currentDirectory = "/home/batch");
  ~MemoryPlatform() override = default;
  MemoryPlatform(const MemoryPlatform&) = delete;
  MemoryPlatform& operator=(const MemoryPlatform&) = delete;
  MemoryPlatform(MemoryPlatform&&) = delete;
  MemoryPlatform& operator=(MemoryPlatform&&) = delete;

  // What a test puts in place before the run. A path's parent directories exist once anything
  // is put below them.
  void PutFile(const std::string& path, std::string bytes);
  void PutDirectory(const std::string& path);
  // A file that is there but can be neither read nor written (no permission).
  void PutUnreadableFile(const std::string& path);
  // A FIFO whose writer writes `bytes` and closes: it can be read to its end once.
  void PutFifo(const std::string& path, std::string bytes);
  // A FIFO (or /dev/zero) that never ends. So that a run that does not stop reading fails
  // instead of hanging, a read past kEndlessGiveUpBytes fails.
  void PutEndlessFifo(const std::string& path);
  static constexpr uint64_t kEndlessGiveUpBytes = uint64_t{64} << 20;
  // How much has been read from endless FIFOs.
  [[nodiscard]] uint64_t EndlessBytesRead() const noexcept { return endlessBytesRead_; }
  // `link` becomes another name for whatever is at `target` (a symbolic link: followed wherever
  // a file is opened, and to nothing while `target` is not there). The full path of `link`
  // stays its own; its parent directories exist, as for a file.
  void PutLink(const std::string& link, const std::string& target);
  // Standard output is the file at `path` (its bytes still go to Output()): what
  // StandardOutputIdentity answers. Without it standard output is no file.
  void SetStandardOutputFile(const std::string& path) { standardOutputFile_ = Resolve(path); }
  // `link` leads to whatever standard output is while it is open, and to nothing once it is
  // finished, as /dev/stdout does.
  void PutStandardOutputLink(const std::string& link);

  // The bytes of the plain file at `path`, or nothing when there is none.
  [[nodiscard]] std::optional<std::string> File(const std::string& path) const;
  // Every plain file, by full path.
  [[nodiscard]] std::map<std::string, std::string> Files() const;
  [[nodiscard]] const std::string& CurrentDirectory() const noexcept { return currentDirectory_; }

  // Everything standard output took, and whether it has been finished (closed).
  [[nodiscard]] const std::string& Output() const noexcept { return output_; }
  [[nodiscard]] bool OutputFinished() const noexcept { return outputFinished_; }
  [[nodiscard]] const BodyFileStats& BodyFiles() const noexcept { return bodyFiles_; }
  // The full paths SaveWhole has written: the result and error-body files, which a run writes
  // beside its data, also when it fails.
  [[nodiscard]] const std::set<std::string>& SavedWhole() const noexcept { return savedWhole_; }

  MemoryFailures failures;

  std::string FullPath(const std::string& path) override;
  bool FileExists(const std::string& path) override;
  SettingsFile ReadSettingsFile(const std::string& path) override;
  void LoadFile(const std::string& path, MemoryBuffer& into) override;
  void SaveFile(const std::string& path, std::string_view bytes) override;
  void WriteOutput(std::string_view bytes) override;
  void FinishOutput() override;
  // A file held in memory; SaveBody and WriteBody are the portable ones, which go through
  // SaveFile and WriteOutput and so meet the failures above.
  std::unique_ptr<BodyFile> CreateBodyFile(const std::string& outputPath) override;
  // A plain file is copied as it is at the open and read with the post-file failures above; it
  // counts as changed once the file under its name holds other bytes. A FIFO is read into
  // `other`, once.
  std::unique_ptr<StoredBody> OpenPostFile(const std::string& path, BodySink& other) override;
  // One number per file, the same through every link to it; a file replaced under its name is
  // a new file.
  std::optional<FileIdentity> IdentityOf(const std::string& path) override;
  std::optional<FileIdentity> StandardOutputIdentity() override;
  std::string_view TextLineEnd() override { return lineEnd; }
  // Only a plain file or a free name, a link followed to the plain file it leads to; meets the
  // save failures above.
  void SaveWhole(const std::string& path, StoredBody& body) override;

  // The diagnostic log. Its lines are appended to a plain file here, ending in LF; a path where
  // no plain file can be (a directory, no parent directory, an unreadable file, a FIFO) opens
  // none. A file made here and then declined is removed again.
  std::unique_ptr<LogFile> OpenLog(const std::string& path, const LogAcceptance& accept) override;
  // A fixed wall clock (2026-01-02T03:04:05Z unless a test sets it), a steady clock that
  // advances by `clockStep` at each reading, and process 4242.
  std::chrono::system_clock::time_point WallClock() override { return wallClock; }
  std::chrono::steady_clock::time_point SteadyClock() override;
  uint64_t ProcessId() override { return 4242; }

  std::chrono::system_clock::time_point wallClock{std::chrono::seconds(1767323045)};
  std::chrono::milliseconds clockStep{0};
  // Each log takes this many lines, then every write to it fails (a full disk).
  std::optional<size_t> logFailsAfterLines;
  bool logUnopenable = false;  // OpenLog opens nothing, wherever the path points
  std::string lineEnd = "\n";  // what TextLineEnd answers

 private:
  class MemoryLogFile;
  enum class Kind { Plain, Directory, Unreadable, Fifo, EndlessFifo };
  struct Entry {
    Kind kind = Kind::Plain;
    std::string bytes;
  };

  // The entry at `path` (relative paths from the current directory), or null. A path that ends
  // in "/" finds only a directory, as the system's path lookup does.
  [[nodiscard]] const Entry* Find(const std::string& path) const;
  [[nodiscard]] bool IsDirectory(const std::string& fullPath) const;
  [[nodiscard]] std::string Resolve(const std::string& path) const;
  // `fullPath` with links followed.
  [[nodiscard]] std::string Follow(std::string fullPath) const;

  std::string currentDirectory_;
  std::map<std::string, Entry> entries_;        // by full path without a trailing "/"
  std::map<std::string, std::string> links_;    // full path of a link: the full path it names
  std::map<std::string, uint64_t> identities_;  // by full path, given when first asked
  uint64_t nextIdentity_ = 1;
  std::optional<std::string> standardOutputFile_;  // full path
  std::string output_;
  bool outputFinished_ = false;
  bool outputBroken_ = false;
  BodyFileStats bodyFiles_;
  std::set<std::string> savedWhole_;
  uint64_t endlessBytesRead_ = 0;
  std::chrono::steady_clock::time_point steadyNow_;
};

}  // namespace sendaro::testing
