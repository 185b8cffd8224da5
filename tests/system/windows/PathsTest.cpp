// Paths and text between the program's bytes and the system's UTF-16. The conversions depend on
// the ANSI code page: this runs both in Wine's default locale and in a Japanese one (code page
// 932, see tests/Windows.cmake), and checks what that code page gives.
#include "system/windows/Paths.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/MemoryBuffer.h"
#include "system/SystemPlatform.h"
#include "tests/support/TempDirectory.h"

namespace sendaro::testing {
namespace {

TEST(WindowsPaths, LongFormOnlyFromMaxPathOn) {
  const std::wstring longTail(MAX_PATH, L'x');
  struct Case {
    const char* name;
    std::wstring full;
    std::wstring form;
  };
  const Case kCases[] = {
      {"short", L"C:\\a\\b.bin", L"C:\\a\\b.bin"},
      {"short share", L"\\\\server\\share\\b.bin", L"\\\\server\\share\\b.bin"},
      {"just below", L"C:\\" + std::wstring(MAX_PATH - 4, L'x'),
       L"C:\\" + std::wstring(MAX_PATH - 4, L'x')},
      {"at MAX_PATH", L"C:\\" + std::wstring(MAX_PATH - 3, L'x'),
       L"\\\\?\\C:\\" + std::wstring(MAX_PATH - 3, L'x')},
      {"long", L"C:\\" + longTail, L"\\\\?\\C:\\" + longTail},
      {"long share", L"\\\\server\\share\\" + longTail, L"\\\\?\\UNC\\server\\share\\" + longTail},
      {"already long", L"\\\\?\\C:\\" + longTail, L"\\\\?\\C:\\" + longTail},
      {"device", L"\\\\.\\pipe\\" + longTail, L"\\\\.\\pipe\\" + longTail},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SystemForm(c.full), c.form);
  }
}

// Text in the ANSI code page, whichever it is here: Shift_JIS double-byte characters whose
// second byte is a backslash stay whole, and so do the files they name, at any length.
TEST(WindowsPaths, ConvertedThroughTheAnsiCodePage) {
  EXPECT_EQ(WideFromAnsi("plain\\name.bin"), L"plain\\name.bin");
  EXPECT_EQ(AnsiFromWide(L"plain\\name.bin"), "plain\\name.bin");
  EXPECT_EQ(AnsiFromUtf8("plain"), "plain");
  EXPECT_EQ(WideFromAnsi(""), L"");
  std::string name;  // a name whose bytes differ from its UTF-8 form
  if (GetACP() == 932) {
    name = "\x95\x5C\x83\x5C";  // 表ソ
    EXPECT_EQ(WideFromAnsi(name), L"\u8868\u30BD");
    EXPECT_EQ(AnsiFromWide(L"\u8868\u30BD"), name);
    EXPECT_EQ(AnsiFromUtf8("\xE7\xB5\x90\xE6\x9E\x9C"), "\x8C\x8B\x89\xCA");  // 結果
    EXPECT_EQ(AnsiFromUtf8("\xC3\xA9"), "?") << "no form in this code page";
    EXPECT_EQ(AnsiFromUtf8("\xEF\xBC\xBC"), "\x81\x5F") << "full-width backslash";
  } else if (GetACP() == 1252) {
    EXPECT_EQ(WideFromAnsi("caf\xE9"), L"caf\u00E9");
    EXPECT_EQ(AnsiFromUtf8("caf\xC3\xA9"), "caf\xE9");
    EXPECT_EQ(AnsiFromUtf8("\xE7\xB5\x90"), "?") << "no form in this code page";
    EXPECT_EQ(AnsiFromUtf8("\xEF\xBC\xBC"), "?") << "full-width backslash, no look-alike";
  } else {
    GTEST_SKIP() << "code page " << GetACP();
  }
  EXPECT_EQ(AnsiFromUtf8("\xFF"), "?") << "not UTF-8";
  if (name.empty()) {
    return;  // files with such names only where Wine's Linux side takes them: the Japanese run
  }

  TempDirectory dir("codepage");
  const std::string base = std::filesystem::absolute(dir.Path()).string();
  std::string deep = base;
  std::vector<std::string> levels;  // not found by searching for "\\": 0x5C ends a character too
  std::string level;                // eight names in one
  for (int i = 0; i < 8; ++i) {
    level += name;
  }
  while (deep.size() < size_t{2} * MAX_PATH) {
    deep.append("\\").append(level);
    ASSERT_NE(CreateDirectoryW(SystemPath(deep).c_str(), nullptr), 0) << GetLastError();
    levels.push_back(deep);
  }
  SystemPlatform platform;
  for (const std::string& folder : {base, deep}) {
    SCOPED_TRACE(folder.size());
    std::string path = folder;
    path.append("\\").append(name).append(".bin");
    platform.SaveFile(path, name);
    EXPECT_TRUE(platform.FileExists(path));
    EXPECT_EQ(platform.FullPath(path), path);
    MemoryBuffer loaded;
    platform.LoadFile(path, loaded);
    EXPECT_EQ(loaded.View(), name);
    // The system names the same file in UTF-16.
    EXPECT_NE(GetFileAttributesW(SystemForm(WideFromAnsi(path)).c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(DeleteFileW(SystemPath(path).c_str()), 0);
  }
  for (auto level = levels.rbegin(); level != levels.rend(); ++level) {
    ASSERT_NE(RemoveDirectoryW(SystemPath(*level).c_str()), 0) << GetLastError();
  }
}

}  // namespace
}  // namespace sendaro::testing
