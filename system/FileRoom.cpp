#include "system/FileRoom.h"

#include <algorithm>

namespace sendaro {

namespace {

// statfs's f_type of the file systems that keep files in memory (linux/magic.h).
constexpr uint64_t kTmpfsMagic = 0x01021994;
constexpr uint64_t kRamfsMagic = 0x858458f6;

// One block in this many more for the file system's records of the file's blocks.
constexpr uint64_t kRecordBlocksPer = 64;
constexpr uint64_t kSpareBlocks = 4;

}  // namespace

uint64_t RoomToAdd(uint64_t bodyBytes, uint64_t allocatedBytes, uint64_t blockBytes) {
  blockBytes = std::max<uint64_t>(blockBytes, 1);
  const uint64_t blocks = bodyBytes / blockBytes + (bodyBytes % blockBytes != 0 ? 1 : 0);
  const uint64_t held = allocatedBytes / blockBytes;
  if (blocks <= held) {
    return 0;  // written over blocks the file has
  }
  const uint64_t more = blocks - held;
  const uint64_t needed = more + more / kRecordBlocksPer + kSpareBlocks;
  // Past this the product would not fit; no file system has that much room anyway.
  return needed > UINT64_MAX / blockBytes ? UINT64_MAX : needed * blockBytes;
}

bool IsMemoryFileSystem(uint64_t fileSystemType) {
  return fileSystemType == kTmpfsMagic || fileSystemType == kRamfsMagic;
}

std::optional<uint64_t> MemoryFileRoom(const MemoryRoom& room) {
  std::optional<uint64_t> bytes;
  for (const std::optional<uint64_t>& part : {room.groupRoomBytes, room.availableBytes}) {
    if (part) {
      bytes = std::min(bytes.value_or(UINT64_MAX), *part / 2);
    }
  }
  return bytes;
}

}  // namespace sendaro
