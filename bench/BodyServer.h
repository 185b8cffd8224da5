#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "tests/support/Loopback.h"

namespace sendaro::bench {

enum class Framing { Length, Chunked, UntilClose };

const char* Name(Framing framing);

// Serves one request on 127.0.0.1 with a body of `mib` MiB, sent from one reused 1 MiB block so
// that the server itself stays small. Stopped and joined by its destructor.
class BodyServer {
 public:
  BodyServer(Framing framing, size_t mib, std::string contentType = "");
  ~BodyServer();
  BodyServer(const BodyServer&) = delete;
  BodyServer& operator=(const BodyServer&) = delete;
  BodyServer(BodyServer&&) = delete;
  BodyServer& operator=(BodyServer&&) = delete;

  [[nodiscard]] std::string Url() const;

 private:
  void Serve();

  Framing framing_;
  size_t mib_;
  std::string contentType_;
  testing::Listener listener_;
  std::thread thread_;
};

// Takes POST requests on 127.0.0.1, one connection at a time, and answers each with 200 once
// its whole body has arrived (Content-Length or chunked), so that a client's time includes
// sending every byte. The body goes to `out` as it arrives, decoded from its chunks: what the
// client sent, byte for byte. Answers "100 Continue" to a client that waits for it.
class PostSink {
 public:
  using Output = std::function<void(std::string_view)>;

  PostSink();
  [[nodiscard]] int Port() const { return listener_.Port(); }
  // Serves the next connection's request; returns the size of its body. Raises when the request
  // is malformed or the client goes away before its body is complete.
  uint64_t ServeOne(const Output& out);

 private:
  testing::Listener listener_;
};

}  // namespace sendaro::bench
