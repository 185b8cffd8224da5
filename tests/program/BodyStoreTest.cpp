// Where the program holds a reply body: memory up to its limit, a body file past it, and how far
// an announced size is trusted.
#include "front/BodyStore.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>

#include "core/Error.h"
#include "front/Sendaro.h"
#include "system/SystemPlatform.h"
#include "tests/support/MemoryPlatform.h"

namespace sendaro::testing {
namespace {

std::string Contents(BodyStore& store) {
  StoredBody& body = store.Body();
  std::string bytes(static_cast<size_t>(body.Size()), '\0');
  ReadExactly(body, 0, bytes.data(), bytes.size());
  return bytes;
}

// How much a body may take in memory follows the machine, and whatever leaves the process less
// wins: a limit on it, its group's room, the memory the system has available.
TEST(BodyStore, MemoryLimitFollowsTheMachine) {
  constexpr uint64_t kMiB = uint64_t{1} << 20;
  const std::optional<uint64_t> unknown;
  struct Case {
    const char* name;
    MemoryRoom room;
    uint64_t memoryBytes;
    uint64_t newFileMemoryBytes;
  };
  const Case kCases[] = {
      {"nothing known", {0, 0, unknown, unknown}, 64 * kMiB, 1 * kMiB},
      {"small machine", {512 * kMiB, 0, unknown, unknown}, 64 * kMiB, 1 * kMiB},
      {"24 GiB machine", {24576 * kMiB, 0, unknown, unknown}, 1536 * kMiB, 1 * kMiB},
      {"address space limited to 1 GiB",
       {24576 * kMiB, 1024 * kMiB, unknown, unknown},
       256 * kMiB,
       1 * kMiB},
      {"tight limit on a small machine", {0, 128 * kMiB, unknown, unknown}, 32 * kMiB, 1 * kMiB},
      {"limit below the new-file piece", {0, 2 * kMiB, unknown, unknown}, kMiB / 2, kMiB / 2},
      {"group with 1 GiB left", {24576 * kMiB, 0, 1024 * kMiB, unknown}, 512 * kMiB, 1 * kMiB},
      {"group larger than the share",
       {24576 * kMiB, 0, 100000 * kMiB, unknown},
       1536 * kMiB,
       1 * kMiB},
      {"group full", {24576 * kMiB, 0, 0, unknown}, 0, 0},
      {"600 MiB available", {24576 * kMiB, 0, unknown, 600 * kMiB}, 300 * kMiB, 1 * kMiB},
      {"available below the floor", {512 * kMiB, 0, unknown, 40 * kMiB}, 20 * kMiB, 1 * kMiB},
      {"the group is the least",
       {24576 * kMiB, 4096 * kMiB, 800 * kMiB, 2000 * kMiB},
       400 * kMiB,
       1 * kMiB},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const BodyLimits limits = BodyLimitsFor(c.room);
    EXPECT_EQ(limits.memoryBytes, c.memoryBytes);
    EXPECT_EQ(limits.newFileMemoryBytes, c.newFileMemoryBytes);
  }
}

TEST(BodyStore, MemoryUpToTheLimitThenAFile) {
  MemoryPlatform platform;
  BodyStore store(platform, "", 10);
  store.Append("0123456789");
  EXPECT_EQ(store.File(), nullptr);
  store.Append("abc");
  store.Finish();
  ASSERT_NE(store.File(), nullptr);
  EXPECT_EQ(store.Memory().Size(), 0U) << "memory is given back once the file holds the body";
  EXPECT_EQ(Contents(store), "0123456789abc");

  store.Restart();
  EXPECT_EQ(store.File(), nullptr);
  store.Append("new");
  store.Finish();
  EXPECT_EQ(Contents(store), "new");
}

// How much memory the process may use is asked only for a body past the unasked size, once:
// a small fetch never pays for finding out. The answer then holds, but never below that size.
TEST(BodyStore, TheLimitIsAskedOnlyForALargeBody) {
  constexpr size_t kUnasked = BodyStore::kUnaskedMemoryBytes;
  struct Case {
    const char* name;
    size_t limit;
    bool file;
  };
  const Case kCases[] = {
      {"a large limit", 64 * kUnasked, false},
      {"no room at all", 0, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    MemoryPlatform platform;
    size_t asked = 0;
    BodyStore store(platform, "", [&] {
      ++asked;
      return c.limit;
    });
    store.Append(std::string(1000, 'a'));
    store.Expect(kUnasked - 1000);
    store.Append(std::string(kUnasked - 1000, 'b'));
    EXPECT_EQ(asked, 0U);
    EXPECT_EQ(store.File(), nullptr);
    store.Append("c");
    store.Expect(kUnasked);
    store.Append(std::string(kUnasked, 'd'));
    store.Finish();
    EXPECT_EQ(asked, 1U);
    EXPECT_EQ(store.File() != nullptr, c.file);
    EXPECT_EQ(Contents(store), std::string(1000, 'a') + std::string(kUnasked - 1000, 'b') + "c" +
                                   std::string(kUnasked, 'd'));
  }
}

// A server may announce terabytes and send ten bytes: memory is reserved only for what fits
// under the limit, and room in the file only a bounded stretch ahead of what was written.
TEST(BodyStore, AnnouncedSizesAreTrustedOnlySoFar) {
  struct Case {
    const char* name;
    uint64_t announced;
    bool file;
  };
  const Case kCases[] = {
      {"under the limit", 100, false},
      {"past the limit", 2000, true},
      {"a terabyte", uint64_t{1} << 40, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    MemoryPlatform platform;
    BodyStore store(platform, "out.bin", 1000);
    store.Expect(c.announced);
    store.Append("0123456789");
    store.Finish();
    EXPECT_EQ(store.File() != nullptr, c.file) << "past the limit the file takes it at once";
    EXPECT_EQ(Contents(store), "0123456789");
    EXPECT_LE(platform.BodyFiles().largestReserve, BodyStore::kFileReserveAheadBytes);
  }
}

// Resident memory of this process now, from the kernel's own count.
size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0;
  size_t resident = 0;
  statm >> pages >> resident;
  return resident * 4096;
}

// A receive is offered all the room an announced size reserves, but memory is readied only a
// little ahead of what has arrived: a server may announce a gigabyte and send ten bytes.
TEST(BodyStore, MemoryIsReadiedOnlyAheadOfWhatArrives) {
  constexpr size_t kMiB = size_t{1} << 20;
  MemoryPlatform platform;
  BodyStore store(platform, "", 1024 * kMiB);
  store.Expect(512 * kMiB);
  const size_t before = ResidentBytes();
  size_t received = 0;
  for (const size_t arrives : {size_t{10}, 3 * kMiB, 20 * kMiB}) {
    const BodySink::Room room = store.Prepare(512 * kMiB - received);
    ASSERT_GE(room.size, arrives);
    std::memset(room.data, 'x', arrives);
    store.Commit(arrives);
    received += arrives;
    EXPECT_LT(ResidentBytes(), before + received + 16 * kMiB) << "after " << received << " bytes";
  }
  store.Finish();
  EXPECT_EQ(store.Memory().Size(), received);
}

// Memory the system refuses is no failure of the request: the body moves to the file at once.
// Room for an exabyte is refused by any system; the limit lets the store ask for it.
TEST(BodyStore, RefusedMemoryMovesTheBodyToTheFile) {
  constexpr uint64_t kExabyte = uint64_t{1} << 60;
  struct Case {
    const char* name;
    bool noBodyFile;
  };
  for (const Case& c : {Case{"to the file", false}, Case{"no file: memory as it arrives", true}}) {
    SCOPED_TRACE(c.name);
    MemoryPlatform platform;
    platform.failures.noBodyFile = c.noBodyFile;
    BodyStore store(platform, "", static_cast<size_t>(-1) / 4);
    store.Append("before");
    store.Expect(kExabyte);
    store.Append(" and after");
    store.Finish();
    EXPECT_EQ(store.File() != nullptr, !c.noBodyFile);
    EXPECT_EQ(Contents(store), "before and after");
  }
}

// The same while the body arrives, with the memory a real limit on the process refuses: in a
// child process whose address space ends 96 MiB past what it uses, a 256 MiB body held under a
// far larger limit lands whole in the file.
TEST(BodyStore, RefusedGrowthWhileArrivingMovesTheBodyToTheFile) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "needs an address-space limit, which the sanitizers cannot run under";
#endif
  constexpr size_t kMiB = size_t{1} << 20;
  constexpr size_t kBodyBytes = 256 * kMiB;
  const auto fill = [](char* out, size_t offset, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      out[i] = static_cast<char>(((offset + i) * 2654435761U) >> 13);
    }
  };
  const auto run = [&] {
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0;
    statm >> pages;
    const rlimit limit{pages * 4096 + 96 * kMiB, RLIM_INFINITY};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) {
      std::_Exit(2);
    }
    SystemPlatform platform;
    BodyStore store(platform, "", static_cast<size_t>(-1) / 4);
    for (size_t done = 0; done < kBodyBytes;) {
      const BodySink::Room room = store.Prepare(std::min(kMiB, kBodyBytes - done));
      fill(room.data, done, room.size);
      store.Commit(room.size);
      done += room.size;
    }
    store.Finish();
    StoredBody& body = store.Body();
    std::string piece(kMiB, '\0');
    std::string expected(kMiB, '\0');
    bool same = store.File() != nullptr && body.Size() == kBodyBytes;
    for (size_t offset = 0; same && offset < kBodyBytes; offset += 16 * kMiB + 12345) {
      const size_t count = std::min(kMiB, kBodyBytes - offset);
      ReadExactly(body, offset, piece.data(), count);
      fill(expected.data(), offset, count);
      same = piece.compare(0, count, expected, 0, count) == 0;
    }
    std::_Exit(same ? 0 : 1);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

TEST(BodyStore, AFailedFileIsRaisedAtTheEnd) {
  MemoryPlatform platform;
  platform.failures.bodyFileFailsAfter = 5;
  BodyStore store(platform, "", 0);
  store.Append("0123456789");  // read on regardless, so that the request can end
  EXPECT_THROW(store.Finish(), FileError);
  store.Restart();
  platform.failures.bodyFileFailsAfter.reset();
  store.Append("ok");
  EXPECT_NO_THROW(store.Finish());
  EXPECT_EQ(Contents(store), "ok");
}

}  // namespace
}  // namespace sendaro::testing
