// Where the Windows platform keeps bodies too large for memory, and the memory it grows, under
// Wine: body files that no one else sees and that leave nothing behind, a post file read from
// the open file, storage that grows in place, and the memory room a job object sets.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/ByteStorage.h"
#include "core/Error.h"
#include "system/SystemPlatform.h"
#include "system/windows/FileBody.h"
#include "system/windows/JobLimits.h"
#include "tests/support/TempDirectory.h"

namespace sendaro::testing {
namespace {

// Every name in `directory`, hidden ones included.
std::set<std::string> Names(const std::filesystem::path& directory) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// Points the temporary directory (GetTempPath) at a folder of the test while it lives.
class TemporaryDirectoryOverride {
 public:
  explicit TemporaryDirectoryOverride(const std::filesystem::path& directory) {
    SetEnvironmentVariableW(L"TMP", directory.wstring().c_str());
  }
  ~TemporaryDirectoryOverride() { SetEnvironmentVariableW(L"TMP", nullptr); }
  TemporaryDirectoryOverride(const TemporaryDirectoryOverride&) = delete;
  TemporaryDirectoryOverride& operator=(const TemporaryDirectoryOverride&) = delete;
  TemporaryDirectoryOverride(TemporaryDirectoryOverride&&) = delete;
  TemporaryDirectoryOverride& operator=(TemporaryDirectoryOverride&&) = delete;
};

std::string Pattern(size_t bytes) {
  std::string text(bytes, '\0');
  for (size_t i = 0; i < bytes; ++i) {
    text[i] = static_cast<char>((i * 131 + i / 4096) & 0xFF);
  }
  return text;
}

std::string ReadAll(StoredBody& body) {
  std::string bytes(static_cast<size_t>(body.Size()), '\0');
  size_t done = 0;
  while (done < bytes.size()) {
    const size_t got = body.ReadAt(done, bytes.data() + done, bytes.size() - done);
    if (got == 0) {
      break;
    }
    done += got;
  }
  bytes.resize(done);
  return bytes;
}

// A body file lives where the issue of its bytes is decided: beside a new output file (hidden,
// never seen under a name of its own once the process is gone), in the temporary directory for
// standard output and an existing file. After success, failure or a name taken meanwhile,
// nothing but the output is left in either place.
TEST(WindowsBodyFiles, LeaveNothingBehind) {
  TempDirectory out("bodyout");
  TempDirectory temporary("bodytmp");
  const TemporaryDirectoryOverride tmp(temporary.Path());
  const std::string body = Pattern(3 << 20);
  const std::string target = (out.Path() / "new.bin").string();
  const std::string existing = (out.Path() / "existing.bin").string();
  SystemPlatform platform;

  struct Case {
    const char* name;
    std::string outputPath;
    bool save;
    bool takenMeanwhile;
    const std::filesystem::path* madeIn;  // where the file is while the body arrives
  };
  const Case kCases[] = {
      {"new output file", target, true, false, &out.Path()},
      {"new output file, failed", target, false, false, &out.Path()},
      {"new output file, name taken meanwhile", target, true, true, &out.Path()},
      {"existing output file", existing, true, false, &temporary.Path()},
      {"standard output, failed", "", false, false, &temporary.Path()},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(target);
    WriteWholeFile(existing, "old content");
    const std::set<std::string> before = Names(out.Path());
    {
      const std::unique_ptr<BodyFile> file = platform.CreateBodyFile(c.outputPath);
      ASSERT_NE(file, nullptr);
      EXPECT_NE(file->FileHandle(), -1);
      file->Append(body.substr(0, 1000));
      file->Append(body.substr(1000));
      EXPECT_EQ(file->Size(), body.size());
      EXPECT_EQ(ReadAll(*file), body);
      const std::filesystem::path& madeIn = *c.madeIn;
      EXPECT_EQ(Names(madeIn).size(), (madeIn == out.Path() ? before.size() : 0) + 1)
          << "the body file, while it is open";
      if (c.takenMeanwhile) {
        WriteWholeFile(target, "someone else's");
      }
      if (c.save) {
        platform.SaveBody(c.outputPath, *file);
      }
    }
    EXPECT_TRUE(Names(temporary.Path()).empty());
    std::set<std::string> after = before;
    if (c.save) {
      after.insert(std::filesystem::path(c.outputPath).filename().string());
      EXPECT_EQ(ReadWholeFile(c.outputPath), body);
      EXPECT_EQ(GetFileAttributesA(c.outputPath.c_str()) &
                    (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY),
                0U);
    }
    if (c.takenMeanwhile) {
      after.insert("new.bin");
    }
    EXPECT_EQ(Names(out.Path()), after);
  }
}

// A body that cannot be saved raises a file error, and its file goes as any other.
TEST(WindowsBodyFiles, FailedSaveLeavesNothingBehind) {
  TempDirectory out("failsave");
  TempDirectory temporary("failsavetmp");
  const TemporaryDirectoryOverride tmp(temporary.Path());
  SystemPlatform platform;
  const std::string kPaths[] = {
      (out.Path() / "missing" / "out.bin").string(),
      out.Path().string(),
      (out.Path() / "out.bin").string() + std::string("\0x", 2),
  };
  for (const std::string& path : kPaths) {
    SCOPED_TRACE(path);
    {
      const std::unique_ptr<BodyFile> file = platform.CreateBodyFile(path);
      ASSERT_NE(file, nullptr);
      file->Append(Pattern(100000));
      EXPECT_THROW(platform.SaveBody(path, *file), FileError);
    }
    EXPECT_TRUE(Names(out.Path()).empty());
    EXPECT_TRUE(Names(temporary.Path()).empty());
  }
}

// A post file is read from the open file at any offset, with the size it had when opened; nobody
// can change it meanwhile.
TEST(WindowsBodyFiles, PostFileReadFromTheOpenFile) {
  TempDirectory dir("post");
  const std::string path = (dir.Path() / "post.bin").string();
  const std::string bytes = Pattern(300000);
  WriteWholeFile(path, bytes);
  const std::unique_ptr<StoredBody> post = OpenFileBody(path);
  ASSERT_NE(post, nullptr);
  EXPECT_EQ(post->Size(), bytes.size());
  EXPECT_NE(post->FileHandle(), -1);
  std::string piece(1000, '\0');
  EXPECT_EQ(post->ReadAt(123456, piece.data(), piece.size()), piece.size());
  EXPECT_EQ(piece, bytes.substr(123456, 1000));
  EXPECT_EQ(post->ReadAt(bytes.size() - 10, piece.data(), piece.size()), 10U);
  EXPECT_EQ(post->ReadAt(bytes.size(), piece.data(), piece.size()), 0U);
  EXPECT_EQ(ReadAll(*post), bytes);
  // Others may read it meanwhile, not change it.
  HANDLE reader = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(reader, INVALID_HANDLE_VALUE);
  CloseHandle(reader);
  HANDLE writer = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
  if (writer != INVALID_HANDLE_VALUE) {
    CloseHandle(writer);
  }
  // Read, and opened by a reader: as it was (its size and write and change times).
  EXPECT_NO_THROW(post->CheckUnchanged());
  // Not a disk file: read once to its end instead. Missing: a file error.
  EXPECT_EQ(OpenFileBody("NUL"), nullptr);
  EXPECT_THROW(OpenFileBody((dir.Path() / "missing").string()), FileError);
  EXPECT_THROW(OpenFileBody(""), FileError);
}

// Growing commits the pages after those held: the bytes stay where they are, and fresh ones
// read as zero.
TEST(WindowsByteStorage, GrowsInPlace) {
  ByteStorage storage;
  storage.Grow(100);
  ASSERT_GE(storage.Capacity(), 100U);
  char* const first = storage.Data();
  first[0] = 'a';
  first[99] = 'z';
  size_t capacity = storage.Capacity();
  for (size_t wanted = 8192; wanted <= (size_t{256} << 20); wanted *= 4) {
    storage.Grow(wanted);
    ASSERT_GE(storage.Capacity(), wanted);
    EXPECT_EQ(storage.Data(), first) << "moved at " << wanted;
    EXPECT_EQ(storage.Data()[capacity], '\0');
    EXPECT_EQ(storage.Data()[storage.Capacity() - 1], '\0');
    storage.Data()[storage.Capacity() - 1] = 'e';
    capacity = storage.Capacity();
  }
  EXPECT_EQ(first[0], 'a');
  EXPECT_EQ(first[99], 'z');
  ByteStorage moved(std::move(storage));
  EXPECT_EQ(moved.Data(), first);
  EXPECT_EQ(moved.Data()[moved.Capacity() - 1], 'e');
}

// The machine's memory is always told; a job object's limits are part of the room. (Wine keeps
// no memory limits on jobs: they are read here from the structure the system fills.)
TEST(WindowsMemory, MachineAndJobLimits) {
  SystemPlatform platform;
  const MemoryRoom room = platform.Memory();
  EXPECT_GT(room.physicalBytes, 0U);
  ASSERT_TRUE(room.availableBytes.has_value());
  EXPECT_GT(*room.availableBytes, 0U);
  EXPECT_LE(*room.availableBytes, room.physicalBytes);

  constexpr DWORD kProcess = JOB_OBJECT_LIMIT_PROCESS_MEMORY;
  constexpr DWORD kJob = JOB_OBJECT_LIMIT_JOB_MEMORY;
  struct Case {
    const char* name;
    DWORD flags;
    size_t processLimit;
    size_t jobLimit;
    size_t jobPeak;
    uint64_t addressSpaceLimit;
    std::optional<uint64_t> groupRoomBytes;
  };
  const Case kCases[] = {
      {"no limits", 0, 100, 200, 10, 0, std::nullopt},
      {"values without their flags", JOB_OBJECT_LIMIT_WORKINGSET, 100, 200, 10, 0, std::nullopt},
      {"process limit", kProcess, 100, 0, 0, 100, std::nullopt},
      {"job limit, less its peak", kJob, 0, 200, 50, 0, 150},
      {"job at its limit", kJob, 0, 200, 200, 0, 0},
      {"both", kProcess | kJob, 100, 200, 0, 100, 200},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION job{};
    job.BasicLimitInformation.LimitFlags = c.flags;
    job.ProcessMemoryLimit = c.processLimit;
    job.JobMemoryLimit = c.jobLimit;
    job.PeakJobMemoryUsed = c.jobPeak;
    MemoryRoom limited;
    limited.physicalBytes = 7;
    AddJobLimits(job, limited);
    EXPECT_EQ(limited.addressSpaceLimit, c.addressSpaceLimit);
    EXPECT_EQ(limited.groupRoomBytes, c.groupRoomBytes);
    EXPECT_EQ(limited.physicalBytes, 7U);
  }
}

}  // namespace
}  // namespace sendaro::testing
