#include "http/HttpClient.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "core/AsciiText.h"
#include "core/DateTime.h"
#include "core/Error.h"
#include "core/IntegerText.h"
#include "http/HttpErrors.h"
#include "http/Limits.h"
#include "http/ReplyReader.h"
#include "http/Url.h"

namespace sendaro {

namespace {

// Without blanks and control characters at either end.
std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') {
    text.remove_prefix(1);
  }
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') {
    text.remove_suffix(1);
  }
  return text;
}

const char* MethodWord(HttpMethod method) {
  switch (method) {
    case HttpMethod::Head:
      return "HEAD";
    case HttpMethod::Get:
      return "GET";
    case HttpMethod::Post:
      return "POST";
  }
  return "GET";
}

const char* VersionText(HttpVersion version) {
  return version == HttpVersion::pv1_0 ? "1.0" : "1.1";
}

// Appends one request line with its CR LF. A line break inside would end the line early and
// turn the rest of the caller's text into lines of its own.
void AppendLine(std::string& head, std::string_view line) {
  if (line.find_first_of("\r\n") != std::string_view::npos) {
    throw InvalidRequestError("line break inside the request line or a header: '" +
                              std::string(line.substr(0, 64)) + "'");
  }
  head.append(line);
  head.append("\r\n");
}

// Bytes of a body that nobody stores are received into this much scratch room at a time.
constexpr size_t kDiscardPieceBytes = size_t{64} << 10;

const char* FramingText(BodyFraming framing) {
  switch (framing) {
    case BodyFraming::Empty:
      return "none";
    case BodyFraming::Length:
      return "length";
    case BodyFraming::Chunked:
      return "chunked";
    case BodyFraming::UntilClose:
      return "until close";
  }
  return "none";
}

}  // namespace

// Passes the body on to the caller's sink, or drops it when there is none, counting the bytes
// that arrive: how far a body got is part of the message when it breaks off.
class HttpClient::CountingSink final : public BodySink {
 public:
  explicit CountingSink(BodySink* target) noexcept : target_(target) {}
  ~CountingSink() override = default;
  CountingSink(const CountingSink&) = delete;
  CountingSink& operator=(const CountingSink&) = delete;
  CountingSink(CountingSink&&) = delete;
  CountingSink& operator=(CountingSink&&) = delete;

  [[nodiscard]] BodySink* Target() const noexcept { return target_; }
  [[nodiscard]] uint64_t Received() const noexcept { return received_; }

  void Expect(uint64_t bytes) override {
    if (target_ != nullptr) {
      target_->Expect(bytes);
    }
  }
  Room Prepare(uint64_t wanted) override {
    if (target_ != nullptr) {
      return target_->Prepare(wanted);
    }
    scratch_.resize(kDiscardPieceBytes);
    return {scratch_.data(), static_cast<size_t>(std::min<uint64_t>(wanted, scratch_.size()))};
  }
  void Commit(size_t count) override {
    if (target_ != nullptr) {
      target_->Commit(count);
    }
    received_ += count;
  }
  void Restart() override {
    if (target_ != nullptr) {
      target_->Restart();
    }
  }

 private:
  BodySink* target_;
  uint64_t received_ = 0;
  std::string scratch_;
};

HttpClient::HttpClient() = default;

HttpClient::HttpClient(Connector& connector) : tcp_(connector) {}

bool HttpClient::Connected() {
  return tcp_.Connected();
}

void HttpClient::Disconnect() noexcept {
  tcp_.Disconnect();
}

void HttpClient::Get(const std::string& url, MemoryBuffer* reply) {
  ExecuteRequest(HttpMethod::Get, url, static_cast<MemoryBuffer*>(nullptr), reply);
}

void HttpClient::Get(const std::string& url, BodySink& reply) {
  ExecuteRequest(HttpMethod::Get, url, static_cast<StoredBody*>(nullptr), &reply);
}

void HttpClient::Post(const std::string& url, MemoryBuffer& source, MemoryBuffer* reply) {
  Disconnect();
  const HttpVersion saved = ProtocolVersion;
  ProtocolVersion = HttpVersion::pv1_0;
  ExecuteRequest(HttpMethod::Post, url, &source, reply);
  ProtocolVersion = saved;
}

void HttpClient::Post(const std::string& url, MemoryBuffer& source, BodySink& reply) {
  MemoryBody body(source.View());
  Post(url, body, reply);
  source.SetPosition(source.Size());
}

void HttpClient::Post(const std::string& url, StoredBody& source, BodySink& reply) {
  Disconnect();
  const HttpVersion saved = ProtocolVersion;
  ProtocolVersion = HttpVersion::pv1_0;
  ExecuteRequest(HttpMethod::Post, url, &source, &reply);
  ProtocolVersion = saved;
}

void HttpClient::ExecuteRequest(HttpMethod method, const std::string& url, MemoryBuffer* source,
                                MemoryBuffer* reply) {
  std::optional<MemoryBody> body;
  if (source != nullptr) {
    body.emplace(source->View());
  }
  std::optional<MemoryBufferSink> sink;
  if (reply != nullptr) {
    sink.emplace(*reply);
  }
  ExecuteRequest(method, url, body ? &*body : nullptr, sink ? &*sink : nullptr);
  if (source != nullptr) {
    source->SetPosition(source->Size());
  }
}

void HttpClient::ExecuteRequest(HttpMethod method, const std::string& url, StoredBody* source,
                                BodySink* reply) {
  ++redirectCount_;

  const UrlParts parts = SplitUrl(url);
  if (!parts.Fault.empty()) {
    throw InvalidRequestError("the URL names no host to reach: " + parts.Fault);
  }
  std::string target = parts.Path + parts.Document;
  const int port = ParseIntOr(parts.Port, -1);
  const bool viaProxy = SelectTarget(parts.Protocol, parts.Host, port);
  if (parts.HasUserInfo) {
    urlCredentials_ = Credentials{parts.Username, parts.Password};
  } else if (!parts.Host.empty()) {
    urlCredentials_.reset();
  }
  if (viaProxy) {
    // A proxy needs the absolute form of the target (RFC 9112 section 3.2.2).
    // It keeps the origin's port, or the proxy would fetch from port 80.
    const std::string& protocol = parts.Protocol.empty() ? urlProtocol_ : parts.Protocol;
    target = protocol + "://" + UrlAuthority() + target;
  }
  // A blank would split the request line, a line break end it; bytes past ASCII have no place in
  // it either (RFC 9112 section 3.2).
  target = EscapeRequestText(target);

  CountingSink counted(reply);
  const auto end = [&](const std::string& failure) {
    if (observer_ != nullptr) {
      observer_->OnExchangeEnd(counted.Received(), failure);
    }
  };
  Redirect redirect;
  try {
    redirect = Exchange(method, target, source, counted);
  } catch (const ProtocolReplyError& e) {
    // Raised only after a whole reply; the connection was settled before.
    end(std::string("reply refused: ") + e.what());
    throw;
  } catch (...) {
    // Whatever is left of a broken reply would pass for the next reply on this connection.
    Disconnect();
    try {
      RethrowInContext(counted);
    } catch (const Error& e) {
      end(std::string(e.TypeName()) + ": " + e.what());
      throw;
    } catch (const std::exception& e) {
      end(std::string("unexpected error: ") + e.what());
      throw;
    }
  }
  end("");
  if (redirect.follow) {
    // Counts on from this exchange; this one's connection rule applies after it.
    ExecuteRequest(method, redirect.dest, source, counted.Target());
    SettleConnection(redirect.replyIsHttp10);
    redirectCount_ = 0;
  }
}

void HttpClient::Connect() {
  tcp_.Host = Host;
  tcp_.Port = Port;
  if (observer_ != nullptr) {
    observer_->OnConnecting(Host, Port);
  }
  try {
    tcp_.Connect();
  } catch (const SocketError& e) {
    if (observer_ != nullptr) {
      observer_->OnConnectFailed(e.what());
    }
    throw;
  }
  if (observer_ != nullptr) {
    observer_->OnConnected(tcp_.PeerAddress());
  }
}

StatusLine HttpClient::ReadReplyHead() {
  stage_ = Stage::StatusLine;
  const std::string line = tcp_.ReadLine(kMaxLineBytes);
  StatusLine status = ParseStatusLine(line);
  if (!IsInterimReply(status.ResponseCode)) {
    responseText_ = status.ResponseText;
    responseCode_ = status.ResponseCode;
  }
  stage_ = Stage::HeaderBlock;
  ReadHeaderBlock(tcp_.Reader(), workList_);
  if (observer_ != nullptr) {
    observer_->OnReplyHead(line, workList_);
  }
  return status;
}

HttpClient::Redirect HttpClient::Exchange(HttpMethod method, const std::string& target,
                                          StoredBody* source, CountingSink& reply) {
  stage_ = Stage::Connecting;
  expectedBodyBytes_ = -1;
  tcp_.CheckForDisconnect();
  // Whatever a kept connection carries before the request is sent is no reply to it: junk after
  // the last reply, or a reply smuggled behind it. Read as this reply, it would replace it.
  tcp_.DisconnectUnlessIdle();
  if (!tcp_.Connected()) {
    Connect();
  }

  workList_.Clear();
  const bool isPost = method == HttpMethod::Post && source != nullptr;
  Request.ContentLength = isPost ? static_cast<int64_t>(source->Size()) : 0;
  if (urlCredentials_) {
    HeaderInfo request = Request;
    request.Username = urlCredentials_->username;
    request.Password = urlCredentials_->password;
    request.ComposeRequestHeaders(workList_, isPost);
  } else {
    Request.ComposeRequestHeaders(workList_, isPost);
  }

  // The head goes out in one send; the bytes are those of one line write after another.
  std::string head;
  AppendLine(head, std::string(MethodWord(method)) + " " + target + " HTTP/" +
                       VersionText(ProtocolVersion));
  // With the port when it is not 80 (RFC 9112 section 3.2): servers build links and redirects
  // from it.
  AppendLine(head, "Host: " + EscapeRequestText(UrlAuthority()));
  for (size_t i = 0; i < workList_.Count(); ++i) {
    AppendLine(head, workList_.Line(i));
  }
  head.append("\r\n");
  stage_ = Stage::Sending;
  tcp_.Write(head);
  if (observer_ != nullptr) {
    observer_->OnRequestHead(head);
  }
  if (isPost && source->Size() > 0) {
    tcp_.SendStored(*source);
  }

  StatusLine status = ReadReplyHead();
  while (IsInterimReply(status.ResponseCode)) {
    // Its header block ends it; reading a "body" until close would hang on a kept connection.
    status = ReadReplyHead();
  }
  if (responseCode_ == 101) {
    // The connection would now speak a protocol that was never asked for.
    Disconnect();
    throw ProtocolReplyError(responseCode_, responseText_);
  }

  // Parsing folds an absent and a non-numeric length into 0; only a real "0" means no body.
  BodyFacts facts;
  facts.contentLengthIsZero = workList_.Has("Content-Length") &&
                              ContentLengthOr(workList_.Value("Content-Length"), -1) == 0;
  facts.contentLengthsDiffer = ContentLengthsDiffer(workList_);
  facts.contentLengthTooLarge = IsOversizedLength(workList_.Value("Content-Length"));
  response_.ParseResponseHeaders(workList_, LocalUtcOffsetDays());

  stage_ = Stage::Body;
  ReadResponseBody(method, facts, reply);
  Redirect redirect;
  redirect.replyIsHttp10 = status.IsHttp10;
  const int replyClass = responseCode_ / 100;
  if ((replyClass != 3 || responseCode_ == 304) && response_.Location.empty()) {
    if (replyClass != 2) {
      Refuse(status.IsHttp10);
    }
  } else {
    std::string dest = response_.Location;
    if (HandleRedirects && redirectCount_ < RedirectMaximum) {
      // The body stays whole while the owner is asked: declined, this reply is the result.
      if (AskRedirect(dest, redirectCount_)) {
        reply.Restart();
        if (ProtocolVersion == HttpVersion::pv1_0 || status.IsHttp10) {
          Disconnect();
        }
        redirect.follow = true;
        redirect.dest = std::move(dest);
        return redirect;
      }
    } else if (AskRedirect(dest, redirectCount_)) {
      response_.Location = dest;
    } else {
      Refuse(status.IsHttp10);
    }
  }
  SettleConnection(status.IsHttp10);
  redirectCount_ = 0;
  return redirect;
}

void HttpClient::RethrowInContext(const CountingSink& reply) const {
  std::string where;
  switch (stage_) {
    case Stage::Connecting:
      throw;  // the connector's message names the host and port already
    case Stage::Sending:
      where = "while the request was sent";
      break;
    case Stage::StatusLine:
      where = "before the status line was whole";
      break;
    case Stage::HeaderBlock:
      where = "before the header block was whole";
      break;
    case Stage::Body:
      where = "after " + std::to_string(reply.Received()) +
              (expectedBodyBytes_ >= 0 ? " of " + std::to_string(expectedBodyBytes_) : "") +
              " body bytes";
      break;
  }
  try {
    throw;
  } catch (const ConnClosedGracefully&) {
    throw ConnClosedGracefully("peer closed the connection " + where);
  } catch (const TimeLimitError& e) {
    // Past the sending, the request went out whole: the server may be acting on it.
    throw TimeLimitError(std::string(e.what()) + " (" + where + ")", stage_ != Stage::Sending);
  } catch (const SocketError& e) {
    throw SocketError(std::string(e.what()) + " (" + where + ")");
  }
}

void HttpClient::DoStatus(std::string_view status) const {
  if (OnStatus) {
    OnStatus(status);
  }
}

void HttpClient::Refuse(bool replyIsHttp10) {
  // The reply was read whole, so the connection is as good as after a success: keep or close
  // it by the same rule, or a server that closed after an error would fail the next exchange.
  SettleConnection(replyIsHttp10);
  throw ProtocolReplyError(responseCode_, responseText_);
}

bool HttpClient::AskRedirect(std::string& dest, int count) {
  bool handled = HandleRedirects;
  if (OnRedirect) {
    int numRedirect = count;
    OnRedirect(*this, dest, numRedirect, handled);
  }
  return handled;
}

bool HttpClient::SelectTarget(const std::string& protocol, const std::string& host, int port) {
  if (!Request.ProxyServer.empty()) {
    Host = HostWithoutBrackets(Request.ProxyServer);
    Port = Request.ProxyPort;
    if (!host.empty()) {
      urlHost_ = host;
      urlPort_ = port;
    }
    if (!protocol.empty()) {
      urlProtocol_ = protocol;
    }
    return true;
  }
  if (!host.empty()) {
    // A URL without a port (-1) never matches the open connection's port.
    if ((!EqualsIgnoringAsciiCase(Host, host) || port != Port) && Connected()) {
      Disconnect();
    }
    Host = host;
    urlHost_ = host;
    urlPort_ = port;
    if (!protocol.empty()) {
      urlProtocol_ = protocol;
    }
  } else {
    urlHost_ = Host;
    urlPort_ = -1;
  }
  Port = port == -1 ? 80 : port;
  return false;
}

std::string HttpClient::UrlAuthority() const {
  const bool namedPort = urlPort_ != -1 && urlPort_ != 80;
  return HostInText(urlHost_) + (namedPort ? ":" + std::to_string(urlPort_) : "");
}

void HttpClient::ReadResponseBody(HttpMethod method, const BodyFacts& facts, CountingSink& reply) {
  // Without a caller's sink the body is still read, so that it does not stay on a kept
  // connection and pass for the next reply.
  const std::string codings = TransferCodingList(response_.ExtraHeaders);
  FramingInput framing;
  framing.isHead = method == HttpMethod::Head;
  framing.responseCode = responseCode_;
  framing.contentLength = response_.ContentLength;
  framing.contentLengthIsZero = facts.contentLengthIsZero;
  framing.contentLengthsDiffer = facts.contentLengthsDiffer;
  framing.contentLengthTooLarge = facts.contentLengthTooLarge;
  framing.transferCodings = codings;
  const BodyFraming how = ChooseBodyFraming(framing);
  if (observer_ != nullptr) {
    observer_->OnBodyFraming(how == BodyFraming::Length
                                 ? "length " + std::to_string(response_.ContentLength)
                                 : std::string(FramingText(how)));
  }
  switch (how) {
    case BodyFraming::Empty:
      break;
    case BodyFraming::Length:
      expectedBodyBytes_ = response_.ContentLength;
      tcp_.ReadExact(reply, static_cast<uint64_t>(response_.ContentLength));
      break;
    case BodyFraming::Chunked:
      DoStatus("Chunk Started");
      ReadChunkedBody(tcp_.Reader(), reply);
      break;
    case BodyFraming::UntilClose:
      tcp_.ReadToClose(reply);
      break;
  }
}

void HttpClient::SettleConnection(bool replyIsHttp10) {
  const bool closeAsked = EqualsIgnoringAsciiCase(Trimmed(response_.Connection), "close");
  if (ProtocolVersion == HttpVersion::pv1_0 || replyIsHttp10 || (closeAsked && Connected())) {
    Disconnect();
  } else {
    try {
      tcp_.CheckForGracefulDisconnect();
    } catch (const SocketError&) {
      // The reset came after the whole reply and has closed the connection; the reply stands.
      // Failing here would depend on whether the reset arrived within the check's moment.
    }
  }
}

}  // namespace sendaro
