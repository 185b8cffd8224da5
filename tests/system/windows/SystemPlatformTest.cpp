// The Windows platform against the real file system, under Wine: what the program asks of it at
// the edges.
#include "system/SystemPlatform.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/Error.h"
#include "core/MemoryBuffer.h"
#include "core/StoredBody.h"
#include "system/windows/WriteLoop.h"
#include "tests/support/TempDirectory.h"

namespace sendaro::testing {
namespace {

// Owns a handle that a test holds open beside the platform.
class OpenHandle {
 public:
  explicit OpenHandle(HANDLE handle) : handle_(handle) {}
  ~OpenHandle() {
    if (handle_ != INVALID_HANDLE_VALUE) {
      CloseHandle(handle_);
    }
  }
  OpenHandle(const OpenHandle&) = delete;
  OpenHandle& operator=(const OpenHandle&) = delete;
  OpenHandle(OpenHandle&&) = delete;
  OpenHandle& operator=(OpenHandle&&) = delete;
  [[nodiscard]] bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

HANDLE Open(const std::string& path, DWORD access, DWORD sharing) {
  return CreateFileA(path.c_str(), access, sharing, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
}

TEST(WindowsPlatformFiles, ExistenceMeansPresentAndNotADirectory) {
  TempDirectory dir("exists");
  WriteWholeFile(dir.Path() / "plain", "x");
  SystemPlatform platform;
  struct Case {
    const char* name;
    std::string path;
    bool exists;
  };
  const Case kCases[] = {
      {"plain file", (dir.Path() / "plain").string(), true},
      {"directory", dir.Path().string(), false},
      {"missing", (dir.Path() / "missing").string(), false},
      {"NUL inside", (dir.Path() / "plain").string() + std::string("\0x", 2), false},
      {"empty", "", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform.FileExists(c.path), c.exists);
  }
  MemoryBuffer loaded;
  EXPECT_THROW(platform.LoadFile(dir.Path().string(), loaded), FileError);
  EXPECT_THROW(platform.SaveFile(dir.Path().string(), "x"), FileError);
  EXPECT_THROW(platform.SaveFile(std::string("\0", 1), "x"), FileError);
}

TEST(WindowsPlatformFiles, FullPathsAreTheSystemsOwn) {
  SystemPlatform platform;
  const std::string current = std::filesystem::current_path().string();
  EXPECT_EQ(platform.FullPath(""), "");
  EXPECT_EQ(platform.FullPath("a\\b\\..\\.\\c.ini"), current + "\\a\\c.ini");
  EXPECT_EQ(platform.FullPath("a/b/../c.ini"), current + "\\a\\c.ini");
}

// A device would wait or never end, a directory has no lines: neither is read. A disk file is,
// whatever its size.
TEST(WindowsPlatformFiles, SettingsAreReadOnlyFromDiskFiles) {
  TempDirectory dir("settings");
  const std::string plain = (dir.Path() / "plain.ini").string();
  WriteWholeFile(plain, "[SENDARO]\r\nURL=here\r\n");
  const std::string huge = (dir.Path() / "huge.ini").string();
  WriteWholeFile(huge, "[SENDARO]\r\nURL=huge\r\n" + std::string(size_t{17} << 20, ';'));
  SystemPlatform platform;
  for (const std::string& path : {std::string("NUL"), std::string("CON"), dir.Path().string(),
                                  (dir.Path() / "missing.ini").string()}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(platform.ReadSettingsFile(path).ReadString("SENDARO", "URL", "none"), "none");
  }
  EXPECT_EQ(platform.ReadSettingsFile(plain).ReadString("SENDARO", "URL", "none"), "here");
  EXPECT_EQ(platform.ReadSettingsFile(huge).ReadString("SENDARO", "URL", "none"), "huge");
}

// Others may read the post file meanwhile and the output file while it is written, but neither
// change the post file nor keep the output file from being written: one that someone holds
// against writing fails the save (after a short wait) instead of half-writing it.
TEST(WindowsPlatformFiles, SharingWhileReadAndWritten) {
  TempDirectory dir("sharing");
  const std::string path = (dir.Path() / "file.bin").string();
  WriteWholeFile(path, "old content, longer than the new");
  SystemPlatform platform;
  MemoryBuffer loaded;
  {
    const OpenHandle reader(Open(path, GENERIC_READ, FILE_SHARE_READ));
    ASSERT_TRUE(reader.IsOpen());
    platform.LoadFile(path, loaded);
    EXPECT_EQ(loaded.View(), "old content, longer than the new");
    EXPECT_THROW(platform.SaveFile(path, "new"), FileError);
  }
  {
    const OpenHandle writer(Open(path, GENERIC_WRITE, 0));
    ASSERT_TRUE(writer.IsOpen());
    EXPECT_THROW(platform.LoadFile(path, loaded), FileError);
  }
  {
    const OpenHandle reader(Open(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE));
    ASSERT_TRUE(reader.IsOpen());
    platform.SaveFile(path, "new");
  }
  EXPECT_EQ(ReadWholeFile(path), "new");
}

// A scanner or indexer that holds the output file for a moment is waited for.
TEST(WindowsPlatformFiles, OutputFileHeldForAMomentIsWaitedFor) {
  TempDirectory dir("held");
  const std::string path = (dir.Path() / "file.bin").string();
  WriteWholeFile(path, "old");
  HANDLE held = Open(path, GENERIC_READ, 0);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  std::thread release([held] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    CloseHandle(held);
  });
  SystemPlatform platform;
  EXPECT_NO_THROW(platform.SaveFile(path, "new"));
  release.join();
  EXPECT_EQ(ReadWholeFile(path), "new");
}

// Every name of one file gives its identity (a hard link too), standard output's file is told,
// a log is made only on a disk file and removed when declined, and a file saved whole replaces
// the old one at once or not at all.
TEST(WindowsPlatformFiles, IdentitiesLogsAndWholeFiles) {
  TempDirectory dir("identity");
  const std::string file = (dir.Path() / "file").string();
  const std::string hard = (dir.Path() / "hard").string();
  WriteWholeFile(file, "x");
  WriteWholeFile(dir.Path() / "other", "x");
  ASSERT_NE(CreateHardLinkA(hard.c_str(), file.c_str(), nullptr), 0);
  SystemPlatform platform;
  const std::optional<FileIdentity> identity = platform.IdentityOf(file);
  ASSERT_TRUE(identity.has_value());
  EXPECT_EQ(platform.IdentityOf(hard), identity);
  EXPECT_NE(platform.IdentityOf((dir.Path() / "other").string()), identity);
  EXPECT_EQ(platform.IdentityOf((dir.Path() / "missing").string()), std::nullopt);

  {
    HANDLE saved = GetStdHandle(STD_OUTPUT_HANDLE);
    HANDLE handle = Open(file, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    SetStdHandle(STD_OUTPUT_HANDLE, handle);
    std::optional<FileIdentity> told;
    {
      SystemPlatform redirected;
      told = redirected.StandardOutputIdentity();
    }
    SetStdHandle(STD_OUTPUT_HANDLE, saved);
    CloseHandle(handle);
    EXPECT_EQ(told, identity);
  }

  const auto accept = [](const FileIdentity&) { return true; };
  const auto decline = [](const FileIdentity&) { return false; };
  const std::string log = (dir.Path() / "run.log").string();
  std::unique_ptr<LogFile> opened = platform.OpenLog(log, accept);
  ASSERT_NE(opened, nullptr);
  opened->WriteLine("line");
  opened.reset();
  EXPECT_EQ(ReadWholeFile(log), "line\r\n");
  EXPECT_EQ(platform.OpenLog(log, decline), nullptr);
  EXPECT_EQ(ReadWholeFile(log), "line\r\n") << "an existing log is kept";
  EXPECT_EQ(platform.OpenLog((dir.Path() / "declined.log").string(), decline), nullptr);
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "declined.log"));
  for (const std::string& path : {std::string("NUL"), dir.Path().string()}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(platform.OpenLog(path, accept), nullptr);
  }

  MemoryBody fresh("fresh");
  platform.SaveWhole((dir.Path() / "new").string(), fresh);
  platform.SaveWhole(file, fresh);
  EXPECT_EQ(ReadWholeFile(dir.Path() / "new"), "fresh");
  EXPECT_EQ(ReadWholeFile(file), "fresh");
  EXPECT_EQ(ReadWholeFile(hard), "x") << "the name is given a new file";
  struct Unreadable final : StoredBody {
    [[nodiscard]] uint64_t Size() const noexcept override { return 10; }
    size_t ReadAt(uint64_t /*offset*/, char* /*out*/, size_t /*count*/) override {
      throw FileError("cannot read");
    }
  } unreadable;
  EXPECT_THROW(platform.SaveWhole(file, unreadable), FileError);
  EXPECT_EQ(ReadWholeFile(file), "fresh");
  EXPECT_THROW(platform.SaveWhole(dir.Path().string(), fresh), FileError);
  EXPECT_THROW(platform.SaveWhole((dir.Path() / "missing" / "x").string(), fresh), FileError);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"file", "hard", "new", "other", "run.log"}));
}

// Writes go out in pieces no larger than asked; a write that takes nothing is tried again a
// bounded number of times in a row, and any progress starts the count again.
TEST(WindowsWrites, PiecesAndStalls) {
  struct Case {
    const char* name;
    std::vector<int> takes;  // what each write takes (-1: refused), then everything it is given
    WriteOutcome outcome;
    std::vector<size_t> offered;
  };
  const Case kCases[] = {
      {"in pieces", {}, WriteOutcome::Written, {4, 4, 2}},
      {"short writes", {1, 3}, WriteOutcome::Written, {4, 4, 4, 2}},
      {"idle, then progress",
       {0, 0, 0, 2, 0, 0, 0},
       WriteOutcome::Written,
       {4, 4, 4, 4, 4, 4, 4, 4, 4}},
      {"idle too long", {0, 0, 0, 0}, WriteOutcome::Stalled, {4, 4, 4, 4}},
      {"refused", {2, -1}, WriteOutcome::Failed, {4, 4}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<size_t> offered;
    const WriteOutcome outcome = WriteInPieces(
        "0123456789", 4, 3,
        [&](const char* /*data*/, size_t count, size_t& written) {
          const size_t call = offered.size();
          offered.push_back(count);
          const int take = call < c.takes.size() ? c.takes[call] : static_cast<int>(count);
          written = take < 0 ? 0 : static_cast<size_t>(take);
          return take >= 0;
        },
        [] {});
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(offered, c.offered);
  }
}

std::wstring Long(const std::string& path) {
  return L"\\\\?\\" + std::wstring(path.begin(), path.end());
}

// Paths are taken by the length of the full path: past MAX_PATH they go through the long-path
// form, whatever the length of the path as given.
TEST(WindowsPlatformFiles, PathsLongerThanMaxPath) {
  TempDirectory root("deep");
  const std::string name(200, 'd');
  // About 2000 bytes: far past MAX_PATH, and within what Wine's Linux side takes (4096 bytes for
  // the whole path, its prefix included).
  const int depth = 10;
  std::vector<std::string> levels;
  std::string deep = std::filesystem::absolute(root.Path()).string();
  for (int i = 0; i < depth; ++i) {
    deep += "\\" + name;
    ASSERT_NE(CreateDirectoryW(Long(deep).c_str(), nullptr), 0)
        << "level " << i << " of " << deep << ": error " << GetLastError();
    levels.push_back(deep);
  }
  const std::string full = deep + "\\s.ini";
  {
    SystemPlatform platform;
    platform.SaveFile(full, "[SENDARO]\nURL=deep\n");
    // Past MAX_PATH our own reader reads it, a piece at a time, whatever its size.
    const std::string huge = deep + "\\huge.ini";
    platform.SaveFile(huge, "[SENDARO]\nURL=deep huge\n" + std::string(size_t{17} << 20, ';'));
    EXPECT_EQ(platform.ReadSettingsFile(huge).ReadString("SENDARO", "URL", ""), "deep huge");
    MemoryBuffer loaded;
    EXPECT_NE(DeleteFileW(Long(huge).c_str()), 0);
    EXPECT_EQ(platform.FullPath(full), full);
    // A file means the same at any path length: here a bare "URL" line is no key, so the line
    // after it gives the URL, as it does from a short path.
    const std::string odd = "[SENDARO]\r\nURL\r\nURL=http://127.0.0.1/\r\nTEXT=1\r\n";
    const std::string shortOdd = (root.Path() / "odd.ini").string();
    platform.SaveFile(deep + "\\odd.ini", odd);
    platform.SaveFile(shortOdd, odd);
    for (const std::string& path : {deep + "\\odd.ini", shortOdd}) {
      SCOPED_TRACE(path.size());
      EXPECT_EQ(platform.ReadSettingsFile(path).ReadString("SENDARO", "URL", "none"),
                "http://127.0.0.1/");
    }
    // A short relative path in a current directory just below MAX_PATH is long in full.
    const std::string rootPath = std::filesystem::absolute(root.Path()).string();
    ASSERT_LT(rootPath.size(), 200U);
    const std::string current = rootPath + "\\" + std::string(250 - rootPath.size(), 'c');
    ASSERT_NE(CreateDirectoryA(current.c_str(), nullptr), 0) << GetLastError();
    const std::filesystem::path before = std::filesystem::current_path();
    ASSERT_NE(SetCurrentDirectoryA(current.c_str()), 0) << GetLastError();
    const std::string relative = "a-relative-name-that-ends-past-max-path.bin";
    EXPECT_EQ(platform.FullPath(relative), current + "\\" + relative);
    platform.SaveFile(relative, "relative");
    EXPECT_TRUE(platform.FileExists(relative));
    platform.LoadFile(relative, loaded);
    EXPECT_EQ(loaded.View(), "relative");
    platform.SaveFile(relative, odd);
    EXPECT_EQ(platform.ReadSettingsFile(relative).ReadString("SENDARO", "TEXT", ""), "1");
    std::filesystem::current_path(before);
    EXPECT_NE(DeleteFileW(Long(current + "\\" + relative).c_str()), 0);
    EXPECT_NE(RemoveDirectoryA(current.c_str()), 0);
    EXPECT_NE(DeleteFileW(Long(deep + "\\odd.ini").c_str()), 0);
    EXPECT_TRUE(platform.FileExists(full));
    EXPECT_FALSE(platform.FileExists(deep));
    EXPECT_EQ(platform.ReadSettingsFile(full).ReadString("SENDARO", "URL", ""), "deep");
    platform.LoadFile(full, loaded);
    EXPECT_EQ(loaded.View(), "[SENDARO]\nURL=deep\n");
  }
  EXPECT_NE(DeleteFileW(Long(full).c_str()), 0);
  for (auto level = levels.rbegin(); level != levels.rend(); ++level) {
    EXPECT_NE(RemoveDirectoryW(Long(*level).c_str()), 0);
  }
}

}  // namespace
}  // namespace sendaro::testing
