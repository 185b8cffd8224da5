// The Windows platform against the real file system, under Wine: what the program asks of it at
// the edges.
#include "platform/SystemPlatform.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/Error.h"
#include "platform/MemoryBuffer.h"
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

// Others may read the post file meanwhile; the output file is the program's alone while written,
// and one that someone else keeps from being written fails the save instead of half-writing it.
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
  platform.SaveFile(path, "new");
  EXPECT_EQ(ReadWholeFile(path), "new");
}

std::wstring Long(const std::string& path) {
  return L"\\\\?\\" + std::wstring(path.begin(), path.end());
}

// The ANSI functions take paths up to MAX_PATH; longer ones go through the long-path form.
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
    EXPECT_NE(DeleteFileW(Long(huge).c_str()), 0);
    EXPECT_EQ(platform.FullPath(full), full);
    EXPECT_TRUE(platform.FileExists(full));
    EXPECT_FALSE(platform.FileExists(deep));
    EXPECT_EQ(platform.ReadSettingsFile(full).ReadString("SENDARO", "URL", ""), "deep");
    MemoryBuffer loaded;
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
