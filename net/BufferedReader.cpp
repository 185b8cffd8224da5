/*
 * Reads lines and body bytes from a Receiver through one fixed buffer, whose unread bytes lie from
 * begin_ to end_. ReadLine searches the buffered bytes for an LF and calls FillOnce for more;
 * FillOnce moves unread bytes to the front before each receive. ReadExact and ReadToClose use
 * buffered bytes first, then receive straight into the sink's room. A receive of zero bytes sets
 * peerClosed_; after that, a read that still needs bytes raises ConnClosedGracefully.
 */
#include "net/BufferedReader.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "core/Error.h"

namespace sendaro {

namespace {

[[noreturn]] void ThrowClosed() {
  throw ConnClosedGracefully("connection closed by the peer");
}

// True when `line`, which has no LF yet, already holds more than `maxBytes` bytes that cannot
// belong to the line end. A final CR may still turn out to be part of a CR LF.
bool PastLimit(const std::string& line, size_t maxBytes) {
  if (line.size() <= maxBytes) {
    return false;
  }
  // With maxBytes 4, "abcd\r" (5 bytes) is not past the limit yet, since its CR may begin the CR
  // LF; "abcde" is.
  return line.size() - maxBytes > 1 || line.back() != '\r';
}

}  // namespace

BufferedReader::BufferedReader(Receiver* source) : source_(source) {
  buffer_.Grow(kBufferBytes);
}

size_t BufferedReader::Receive(char* out, size_t capacity) {
  // Without a source, 0 is returned, which every caller takes as the peer's close.
  return source_ == nullptr ? 0 : source_->Receive(out, capacity);
}

std::string BufferedReader::ReadLine(size_t maxBytes) {
  std::string line;
  for (;;) {
    if (begin_ < end_) {
      const char* start = buffer_.Data() + begin_;
      const size_t available = end_ - begin_;
      const auto* lf = static_cast<const char*>(std::memchr(start, '\n', available));
      if (lf != nullptr) {
        const auto length = static_cast<size_t>(lf - start);
        line.append(start, length);
        begin_ += length + 1;
        // Only one CR right before the LF is removed; a CR elsewhere stays in the line.
        if (!line.empty() && line.back() == '\r') {
          line.pop_back();
        }
        // The limit is checked after the CR is removed, so a line of exactly maxBytes bytes plus
        // CR LF passes.
        if (line.size() > maxBytes) {
          throw ReadLimitError("line longer than " + std::to_string(maxBytes) + " bytes");
        }
        return line;
      }
      line.append(start, available);
      begin_ = end_;
      if (PastLimit(line, maxBytes)) {
        throw ReadLimitError("line longer than " + std::to_string(maxBytes) + " bytes");
      }
    }
    if (!FillOnce()) {
      ThrowClosed();
    }
  }
}

void BufferedReader::ReadExact(BodySink& out, uint64_t count) {
  out.Expect(count);
  // Taking at most `count` buffered bytes leaves any bytes past this body in the buffer for the
  // next read.
  const auto fromBuffer = static_cast<size_t>(std::min<uint64_t>(Buffered(), count));
  out.Append(std::string_view(buffer_.Data() + begin_, fromBuffer));
  begin_ += fromBuffer;
  uint64_t remaining = count - fromBuffer;
  while (remaining > 0) {
    if (peerClosed_) {
      ThrowClosed();
    }
    const BodySink::Room room = out.Prepare(remaining);
    const size_t got = Receive(room.data, room.size);
    if (got == 0) {
      peerClosed_ = true;
      ThrowClosed();
    }
    out.Commit(got);
    remaining -= got;
  }
}

void BufferedReader::ReadToClose(BodySink& out) {
  out.Append(std::string_view(buffer_.Data() + begin_, Buffered()));
  begin_ = end_ = 0;
  while (!peerClosed_) {
    // No cap is passed, so the sink alone chooses how large each piece is.
    const BodySink::Room room = out.Prepare(UINT64_MAX);
    const size_t got = Receive(room.data, room.size);
    if (got == 0) {
      peerClosed_ = true;
      break;
    }
    out.Commit(got);
  }
}

bool BufferedReader::FillOnce() {
  if (peerClosed_) {
    return false;
  }
  if (begin_ > 0) {
    // Moving the unread bytes to the front gives the next receive the most room.
    std::memmove(buffer_.Data(), buffer_.Data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (end_ == buffer_.Capacity()) {
    // Full of unread bytes: nothing can be received until they are read, and the peer is
    // not known to have closed.
    return true;
  }
  const size_t got = Receive(buffer_.Data() + end_, buffer_.Capacity() - end_);
  if (got == 0) {
    peerClosed_ = true;
    return false;
  }
  end_ += got;
  return true;
}

void BufferedReader::Reset(Receiver* source) noexcept {
  source_ = source;
  begin_ = 0;
  end_ = 0;
  peerClosed_ = false;
}

}  // namespace sendaro
