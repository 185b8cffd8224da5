#pragma once

#include <cstdint>
#include <optional>

#include "system/Platform.h"

namespace sendaro {

// Room on file systems, worked out from what the system reports, so that any figures can be fed
// in. What a file system that cannot set room aside for a file still has free is only looked at
// before writing; a file system in memory is counted as memory.

// The bytes a file that already has `allocatedBytes` on disk must still get to hold
// `bodyBytes`, where the file system hands out `blockBytes` at a time: 0 when the body fits in
// the blocks it has; otherwise the blocks past those, one block in 64 more for the file system's
// own records of them (ext2 with 1 KiB blocks needs one in 256 for its indirect blocks), and four
// blocks besides.
uint64_t RoomToAdd(uint64_t bodyBytes, uint64_t allocatedBytes, uint64_t blockBytes);

// Whether the file system type that statfs reports (its f_type) keeps its files in memory:
// tmpfs and ramfs. What they hold is charged to the memory of the writer's control group, and
// going past its limit ends the process instead of failing a write.
bool IsMemoryFileSystem(uint64_t fileSystemType);

// What files on a file system in memory may still take: the share of memory a body held in
// memory may take (half of what the group still allows, half of what the system reports
// available). Nothing when neither is known.
std::optional<uint64_t> MemoryFileRoom(const MemoryRoom& room);

}  // namespace sendaro
