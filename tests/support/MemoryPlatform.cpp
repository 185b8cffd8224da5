/*
 * Implements the Platform interface in memory for tests, using maps of entries by full path, links
 * and identities, and checking the public `failures` member inside each operation. A path is
 * resolved against the current directory, its links are followed, and Find looks it up.
 * IsDirectory counts as a directory any path that has an entry, a link or the current directory
 * below it. Body, post and log files are helper classes that hold references to the platform's
 * state or failures, so they must not outlive the platform. Standard output is a string; once it
 * is finished, writes throw and the standard output link leads nowhere.
 */
#include "tests/support/MemoryPlatform.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "core/Error.h"
#include "system/FullPath.h"

namespace sendaro::testing {

namespace {

// The target of a link that leads to whatever standard output is.
const std::string kStandardOutputTarget = "(standard output)";

// Builds messages of the form "cannot <action> '<path>': <why>", so RaiseFileError("a.txt",
// "open", "Permission denied") throws "cannot open 'a.txt': Permission denied"; noreturn means
// callers need no return after it.
[[noreturn]] void RaiseFileError(const std::string& path, const char* action, const char* why) {
  throw FileError("cannot " + std::string(action) + " '" + path + "': " + why);
}

// The size check keeps the root "/" from counting, so callers that strip a trailing slash never
// turn "/" into an empty string.
bool EndsInSlash(const std::string& path) {
  return path.size() > 1 && path.back() == '/';
}

// Expects a full path: "/a/b" gives "/a", "/a" gives "/" because the slash is at 0, and a path
// with no slash also gives "/".
std::string Parent(const std::string& fullPath) {
  const size_t slash = fullPath.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : fullPath.substr(0, slash);
}

// Keeps its bytes in its own string but counts sizes in the platform's shared BodyFileStats, so
// bodyFileFailsAfter limits all body files together, not each one.
class MemoryBodyFile final : public BodyFile {
 public:
  // What its disk has free unless a test says otherwise.
  static constexpr uint64_t kRoomToSpare = uint64_t{1} << 40;

  MemoryBodyFile(BodyFileStats& stats, const MemoryFailures& failures)
      : stats_(stats), failures_(failures) {}
  ~MemoryBodyFile() override = default;
  MemoryBodyFile(const MemoryBodyFile&) = delete;
  MemoryBodyFile& operator=(const MemoryBodyFile&) = delete;
  MemoryBodyFile(MemoryBodyFile&&) = delete;
  MemoryBodyFile& operator=(MemoryBodyFile&&) = delete;

  // The check comes before any change, so an append that would cross the limit throws and leaves
  // the stats and the file as they were; with a limit of 10 and 8 counted, appending 3 fails.
  void Append(std::string_view bytes) override {
    if (failures_.bodyFileFailsAfter &&
        stats_.bytes + bytes.size() > *failures_.bodyFileFailsAfter) {
      throw FileError("cannot write '(temporary file)': No space left on device");
    }
    stats_.bytes += bytes.size();
    bytes_.append(bytes);
    // largest tracks the biggest single file, while bytes is the sum over all files.
    stats_.largest = std::max(stats_.largest, bytes_.size());
  }
  // Only records the request for tests to inspect; no storage is set aside.
  void Reserve(uint64_t bytes) noexcept override {
    stats_.largestReserve = std::max(stats_.largestReserve, bytes);
  }
  [[nodiscard]] uint64_t Size() const noexcept override { return bytes_.size(); }
  // An offset at or past the end reads nothing; otherwise std::string::copy clamps count to the
  // bytes that remain.
  size_t ReadAt(uint64_t offset, char* out, size_t count) override {
    if (offset >= bytes_.size()) {
      return 0;
    }
    return bytes_.copy(out, count, static_cast<size_t>(offset));
  }
  // Reports what is left of the shared limit, and the min clamps it at zero: a limit of 10 with 12
  // counted gives 0 instead of wrapping.
  [[nodiscard]] std::optional<uint64_t> Room() const noexcept override {
    if (!failures_.bodyFileFailsAfter) {
      return kRoomToSpare;
    }
    return *failures_.bodyFileFailsAfter - std::min(stats_.bytes, *failures_.bodyFileFailsAfter);
  }

 private:
  BodyFileStats& stats_;
  const MemoryFailures& failures_;
  std::string bytes_;
};

// Copies the bytes at open, so later changes on the platform do not alter what it reads;
// CheckUnchanged compares that copy with the file now under the same path.
class MemoryPostFile final : public StoredBody {
 public:
  MemoryPostFile(const MemoryPlatform& platform, std::string path, std::string bytes,
                 const MemoryFailures& failures)
      : platform_(platform),
        path_(std::move(path)),
        bytes_(std::move(bytes)),
        failures_(failures) {}

  void CheckUnchanged() const override {
    // File returns nullopt for a removed or non-plain file, which also counts as changed.
    if (platform_.File(path_) != bytes_) {
      RaiseFileError(path_, "read", "changed since it was opened");
    }
  }

  [[nodiscard]] uint64_t Size() const noexcept override { return bytes_.size(); }
  // Reads stop at the smallest of the real size, postFileCutTo and postFileFailsAt, and reaching
  // postFileFailsAt throws instead of returning 0. With 100 bytes and a fail point of 40, reading
  // 50 at offset 0 returns 40, and the next read at offset 40 throws.
  size_t ReadAt(uint64_t offset, char* out, size_t count) override {
    uint64_t end = bytes_.size();
    if (failures_.postFileCutTo) {
      end = std::min(end, *failures_.postFileCutTo);
    }
    if (failures_.postFileFailsAt) {
      if (offset >= *failures_.postFileFailsAt) {
        RaiseFileError(path_, "read", "Input/output error");
      }
      end = std::min(end, *failures_.postFileFailsAt);
    }
    if (offset >= end) {
      return 0;
    }
    return bytes_.copy(out, static_cast<size_t>(std::min<uint64_t>(count, end - offset)),
                       static_cast<size_t>(offset));
  }

 private:
  const MemoryPlatform& platform_;
  std::string path_;
  std::string bytes_;
  const MemoryFailures& failures_;
};

}  // namespace

// The current directory is expanded against "/", so a relative argument is taken from the root.
MemoryPlatform::MemoryPlatform(const std::string& currentDirectory)
    : currentDirectory_(ExpandFullPath(currentDirectory, "/")) {}

std::string MemoryPlatform::Resolve(const std::string& path) const {
  return ExpandFullPath(path, currentDirectory_);
}

// Returns an empty string when a link leads nowhere: the standard output link with no standard
// output file or after output is finished, or a chain longer than eight hops. A link to a missing
// target still returns that target, and Find then finds nothing there.
std::string MemoryPlatform::Follow(std::string fullPath) const {
  // A few hops at most: a loop of links leads nowhere, as on the system.
  for (int hop = 0; hop < 8; ++hop) {
    const auto link = links_.find(fullPath);
    if (link == links_.end()) {
      return fullPath;
    }
    if (link->second != kStandardOutputTarget) {
      fullPath = link->second;
    } else if (standardOutputFile_ && !outputFinished_) {
      fullPath = *standardOutputFile_;
    } else {
      return {};
    }
  }
  return {};
}

// Storing a marker instead of a path makes the link lead to the standard output file as it is at
// each lookup.
void MemoryPlatform::PutStandardOutputLink(const std::string& link) {
  const std::string full = Resolve(link);
  // Removing any entry under the same name leaves the name only as a link.
  entries_.erase(full);
  links_[full] = kStandardOutputTarget;
}

void MemoryPlatform::PutLink(const std::string& link, const std::string& target) {
  const std::string full = Resolve(link);
  entries_.erase(full);
  links_[full] = Resolve(target);
}

// Replaces an entry of any kind; parent directories are not stored but follow from IsDirectory's
// prefix rule.
void MemoryPlatform::PutFile(const std::string& path, std::string bytes) {
  entries_[Resolve(path)] = Entry{Kind::Plain, std::move(bytes)};
}

// The trailing slash is dropped because entries are keyed without one, and Find strips it too
// before its lookup.
void MemoryPlatform::PutDirectory(const std::string& path) {
  std::string full = Resolve(path);
  if (EndsInSlash(full)) {
    full.pop_back();
  }
  entries_[full] = Entry{Kind::Directory, {}};
}

void MemoryPlatform::PutUnreadableFile(const std::string& path) {
  entries_[Resolve(path)] = Entry{Kind::Unreadable, {}};
}

void MemoryPlatform::PutFifo(const std::string& path, std::string bytes) {
  entries_[Resolve(path)] = Entry{Kind::Fifo, std::move(bytes)};
}

void MemoryPlatform::PutEndlessFifo(const std::string& path) {
  entries_[Resolve(path)] = Entry{Kind::EndlessFifo, {}};
}

// Goes through Find, so links are followed and a missing parent directory means no file.
std::optional<std::string> MemoryPlatform::File(const std::string& path) const {
  const Entry* entry = Find(path);
  if (entry == nullptr || entry->kind != Kind::Plain) {
    return std::nullopt;
  }
  return entry->bytes;
}

// Walks the entries directly, so links are not listed and keys are the stored full paths in map
// order.
std::map<std::string, std::string> MemoryPlatform::Files() const {
  std::map<std::string, std::string> files;
  for (const auto& [path, entry] : entries_) {
    if (entry.kind == Kind::Plain) {
      files.emplace(path, entry.bytes);
    }
  }
  return files;
}

// A path is a directory if it is the root, a stored directory entry, the current directory or one
// of its parents, or has any entry or link below it. A stored entry of another kind wins: with a
// plain file at "/a", "/a" is no directory even when "/a/b" exists.
bool MemoryPlatform::IsDirectory(const std::string& fullPath) const {
  if (fullPath == "/") {
    return true;
  }
  const auto found = entries_.find(fullPath);
  if (found != entries_.end()) {
    return found->second.kind == Kind::Directory;
  }
  const std::string below = fullPath + "/";
  // For a current directory of "/home/batch", `below` for "/home" is "/home/", which is a prefix,
  // so "/home" is a directory.
  if (currentDirectory_ == fullPath || currentDirectory_.compare(0, below.size(), below) == 0) {
    return true;
  }
  // Both maps are sorted, so the first key not less than "dir/" is the only one that could start
  // with it; checking that key alone tells whether anything lies below.
  const auto next = entries_.lower_bound(below);
  const auto nextLink = links_.lower_bound(below);
  return (next != entries_.end() && next->first.compare(0, below.size(), below) == 0) ||
         (nextLink != links_.end() && nextLink->first.compare(0, below.size(), below) == 0);
}

const MemoryPlatform::Entry* MemoryPlatform::Find(const std::string& path) const {
  // One shared entry is returned for every directory, since directories found by the prefix rule
  // have no entry of their own.
  static const Entry kDirectory{Kind::Directory, {}};
  std::string full = Resolve(path);
  const bool directoryOnly = EndsInSlash(full);
  if (directoryOnly) {
    full.pop_back();
  }
  // The parent is checked before links are followed, so a link under a missing directory is not
  // found, as in a system lookup.
  if (full.empty() || !IsDirectory(Parent(full))) {
    return nullptr;
  }
  full = Follow(full);
  if (full.empty()) {
    return nullptr;
  }
  // Checked after following, so a link to a directory counts as a directory.
  if (IsDirectory(full)) {
    return &kDirectory;
  }
  const auto found = entries_.find(full);
  // A path ending in "/" that is not a directory finds nothing, even when a file is there.
  if (found == entries_.end() || directoryOnly) {
    return nullptr;
  }
  return &found->second;
}

std::string MemoryPlatform::FullPath(const std::string& path) {
  return Resolve(path);
}

// Unreadable files and FIFOs count as existing; only directories and missing paths do not.
bool MemoryPlatform::FileExists(const std::string& path) {
  const Entry* entry = Find(path);
  return entry != nullptr && entry->kind != Kind::Directory;
}

// Anything other than a readable plain file gives a default SettingsFile, with no error.
SettingsFile MemoryPlatform::ReadSettingsFile(const std::string& path) {
  const Entry* entry = Find(path);
  if (entry == nullptr || entry->kind != Kind::Plain) {
    return {};
  }
  return SettingsFile(entry->bytes);
}

// Clearing first leaves the buffer empty when a check throws. The order of checks picks the
// message: missing, permission, directory, then the load failure. An endless FIFO adds a whole
// give-up amount, so a later OpenPostFile on one fails at once.
void MemoryPlatform::LoadFile(const std::string& path, MemoryBuffer& into) {
  into.Clear();
  const Entry* entry = Find(path);
  if (entry == nullptr) {
    RaiseFileError(path, "open", "No such file or directory");
  }
  if (entry->kind == Kind::Unreadable) {
    RaiseFileError(path, "open", "Permission denied");
  }
  if (entry->kind == Kind::Directory) {
    RaiseFileError(path, "read", "Is a directory");
  }
  if (failures.load) {
    RaiseFileError(path, "read", "Input/output error");
  }
  if (entry->kind == Kind::EndlessFifo) {
    endlessBytesRead_ += kEndlessGiveUpBytes;
    RaiseFileError(path, "read", "it never ends");
  }
  into.Write(entry->bytes);
  into.SetPosition(0);
  if (entry->kind == Kind::Fifo) {
    // The key is recomputed with links followed, so a FIFO reached through a link is the entry
    // that gets emptied, and a second load reads nothing.
    entries_[Follow(Resolve(path))].bytes.clear();  // what a FIFO gave is gone from it
  }
}

// Copies a plain file into a MemoryPostFile and streams an endless FIFO into `other` in 64 KiB
// pieces. Anything else goes through LoadFile, which raises its errors or empties a FIFO; its
// bytes are appended to `other` and no post file is returned.
std::unique_ptr<StoredBody> MemoryPlatform::OpenPostFile(const std::string& path, BodySink& other) {
  const Entry* entry = Find(path);
  if (entry != nullptr && entry->kind == Kind::Plain && !failures.load) {
    return std::make_unique<MemoryPostFile>(*this, path, entry->bytes, failures);
  }
  if (entry != nullptr && entry->kind == Kind::EndlessFifo && !failures.load) {
    // The loop leaves only by throwing, and the count carries across calls, so the total read from
    // endless FIFOs stays bounded.
    for (;;) {
      if (endlessBytesRead_ >= kEndlessGiveUpBytes) {
        RaiseFileError(path, "read", "read for ever");
      }
      const BodySink::Room room = other.Prepare(uint64_t{1} << 16);
      std::fill_n(room.data, room.size, 'z');
      other.Commit(room.size);
      endlessBytesRead_ += room.size;
    }
  }
  MemoryBuffer bytes;
  LoadFile(path, bytes);
  other.Append(bytes.View());
  return nullptr;
}

// The order of checks picks the message: a link to nothing or a directory, then a missing parent,
// unreadable, and the save failure. A FIFO takes the bytes without storing them.
void MemoryPlatform::SaveFile(const std::string& path, std::string_view bytes) {
  const std::string full = Follow(Resolve(path));
  if (full.empty() || EndsInSlash(full) || IsDirectory(full)) {
    RaiseFileError(path, "create", "Is a directory");
  }
  if (!IsDirectory(Parent(full))) {
    RaiseFileError(path, "create", "No such file or directory");
  }
  const auto found = entries_.find(full);
  if (found != entries_.end() && found->second.kind == Kind::Unreadable) {
    RaiseFileError(path, "create", "Permission denied");
  }
  if (failures.save) {
    RaiseFileError(path, "write", "No space left on device");
  }
  if (found != entries_.end() && found->second.kind == Kind::Fifo) {
    return;  // taken by whoever reads the FIFO
  }
  // The bytes of a plain file being replaced count as free. With 100 held and diskFreeBytes at 60,
  // a 150-byte save fits and leaves 10 free.
  const size_t held =
      found != entries_.end() && found->second.kind == Kind::Plain ? found->second.bytes.size() : 0;
  if (failures.diskFreeBytes) {
    if (bytes.size() > held + *failures.diskFreeBytes) {
      RaiseFileError(path, "write", "No space left on device");
    }
    *failures.diskFreeBytes = held + *failures.diskFreeBytes - bytes.size();
  }
  entries_[full] = Entry{Kind::Plain, std::string(bytes)};
}

// Once a write has crossed outputFailsAfter, outputBroken_ makes every later write fail too; a
// closed output takes precedence in the message.
void MemoryPlatform::WriteOutput(std::string_view bytes) {
  if (outputFinished_) {
    throw OutputError("standard output is closed");
  }
  if (outputBroken_) {
    throw OutputError("cannot write standard output: No space left on device");
  }
  if (failures.outputFailsAfter) {
    // With a limit of 10 and 8 bytes taken, a 5-byte write appends 2 bytes, marks output broken
    // and throws.
    const size_t room = output_.size() < *failures.outputFailsAfter
                            ? *failures.outputFailsAfter - output_.size()
                            : 0;
    if (bytes.size() > room) {
      output_.append(bytes.substr(0, room));
      outputBroken_ = true;
      throw OutputError("cannot write standard output: No space left on device");
    }
  }
  output_.append(bytes);
}

// Repeated calls do nothing. The finished flag is set before the failure is thrown, so output
// counts as closed even when closing fails.
void MemoryPlatform::FinishOutput() {
  if (outputFinished_) {
    return;
  }
  outputFinished_ = true;
  if (failures.finishOutput) {
    throw OutputError("cannot close standard output: Input/output error");
  }
}

}  // namespace sendaro::testing

namespace sendaro::testing {

// With noBodyFile set it returns null; each file made shares bodyFiles_ and failures by reference.
std::unique_ptr<BodyFile> MemoryPlatform::CreateBodyFile(const std::string& outputPath) {
  if (failures.noBodyFile) {
    return nullptr;
  }
  ++bodyFiles_.made;
  bodyFiles_.lastOutput = outputPath;
  return std::make_unique<MemoryBodyFile>(bodyFiles_, failures);
}

}  // namespace sendaro::testing

namespace sendaro::testing {

// Appends lines straight into the platform's entry for its path, so File and Files show the log as
// it grows; the line limit counts only this log's own lines.
class MemoryPlatform::MemoryLogFile final : public LogFile {
 public:
  MemoryLogFile(MemoryPlatform& platform, std::string fullPath)
      : platform_(platform), fullPath_(std::move(fullPath)) {}

  void WriteLine(std::string_view line) override {
    if (platform_.logFailsAfterLines && lines_ >= *platform_.logFailsAfterLines) {
      RaiseFileError(fullPath_, "write", "No space left on device");
    }
    ++lines_;
    // operator[] recreates the entry as a plain file if it was removed in the meantime.
    std::string& bytes = platform_.entries_[fullPath_].bytes;
    bytes.append(line).push_back('\n');
  }

 private:
  MemoryPlatform& platform_;
  std::string fullPath_;
  size_t lines_ = 0;
};

// An entry is made before accept is called because IdentityOf needs Find to succeed. If accept
// declines, a file created here is removed along with the identity it was just given, and an
// existing file is left as it was.
std::unique_ptr<LogFile> MemoryPlatform::OpenLog(const std::string& path,
                                                 const LogAcceptance& accept) {
  const std::string full = Follow(Resolve(path));
  if (logUnopenable || full.empty() || EndsInSlash(full) || IsDirectory(full) ||
      !IsDirectory(Parent(full))) {
    return nullptr;
  }
  const auto found = entries_.find(full);
  if (found != entries_.end() && found->second.kind != Kind::Plain) {
    return nullptr;
  }
  const bool created = found == entries_.end();
  entries_[full].kind = Kind::Plain;
  if (!accept(*IdentityOf(full))) {
    if (created) {
      entries_.erase(full);
      identities_.erase(full);
    }
    return nullptr;
  }
  return std::make_unique<MemoryLogFile>(*this, full);
}

// Identities are numbered from 1 in the order first asked and keyed by the followed full path, so
// two links to one file share a number; the first field given here is always 1.
std::optional<FileIdentity> MemoryPlatform::IdentityOf(const std::string& path) {
  if (Find(path) == nullptr) {
    return std::nullopt;
  }
  std::string full = Follow(Resolve(path));
  if (EndsInSlash(full)) {
    full.pop_back();
  }
  const auto given = identities_.emplace(full, nextIdentity_);
  if (given.second) {
    ++nextIdentity_;
  }
  return FileIdentity{1, given.first->second};
}

// Gives none when standard output is no file or has been finished.
std::optional<FileIdentity> MemoryPlatform::StandardOutputIdentity() {
  if (!standardOutputFile_ || outputFinished_) {
    return std::nullopt;
  }
  return IdentityOf(*standardOutputFile_);
}

// First rejects a link whose target does not exist, then non-plain entries, directories, missing
// parents and the save failure. Erasing the identity makes the replaced file a new file to
// IdentityOf.
void MemoryPlatform::SaveWhole(const std::string& path, StoredBody& body) {
  const std::string full = Follow(Resolve(path));
  if (full.empty() || (links_.count(Resolve(path)) != 0 && Find(path) == nullptr)) {
    RaiseFileError(path, "create", "No such file or directory");  // a link to nothing
  }
  const auto found = entries_.find(full);
  if (found != entries_.end() && found->second.kind != Kind::Plain) {
    RaiseFileError(path, "replace", "not a plain file");
  }
  if (EndsInSlash(full) || IsDirectory(full)) {
    RaiseFileError(path, "create", "Is a directory");
  }
  if (!IsDirectory(Parent(full))) {
    RaiseFileError(path, "create", "No such file or directory");
  }
  if (failures.save) {
    RaiseFileError(path, "write", "No space left on device");
  }
  // The whole body is read before the entry is replaced, so if the read throws, the old file is
  // left as it was.
  std::string bytes(static_cast<size_t>(body.Size()), '\0');
  ReadExactly(body, 0, bytes.data(), bytes.size());
  identities_.erase(full);
  entries_[full] = Entry{Kind::Plain, std::move(bytes)};
  savedWhole_.insert(full);
}

// Returns the time before stepping it, so the first reading is the default-constructed time point
// and each later one is clockStep further; with clockStep at 0 the clock stands still.
std::chrono::steady_clock::time_point MemoryPlatform::SteadyClock() {
  const auto now = steadyNow_;
  steadyNow_ += clockStep;
  return now;
}

}  // namespace sendaro::testing
