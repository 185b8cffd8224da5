// A body larger than the memory the program may fill, through the Windows platform under Wine:
// it leaves memory for a body file while it arrives, and after success, failure or a kill
// nothing is left in the temporary directory or beside the output file. The memory limit is
// scaled down (the limits the program is run with), the body with it.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "front/Sendaro.h"
#include "net/Connection.h"
#include "system/ArgumentList.h"
#include "system/SystemPlatform.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/TempDirectory.h"

namespace sendaro::testing {
namespace {

namespace fs = std::filesystem;

constexpr size_t kMemoryLimitBytes = size_t{1} << 20;
constexpr size_t kBodyBytes = size_t{6} << 20;

size_t Entries(const fs::path& directory) {
  size_t count = 0;
  for (auto it = fs::directory_iterator(directory); it != fs::directory_iterator(); ++it) {
    ++count;
  }
  return count;
}

// Points the temporary directory (GetTempPath) of this process and its children at a folder.
class TemporaryDirectoryOverride {
 public:
  explicit TemporaryDirectoryOverride(const fs::path& directory) {
    SetEnvironmentVariableW(L"TMP", directory.wstring().c_str());
  }
  ~TemporaryDirectoryOverride() { SetEnvironmentVariableW(L"TMP", nullptr); }
  TemporaryDirectoryOverride(const TemporaryDirectoryOverride&) = delete;
  TemporaryDirectoryOverride& operator=(const TemporaryDirectoryOverride&) = delete;
  TemporaryDirectoryOverride(TemporaryDirectoryOverride&&) = delete;
  TemporaryDirectoryOverride& operator=(TemporaryDirectoryOverride&&) = delete;
};

// The system platform, with standard output kept here instead of the test's own, and a count
// of the body files it made and of the entries of the watched folders right after each.
class WatchedPlatform final : public Platform {
 public:
  explicit WatchedPlatform(std::vector<fs::path> watched) : watched_(std::move(watched)) {}

  std::string FullPath(const std::string& path) override { return system_.FullPath(path); }
  bool FileExists(const std::string& path) override { return system_.FileExists(path); }
  SettingsFile ReadSettingsFile(const std::string& path) override {
    return system_.ReadSettingsFile(path);
  }
  void LoadFile(const std::string& path, MemoryBuffer& into) override {
    system_.LoadFile(path, into);
  }
  void SaveFile(const std::string& path, std::string_view bytes) override {
    system_.SaveFile(path, bytes);
  }
  void WriteOutput(std::string_view bytes) override { output.append(bytes); }
  void FinishOutput() override {}
  MemoryRoom Memory() override { return system_.Memory(); }
  std::unique_ptr<BodyFile> CreateBodyFile(const std::string& outputPath) override {
    std::unique_ptr<BodyFile> file = system_.CreateBodyFile(outputPath);
    if (file) {
      ++bodyFiles;
      for (const fs::path& directory : watched_) {
        entriesWithBodyFile += Entries(directory);
      }
    }
    return file;
  }
  void SaveBody(const std::string& path, StoredBody& body) override {
    system_.SaveBody(path, body);
  }
  // As the system platform does it, into `output`.
  void WriteBody(StoredBody& body) override { Platform::WriteBody(body); }

  std::string output;
  int bodyFiles = 0;
  size_t entriesWithBodyFile = 0;

 private:
  SystemPlatform system_;
  std::vector<fs::path> watched_;
};

std::string Body() {
  std::string body(kBodyBytes, '\0');
  for (size_t i = 0; i < body.size(); ++i) {
    body[i] = static_cast<char>((i * 7 + i / 65536) & 0xFF);
  }
  return body;
}

std::string Head(size_t length) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
         std::to_string(length) + "\r\n\r\n";
}

TEST(WindowsLargeBody, LeavesMemoryAndNothingBehind) {
  const std::string body = Body();
  const std::string whole = Head(body.size()) + body;
  // Cut short twice: the attempt and its retry fail.
  const std::string cut = Head(body.size()) + body.substr(0, body.size() / 2);
  struct Case {
    const char* name;
    const char* output;  // -o, or empty for standard output
    bool existing;
    bool fails;
  };
  const Case kCases[] = {
      {"standard output", "", false, false},
      {"new output file", "out.bin", false, false},
      {"existing output file", "out.bin", true, false},
      {"standard output, failed", "", false, true},
      {"new output file, failed", "out.bin", false, true},
      {"existing output file, failed", "out.bin", true, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDirectory out("large");
    TempDirectory temporary("largetmp");
    const TemporaryDirectoryOverride tmp(temporary.Path());
    const fs::path target = out.Path() / "out.bin";
    if (c.existing) {
      WriteWholeFile(target, "old");
    }
    // A failed attempt is tried once more.
    const std::vector<ConnectionScript> script(
        c.fails ? 2 : 1, ConnectionScript{{Reply{c.fails ? cut : whole, After::Close}}});
    ScriptedServer server(script);
    std::vector<std::string> args{"sendaro", "-url", server.Url("/large")};
    if (*c.output != '\0') {
      args.insert(args.end(), {"-o", target.string()});
    } else {
      args.emplace_back("-text");  // the body's own bytes, not a Base64 line
    }
    WatchedPlatform platform({out.Path(), temporary.Path()});
    const auto connector = MakeSocketConnector();
    BodyLimits limits;
    limits.memoryBytes = kMemoryLimitBytes;
    limits.newFileMemoryBytes = kMemoryLimitBytes;
    const int exit = run(ArgumentList(args), platform, *connector, limits);

    EXPECT_GE(platform.bodyFiles, 1) << "the body never left memory";
    // While a body file was held, it was the one entry more in one of the folders.
    EXPECT_EQ(platform.entriesWithBodyFile,
              static_cast<size_t>(platform.bodyFiles) * (c.existing ? 2 : 1));
    EXPECT_EQ(Entries(temporary.Path()), 0U);
    EXPECT_EQ(Entries(out.Path()), (c.existing || (!c.fails && *c.output != '\0')) ? 1U : 0U);
    if (c.fails) {
      EXPECT_NE(exit, 0);
      if (c.existing) {
        EXPECT_EQ(ReadWholeFile(target), "old");
      }
    } else {
      EXPECT_EQ(exit, 0);
      if (*c.output == '\0') {
        EXPECT_TRUE(platform.output == body) << "standard output differs from the body";
      } else {
        EXPECT_TRUE(ReadWholeFile(target) == body) << "the output file differs from the body";
      }
    }
  }
}

// The child side of the kill test below: holds a body file until it is killed.
TEST(WindowsLargeBodyChild, HoldsABodyFile) {
  const char* outputPath = std::getenv("SENDARO_TEST_HOLD_BODY_FILE");
  if (outputPath == nullptr) {
    GTEST_SKIP() << "run by WindowsLargeBody.KilledWhileHeld";
  }
  SystemPlatform platform;
  const std::unique_ptr<BodyFile> file = platform.CreateBodyFile(outputPath);
  ASSERT_NE(file, nullptr);
  file->Append(Body());
  Sleep(60000);
}

// Owns a process handle.
struct Process {
  PROCESS_INFORMATION info{};
  ~Process() {
    if (info.hProcess != nullptr) {
      TerminateProcess(info.hProcess, 9);
      WaitForSingleObject(info.hProcess, 10000);
      CloseHandle(info.hProcess);
      CloseHandle(info.hThread);
    }
  }
};

// Whatever ends the process, its body file goes with it.
TEST(WindowsLargeBody, KilledWhileHeld) {
  wchar_t self[MAX_PATH * 4];
  ASSERT_GT(GetModuleFileNameW(nullptr, self, sizeof self / sizeof self[0]), 0U);
  for (const bool newFile : {true, false}) {
    SCOPED_TRACE(newFile ? "beside a new output file" : "in the temporary directory");
    TempDirectory out("killed");
    TempDirectory temporary("killedtmp");
    const TemporaryDirectoryOverride tmp(temporary.Path());
    const fs::path& held = newFile ? out.Path() : temporary.Path();
    const std::string outputPath = newFile ? (out.Path() / "out.bin").string() : "";
    SetEnvironmentVariableA("SENDARO_TEST_HOLD_BODY_FILE", outputPath.c_str());
    std::wstring command =
        L"\"" + std::wstring(self) + L"\" --gtest_filter=WindowsLargeBodyChild.HoldsABodyFile";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    Process child;
    BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                  nullptr, &startup, &child.info);
    // Under load a start of Wine itself may fail (ERROR_INTERNAL_ERROR, the child never ran):
    // once more, said aloud and listed with the other Wine retries so that it is not hidden.
    if (started == 0 && GetLastError() == ERROR_INTERNAL_ERROR) {
      const std::string line = "retrying the child's start after ERROR_INTERNAL_ERROR";
      std::printf("%s\n", line.c_str());
      if (const char* log = std::getenv("SENDARO_RETRY_LOG")) {
        if (FILE* file = std::fopen(log, "a")) {
          std::fprintf(file, "%s\n", line.c_str());
          std::fclose(file);
        }
      }
      started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &startup, &child.info);
    }
    const DWORD startError = GetLastError();
    SetEnvironmentVariableA("SENDARO_TEST_HOLD_BODY_FILE", nullptr);
    ASSERT_NE(started, 0) << startError;
    // The body file appears and fills.
    bool filled = false;
    for (int wait = 0; wait < 300 && !filled; ++wait) {
      for (const auto& entry : fs::directory_iterator(held)) {
        filled = filled || entry.file_size() == kBodyBytes;
      }
      if (!filled) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    }
    ASSERT_TRUE(filled) << "the child made no body file";
    ASSERT_NE(TerminateProcess(child.info.hProcess, 9), 0);
    ASSERT_EQ(WaitForSingleObject(child.info.hProcess, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(Entries(out.Path()), 0U);
    EXPECT_EQ(Entries(temporary.Path()), 0U);
  }
}

}  // namespace
}  // namespace sendaro::testing
