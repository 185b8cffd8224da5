/*
 * Runs two loopback HTTP servers for benchmarks. BodyServer starts its thread in the constructor.
 * That thread accepts one connection, reads up to the end of the request headers, and streams
 * `mib_` copies of a 1 MiB block, framed by Content-Length, by chunks or by the close itself.
 * PostSink handles one request per ServeOne call through Incoming, which buffers socket bytes and
 * hands out CR LF lines or exact byte counts. ServeOne passes the decoded body to the caller while
 * counting it. Both servers half-close their send side and then drain until the client closes.
 */
#include "bench/BodyServer.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/Error.h"

namespace sendaro::bench {

const char* Name(Framing framing) {
  switch (framing) {
    case Framing::Length:
      return "content-length";
    case Framing::Chunked:
      return "chunked (1 MiB chunks)";
    case Framing::UntilClose:
      return "until close";
  }
  return "";
}

// The thread starts in the initializer list and reads `framing_`, `mib_`, `contentType_` and
// `listener_`, so `thread_` must stay declared after them, since members initialize in declaration
// order.
BodyServer::BodyServer(Framing framing, size_t mib, std::string contentType)
    : framing_(framing),
      mib_(mib),
      contentType_(std::move(contentType)),
      listener_(testing::Listener::Loopback()),
      thread_([this] {
        try {
          Serve();
        } catch (const Error& e) {
          std::printf("server: %s\n", e.what());
        }
      }) {}

BodyServer::~BodyServer() {
  listener_.Shutdown();
  thread_.join();
}

std::string BodyServer::Url() const {
  return "http://127.0.0.1:" + std::to_string(listener_.Port()) + "/big";
}

void BodyServer::Serve() {
  testing::PeerSocket s = listener_.Accept();
  std::string request;
  char piece[4096];
  // Only the headers are awaited, and any request body is never read. A client that closes first
  // makes Serve return without a reply.
  while (request.find("\r\n\r\n") == std::string::npos) {
    const size_t n = s.Receive(piece, sizeof piece);
    if (n == 0) {
      return;
    }
    request.append(piece, n);
  }
  // One 1 MiB block is sent `mib_` times, so the server holds a single MiB whatever the body size.
  const std::string block(size_t{1} << 20, 'x');
  std::string head = "HTTP/1.1 200 OK\r\n";
  if (!contentType_.empty()) {
    head += "Content-Type: " + contentType_ + "\r\n";
  }
  if (framing_ == Framing::Length) {
    // The length is the whole body in bytes, for example 256 << 20 = 268435456.
    head += "Content-Length: " + std::to_string(mib_ << 20) + "\r\n";
  } else if (framing_ == Framing::Chunked) {
    head += "Transfer-Encoding: chunked\r\n";
  }
  s.SendAll(head + "\r\n");
  for (size_t i = 0; i < mib_; ++i) {
    if (framing_ == Framing::Chunked) {
      // Hex 100000 is 1048576, the block's size, so each size line matches the chunk that follows.
      s.SendAll("100000\r\n");
      s.SendAll(block);
      s.SendAll("\r\n");
    } else {
      s.SendAll(block);
    }
  }
  if (framing_ == Framing::Chunked) {
    // A zero-size chunk followed by an empty trailer ends a chunked body.
    s.SendAll("0\r\n\r\n");
  }
  // For UntilClose this half-close is the only end-of-body mark.
  s.ShutdownSend();
  // Wait for the client to close so the close is orderly on both sides.
  while (s.Receive(piece, sizeof piece) > 0) {
  }
}

namespace {

// Bytes from one connection, read in large pieces; what a caller has not taken yet waits in
// `pending_`.
class Incoming {
 public:
  // `piece_` is a 1 MiB receive buffer, so each Fill can take up to 1 MiB at once.
  explicit Incoming(testing::PeerSocket& socket) : socket_(socket), piece_(size_t{1} << 20) {}

  // One line without its CR LF.
  std::string Line() {
    for (;;) {
      const size_t end = pending_.find("\r\n");
      if (end != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 2);
        return line;
      }
      // The limit is checked only when no CR LF is buffered, so a complete line of any length
      // already held is still returned.
      if (pending_.size() > 65536) {
        throw std::runtime_error("a request line or header longer than 64 KiB");
      }
      Fill();
    }
  }

  // Exactly `size` bytes, handed to `out` as they arrive.
  void Body(uint64_t size, const PostSink::Output& out) {
    while (size > 0) {
      // Buffered bytes are handed out first, and the socket is read only when none remain.
      if (pending_.empty()) {
        Fill();
      }
      const size_t take = static_cast<size_t>(std::min<uint64_t>(size, pending_.size()));
      // The view points into `pending_` and is valid only until the erase below.
      out(std::string_view(pending_).substr(0, take));
      pending_.erase(0, take);
      size -= take;
    }
  }

 private:
  void Fill() {
    const size_t n = socket_.Receive(piece_.data(), piece_.size());
    if (n == 0) {
      throw std::runtime_error("the client closed before its request was complete");
    }
    pending_.append(piece_.data(), n);
  }

  testing::PeerSocket& socket_;
  std::vector<char> piece_;
  std::string pending_;
};

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) {
    return "";
  }
  // Spaces and tabs are cut from both ends, and a text made only of them becomes empty.
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

uint64_t Number(const std::string& text, int base) {
  char* end = nullptr;
  const uint64_t value = std::strtoull(text.c_str(), &end, base);
  // The text must be fully consumed, so "1a" is 26 in base 16 but raises in base 10.
  if (text.empty() || end != text.c_str() + text.size()) {
    throw std::runtime_error("not a number: " + text);
  }
  return value;
}

}  // namespace

PostSink::PostSink() : listener_(testing::Listener::Loopback()) {}

uint64_t PostSink::ServeOne(const Output& out) {
  testing::PeerSocket s = listener_.Accept();
  Incoming in(s);
  // The request line is read and discarded, and the header loop stops at the first empty line.
  in.Line();  // the request line
  bool chunked = false;
  bool expectsContinue = false;
  uint64_t length = 0;
  for (std::string line = in.Line(); !line.empty(); line = in.Line()) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) {
      throw std::runtime_error("a header line without a colon: " + line);
    }
    const std::string name = Lower(line.substr(0, colon));
    const std::string value = Lower(Trimmed(line.substr(colon + 1)));
    if (name == "content-length") {
      // A later Content-Length line overrides an earlier one.
      length = Number(value, 10);
    } else if (name == "transfer-encoding") {
      chunked = value == "chunked";
    } else if (name == "expect") {
      expectsContinue = value == "100-continue";
    }
  }
  // The interim reply goes out only after all headers have been read and before any body byte is
  // awaited.
  if (expectsContinue) {
    s.SendAll("HTTP/1.1 100 Continue\r\n\r\n");
  }
  uint64_t received = 0;
  const Output counted = [&](std::string_view bytes) {
    received += bytes.size();
    out(bytes);
  };
  if (!chunked) {
    // Without Content-Length or chunked framing, `length` stays 0 and no body is read.
    in.Body(length, counted);
  } else {
    for (;;) {
      const std::string sizeLine = in.Line();
      // Chunk extensions after ';' are dropped and the size is hex, so "100000;x=1" gives 1048576.
      const uint64_t size = Number(Trimmed(sizeLine.substr(0, sizeLine.find(';'))), 16);
      if (size == 0) {
        break;
      }
      in.Body(size, counted);
      // The CR LF after a chunk's data must read as an empty line.
      if (!in.Line().empty()) {
        throw std::runtime_error("a chunk longer than its size line says");
      }
    }
    // Trailer fields are read and discarded up to the blank line.
    while (!in.Line().empty()) {  // trailer fields
    }
  }
  // Content-Length 3 matches the "ok\n" body exactly.
  s.SendAll(
      "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 3\r\n"
      "Connection: close\r\n\r\nok\n");
  s.ShutdownSend();
  // Wait for the client to close so the close is orderly on both sides.
  char piece[4096];
  while (s.Receive(piece, sizeof piece) > 0) {
  }
  return received;
}

}  // namespace sendaro::bench
