#include "platform/Platform.h"

#include <string>

#include "platform/Error.h"

namespace sendaro {

namespace {

// Piece of a body file read for one write to standard output.
constexpr size_t kCopyPieceBytes = size_t{256} << 10;

}  // namespace

MemoryRoom Platform::Memory() {
  return {};
}

std::unique_ptr<BodyFile> Platform::CreateBodyFile(const std::string& /*outputPath*/) {
  return nullptr;
}

void Platform::SaveBodyFile(const std::string& path, BodyFile& body) {
  // Only a system that makes body files can be handed one; this keeps the contract anyway.
  std::string bytes(static_cast<size_t>(body.Size()), '\0');
  size_t done = 0;
  while (done < bytes.size()) {
    const size_t got = body.ReadAt(done, bytes.data() + done, bytes.size() - done);
    if (got == 0) {
      throw FileError("body file shorter than its size");
    }
    done += got;
  }
  SaveFile(path, bytes);
}

void Platform::WriteBodyFile(BodyFile& body) {
  std::string piece(kCopyPieceBytes, '\0');
  for (uint64_t offset = 0; offset < body.Size();) {
    const size_t got = body.ReadAt(offset, piece.data(), piece.size());
    if (got == 0) {
      throw FileError("body file shorter than its size");
    }
    WriteOutput(std::string_view(piece.data(), got));
    offset += got;
  }
}

std::unique_ptr<LogFile> Platform::OpenLog(const std::string& /*path*/) {
  return nullptr;
}

std::chrono::system_clock::time_point Platform::WallClock() {
  return std::chrono::system_clock::now();
}

std::chrono::steady_clock::time_point Platform::SteadyClock() {
  return std::chrono::steady_clock::now();
}

uint64_t Platform::ProcessId() {
  return 0;
}

}  // namespace sendaro
