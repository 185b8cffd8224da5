#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/BodySink.h"
#include "core/StoredBody.h"
#include "net/BufferedReader.h"
#include "net/Connection.h"

namespace sendaro {

// A blocking TCP client connection with buffered line and stream reading. No operation has a
// time limit but those the connector's options set; the checks for a closed connection do not
// wait at all.
class TcpClient {
 public:
  // Connects through the operating system's sockets.
  TcpClient();
  // Connects through `connector`, which must outlive the client.
  explicit TcpClient(Connector& connector);
  virtual ~TcpClient();
  TcpClient(const TcpClient&) = delete;
  TcpClient& operator=(const TcpClient&) = delete;
  TcpClient(TcpClient&&) = delete;
  TcpClient& operator=(TcpClient&&) = delete;

  std::string Host;  // where the next Connect goes
  int Port = 0;

  // Runs CheckForDisconnect, then tells whether a connection is open.
  bool Connected();
  // Raises SocketError when the host does not resolve or the connect fails.
  void Connect();
  // If a connection is open: shuts down sending and closes it. Buffered bytes are dropped.
  void Disconnect() noexcept;
  // Drops the connection without the orderly end of what was sent (a reset where the
  // connection supports one), so that a body cut short never passes for a whole one.
  void Abort() noexcept;
  // The peer's numeric address and port; empty without a connection or where unknown.
  [[nodiscard]] std::string PeerAddress() const;

  // Without network traffic: when an earlier read or write saw the peer go away, or there is
  // no connection, closes whatever is still open.
  void CheckForDisconnect() noexcept;
  // Before a request: bytes that are already there cannot be its reply, and a peer that has
  // closed or reset will not send one. Disconnects when either is so, without waiting.
  void DisconnectUnlessIdle();
  // One read attempt that does not wait: closes our side quietly when the peer has closed, or
  // when the run's deadline has passed; bytes that arrived stay buffered for the next read; a
  // reset raises SocketError.
  void CheckForGracefulDisconnect();

  // Sends the text followed by CR LF at once.
  void WriteLine(std::string_view text);
  // Sends the bytes as they are, at once. When a time limit ends the send (TimeLimitError), the
  // connection is aborted before the error passes on: what went out is no whole request.
  void Write(std::string_view bytes);
  // Sends all of `body`, read from where it is stored. When it cannot be read, ends early or
  // has changed by the end of the send (FileError), or a time limit ends the send, the
  // connection is aborted before the error passes on.
  void SendStored(StoredBody& body);

  // See BufferedReader. Every read raises ConnClosedGracefully when there is no connection.
  std::string ReadLine(size_t maxBytes);
  void ReadExact(BodySink& sink, uint64_t count);
  void ReadToClose(BodySink& sink);

  // For readers that work on the buffered bytes themselves (chunked bodies, header blocks).
  BufferedReader& Reader() noexcept { return reader_; }

 private:
  void RequireConnection() const;
  // Closes our side; buffered bytes stay readable.
  void CloseConnection() noexcept;
  // Runs a read, remembering a reset so that the next check closes the connection.
  template <typename Read>
  auto Reading(Read read) -> decltype(read());

  std::unique_ptr<Connector> ownConnector_;  // when the caller gave none
  Connector& connector_;
  std::unique_ptr<Connection> connection_;
  BufferedReader reader_;
  bool peerGone_ = false;  // a send or receive failed because the peer went away
};

}  // namespace sendaro
