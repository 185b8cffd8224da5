#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/BufferedReader.h"
#include "platform/Connection.h"
#include "platform/MemoryBuffer.h"

namespace sendaro {

// A blocking TCP client connection with buffered line and stream reading. No operation has a
// time limit except the graceful-close check and those the connector's options set.
class TcpClient {
 public:
  // Largest piece of a stream handed to one send.
  static constexpr size_t kSendPieceBytes = 32768;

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
  std::function<void(std::string_view status)> OnStatus;  // observer of status notifications

  // Runs CheckForDisconnect, then tells whether a connection is open.
  bool Connected();
  // Raises SocketError when the host does not resolve or the connect fails.
  void Connect();
  // If a connection is open: shuts down sending and closes it. Buffered bytes are dropped.
  void Disconnect() noexcept;

  // Without network traffic: when an earlier read or write saw the peer go away, or there is
  // no connection, closes whatever is still open.
  void CheckForDisconnect() noexcept;
  // Before a request: bytes that are already there cannot be its reply, and a peer that has
  // closed or reset will not send one. Disconnects when either is so, without waiting.
  void DisconnectUnlessIdle();
  // One read attempt that does not wait: closes our side quietly when the peer has closed;
  // bytes that arrived stay buffered for the next read; a reset raises SocketError.
  void CheckForGracefulDisconnect();

  // Sends the text followed by CR LF at once.
  void WriteLine(std::string_view text);
  // Sends the bytes as they are, at once.
  void Write(std::string_view bytes);
  // Rewinds `stream` and sends all of it; the position ends at its size.
  void WriteStream(MemoryBuffer& stream);

  // See BufferedReader. Every read raises ConnClosedGracefully when there is no connection.
  std::string ReadLine(size_t maxBytes);
  void ReadExact(MemoryBuffer& stream, uint64_t count);
  void ReadToClose(MemoryBuffer& stream);
  void ReadExact(BodySink& sink, uint64_t count);
  void ReadToClose(BodySink& sink);

  // Posts a status text to OnStatus, if set.
  void DoStatus(std::string_view status) const;

 protected:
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
