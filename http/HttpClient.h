#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/BodySink.h"
#include "core/MemoryBuffer.h"
#include "core/StoredBody.h"
#include "http/ExchangeObserver.h"
#include "http/HeaderInfo.h"
#include "http/HeaderList.h"
#include "net/Connection.h"
#include "net/TcpClient.h"

namespace sendaro {

struct StatusLine;

enum class HttpVersion { pv1_0, pv1_1 };

// Method codes of an exchange.
enum class HttpMethod { Head = 0, Get = 1, Post = 2 };

// A blocking HTTP/1.x client: one exchange per call, directly or through an HTTP proxy, over a
// connection that is kept between calls while both sides allow it. Bodies are sent from a
// StoredBody and received into a BodySink; the calls with MemoryBuffers adapt to those.
class HttpClient {
 public:
  // Called before a redirect is followed or accepted: `dest` may be changed, `Handled` says
  // whether to go on. A change of `NumRedirect` is not kept.
  using RedirectEvent =
      std::function<void(HttpClient& Sender, std::string& dest, int& NumRedirect, bool& Handled)>;

  // Connects through the operating system's sockets.
  HttpClient();
  // Connects through `connector`, which must outlive the client.
  explicit HttpClient(Connector& connector);
  virtual ~HttpClient() = default;
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;
  HttpClient(HttpClient&&) = delete;
  HttpClient& operator=(HttpClient&&) = delete;

  // Where the next connection goes: the origin or the proxy, as each exchange selects it.
  std::string Host;
  int Port = 80;
  HttpVersion ProtocolVersion = HttpVersion::pv1_1;
  int RedirectMaximum = 15;
  HeaderInfo Request{this};
  bool HandleRedirects = false;
  RedirectEvent OnRedirect;
  // Status notifications ("Chunk Started"), if set.
  std::function<void(std::string_view status)> OnStatus;

  [[nodiscard]] const HeaderInfo& Response() const noexcept { return response_; }
  [[nodiscard]] int ResponseCode() const noexcept { return responseCode_; }
  [[nodiscard]] const std::string& ResponseText() const noexcept { return responseText_; }
  [[nodiscard]] int RedirectCount() const noexcept { return redirectCount_; }
  [[nodiscard]] const std::string& URLHost() const noexcept { return urlHost_; }
  [[nodiscard]] const std::string& URLProtocol() const noexcept { return urlProtocol_; }

  // Whether a connection is open, after dropping one the peer is known to have closed.
  bool Connected();
  void Disconnect() noexcept;

  // Watches every exchange from now on; null (the default) for none. Must outlive its use.
  void SetObserver(ExchangeObserver* observer) noexcept { observer_ = observer; }

  // Body into `reply` at its position (may be null: the body is then not stored).
  void Get(const std::string& url, MemoryBuffer* reply);
  // Body appended to `reply` as it arrives; a redirect that is followed restarts it.
  void Get(const std::string& url, BodySink& reply);
  // Always on a fresh connection and as HTTP/1.0; ProtocolVersion is put back on success.
  void Post(const std::string& url, MemoryBuffer& source, MemoryBuffer* reply);
  void Post(const std::string& url, MemoryBuffer& source, BodySink& reply);
  // The body read from `source` (its Size() bytes, announced as the Content-Length) by each
  // exchange, never held in memory whole. A FileError from `source` drops the connection and
  // passes through: it is the only FileError an exchange raises.
  void Post(const std::string& url, StoredBody& source, BodySink& reply);

  // One exchange; raises on failure. `source` is the POST body (method Post only); its position
  // ends at its size.
  virtual void ExecuteRequest(HttpMethod method, const std::string& url, MemoryBuffer* source,
                              MemoryBuffer* reply);
  // The same exchange for any body: every call above ends here, redirects that are followed
  // too. `reply` may be null: the body is then read and dropped.
  virtual void ExecuteRequest(HttpMethod method, const std::string& url, StoredBody* source,
                              BodySink* reply);
  virtual bool AskRedirect(std::string& dest, int count);

  // Points Host and Port at the proxy or the origin; answers whether a proxy is used. A proxy
  // named in brackets (an IPv6 address) is connected to without them.
  bool SelectTarget(const std::string& protocol, const std::string& host, int port);

 private:
  class CountingSink;
  // A redirect to follow once the exchange that received it has ended.
  struct Redirect {
    bool follow = false;
    std::string dest;
    bool replyIsHttp10 = false;  // of the reply that redirected
  };
  // What the exchange is doing, for the message of a failure.
  enum class Stage { Connecting, Sending, StatusLine, HeaderBlock, Body };

  // Steps from connecting to the end of the reply, towards an absolute or origin `target`.
  Redirect Exchange(HttpMethod method, const std::string& target, StoredBody* source,
                    CountingSink& reply);
  void Connect();
  // Reads a status line and its header block into workList_, and tells the observer.
  StatusLine ReadReplyHead();
  // What the header block says about the body beyond the parsed record.
  // The host and port of the last URL that named a host, as the Host line and a proxy's
  // absolute target name them: an IPv6 address in brackets, a port other than 80.
  [[nodiscard]] std::string UrlAuthority() const;
  struct BodyFacts {
    bool contentLengthIsZero = false;    // a Content-Length line with the value 0
    bool contentLengthsDiffer = false;   // Content-Length lines with different values
    bool contentLengthTooLarge = false;  // digits past the largest 64-bit length
  };
  void ReadResponseBody(HttpMethod method, const BodyFacts& facts, CountingSink& reply);
  // Raises ProtocolReplyError for the reply just read.
  [[noreturn]] void Refuse(bool replyIsHttp10);
  // Keeps the connection for the next exchange, or closes it when either side asked to.
  void SettleConnection(bool replyIsHttp10);
  // Raises the current exception again, with what the exchange was doing added to a
  // connection failure's message.
  [[noreturn]] void RethrowInContext(const CountingSink& reply) const;
  void DoStatus(std::string_view status) const;

  TcpClient tcp_;
  ExchangeObserver* observer_ = nullptr;
  HeaderList workList_;
  int redirectCount_ = 0;
  HeaderInfo response_{this};
  int responseCode_ = 0;
  std::string responseText_;
  std::string urlHost_;
  int urlPort_ = -1;  // the port the URL of urlHost_ named, or -1
  std::string urlProtocol_;
  // Basic credentials from the user information of the last URL that named a host or gave some;
  // they take the place of Request's own.
  struct Credentials {
    std::string username;
    std::string password;
  };
  std::optional<Credentials> urlCredentials_;
  Stage stage_ = Stage::Connecting;
  int64_t expectedBodyBytes_ = -1;  // the length that frames the body being read, or -1
};

}  // namespace sendaro
