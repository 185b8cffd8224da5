// The memory a control group leaves the process, worked out from the text of the files the
// kernel shows: each case is a whole tree of files.
#include "system/ControlGroup.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace sendaro {
namespace {

// A mebibyte, the unit every expected room is written in.
constexpr uint64_t kMiB = uint64_t{1} << 20;

// One cgroup2 mount at /sys/fs/cgroup whose root field is "/", so group paths from
// /proc/self/cgroup join to it unchanged.
const std::string kUnifiedMount =
    "24 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "35 24 0:30 / /sys/fs/cgroup rw,nosuid,nodev,noexec,relatime shared:9 - cgroup2 cgroup2 "
    "rw,nsdelegate,memory_recursiveprot\n";
// Several hierarchies beside one another: a cgroup2 one at unified and controller ones, where the
// hierarchy whose options name memory holds the memory files.
const std::string kFirstGenerationMounts =
    "24 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "33 25 0:28 / /sys/fs/cgroup/unified rw,nosuid shared:10 - cgroup2 cgroup2 rw\n"
    "39 25 0:34 / /sys/fs/cgroup/cpu,cpuacct rw,nosuid shared:16 - cgroup cgroup rw,cpu,cpuacct\n"
    "40 25 0:35 / /sys/fs/cgroup/memory rw,nosuid shared:17 - cgroup cgroup rw,memory\n";

// Gives the decimal byte count with a trailing newline, in the shape of a kernel memory file;
// Bytes(1) is "1048576\n".
std::string Bytes(uint64_t mib) {
  return std::to_string(mib * kMiB) + "\n";
}

TEST(ControlGroup, RoomIsTheLeastLeftOnTheWayUp) {
  using Files = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    Files files;
    std::optional<uint64_t> room;
  };
  // Each level from the process's group upwards contributes its limit minus its usage, and the
  // smallest wins. For example, the group's 1024 - 24 = 1000 MiB against its parent's 4096 - 3996
  // = 100 MiB gives 100. A "max" limit is no limit, and usage past the limit, 65 against 64, gives
  // 0 instead of wrapping. No limit anywhere, no mount or no files give nullopt.
  const Case kCases[] = {
      {"own group limited",
       {{"/proc/self/cgroup", "0::/batch.slice/job.scope\n"},
        {"/proc/self/mountinfo", kUnifiedMount},
        {"/sys/fs/cgroup/batch.slice/job.scope/memory.max", Bytes(1024)},
        {"/sys/fs/cgroup/batch.slice/job.scope/memory.current", Bytes(256)},
        {"/sys/fs/cgroup/batch.slice/memory.max", "max\n"}},
       768 * kMiB},
      {"only a parent limited",
       {{"/proc/self/cgroup", "0::/batch.slice/job.scope\n"},
        {"/proc/self/mountinfo", kUnifiedMount},
        {"/sys/fs/cgroup/batch.slice/job.scope/memory.max", "max\n"},
        {"/sys/fs/cgroup/batch.slice/job.scope/memory.current", Bytes(100)},
        {"/sys/fs/cgroup/batch.slice/memory.max", Bytes(2048)},
        {"/sys/fs/cgroup/batch.slice/memory.current", Bytes(1536)}},
       512 * kMiB},
      {"the parent has less left than the group",
       {{"/proc/self/cgroup", "0::/batch.slice/job.scope\n"},
        {"/proc/self/mountinfo", kUnifiedMount},
        {"/sys/fs/cgroup/batch.slice/job.scope/memory.max", Bytes(1024)},
        {"/sys/fs/cgroup/batch.slice/job.scope/memory.current", Bytes(24)},
        {"/sys/fs/cgroup/batch.slice/memory.max", Bytes(4096)},
        {"/sys/fs/cgroup/batch.slice/memory.current", Bytes(3996)}},
       100 * kMiB},
      {"usage past the limit",
       {{"/proc/self/cgroup", "0::/job\n"},
        {"/proc/self/mountinfo", kUnifiedMount},
        {"/sys/fs/cgroup/job/memory.max", Bytes(64)},
        {"/sys/fs/cgroup/job/memory.current", Bytes(65)}},
       0},
      {"no limit anywhere",
       {{"/proc/self/cgroup", "0::/batch.slice/job.scope\n"},
        {"/proc/self/mountinfo", kUnifiedMount},
        {"/sys/fs/cgroup/batch.slice/job.scope/memory.max", "max\n"},
        {"/sys/fs/cgroup/batch.slice/job.scope/memory.current", Bytes(1)},
        {"/sys/fs/cgroup/batch.slice/memory.max", "max\n"}},
       std::nullopt},
      {"a container's own namespace",
       {{"/proc/self/cgroup", "0::/\n"},
        {"/proc/self/mountinfo", kUnifiedMount},
        {"/sys/fs/cgroup/memory.max", Bytes(512)},
        {"/sys/fs/cgroup/memory.current", Bytes(12)}},
       500 * kMiB},
      {"a container's group mounted as the root",
       {{"/proc/self/cgroup", "0::/docker/4f2a\n"},
        {"/proc/self/mountinfo",
         "35 24 0:30 /docker/4f2a /sys/fs/cgroup rw shared:9 - cgroup2 cgroup2 rw\n"},
        {"/sys/fs/cgroup/memory.max", Bytes(300)},
        {"/sys/fs/cgroup/memory.current", Bytes(100)},
        {"/sys/fs/cgroup/docker/4f2a/memory.max", Bytes(1)}},
       200 * kMiB},
      {"a mount point with a blank in it",
       {{"/proc/self/cgroup", "0::/job\n"},
        {"/proc/self/mountinfo", "35 24 0:30 / /mnt/c\\040g rw - cgroup2 cgroup2 rw\n"},
        {"/mnt/c g/job/memory.max", Bytes(10)},
        {"/mnt/c g/job/memory.current", Bytes(4)}},
       6 * kMiB},
      {"first generation: the memory hierarchy, not the unified one",
       {{"/proc/self/cgroup", "12:memory:/batch\n11:cpu,cpuacct:/batch\n0::/batch\n"},
        {"/proc/self/mountinfo", kFirstGenerationMounts},
        {"/sys/fs/cgroup/memory/batch/memory.limit_in_bytes", Bytes(512)},
        {"/sys/fs/cgroup/memory/batch/memory.usage_in_bytes", Bytes(128)},
        {"/sys/fs/cgroup/unified/batch/memory.max", Bytes(1)}},
       384 * kMiB},
      {"first generation without a limit",
       {{"/proc/self/cgroup", "12:memory:/batch\n0::/batch\n"},
        {"/proc/self/mountinfo", kFirstGenerationMounts},
        {"/sys/fs/cgroup/memory/batch/memory.limit_in_bytes", "9223372036854771712\n"},
        {"/sys/fs/cgroup/memory/batch/memory.usage_in_bytes", Bytes(128)},
        {"/sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n"}},
       std::nullopt},
      {"values that are no numbers are no limits",
       {{"/proc/self/cgroup", "0::/job\n"},
        {"/proc/self/mountinfo", kUnifiedMount},
        {"/sys/fs/cgroup/job/memory.max", "12ab\n"},
        {"/sys/fs/cgroup/job/memory.current", Bytes(1)}},
       std::nullopt},
      {"no hierarchy mounted",
       {{"/proc/self/cgroup", "0::/job\n"}, {"/proc/self/mountinfo", ""}},
       std::nullopt},
      {"no control groups at all", {}, std::nullopt},
  };
  // With "/docker/4f2a" as the mount's root field, the group's files lie at the mount point
  // itself, giving 300 - 100 = 200 MiB, and the 1 MiB file below it is never used. The mount-point
  // escape \040 is read as a blank. In the older layout, the memory line's path with
  // limit_in_bytes and usage_in_bytes gives 512 - 128 = 384, ignoring the unified 1 MiB;
  // 9223372036854771712 there must count as no limit.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A path listed in the case reads as its text, and any other as nullopt, as a missing file
    // would.
    const auto read = [&](const std::string& path) -> std::optional<std::string> {
      const auto found = c.files.find(path);
      return found == c.files.end() ? std::nullopt : std::optional<std::string>(found->second);
    };
    EXPECT_EQ(ControlGroupRoom(read), c.room);
  }
}

// The MemAvailable figure in kB is multiplied by 1024, and the last line needs no newline. A
// missing line, a value that is no number, or a value beyond 64 bits such as the 20-digit one
// gives nullopt rather than a wrong figure.
TEST(ControlGroup, AvailableMemoryFromMeminfo) {
  struct Case {
    const char* name;
    const char* meminfo;
    std::optional<uint64_t> bytes;
  };
  const Case kCases[] = {
      {"in kB", "MemTotal:       16318412 kB\nMemFree:  1 kB\nMemAvailable:    8049876 kB\n",
       uint64_t{8049876} * 1024},
      {"last line without an end", "MemAvailable: 2048 kB", uint64_t{2048} * 1024},
      {"missing (an old kernel)", "MemTotal: 16318412 kB\nMemFree: 1 kB\n", std::nullopt},
      {"not a number", "MemAvailable: lots kB\n", std::nullopt},
      {"too large", "MemAvailable: 99999999999999999999 kB\n", std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AvailableMemory(c.meminfo), c.bytes);
  }
}

}  // namespace
}  // namespace sendaro
