#include "net/TcpClient.h"

#include "core/Error.h"
#include "net/HostAddress.h"

namespace sendaro {

TcpClient::TcpClient() : ownConnector_(MakeSocketConnector()), connector_(*ownConnector_) {}

TcpClient::TcpClient(Connector& connector) : connector_(connector) {}

TcpClient::~TcpClient() {
  Disconnect();
}

bool TcpClient::Connected() {
  CheckForDisconnect();
  return connection_ != nullptr;
}

void TcpClient::Connect() {
  Disconnect();
  const std::string endpoint = Endpoint(Host, Port);
  if (Port < 0 || Port > 65535) {
    // Would otherwise wrap around to some other, valid port.
    throw SocketError("cannot connect to " + endpoint + ": port out of range");
  }
  if (Host.find('\0') != std::string::npos) {
    // The resolver would see only the part before the NUL: another host than the one named.
    throw SocketError("cannot connect to " + endpoint + ": NUL byte in the host name");
  }
  connection_ = connector_.Connect(Host, Port);
  reader_.Reset(connection_.get());
}

void TcpClient::Disconnect() noexcept {
  CloseConnection();
  reader_.Reset(nullptr);
  peerGone_ = false;
}

void TcpClient::Abort() noexcept {
  reader_.Reset(nullptr);
  if (connection_ != nullptr) {
    connection_->Abort();
    connection_.reset();
  }
  peerGone_ = false;
}

std::string TcpClient::PeerAddress() const {
  return connection_ == nullptr ? std::string() : connection_->PeerAddress();
}

void TcpClient::CloseConnection() noexcept {
  reader_.Detach();
  if (connection_ != nullptr) {
    connection_->ShutdownSend();
    connection_.reset();
  }
}

void TcpClient::CheckForDisconnect() noexcept {
  if (reader_.PeerClosed() || peerGone_ || connection_ == nullptr) {
    Disconnect();
  }
}

void TcpClient::CheckForGracefulDisconnect() {
  if (connection_ == nullptr) {
    return;
  }
  try {
    // Sees only what has already arrived: a wait would cost every keep-alive reply its length,
    // and a close that comes later would be missed by any short wait just the same.
    if (connection_->WaitReadable(0) && !reader_.FillOnce()) {
      // Only our side is closed here: a reply that arrived just before the close is still
      // buffered and the next read returns it.
      CloseConnection();
      peerGone_ = false;
    }
  } catch (const TimeLimitError&) {
    // The run's deadline passed after a whole reply: that reply stands, and what the
    // connection would have said next is not waited for.
    Disconnect();
  } catch (const SocketError&) {
    Disconnect();
    throw;
  }
}

void TcpClient::DisconnectUnlessIdle() {
  if (connection_ != nullptr && (reader_.Buffered() > 0 || connection_->WaitReadable(0))) {
    Disconnect();
  }
}

void TcpClient::WriteLine(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 2);
  line.append(text).append("\r\n");
  Write(line);
}

void TcpClient::Write(std::string_view bytes) {
  if (connection_ == nullptr) {
    throw SocketError("not connected");
  }
  try {
    connection_->Send(bytes);
  } catch (const TimeLimitError&) {
    // Given up while sending: the peer must not take what it got for a whole request.
    Abort();
    throw;
  } catch (const SocketError&) {
    peerGone_ = true;
    throw;
  }
}

void TcpClient::SendStored(StoredBody& body) {
  if (connection_ == nullptr) {
    throw SocketError("not connected");
  }
  try {
    connection_->SendStored(body, 0, body.Size());
    // A file written to while it was sent may have sent some bytes old, some new.
    body.CheckUnchanged();
  } catch (const TimeLimitError&) {
    Abort();
    throw;
  } catch (const SocketError&) {
    peerGone_ = true;
    throw;
  } catch (const FileError&) {
    Abort();
    throw;
  }
}

template <typename Read>
auto TcpClient::Reading(Read read) -> decltype(read()) {
  RequireConnection();
  try {
    return read();
  } catch (const SocketError&) {
    peerGone_ = true;
    throw;
  }
}

std::string TcpClient::ReadLine(size_t maxBytes) {
  return Reading([&] { return reader_.ReadLine(maxBytes); });
}

void TcpClient::ReadExact(BodySink& sink, uint64_t count) {
  Reading([&] { reader_.ReadExact(sink, count); });
}

void TcpClient::ReadToClose(BodySink& sink) {
  Reading([&] { reader_.ReadToClose(sink); });
}

void TcpClient::RequireConnection() const {
  // Bytes kept from a connection the peer has just closed can still be read.
  if (connection_ == nullptr && reader_.Buffered() == 0) {
    throw ConnClosedGracefully("not connected");
  }
}

}  // namespace sendaro
