// The memory platform stands in for the real one in the program's table, so both must give the
// same answers to what the program asks about files: the same questions go to each.
#include "tests/support/MemoryPlatform.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/BodySink.h"
#include "core/Error.h"
#include "core/MemoryBuffer.h"
#include "system/Platform.h"
#include "system/SystemPlatform.h"
#include "tests/support/TempDirectory.h"

namespace sendaro::testing {
namespace {

// The memory platform is the twin of the POSIX one (slash paths, its file kinds): held against the
// system platform only there.
#ifndef _WIN32
const std::string kSettings = "[SENDARO]\nURL=here\n";

// `platform` holds the plain file "plain" (kSettings) and the directory "sub" in `dir`, which is
// also its current directory when it is the memory platform.
void ExpectFileAnswers(Platform& platform, const std::string& dir) {
  struct Existence {
    std::string path;
    bool exists;
  };
  const Existence kExistence[] = {
      {dir + "/plain", true},
      {dir + "/sub", false},
      {dir + "/missing", false},
      {dir + "/plain/", false},
      {dir + "/sub/../plain", true},
      {dir + "/plain/x", false},
      {dir + "/missing/x", false},
      {"", false},
      {"/", false},
  };
  for (const Existence& c : kExistence) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(platform.FileExists(c.path), c.exists);
  }

  EXPECT_EQ(platform.FullPath("a/../b"), platform.FullPath(".") + "/b");
  EXPECT_EQ(platform.FullPath(""), "");

  EXPECT_EQ(platform.ReadSettingsFile(dir + "/plain").ReadString("SENDARO", "URL", "none"), "here");
  for (const std::string& path : {dir + "/sub", dir + "/missing", std::string()}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(platform.ReadSettingsFile(path).ReadString("SENDARO", "URL", "none"), "none");
  }

  MemoryBuffer loaded("left over");
  platform.LoadFile(dir + "/plain", loaded);
  EXPECT_EQ(loaded.View(), kSettings);
  EXPECT_EQ(loaded.Position(), 0U);
  for (const std::string& path : {dir + "/sub", dir + "/missing", dir + "/plain/", std::string()}) {
    SCOPED_TRACE(path);
    EXPECT_THROW(platform.LoadFile(path, loaded), FileError);
    EXPECT_EQ(loaded.Size(), 0U);
  }

  for (const std::string& path :
       {dir + "/sub", dir + "/sub/", dir + "/missing/x", dir + "/plain/x", std::string()}) {
    SCOPED_TRACE(path);
    EXPECT_THROW(platform.SaveFile(path, "x"), FileError);
  }
  // A plain post file stays open, sized when opened; the others fail as loading does.
  MemoryBuffer unused;
  MemoryBufferSink other(unused);
  const std::unique_ptr<StoredBody> post = platform.OpenPostFile(dir + "/plain", other);
  ASSERT_NE(post, nullptr);
  std::string bytes(kSettings.size(), '\0');
  ReadExactly(*post, 0, bytes.data(), bytes.size());
  EXPECT_EQ(bytes, kSettings);
  for (const std::string& path : {dir + "/sub", dir + "/missing", dir + "/plain/", std::string()}) {
    SCOPED_TRACE(path);
    EXPECT_THROW(platform.OpenPostFile(path, other), FileError);
  }
  EXPECT_EQ(unused.Size(), 0U);

  platform.SaveFile(dir + "/sub/new.bin", "new");
  platform.SaveFile(dir + "/plain", "shorter");
  platform.LoadFile(dir + "/sub/new.bin", loaded);
  EXPECT_EQ(loaded.View(), "new");
  platform.LoadFile(dir + "/plain", loaded);
  EXPECT_EQ(loaded.View(), "shorter");
}

TEST(MemoryPlatform, AnswersAsTheSystemDoes) {
  TempDirectory dir("twin");
  const std::string root = dir.Path().string();
  std::filesystem::create_directory(dir.Path() / "sub");
  WriteWholeFile(dir.Path() / "plain", kSettings);
  {
    SCOPED_TRACE("system");
    SystemPlatform system;
    ExpectFileAnswers(system, root);
  }
  {
    SCOPED_TRACE("memory");
    MemoryPlatform memory(root);
    memory.PutFile("plain", kSettings);
    memory.PutDirectory("sub");
    ExpectFileAnswers(memory, root);
  }
}
#endif

// What only the memory platform does: files without permission, failures switched on, and
// standard output held as bytes.
TEST(MemoryPlatform, FailuresSwitchedOn) {
  MemoryPlatform platform;
  platform.PutFile("in.bin", "bytes");
  platform.PutUnreadableFile("locked.bin");
  MemoryBuffer loaded;

  EXPECT_TRUE(platform.FileExists("locked.bin"));
  EXPECT_EQ(platform.ReadSettingsFile("locked.bin").ReadString("S", "K", "none"), "none");
  EXPECT_THROW(platform.LoadFile("locked.bin", loaded), FileError);
  EXPECT_THROW(platform.SaveFile("locked.bin", "x"), FileError);

  platform.failures.load = true;
  platform.failures.save = true;
  EXPECT_THROW(platform.LoadFile("in.bin", loaded), FileError);
  EXPECT_THROW(platform.SaveFile("out.bin", "x"), FileError);
  EXPECT_EQ(platform.File("out.bin"), std::nullopt);

  platform.failures.outputFailsAfter = 5;
  platform.WriteOutput("abc");
  EXPECT_THROW(platform.WriteOutput("defg"), OutputError);
  EXPECT_THROW(platform.WriteOutput(""), OutputError);  // a failed output stays failed
  EXPECT_EQ(platform.Output(), "abcde");

  MemoryPlatform closing;
  closing.failures.finishOutput = true;
  closing.WriteOutput("body");
  EXPECT_THROW(closing.FinishOutput(), OutputError);
  EXPECT_EQ(closing.OutputFinished(), true);
  EXPECT_THROW(closing.WriteOutput("late"), OutputError);
  EXPECT_EQ(closing.Output(), "body");
}

}  // namespace
}  // namespace sendaro::testing
