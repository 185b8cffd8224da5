#include "front/BodyStore.h"

#include <algorithm>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/Error.h"

namespace sendaro {

namespace {

// A large body in memory is readied this far ahead of what has arrived, never further: the room
// reserved for an announced size may never be filled.
constexpr size_t kReadyAheadBytes = size_t{4} << 20;

}  // namespace

BodyStore::BodyStore(Platform& platform, std::string outputPath, size_t memoryLimit)
    : platform_(platform), outputPath_(std::move(outputPath)), memoryLimit_(memoryLimit) {}

BodyStore::BodyStore(Platform& platform, std::string outputPath,
                     std::function<size_t()> memoryLimit, size_t unaskedBytes)
    : platform_(platform),
      outputPath_(std::move(outputPath)),
      memoryLimit_(unaskedBytes),
      askLimit_(std::move(memoryLimit)),
      unaskedBytes_(unaskedBytes) {}

bool BodyStore::WithinLimit(size_t end) {
  if (end > memoryLimit_ && askLimit_) {
    memoryLimit_ = std::max(askLimit_(), unaskedBytes_);
    askLimit_ = nullptr;
  }
  return end <= memoryLimit_;
}

void BodyStore::Expect(uint64_t bytes) {
  if (file_ == nullptr && !fileTried_) {
    if (bytes <= SIZE_MAX - memory_.Size() && WithinLimit(memory_.Size() + bytes)) {
      const size_t end = memory_.Size() + static_cast<size_t>(bytes);
      if (GrowMemory(end)) {
        memoryReservedEnd_ = std::max(memoryReservedEnd_, end);
        return;
      }
      // The system will not give the memory after all: the file takes the body now.
    }
    // Going to the file now spares touching memory that would only be copied out again.
    MoveToFile();
  }
  if (file_ != nullptr) {
    announcedEnd_ = file_->Size() + pieceBytes_ + bytes;
    ReserveAhead();
  }
}

void BodyStore::ReserveAhead() noexcept {
  const uint64_t written = file_->Size();
  if (!failure_.empty() || announcedEnd_ <= written || reservedEnd_ > written) {
    return;
  }
  const uint64_t room = std::min(announcedEnd_ - written, kFileReserveAheadBytes);
  file_->Reserve(room);
  reservedEnd_ = written + room;
}

BodySink::Room BodyStore::Prepare(uint64_t wanted) {
  if (file_ == nullptr && !fileTried_ && !WithinLimit(memory_.Size() + 1)) {
    MoveToFile();
  }
  if (file_ == nullptr) {
    const size_t size = memory_.Size();
    const size_t reserved = memoryReservedEnd_ > size ? memoryReservedEnd_ - size : 0;
    size_t piece = MemoryPieceBytes(size, reserved);
    if (!fileTried_) {
      piece = std::min(piece, memoryLimit_ - size);  // up to the limit, where the file takes over
    }
    piece = static_cast<size_t>(std::min<uint64_t>(wanted, piece));
    if (!GrowMemory(size + piece) && !fileTried_) {
      // A shortage of memory here is no reason to fail the request: the file takes the body.
      MoveToFile();
    }
    if (file_ == nullptr) {
      // Without a file, growing is tried once more and raises when the system still refuses.
      char* room = memory_.PrepareWrite(piece);
      // Fresh pages faulted in one at a time cost about a third of receiving a large body into
      // memory; readied a few MiB at a time they cost much less.
      if (piece >= kReadyAheadBytes / 2 && memoryReadyEnd_ < size + kReadyAheadBytes / 2) {
        const size_t from = std::max(size, memoryReadyEnd_);
        const size_t end = size + std::min(piece, kReadyAheadBytes);
        if (end > from) {
          memory_.PrepareForWriting(from, end - from);
          memoryReadyEnd_ = end;
        }
      }
      return Room{room, piece};
    }
  }
  const size_t room = piece_.size() - pieceBytes_;
  return Room{piece_.data() + pieceBytes_, static_cast<size_t>(std::min<uint64_t>(wanted, room))};
}

bool BodyStore::GrowMemory(size_t end) noexcept {
  try {
    memory_.Reserve(end);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
}

void BodyStore::Commit(size_t count) {
  if (file_ == nullptr) {
    if (bounded_ && fileTried_) {
      CheckBound(memory_.Size() + count);
    }
    memory_.CommitWrite(count);
    return;
  }
  pieceBytes_ += count;
  if (pieceBytes_ == piece_.size()) {
    Flush();
  }
}

void BodyStore::Restart() {
  memory_.Clear();
  memoryReservedEnd_ = 0;
  memoryReadyEnd_ = 0;
  fileTried_ = false;
  file_.reset();
  pieceBytes_ = 0;
  failure_.clear();
  announcedEnd_ = 0;
  reservedEnd_ = 0;
  fileBound_ = UINT64_MAX;
}

void BodyStore::Finish() {
  if (file_ != nullptr) {
    Flush();
  }
  if (!failure_.empty()) {
    throw FileError(failure_);
  }
}

StoredBody& BodyStore::Body() noexcept {
  if (file_ != nullptr) {
    return *file_;
  }
  return memoryBody_.emplace(memory_.View());
}

void BodyStore::MoveToFile() {
  fileTried_ = true;
  file_ = platform_.CreateBodyFile(outputPath_);
  if (file_ == nullptr) {
    return;
  }
  piece_.assign(kFilePieceBytes, '\0');
  try {
    file_->Append(memory_.View());
  } catch (const FileError& e) {
    failure_ = e.what();
    if (bounded_) {
      throw;
    }
  }
  if (bounded_) {
    // Half of what is free: the reply, and everyone else on that file system, keep the rest.
    // Where the room cannot be told, no more than memory held.
    fileBound_ = file_->Size() + file_->Room().value_or(0) / 2;
  }
  memory_.Clear();
  memoryReservedEnd_ = 0;
  memoryReadyEnd_ = 0;
  announcedEnd_ = 0;
  reservedEnd_ = 0;
}

void BodyStore::CheckBound(uint64_t end) {
  const uint64_t bound = file_ != nullptr ? fileBound_ : memoryLimit_;
  if (end > bound) {
    pieceBytes_ = 0;
    throw FileError("more than " + std::to_string(bound) +
                    " bytes, the most there is room to hold");
  }
}

void BodyStore::Flush() {
  if (bounded_) {
    if (!failure_.empty()) {
      throw FileError(failure_);
    }
    CheckBound(file_->Size() + pieceBytes_);
  }
  // Once the file has failed, what still arrives is only read, so that the request ends as it
  // would have; the failure is raised at delivery.
  if (failure_.empty() && pieceBytes_ > 0) {
    try {
      file_->Append(std::string_view(piece_.data(), pieceBytes_));
    } catch (const FileError& e) {
      failure_ = e.what();
      if (bounded_) {
        throw;
      }
    }
  }
  pieceBytes_ = 0;
  ReserveAhead();
}

}  // namespace sendaro
