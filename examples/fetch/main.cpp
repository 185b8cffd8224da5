// fetch URL: fetches the URL with the client component and writes the reply body to standard
// output as it arrives, through a BodySink; the status and the content type go to standard error.
// A reply the client refuses (a status other than 2xx, a redirect) raises ProtocolReplyError.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iostream>

#include <sendaro/core/BodySink.h>
#include <sendaro/http/HttpClient.h>
#include <sendaro/http/HttpErrors.h>

namespace {

// Hands the client room in a buffer of its own and writes each piece on as it arrives, so that
// no body is ever held whole, however large.
class StandardOutputSink final : public sendaro::BodySink {
 public:
  void Expect(uint64_t /*bytes*/) override {}
  Room Prepare(uint64_t wanted) override {
    return {piece_.data(), static_cast<size_t>(std::min<uint64_t>(wanted, piece_.size()))};
  }
  void Commit(size_t count) override {
    std::cout.write(piece_.data(), static_cast<std::streamsize>(count));
    written_ += count;
  }
  // Only a redirect that is followed starts the body again, and this client follows none.
  void Restart() override {}

  [[nodiscard]] uint64_t Written() const noexcept { return written_; }

 private:
  std::array<char, size_t{64} * 1024> piece_{};
  uint64_t written_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: fetch URL\n";
    return 2;
  }
  sendaro::HttpClient client;
  client.Request.UserAgent = "fetch-example/1.0";
  StandardOutputSink body;
  try {
    client.Get(argv[1], body);
  } catch (const sendaro::ProtocolReplyError& e) {
    // Raised after the body has been read (and written on): the status is known.
    std::cout.flush();
    std::cerr << "refused: " << e.Code() << " (" << e.what() << ")\n";
    return 1;
  } catch (const sendaro::Error& e) {
    std::cout.flush();
    std::cerr << "fetch: " << e.TypeName() << ": " << e.what() << '\n';
    return 1;
  }
  std::cout.flush();
  std::cerr << "status: " << client.ResponseCode() << " (" << client.ResponseText() << ")\n"
            << "Content-Type: " << client.Response().ContentType << '\n'
            << body.Written() << " body bytes\n";
  return 0;
}
