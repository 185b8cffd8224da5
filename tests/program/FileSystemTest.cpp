// The built program against real file systems that the test makes and mounts: one that cannot
// set room aside for a file (ext2; vfat where the kernel has it) and one that can (tmpfs). An
// existing output file stays byte for byte as it was and a new one never appears when the body
// is larger than the room; a body that fits replaces it. A body file on a file system in memory,
// inside a memory control group, counts against the group's limit. Mounting needs root (as in
// CI); where the tools, a loop device or the kernel's file system are missing, each test says so
// and is skipped.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "tests/support/ExpectedMessages.h"
#include "tests/support/OutputFiles.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDirectory.h"

namespace sendaro::testing {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kMiB = uint64_t{1} << 20;

// The full path of a system tool, or empty when it is not installed.
std::string Tool(const std::string& name) {
  for (const char* directory : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"}) {
    const fs::path path = fs::path(directory) / name;
    if (::access(path.c_str(), X_OK) == 0) {
      return path.string();
    }
  }
  return {};
}

// Runs a tool; its error text when it fails, nothing when it succeeds.
std::optional<std::string> Failure(const std::vector<std::string>& argv) {
  const ChildResult result = RunChild(argv, {});
  if (result.exitCode == 0) {
    return std::nullopt;
  }
  return argv[0] + " failed: " + result.errors + result.output;
}

// A fresh file system of one kind, mounted on a directory of its own for as long as this lives:
// unmounted, its loop device detached and its image removed in every case.
class MountedFileSystem {
 public:
  // Null, with `why` saying what was missing, when it cannot be made here.
  static std::unique_ptr<MountedFileSystem> Make(const std::string& kind, uint64_t bytes,
                                                 std::string& why) {
    if (::geteuid() != 0) {
      why = "mounting a file system needs root";
      return nullptr;
    }
    const std::string mount = Tool("mount");
    const std::string losetup = Tool("losetup");
    const std::string mkfs = kind == "tmpfs" ? std::string() : Tool("mkfs." + kind);
    if (mount.empty() || (kind != "tmpfs" && (losetup.empty() || mkfs.empty()))) {
      why = "mount, losetup or mkfs." + kind + " is not installed (util-linux, " +
            (kind == "vfat" ? "dosfstools)" : "e2fsprogs)");
      return nullptr;
    }
    auto made = std::unique_ptr<MountedFileSystem>(new MountedFileSystem());
    fs::create_directory(made->Root());
    std::optional<std::string> failed;
    if (kind == "tmpfs") {
      failed = Failure({mount, "-t", "tmpfs", "-o", "size=" + std::to_string(bytes), "tmpfs",
                        made->Root().string()});
    } else {
      const fs::path image = made->dir_.Path() / "image";
      { std::ofstream create(image, std::ios::binary); }
      fs::resize_file(image, bytes);
      failed = Failure({mkfs, image.string()});
      if (!failed) {
        const ChildResult attached = RunChild({losetup, "--find", "--show", image.string()}, {});
        if (attached.exitCode != 0) {
          failed = "no loop device: " + attached.errors;
        } else {
          made->device_ = attached.output.substr(0, attached.output.find('\n'));
          failed = Failure({mount, "-t", kind, made->device_, made->Root().string()});
        }
      }
    }
    if (failed) {
      why = "cannot mount " + kind + " here: " + *failed;
      return nullptr;
    }
    made->mounted_ = true;
    return made;
  }

  ~MountedFileSystem() {
    if (mounted_) {
      Failure({Tool("umount"), Root().string()});
    }
    if (!device_.empty()) {
      Failure({Tool("losetup"), "-d", device_});
    }
  }
  MountedFileSystem(const MountedFileSystem&) = delete;
  MountedFileSystem& operator=(const MountedFileSystem&) = delete;
  MountedFileSystem(MountedFileSystem&&) = delete;
  MountedFileSystem& operator=(MountedFileSystem&&) = delete;

  [[nodiscard]] fs::path Root() const { return dir_.Path() / "root"; }

 private:
  MountedFileSystem() = default;

  TempDirectory dir_{"mount"};  // the image and the mount point; removed last
  std::string device_;          // the loop device, when there is one
  bool mounted_ = false;
};

class OutputFileOnAFileSystem : public ::testing::TestWithParam<const char*> {};

// On an image of 8 MiB: a body of 12 MiB is past the room, one of 2 MiB fits. ext2 cannot set
// room aside (its files have no extents), so there the room it reports free decides; tmpfs sets
// it aside.
TEST_P(OutputFileOnAFileSystem, KeptWholeOrNotMadeWhenTheBodyIsPastTheRoom) {
  const std::string kind = GetParam();
  std::string why;
  const std::unique_ptr<MountedFileSystem> mounted = MountedFileSystem::Make(kind, 8 * kMiB, why);
  if (mounted == nullptr) {
    GTEST_SKIP() << why;
  }
  struct Case {
    const char* name;
    bool exists;
    size_t bodyBytes;
    int exit;
  };
  const Case kCases[] = {
      {"existing file, body past the room", true, 12 * kMiB, 3},
      {"new file, body past the room", false, 12 * kMiB, 3},
      {"existing file, body within the room", true, 2 * kMiB, 0},
      {"new file, body within the room", false, 2 * kMiB, 0},
  };
  const std::string old = "old content, 21 bytes";
  const bool links = kind != "vfat";
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = mounted->Root() / "run";
    fs::create_directory(dir);
    const fs::path out = dir / "out.bin";
    const fs::path twin = dir / "twin.bin";  // a second name of an existing file
    if (c.exists) {
      WriteWholeFile(out, old);
      if (links) {
        fs::create_hard_link(out, twin);
      }
    }
    const std::set<std::string> before = Names(dir);
    const std::string body = Pattern(c.bodyBytes, 5);
    ScriptedServer server({{{{Ok(body), After::Close}}}});
    ChildOptions options;
    options.workingDirectory = dir.string();

    const ChildResult result =
        RunChild({SENDARO_BINARY, "-url", server.Url("/f"), "-o", "out.bin"}, options);

    EXPECT_EQ(result.exitCode, c.exit);
    EXPECT_EQ(result.output, c.exit == 0 ? "" : kOutputFailed);
    if (c.exit == 0) {
      EXPECT_TRUE(ReadWholeFile(out) == body) << "size " << fs::file_size(out);
      EXPECT_EQ(Names(dir), c.exists ? before : std::set<std::string>{"out.bin"});
    } else {
      EXPECT_EQ(Names(dir), before) << "nothing new under any name";
      if (c.exists) {
        EXPECT_TRUE(ReadWholeFile(out) == old) << "size " << fs::file_size(out);
      }
    }
    if (c.exists && links) {
      EXPECT_TRUE(ReadWholeFile(twin) == ReadWholeFile(out)) << "written in place";
    }
    fs::remove_all(dir);
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, OutputFileOnAFileSystem, ::testing::Values("ext2", "vfat", "tmpfs"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

// The whole text of a small file, or empty.
std::string Text(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A memory control group of its own, below this process's group, for a child to run in: cgroup
// v1's memory controller, or v2 where this process's group lets a group below it have one.
// Removed when this ends (the child has ended by then).
class MemoryGroup {
 public:
  static std::unique_ptr<MemoryGroup> Make(uint64_t limitBytes, std::string& why) {
    if (::geteuid() != 0) {
      why = "making a control group needs root";
      return nullptr;
    }
    std::string v1;
    std::string v2;
    std::istringstream lines(Text("/proc/self/cgroup"));
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("0::", 0) == 0) {
        v2 = line.substr(3);
      } else if (const size_t at = line.find(":memory:"); at != std::string::npos) {
        v1 = line.substr(at + 8);
      }
    }
    const std::string name = "/sendaro-test-" + std::to_string(::getpid());
    std::string base;
    std::string limitFile;
    if (!v1.empty() && fs::exists("/sys/fs/cgroup/memory/memory.limit_in_bytes")) {
      base = "/sys/fs/cgroup/memory" + v1;
      limitFile = "memory.limit_in_bytes";
    } else if (Text("/sys/fs/cgroup/cgroup.controllers").find("memory") != std::string::npos) {
      base = "/sys/fs/cgroup" + v2;
      limitFile = "memory.max";
      if (Text(base + "/cgroup.subtree_control").find("memory") == std::string::npos) {
        std::ofstream(base + "/cgroup.subtree_control") << "+memory";
      }
    } else {
      why = "no memory control group controller here";
      return nullptr;
    }
    auto made = std::unique_ptr<MemoryGroup>(new MemoryGroup(base + name));
    std::error_code error;
    if (!fs::create_directory(made->path_, error)) {
      why = "cannot make " + made->path_ + ": " + error.message();
      made->path_.clear();
      return nullptr;
    }
    std::ofstream(made->path_ + "/" + limitFile) << limitBytes;
    if (Text(made->path_ + "/" + limitFile) != std::to_string(limitBytes) + "\n") {
      why = "cannot set " + limitFile + " in " + made->path_;
      return nullptr;
    }
    return made;
  }

  ~MemoryGroup() {
    if (!path_.empty()) {
      ::rmdir(path_.c_str());
    }
  }
  MemoryGroup(const MemoryGroup&) = delete;
  MemoryGroup& operator=(const MemoryGroup&) = delete;
  MemoryGroup(MemoryGroup&&) = delete;
  MemoryGroup& operator=(MemoryGroup&&) = delete;

  // Where a process's ID is written to move it into the group.
  [[nodiscard]] std::string Processes() const { return path_ + "/cgroup.procs"; }

 private:
  explicit MemoryGroup(std::string path) : path_(std::move(path)) {}

  std::string path_;
};

// A body file in a temporary directory on tmpfs is memory charged to the process's control
// group, and past the group's limit the process is ended, not refused a write. So such a file
// may hold only the share of memory a body in memory may take: a body past it ends the run with
// exit code 3 and the output file as it was, never with a kill. (Before, a body of 100 MiB
// under a limit of 64 MiB killed the program.)
TEST(BodyFileInMemory, CountsAgainstTheGroupsLimit) {
  std::string why;
  const std::unique_ptr<MountedFileSystem> temporary =
      MountedFileSystem::Make("tmpfs", 1024 * kMiB, why);
  if (temporary == nullptr) {
    GTEST_SKIP() << why;
  }
  const std::unique_ptr<MemoryGroup> group = MemoryGroup::Make(64 * kMiB, why);
  if (group == nullptr) {
    GTEST_SKIP() << why;
  }
  TempDirectory dir("group");
  const std::string old = "old content";
  WriteWholeFile(dir.Path() / "out.bin", old);
  // What the body holds does not matter here, and a pattern this long takes seconds to make
  // under the sanitizers.
  ScriptedServer server({{{{Ok(std::string(100 * kMiB, 'b')), After::Close}}}});
  ChildOptions options;
  options.workingDirectory = dir.Path().string();

  const ChildResult result = RunChild({"/bin/sh", "-c",
                                       "echo $$ > '" + group->Processes() + "' && TMPDIR='" +
                                           temporary->Root().string() + R"(' exec "$0" "$@")",
                                       SENDARO_BINARY, "-url", server.Url("/f"), "-o", "out.bin"},
                                      options);

  EXPECT_EQ(result.signal, 0) << "ended by the group's limit";
  EXPECT_EQ(result.exitCode, 3);
  EXPECT_EQ(result.output, kOutputFailed);
  EXPECT_TRUE(ReadWholeFile(dir.Path() / "out.bin") == old);
}

}  // namespace
}  // namespace sendaro::testing
