// The real platform against the real file system: what the program asks of it at the edges.
#include "system/SystemPlatform.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/BodySink.h"
#include "core/Error.h"
#include "core/MemoryBuffer.h"
#include "core/StoredBody.h"
#include "tests/support/Loopback.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDirectory.h"

namespace sendaro::testing {
namespace {

namespace fs = std::filesystem;

// Standard output pointed at `file` for as long as this lives.
class OutputIntoFile {
 public:
  explicit OutputIntoFile(const fs::path& file)
      : fd_(::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC)), saved_(::dup(1)) {
    EXPECT_GE(fd_, 0);
    ::dup2(fd_, 1);
  }
  ~OutputIntoFile() {
    ::dup2(saved_, 1);
    ::close(saved_);
    ::close(fd_);
  }
  OutputIntoFile(const OutputIntoFile&) = delete;
  OutputIntoFile& operator=(const OutputIntoFile&) = delete;
  OutputIntoFile(OutputIntoFile&&) = delete;
  OutputIntoFile& operator=(OutputIntoFile&&) = delete;

 private:
  int fd_;
  int saved_;
};

TEST(SystemPlatformFiles, ExistenceMeansPresentAndNotADirectory) {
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
      {"device", "/dev/null", true},
      {"directory", dir.Path().string(), false},
      {"missing", (dir.Path() / "missing").string(), false},
      {"plain file with a slash after it", (dir.Path() / "plain").string() + "/", false},
      {"NUL inside", (dir.Path() / "plain").string() + std::string("\0x", 2), false},
      {"empty", "", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform.FileExists(c.path), c.exists);
  }
  MemoryBuffer loaded;
  EXPECT_THROW(platform.LoadFile((dir.Path() / "plain").string() + std::string("\0x", 2), loaded),
               FileError);
  EXPECT_THROW(platform.SaveFile(std::string("\0", 1), "x"), FileError);
}

// A FIFO would wait for a writer for ever and a device would fill memory: neither is read.
TEST(SystemPlatformFiles, SettingsAreReadOnlyFromPlainFiles) {
  TempDirectory dir("settings");
  const std::string fifo = (dir.Path() / "fifo").string();
  ASSERT_EQ(RunChild({"/usr/bin/mkfifo", fifo}, {}).exitCode, 0);
  const std::string plain = (dir.Path() / "plain.ini").string();
  WriteWholeFile(plain, "[SENDARO]\nURL=here\n");
  SystemPlatform platform;
  for (const std::string& path : {fifo, std::string("/dev/zero"), dir.Path().string()}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(platform.ReadSettingsFile(path).ReadString("SENDARO", "URL", "none"), "none");
  }
  EXPECT_EQ(platform.ReadSettingsFile(plain).ReadString("SENDARO", "URL", "none"), "here");
}

TEST(SystemPlatformFiles, PathsLongerThanTheSystemTakesAtOnce) {
  TempDirectory root("deep");
  const fs::path start = fs::current_path();
  const std::string name(200, 'd');
  const int depth = 25;  // about 5000 bytes, past the system's limit for one path
  fs::current_path(root.Path());
  for (int i = 0; i < depth; ++i) {
    fs::create_directory(name);
    fs::current_path(name);
  }
  WriteWholeFile("s.ini", "[SENDARO]\nURL=deep\n");
  {
    SystemPlatform platform;
    const std::string full = platform.FullPath("s.ini");
    EXPECT_GT(full.size(), size_t{depth} * name.size());
    EXPECT_TRUE(platform.FileExists(full));
    EXPECT_EQ(platform.ReadSettingsFile(full).ReadString("SENDARO", "URL", ""), "deep");
    MemoryBuffer loaded;
    platform.LoadFile(full, loaded);
    EXPECT_EQ(loaded.View(), "[SENDARO]\nURL=deep\n");
    platform.SaveFile(full + ".out", "saved");
    EXPECT_EQ(ReadWholeFile("s.ini.out"), "saved");
    const std::unique_ptr<BodyFile> body = platform.CreateBodyFile(full + ".body");
    ASSERT_NE(body, nullptr);
    body->Append("linked");
    platform.SaveBody(full + ".body", *body);
    EXPECT_EQ(ReadWholeFile("s.ini.body"), "linked");
  }
  // Climb back out level by level: the whole path is too long for one removal.
  fs::remove("s.ini");
  fs::remove("s.ini.out");
  fs::remove("s.ini.body");
  for (int i = 0; i < depth; ++i) {
    fs::current_path("..");
    fs::remove(name);
  }
  fs::current_path(start);
}

std::set<std::string> Names(const fs::path& directory) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// A body file is never seen under any name while it is written; at the end a new output file
// is that very file given its name, and a file that exists by then (made before, or while the
// body arrived) keeps its identity and is written in place.
TEST(SystemPlatformFiles, BodyFilesAreUnnamedUntilSaved) {
  enum class Before { Missing, Exists, AppearsWhileWritten };
  struct Case {
    const char* name;
    Before before;
  };
  const Case kCases[] = {
      {"new name", Before::Missing},
      {"existing file", Before::Exists},
      {"name appears while the body is written", Before::AppearsWhileWritten},
  };
  std::string body;
  for (size_t i = 0; i < (size_t{3} << 20) + 7; ++i) {
    body.push_back(static_cast<char>(i * 131 >> 4));
  }
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDirectory dir("body");
    const fs::path out = dir.Path() / "out.bin";
    const fs::path twin = dir.Path() / "twin.bin";  // a second name of an existing file
    if (c.before == Before::Exists) {
      WriteWholeFile(out, "old content");
      fs::create_hard_link(out, twin);
    }
    SystemPlatform platform;
    const std::unique_ptr<BodyFile> file = platform.CreateBodyFile(out.string());
    ASSERT_NE(file, nullptr);
    const std::set<std::string> namesBefore = Names(dir.Path());
    for (size_t done = 0; done < body.size(); done += 100000) {
      file->Append(std::string_view(body).substr(done, 100000));
    }
    EXPECT_EQ(Names(dir.Path()), namesBefore);
    EXPECT_EQ(file->Size(), body.size());
    std::string middle(10, '\0');
    EXPECT_EQ(file->ReadAt(1000000, middle.data(), middle.size()), middle.size());
    EXPECT_EQ(middle, body.substr(1000000, 10));
    if (c.before == Before::AppearsWhileWritten) {
      WriteWholeFile(out, "appeared");
      fs::create_hard_link(out, twin);
    }

    platform.SaveBody(out.string(), *file);

    EXPECT_EQ(ReadWholeFile(out), body);
    if (c.before == Before::Missing) {
      EXPECT_EQ(Names(dir.Path()), std::set<std::string>{"out.bin"});
    } else {
      EXPECT_EQ(ReadWholeFile(twin), body) << "written in place";
      EXPECT_EQ(Names(dir.Path()), (std::set<std::string>{"out.bin", "twin.bin"}));
    }
  }
}

// A plain post file is sized when it is opened and read from the open file: one cut short
// afterwards shows as bytes missing before that size, never as a shorter body. A FIFO or device
// is read to its end at once.
TEST(SystemPlatformFiles, PostFilesOpenedOnceAndReadWhereTheyAre) {
  TempDirectory dir("post");
  const fs::path plain = dir.Path() / "plain";
  WriteWholeFile(plain, "0123456789");
  SystemPlatform platform;
  MemoryBuffer held;
  MemoryBufferSink other(held);

  const std::unique_ptr<StoredBody> post = platform.OpenPostFile(plain.string(), other);
  ASSERT_NE(post, nullptr);
  EXPECT_NE(post->FileHandle(), -1);
  WriteWholeFile(plain, "0123456789 and more written later");
  EXPECT_EQ(post->Size(), 10U) << "the size when opened";
  std::string bytes(10, '\0');
  ReadExactly(*post, 0, bytes.data(), bytes.size());
  EXPECT_EQ(bytes, "0123456789");
  fs::resize_file(plain, 4);
  EXPECT_EQ(post->ReadAt(4, bytes.data(), 6), 0U);
  EXPECT_THROW(ReadExactly(*post, 0, bytes.data(), 10), FileError);
  EXPECT_EQ(held.Size(), 0U);

  const std::string fifo = (dir.Path() / "fifo").string();
  ASSERT_EQ(RunChild({"/usr/bin/mkfifo", fifo}, {}).exitCode, 0);
  const std::string fed(300000, 'f');
  std::thread writer([&] { WriteWholeFile(fifo, fed); });
  EXPECT_EQ(platform.OpenPostFile(fifo, other), nullptr);
  writer.join();
  EXPECT_TRUE(held.View() == fed);
  EXPECT_EQ(platform.OpenPostFile("/dev/null", other), nullptr);
  EXPECT_EQ(held.Size(), fed.size());

  for (const std::string& path :
       {dir.Path().string(), (dir.Path() / "missing").string(), std::string("\0", 1)}) {
    SCOPED_TRACE(path);
    EXPECT_THROW(platform.OpenPostFile(path, other), FileError);
  }
}

// A plain post file, once open, tells whether anyone has written to it since: by its size and
// its change time, which every write moves, so that even the same bytes written again count.
// Reading it changes nothing.
TEST(SystemPlatformFiles, PostFilesTellWhetherTheyChanged) {
  struct Case {
    const char* name;
    void (*touch)(const fs::path&);
    bool changed;
  };
  const Case kCases[] = {
      {"only read", [](const fs::path& p) { ReadWholeFile(p); }, false},
      {"the same bytes written again", [](const fs::path& p) { WriteWholeFile(p, "0123456789"); },
       true},
      {"one byte overwritten in place",
       [](const fs::path& p) {
         std::fstream file(p, std::ios::binary | std::ios::in | std::ios::out);
         file.seekp(3);
         file.put('x');
       },
       true},
      {"grown", [](const fs::path& p) { std::ofstream(p, std::ios::app) << "more"; }, true},
      {"cut short", [](const fs::path& p) { fs::resize_file(p, 4); }, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDirectory dir("identity");
    const fs::path plain = dir.Path() / "plain";
    WriteWholeFile(plain, "0123456789");
    SystemPlatform platform;
    MemoryBuffer held;
    MemoryBufferSink other(held);
    const std::unique_ptr<StoredBody> post = platform.OpenPostFile(plain.string(), other);
    ASSERT_NE(post, nullptr);
    EXPECT_NO_THROW(post->CheckUnchanged());
    // Kernels before 6.13 stamp changes with the clock tick: one in the tick of the open
    // would keep the change time it had.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

    c.touch(plain);

    if (c.changed) {
      EXPECT_THROW(post->CheckUnchanged(), FileError);
    } else {
      EXPECT_NO_THROW(post->CheckUnchanged());
    }
  }
}

// What the system tells of its memory: Linux has reported available memory since 3.14.
TEST(SystemPlatformFiles, MemoryRoomIsTold) {
  SystemPlatform platform;
  const MemoryRoom room = platform.Memory();
  EXPECT_GT(room.physicalBytes, 0U);
  ASSERT_TRUE(room.availableBytes.has_value());
  EXPECT_GT(*room.availableBytes, 0U);
  EXPECT_LE(*room.availableBytes, room.physicalBytes);
}

// Every name of one file gives its identity, and no other file's: links, hard links, and
// /dev/stdout for the file standard output is.
TEST(SystemPlatformFiles, IdentityFollowsEveryName) {
  TempDirectory dir("identity");
  const fs::path file = dir.Path() / "file";
  WriteWholeFile(file, "x");
  WriteWholeFile(dir.Path() / "other", "x");
  fs::create_symlink("file", dir.Path() / "symbolic");
  fs::create_hard_link(file, dir.Path() / "hard");
  fs::create_symlink("missing", dir.Path() / "dangling");
  SystemPlatform platform;
  const std::optional<FileIdentity> identity = platform.IdentityOf(file.string());
  ASSERT_TRUE(identity.has_value());
  struct Case {
    const char* name;
    std::string path;
    bool same;
  };
  const Case kCases[] = {
      {"symbolic link", (dir.Path() / "symbolic").string(), true},
      {"hard link", (dir.Path() / "hard").string(), true},
      {"another spelling", (dir.Path() / "." / "file").string(), true},
      {"another file", (dir.Path() / "other").string(), false},
      {"the directory", dir.Path().string(), false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform.IdentityOf(c.path) == identity, c.same);
  }
  for (const std::string& path :
       {(dir.Path() / "dangling").string(), (dir.Path() / "missing").string(), std::string(),
        file.string() + std::string("\0x", 2)}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(platform.IdentityOf(path), std::nullopt);
  }

  // Told while standard output is the file, compared once it is back: a failure is reported
  // on standard output.
  std::optional<FileIdentity> told[3];
  {
    const OutputIntoFile output(file);
    SystemPlatform redirected;
    told[0] = redirected.StandardOutputIdentity();
    told[1] = redirected.IdentityOf("/dev/stdout");
    told[2] = redirected.IdentityOf("/proc/self/fd/1");
  }
  EXPECT_EQ(told[0], identity) << "standard output";
  EXPECT_EQ(told[1], identity) << "/dev/stdout";
  EXPECT_EQ(told[2], identity) << "/proc/self/fd/1";
}

// The log: made owner-only, never waited for, never of a kind that could hold the run up for
// ever or land on a disk's data, and removed again when it was made for nothing.
TEST(SystemPlatformLog, OpensWithoutWaitingAndOnlyWhatMayBeALog) {
  TempDirectory dir("log");
  const auto accept = [](const FileIdentity&) { return true; };
  const auto decline = [](const FileIdentity&) { return false; };
  SystemPlatform platform;

  const ::mode_t mask = ::umask(0);  // the widest the system would allow: still owner-only
  const std::string fresh = (dir.Path() / "fresh.log").string();
  std::unique_ptr<LogFile> log = platform.OpenLog(fresh, accept);
  ::umask(mask);
  ASSERT_NE(log, nullptr);
  log->WriteLine("one");
  log->WriteLine("two");
  log.reset();
  EXPECT_EQ(ReadWholeFile(fresh), "one\ntwo\n");
  EXPECT_EQ(fs::status(fresh).permissions(), fs::perms::owner_read | fs::perms::owner_write);

  // An existing log keeps its permissions and its lines.
  fs::permissions(fresh, fs::perms::owner_all | fs::perms::group_read);
  log = platform.OpenLog(fresh, accept);
  ASSERT_NE(log, nullptr);
  log->WriteLine("three");
  log.reset();
  EXPECT_EQ(ReadWholeFile(fresh), "one\ntwo\nthree\n");
  EXPECT_EQ(fs::status(fresh).permissions(), fs::perms::owner_all | fs::perms::group_read);

  // Declined: an existing file is left as it was, a file made by the open is removed.
  const FileIdentity freshIdentity = *platform.IdentityOf(fresh);
  bool shown = false;
  EXPECT_EQ(platform.OpenLog(fresh,
                             [&](const FileIdentity& opened) {
                               shown = opened == freshIdentity;
                               return false;
                             }),
            nullptr);
  EXPECT_TRUE(shown) << "the file as opened is the one shown";
  EXPECT_EQ(ReadWholeFile(fresh), "one\ntwo\nthree\n");
  const fs::path declined = dir.Path() / "declined.log";
  EXPECT_EQ(platform.OpenLog(declined.string(), decline), nullptr);
  EXPECT_FALSE(fs::exists(declined));

  // A FIFO without a reader gives the log up at once instead of waiting for one.
  const std::string fifo = (dir.Path() / "fifo").string();
  ASSERT_EQ(RunChild({"/usr/bin/mkfifo", fifo}, {}).exitCode, 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(platform.OpenLog(fifo, accept), nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));

  // A character device is a log; a directory and a NUL inside the name are none.
  EXPECT_NE(platform.OpenLog("/dev/null", accept), nullptr);
  EXPECT_EQ(platform.OpenLog(dir.Path().string(), accept), nullptr);
  EXPECT_EQ(platform.OpenLog(fresh + std::string("\0x", 2), accept), nullptr);
}

// A FIFO that someone reads takes the log; a reader that stops reading holds the run up for a
// bounded time, then the log is given up.
TEST(SystemPlatformLog, AFifoLogNeverHoldsTheRunUpForLong) {
  TempDirectory dir("fifolog");
  const std::string fifo = (dir.Path() / "fifo").string();
  ASSERT_EQ(RunChild({"/usr/bin/mkfifo", fifo}, {}).exitCode, 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  SystemPlatform platform;
  std::unique_ptr<LogFile> log = platform.OpenLog(fifo, [](const FileIdentity&) { return true; });
  ASSERT_NE(log, nullptr);
  log->WriteLine("read by someone");
  char bytes[64] = {};
  EXPECT_EQ(::read(reader, bytes, sizeof bytes), 16);
  EXPECT_EQ(std::string(bytes, 16), "read by someone\n");

  // Nobody reads any more: the pipe fills, and the log gives up within its budget.
  const std::string line(4000, 'x');
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(
      {
        for (int i = 0; i < 1000; ++i) {
          log->WriteLine(line);
        }
      },
      FileError);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_GE(took, std::chrono::milliseconds(1500));
  ::close(reader);
}

// A file replaced under its name: whole or not at all, through a link to a plain file, never
// over anything else, nothing left beside it.
TEST(SystemPlatformFiles, SavedWholeOrNotAtAll) {
  TempDirectory dir("replace");
  fs::create_directory(dir.Path() / "sub");
  WriteWholeFile(dir.Path() / "sub" / "target", "target");
  fs::create_symlink("sub/target", dir.Path() / "link");
  WriteWholeFile(dir.Path() / "old", "old content");
  ASSERT_EQ(RunChild({"/usr/bin/mkfifo", (dir.Path() / "fifo").string()}, {}).exitCode, 0);
  fs::create_symlink("fifo", dir.Path() / "to-fifo");
  fs::create_symlink("missing", dir.Path() / "dangling");
  SystemPlatform platform;

  MemoryBody fresh("fresh");
  platform.SaveWhole((dir.Path() / "new").string(), fresh);
  MemoryBody replacing("replaced");
  platform.SaveWhole((dir.Path() / "old").string(), replacing);
  platform.SaveWhole((dir.Path() / "link").string(), fresh);
  EXPECT_EQ(ReadWholeFile(dir.Path() / "new"), "fresh");
  EXPECT_EQ(ReadWholeFile(dir.Path() / "old"), "replaced");
  EXPECT_TRUE(fs::is_symlink(dir.Path() / "link"));
  EXPECT_EQ(ReadWholeFile(dir.Path() / "sub" / "target"), "fresh");

  // A FIFO or a device (a renamed /dev/null would be gone for every process), a link to one,
  // a link to nothing, a directory: refused, and left as they were.
  std::vector<std::string> refused = {(dir.Path() / "fifo").string(),
                                      (dir.Path() / "to-fifo").string(),
                                      (dir.Path() / "dangling").string(),
                                      (dir.Path() / "sub").string(),
                                      (dir.Path() / "missing" / "x").string(),
                                      dir.Path().string() + "/",
                                      std::string()};
  if (::geteuid() == 0) {
    // A null device of the test's own: a wrong answer must not cost the system its /dev/null.
    ASSERT_EQ(
        RunChild({"/usr/bin/mknod", (dir.Path() / "null").string(), "c", "1", "3"}, {}).exitCode,
        0);
    refused.push_back((dir.Path() / "null").string());
  }
  for (const std::string& path : refused) {
    SCOPED_TRACE(path);
    EXPECT_THROW(platform.SaveWhole(path, fresh), FileError);
  }
  EXPECT_TRUE(fs::is_fifo(dir.Path() / "fifo"));
  EXPECT_TRUE(fs::is_symlink(dir.Path() / "dangling"));
  if (::geteuid() == 0) {
    EXPECT_TRUE(fs::is_character_file(dir.Path() / "null"));
  }
  // A body that cannot be read leaves the name as it was.
  struct Unreadable final : StoredBody {
    [[nodiscard]] uint64_t Size() const noexcept override { return 10; }
    size_t ReadAt(uint64_t /*offset*/, char* /*out*/, size_t /*count*/) override {
      throw FileError("cannot read");
    }
  } unreadable;
  EXPECT_THROW(platform.SaveWhole((dir.Path() / "old").string(), unreadable), FileError);
  EXPECT_EQ(ReadWholeFile(dir.Path() / "old"), "replaced");

  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.Path())) {
    names.insert(entry.path().filename().string());
  }
  std::set<std::string> expected = {"dangling", "fifo", "link", "new", "old", "sub", "to-fifo"};
  if (::geteuid() == 0) {
    expected.insert("null");
  }
  EXPECT_EQ(names, expected);
}

// Standard output pointed at a fresh pipe for as long as this lives; the pipe's read end stays
// open so that writes never meet a vanished reader.
class OutputIntoPipe {
 public:
  OutputIntoPipe() {
    EXPECT_EQ(::pipe2(ends_, O_CLOEXEC), 0);
    saved_ = ::dup(1);
    ::dup2(ends_[1], 1);
  }
  ~OutputIntoPipe() {
    ::dup2(saved_, 1);
    for (const int fd : {saved_, ends_[0], ends_[1]}) {
      ::close(fd);
    }
  }
  OutputIntoPipe(const OutputIntoPipe&) = delete;
  OutputIntoPipe& operator=(const OutputIntoPipe&) = delete;
  OutputIntoPipe(OutputIntoPipe&&) = delete;
  OutputIntoPipe& operator=(OutputIntoPipe&&) = delete;

  [[nodiscard]] int Room() const { return ::fcntl(ends_[0], F_GETPIPE_SZ); }

 private:
  int ends_[2] = {-1, -1};
  int saved_ = -1;
};

// A large body into a pipe goes in large turns; a small reply leaves the pipe as it was made.
TEST(SystemPlatformOutput, LargeWritesGrowAPipeOnStandardOutput) {
  struct Case {
    const char* name;
    size_t bytes;
    bool grows;
  };
  const Case kCases[] = {{"one small write", 100, false}, {"one large write", 300000, true}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    int before = 0;
    int after = 0;
    {
      const OutputIntoPipe pipe;
      before = pipe.Room();
      SystemPlatform platform;
      platform.WriteOutput(std::string(c.bytes, 'x'));
      after = pipe.Room();
    }
    EXPECT_EQ(after > before, c.grows) << before << " -> " << after;
  }
}

// Polls `done` for up to ten seconds.
template <typename Condition>
bool WaitFor(Condition done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A server-like child is stopped by its own PID: politely, or by force once its grace is over.
TEST(SystemPlatformChildren, BackgroundChildIsStoppedByItsPid) {
  TempDirectory dir("children");
  const std::string log = (dir.Path() / "log").string();
  struct Case {
    const char* name;
    const char* script;
    int signal;
  };
  const Case kCases[] = {
      {"ends on SIGTERM", "echo started; exec sleep 60", SIGTERM},
      {"ignores SIGTERM", "trap '' TERM; echo started; while :; do sleep 1; done", SIGKILL},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::remove(log);
    BackgroundChild child = BackgroundChild::Start({"/bin/sh", "-c", c.script}, log);
    ASSERT_TRUE(WaitFor([&] { return !ReadWholeFile(log).empty(); }));  // its trap is set
    EXPECT_TRUE(child.Running());
    child.Stop(std::chrono::milliseconds(300));
    EXPECT_FALSE(child.Running());
    EXPECT_EQ(child.End().signal, c.signal);
    EXPECT_EQ(ReadWholeFile(log), "started\n");
  }

  BackgroundChild ended = BackgroundChild::Start({"/bin/sh", "-c", "exit 7"}, log);
  ASSERT_TRUE(WaitFor([&] { return !ended.Running(); }));
  EXPECT_EQ(ended.End().exitCode, 7);

  // The thread that started a child ends without stopping it (as a crashed test would): the
  // kernel kills the child, so that no server outlives its test run.
  BackgroundChild orphan;
  std::thread([&] { orphan = BackgroundChild::Start({"/bin/sleep", "60"}, log); }).join();
  ASSERT_TRUE(WaitFor([&] { return !orphan.Running(); }));
  EXPECT_EQ(orphan.End().signal, SIGKILL);
  EXPECT_THROW(BackgroundChild::Start({(dir.Path() / "missing").string()}, log), FileError);
}

// Readiness of a server is told by its own listening socket, never by another process's.
TEST(SystemPlatformChildren, ListeningIsToldPerProcess) {
  TempDirectory dir("listening");
  const std::string log = (dir.Path() / "log").string();
  BackgroundChild server = BackgroundChild::Start({SENDARO_DEMO_SERVER}, log);
  ASSERT_TRUE(WaitFor([&] { return ReadWholeFile(log).find('\n') != std::string::npos; }));
  const int port = std::stoi(ReadWholeFile(log));
  const Listener ours = Listener::Loopback();

  EXPECT_TRUE(server.ListensOn(port));
  EXPECT_FALSE(server.ListensOn(ours.Port()));
  server.Stop();
  EXPECT_FALSE(server.ListensOn(port));
}

}  // namespace
}  // namespace sendaro::testing
