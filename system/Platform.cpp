/*
 * Gives the default behaviour of Platform's optional calls. Queries report nothing known: no
 * memory room, no file identities, no body files, no log and process id 0. Bodies are saved
 * through SaveFile and written out through WriteOutput. A MemoryBody is handed over from its own
 * view; any other body is read through ReadExactly. A post file is loaded whole through LoadFile
 * and held in a LoadedBody.
 */
#include "system/Platform.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/Error.h"

namespace sendaro {

namespace {

// Piece of a stored body read for one write to standard output.
constexpr size_t kCopyPieceBytes = size_t{256} << 10;

// A whole file loaded into memory, owned by the body.
class LoadedBody final : public StoredBody {
 public:
  explicit LoadedBody(MemoryBuffer bytes) noexcept : bytes_(std::move(bytes)) {}

  [[nodiscard]] uint64_t Size() const noexcept override { return bytes_.Size(); }
  // Each read wraps the buffer's view in a fresh MemoryBody, so offsets and counts follow
  // MemoryBody's own rules.
  size_t ReadAt(uint64_t offset, char* out, size_t count) override {
    MemoryBody view(bytes_.View());
    return view.ReadAt(offset, out, count);
  }

 private:
  MemoryBuffer bytes_;
};

}  // namespace

MemoryRoom Platform::Memory() {
  return {};
}

std::unique_ptr<BodyFile> Platform::CreateBodyFile(const std::string& /*outputPath*/) {
  return nullptr;
}

void Platform::SaveBody(const std::string& path, StoredBody& body) {
  // A body already in memory goes to SaveFile from its view, without a copy.
  if (const auto* memory = dynamic_cast<const MemoryBody*>(&body)) {
    SaveFile(path, memory->View());
    return;
  }
  // Any other body is first copied whole into one string, so it must fit in memory next to its
  // source.
  std::string bytes(static_cast<size_t>(body.Size()), '\0');
  ReadExactly(body, 0, bytes.data(), bytes.size());
  SaveFile(path, bytes);
}

void Platform::WriteBody(StoredBody& body) {
  if (const auto* memory = dynamic_cast<const MemoryBody*>(&body)) {
    WriteOutput(memory->View());
    return;
  }
  // The buffer is capped at kCopyPieceBytes (256 KiB). A 600 KiB body goes out as pieces of 256,
  // 256 and 88 KiB. An empty body sends nothing.
  std::string piece(static_cast<size_t>(std::min<uint64_t>(body.Size(), kCopyPieceBytes)), '\0');
  for (uint64_t offset = 0; offset < body.Size();) {
    const auto count = static_cast<size_t>(std::min<uint64_t>(body.Size() - offset, piece.size()));
    ReadExactly(body, offset, piece.data(), count);
    WriteOutput(std::string_view(piece.data(), count));
    offset += count;
  }
}

std::unique_ptr<StoredBody> Platform::OpenPostFile(const std::string& path, BodySink& /*other*/) {
  MemoryBuffer bytes;
  LoadFile(path, bytes);
  // `other` is never filled: a FIFO or device is also loaded whole and returned.
  return std::make_unique<LoadedBody>(std::move(bytes));
}

std::optional<FileIdentity> Platform::IdentityOf(const std::string& /*path*/) {
  return std::nullopt;
}

std::optional<FileIdentity> Platform::StandardOutputIdentity() {
  return std::nullopt;
}

std::string_view Platform::TextLineEnd() {
  return "\n";
}

// Goes through SaveBody, so what a save promises here is what SaveFile promises.
void Platform::SaveWhole(const std::string& path, StoredBody& body) {
  SaveBody(path, body);
}

std::unique_ptr<LogFile> Platform::OpenLog(const std::string& /*path*/,
                                           const LogAcceptance& /*accept*/) {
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
