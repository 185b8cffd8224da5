// A whole exchange over the in-memory connection: the request written, then a reply of the
// fuzzer's bytes cut into receives where the fuzzer says. The outcome must not depend on the cuts,
// and a connection kept after a success must carry the next exchange cleanly.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/Error.h"
#include "core/MemoryBuffer.h"
#include "fuzz/FuzzCheck.h"
#include "http/ExchangeObserver.h"
#include "http/HttpClient.h"
#include "tests/support/ScriptedConnection.h"

namespace sendaro::fuzz {
namespace {

using testing::After;
using testing::Pieces;
using testing::ScriptedConnector;
using testing::WouldWaitForever;

constexpr std::string_view kNext = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nnext";

struct Input {
  After after = After::Keep;
  HttpMethod method = HttpMethod::Get;
  bool viaProxy = false;
  Pieces pieces;
  std::string reply;
};

// Byte 0: how the peer ends and what is asked; byte 1: most bytes per receive (0: any); byte 2:
// how many cuts follow, each one byte, as the distance from the cut before. Then the reply.
Input Decode(const std::string& bytes) {
  Input input;
  size_t at = 0;
  const auto next = [&]() -> unsigned {
    return at < bytes.size() ? static_cast<unsigned char>(bytes[at++]) : 0U;
  };
  const unsigned flags = next();
  const After endings[] = {After::Keep, After::Close, After::Reset, After::Close};
  input.after = endings[flags & 3U];
  const HttpMethod methods[] = {HttpMethod::Get, HttpMethod::Get, HttpMethod::Post,
                                HttpMethod::Head};
  input.method = methods[(flags >> 2U) & 3U];
  input.viaProxy = (flags & 16U) != 0;
  const unsigned most = next();
  input.pieces.most = most == 0 ? static_cast<size_t>(-1) : most;
  const unsigned cuts = next() % 16;
  size_t offset = 0;
  for (unsigned i = 0; i < cuts; ++i) {
    offset += 1 + next();
    input.pieces.breaks.push_back(offset);
  }
  input.reply = bytes.substr(std::min(at, bytes.size()));
  return input;
}

struct Outcome {
  std::string failure;  // the error's type name; "wait" for a hang; empty on success
  int code = 0;
  std::string body;
  std::vector<std::string> requests;
  std::string secondFailure;
  std::string secondBody;

  bool operator==(const Outcome& o) const {
    return failure == o.failure && code == o.code && body == o.body && requests == o.requests &&
           secondFailure == o.secondFailure && secondBody == o.secondBody;
  }
};

// Holds the observer to what it promises: one end per call (no redirect is followed here), a
// failure told exactly when the call raised, and the request head as it went out.
class CheckingObserver final : public ExchangeObserver {
 public:
  void OnRequestHead(std::string_view head) noexcept override { heads.emplace_back(head); }
  void OnExchangeEnd(uint64_t /*bodyBytes*/, const std::string& failure) noexcept override {
    failures.push_back(failure);
  }

  std::vector<std::string> heads;
  std::vector<std::string> failures;
};

void CheckObserved(const CheckingObserver& observer, const std::string& failure,
                   const std::string& request) {
  Require(observer.failures.size() == 1, "each call ends once");
  Require(observer.failures.front().empty() == failure.empty(),
          "the end tells a failure exactly when the call raised one");
  Require(observer.heads.size() <= 1, "one request head per call");
  if (!observer.heads.empty()) {
    Require(request.compare(0, observer.heads.front().size(), observer.heads.front()) == 0,
            "the observed head is the head as sent");
  }
}

// Runs one call into `failure` and `body`.
template <typename Call>
void Run(const Call& call, std::string& failure) {
  try {
    call();
  } catch (const Error& e) {
    failure = e.TypeName();
  } catch (const WouldWaitForever&) {
    failure = "wait";
  }
}

Outcome Exchange(const Input& input, const Pieces& pieces) {
  ScriptedConnector connector(
      {{{{input.reply, input.after}, {std::string(kNext)}}}, {{{std::string(kNext)}}}}, pieces);
  HttpClient client(connector);
  if (input.viaProxy) {
    client.Request.ProxyServer = "proxy";
    client.Request.ProxyPort = 3128;
  }
  CheckingObserver observer;
  client.SetObserver(&observer);
  Outcome outcome;
  MemoryBuffer body;
  MemoryBuffer post("posted");
  Run(
      [&] {
        if (input.method == HttpMethod::Post) {
          client.Post("http://origin:80/a", post, &body);
        } else {
          client.ExecuteRequest(input.method, "http://origin:80/a",
                                static_cast<MemoryBuffer*>(nullptr), &body);
        }
      },
      outcome.failure);
  if (outcome.failure != "wait") {
    const std::vector<std::string> sent = connector.AllRequests();
    CheckObserved(observer, outcome.failure, sent.empty() ? std::string() : sent.front());
  }
  client.SetObserver(nullptr);
  outcome.code = client.ResponseCode();
  outcome.body = std::string(body.View());
  MemoryBuffer second;
  Run([&] { client.Get("http://origin:80/b", &second); }, outcome.secondFailure);
  outcome.secondBody = std::string(second.View());
  outcome.requests = connector.AllRequests();
  return outcome;
}

}  // namespace
}  // namespace sendaro::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace sendaro;
  using namespace sendaro::fuzz;
  const Input input = Decode(AsBytes(data, size));
  const Outcome whole = Exchange(input, Pieces{});
  Require(Exchange(input, input.pieces) == whole, "the fuzzer's cuts change nothing");
  Require(Exchange(input, Pieces{1, {}}) == whole, "one byte per receive changes nothing");

  // Nothing of the first reply may pass for the second: a success leaves a connection that
  // carries the next exchange, or none.
  if (whole.failure.empty() || whole.failure == "ProtocolReplyError") {
    Require(whole.secondFailure.empty() && whole.secondBody == "next",
            "the exchange after a whole reply gets its own reply");
  }
  const std::string_view method = input.method == HttpMethod::Post   ? "POST "
                                  : input.method == HttpMethod::Head ? "HEAD "
                                                                     : "GET ";
  Require(!whole.requests.empty() && whole.requests.front().compare(0, method.size(), method) == 0,
          "the request goes out first");
  return 0;
}
