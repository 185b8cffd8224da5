// Room on file systems from the figures the system reports: what an existing file still needs
// where nothing can be set aside, and how a file system in memory counts as memory.
#include "system/FileRoom.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace sendaro {
namespace {

constexpr uint64_t kKiB = 1024;

TEST(FileRoom, WhatABodyAddsBeyondTheFilesBlocks) {
  struct Case {
    const char* name;
    uint64_t body;
    uint64_t allocated;
    uint64_t block;
    uint64_t room;
  };
  const Case kCases[] = {
      {"empty body", 0, 0, kKiB, 0},
      {"within the blocks the file has", 4 * kKiB, 4 * kKiB, kKiB, 0},
      {"shorter than the file", 100, 8 * kKiB, 4 * kKiB, 0},
      {"one byte past: a block and the spare ones", 4 * kKiB + 1, 4 * kKiB, 4 * kKiB, 20 * kKiB},
      // 3907 blocks of 1 KiB, 2 of them the file's: 3905 more, 61 for their records, 4 spare.
      {"4 MB over a 21-byte file on 1 KiB blocks", 4000000, 2 * kKiB, kKiB, 3970 * kKiB},
      {"a block size of 0 counts bytes", 10, 0, 0, 14},
      {"past what 64 bits hold", UINT64_MAX, 0, uint64_t{1} << 20, UINT64_MAX},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RoomToAdd(c.body, c.allocated, c.block), c.room);
  }
}

// A file system in memory (the temporary directory on tmpfs, say) is charged to the memory
// control group of whoever writes to it: a file there may take only what a body held in memory
// may take.
TEST(FileRoom, FilesInMemoryCountAsMemory) {
  struct Type {
    const char* name;
    uint64_t type;
    bool inMemory;
  };
  const Type kTypes[] = {
      {"tmpfs", 0x01021994, true}, {"ramfs", 0x858458f6, true}, {"ext4", 0xEF53, false},
      {"xfs", 0x58465342, false},  {"procfs", 0x9fa0, false},   {"unknown", 0, false},
  };
  for (const Type& t : kTypes) {
    SCOPED_TRACE(t.name);
    EXPECT_EQ(IsMemoryFileSystem(t.type), t.inMemory);
  }

  struct Case {
    const char* name;
    std::optional<uint64_t> group;
    std::optional<uint64_t> available;
    std::optional<uint64_t> room;
  };
  const Case kCases[] = {
      {"nothing known", std::nullopt, std::nullopt, std::nullopt},
      {"a group's limit", 100, std::nullopt, 50},
      {"available memory", std::nullopt, 60, 30},
      {"the smaller of both", 100, 60, 30},
      {"a group already full", 0, 60, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    MemoryRoom memory;
    memory.physicalBytes = 1000;
    memory.groupRoomBytes = c.group;
    memory.availableBytes = c.available;
    EXPECT_EQ(MemoryFileRoom(memory), c.room);
  }
}

}  // namespace
}  // namespace sendaro
