// The memory platform stands in for the real one in the program's table, so both must give the
// same answers to what the program asks about files: the same questions go to each.
#include "tests/support/MemoryPlatform.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/BodySink.h"
#include "core/Error.h"
#include "core/MemoryBuffer.h"
#include "core/StoredBody.h"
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
// also its current directory when it is the memory platform. Used only where the system platform
// is the POSIX one (below).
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

// Names that lead to one file, as links do: each gives that file's identity, a save goes
// through them, a replacement lands on the file they lead to, and /dev/stdout leads to standard
// output's file only while it is open.
TEST(MemoryPlatform, LinksLeadToOneFile) {
  MemoryPlatform platform;
  platform.PutFile("a", "bytes");
  platform.PutFile("b", "bytes");
  platform.PutLink("link", "a");
  platform.PutLink("/tmp/link2", "/home/batch/link");
  platform.PutLink("dangling", "missing");
  const std::optional<FileIdentity> a = platform.IdentityOf("a");
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(platform.IdentityOf("link"), a);
  EXPECT_EQ(platform.IdentityOf("/tmp/link2"), a);
  EXPECT_NE(platform.IdentityOf("b"), a);
  EXPECT_EQ(platform.IdentityOf("dangling"), std::nullopt);
  EXPECT_EQ(platform.IdentityOf("missing"), std::nullopt);
  EXPECT_EQ(platform.FullPath("link"), "/home/batch/link") << "a link's name stays its own";

  platform.SaveFile("/tmp/link2", "saved");
  EXPECT_EQ(platform.File("a"), "saved");
  MemoryBody replacing("replaced");
  platform.SaveWhole("link", replacing);
  EXPECT_EQ(platform.File("a"), "replaced");
  EXPECT_NE(platform.IdentityOf("link"), a) << "a replaced file is a new file";
  EXPECT_EQ(platform.IdentityOf("link"), platform.IdentityOf("a"));
  EXPECT_THROW(platform.SaveWhole("dangling", replacing), FileError);

  EXPECT_EQ(platform.StandardOutputIdentity(), std::nullopt);
  platform.SetStandardOutputFile("b");
  platform.PutStandardOutputLink("/dev/stdout");
  EXPECT_EQ(platform.StandardOutputIdentity(), platform.IdentityOf("b"));
  EXPECT_EQ(platform.IdentityOf("/dev/stdout"), platform.IdentityOf("b"));
  platform.FinishOutput();
  EXPECT_EQ(platform.StandardOutputIdentity(), std::nullopt);
  EXPECT_EQ(platform.IdentityOf("/dev/stdout"), std::nullopt);

  // A log declined once open is removed when the open made it, kept when it was there.
  const auto decline = [](const FileIdentity&) { return false; };
  EXPECT_EQ(platform.OpenLog("new.log", decline), nullptr);
  EXPECT_EQ(platform.File("new.log"), std::nullopt);
  EXPECT_EQ(platform.OpenLog("b", decline), nullptr);
  EXPECT_EQ(platform.File("b"), "bytes");
}

}  // namespace
}  // namespace sendaro::testing
