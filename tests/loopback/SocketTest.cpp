#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/Error.h"
#include "core/MemoryBuffer.h"
#include "http/HttpClient.h"
#include "net/TcpClient.h"
#include "tests/support/Loopback.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/TempDirectory.h"
#ifdef _WIN32
#include "net/windows/Socket.h"
#else
#include "net/posix/Socket.h"
#endif

// What only a real socket on 127.0.0.1 shows: connect failures, resets and closes as the
// kernel delivers them, the graceful-close check against them, and the loopback server itself.
// The exchange logic runs over the in-memory connection in the other files here.
namespace sendaro {
namespace {

using testing::After;
using testing::ConnectionScript;
using testing::Listener;
using testing::PeerSocket;
using testing::Reply;
using testing::ScriptedServer;

// How long a test looks for a change that the peer makes asynchronously (a close or a reset on
// its way through the loopback device). The graceful check itself does not wait, so the test
// pauses between checks instead of spinning.
constexpr auto kPatience = std::chrono::seconds(10);
constexpr auto kPause = std::chrono::milliseconds(1);

// Runs `check` until it returns true or the patience runs out; whether it did.
template <typename Check>
bool Eventually(Check check) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!check()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(kPause);
  }
  return true;
}

int ClosedPort() {
  const Listener listener = Listener::Loopback(0);
  return listener.Port();
}

TEST(TcpClientSocketTest, ConnectFailuresRaiseSocketError) {
  struct Case {
    const char* name;
    std::string host;
    int port;
  };
  const Case kCases[] = {
      {"nothing listens on the port", "127.0.0.1", ClosedPort()},
      {"port 0", "127.0.0.1", 0},
      // An empty name fails in the resolver without asking any name server.
      {"name that does not resolve", "", 80},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TcpClient client;
    client.Host = c.host;
    client.Port = c.port;
    try {
      client.Connect();
      ADD_FAILURE() << "connected";
    } catch (const SocketError& error) {
      const std::string where = c.host + ":" + std::to_string(c.port);
      EXPECT_NE(std::string(error.what()).find(where), std::string::npos) << error.what();
    }
    EXPECT_FALSE(client.Connected());
  }
}

// The connector refuses a NUL in the name on its own, not only behind TcpClient: the resolver
// would see only "127.0.0.1", where something listens.
TEST(TcpClientSocketTest, ConnectorRefusesANulInTheHostName) {
  const Listener listener = Listener::Loopback(0);
  const std::unique_ptr<Connector> connector = MakeSocketConnector();
  try {
    connector->Connect(std::string("127.0.0.1\0.example", 17), listener.Port());
    ADD_FAILURE() << "connected";
  } catch (const SocketError& error) {
    EXPECT_NE(std::string(error.what()).find("NUL byte in the host name"), std::string::npos)
        << error.what();
  }
}

TEST(TcpClientSocketTest, LocalhostInAnyCaseIsTheLoopbackAddress) {
  ScriptedServer server({ConnectionScript{{Reply{"HTTP/1.1 204 No Content\r\n\r\n"}}}});
  TcpClient client;
  client.Host = "LocalHost";
  client.Port = server.Port();
  client.Connect();
  client.Write("GET / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(client.ReadLine(100), "HTTP/1.1 204 No Content");
  EXPECT_EQ(server.AllRequests(), std::vector<std::string>{"GET / HTTP/1.1\r\n\r\n"});
}

// The default client goes through the operating system's sockets.
TEST(HttpClientSocketTest, DefaultClientUsesTheSystemSockets) {
  ScriptedServer server(
      {ConnectionScript{{Reply{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi", After::Close}}}});
  HttpClient client;
  MemoryBuffer reply;
  client.Get(server.Url("/x"), &reply);
  EXPECT_EQ(reply.View(), "hi");
  EXPECT_EQ(server.Connections(), 1U);
  EXPECT_THROW(client.Get("http://127.0.0.1:" + std::to_string(ClosedPort()) + "/", &reply),
               SocketError);
}

// The peer side of these tests is a socket accepted right here, so the test decides exactly
// when it sends, closes or resets.
class TcpClientPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    client_.Host = "127.0.0.1";
    client_.Port = listener_.Port();
    client_.Connect();
    peer_ = listener_.Accept();
  }

  Listener listener_ = Listener::Loopback(0);
  TcpClient client_;
  PeerSocket peer_;
};

TEST_F(TcpClientPeerTest, GracefulCheckKeepsBytesThatArrived) {
  peer_.SendAll("first\r\nsecond\r\n");
  EXPECT_EQ(client_.ReadLine(100), "first");
  for (int i = 0; i < 20; ++i) {
    client_.CheckForGracefulDisconnect();
  }
  EXPECT_TRUE(client_.Connected());
  EXPECT_EQ(client_.ReadLine(100), "second");
}

TEST_F(TcpClientPeerTest, GracefulCheckClosesAfterPeerCloseButKeepsLastBytes) {
  peer_.SendAll("last words\r\n");
  peer_.ShutdownSend();
  // The first checks take in the line, a later one sees the close; the line must survive.
  for (int i = 0; i < 20; ++i) {
    client_.CheckForGracefulDisconnect();
  }
  EXPECT_EQ(client_.ReadLine(100), "last words");
  EXPECT_THROW(client_.ReadLine(100), ConnClosedGracefully);
  EXPECT_FALSE(client_.Connected());
}

TEST_F(TcpClientPeerTest, GracefulCheckNoticesPeerClose) {
  peer_.ShutdownSend();
  peer_.Close();
  EXPECT_TRUE(Eventually([&] {
    client_.CheckForGracefulDisconnect();
    return !client_.Connected();
  }));
  EXPECT_THROW(client_.ReadLine(100), ConnClosedGracefully);
}

TEST_F(TcpClientPeerTest, GracefulCheckRaisesOnReset) {
  peer_.CloseWithReset();
  EXPECT_TRUE(Eventually([&] {
    try {
      client_.CheckForGracefulDisconnect();
      return false;
    } catch (const SocketError&) {
      return true;
    }
  }));
  EXPECT_FALSE(client_.Connected());
}

TEST_F(TcpClientPeerTest, SendToResetPeerRaisesInsteadOfKillingTheProcess) {
  peer_.CloseWithReset();
  const std::string piece(1024, 'p');
  bool raised = false;
  // The first sends may still be accepted before the reset is seen.
  for (int i = 0; i < 1000 && !raised; ++i) {
    try {
      client_.Write(piece);
    } catch (const SocketError&) {
      raised = true;
    }
  }
  EXPECT_TRUE(raised);
  EXPECT_FALSE(client_.Connected());
}

TEST_F(TcpClientPeerTest, ReconnectStartsClean) {
  peer_.SendAll("stale\r\n");
  client_.CheckForGracefulDisconnect();
  client_.Connect();
  PeerSocket second = listener_.Accept();
  second.SendAll("fresh\r\n");
  EXPECT_EQ(client_.ReadLine(100), "fresh");
}

// How the peer sees its connection end, once it has read everything before the end: "close"
// (an orderly end: what came before may pass for whole) or "reset".
std::string EndSeenBy(PeerSocket& peer) {
  std::string buffer(size_t{1} << 16, '\0');
  try {
    while (peer.Receive(buffer.data(), buffer.size()) > 0) {
    }
    return "close";
  } catch (const SocketError&) {
    return "reset";
  }
}

// An attempt given up while sending ends its connection with a reset, so that no server reads a
// clean end of the stream after what it got; an orderly disconnect stays a close.
TEST(TcpClientEndTest, GivenUpWhileSendingResets) {
  enum class End { kDisconnect, kAbort, kTimeLimitWhileSending };
  struct Case {
    const char* name;
    End end;
    const char* seen;
  };
  const Case kCases[] = {
      {"disconnect", End::kDisconnect, "close"},
      {"abort", End::kAbort, "reset"},
      {"a time limit while sending", End::kTimeLimitWhileSending, "reset"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Listener listener = Listener::Loopback(0);
    const std::unique_ptr<Connector> connector = MakeSocketConnector();
    ConnectOptions options;
    options.timeoutSeconds = 1;
    connector->SetOptions(options);
    TcpClient client(*connector);
    client.Host = "127.0.0.1";
    client.Port = listener.Port();
    client.Connect();
    PeerSocket peer = listener.Accept();
    client.Write("POST / HTTP/1.0\r\nContent-Length: 100000000\r\n\r\n");
    switch (c.end) {
      case End::kDisconnect:
        client.Disconnect();
        break;
      case End::kAbort:
        client.Abort();
        break;
      case End::kTimeLimitWhileSending:
        // Far more than the loopback buffers hold, to a peer that reads nothing meanwhile.
        EXPECT_THROW(client.Write(std::string(size_t{64} << 20, 'x')), TimeLimitError);
        EXPECT_FALSE(client.Connected());
        break;
    }
    EXPECT_EQ(EndSeenBy(peer), c.seen);
  }
}

// With a time limit, a peer that takes nothing fails a send once the buffers between are full
// and no byte has moved for that long.
TEST(SocketTimeLimitTest, SendToAPeerThatReadsNothingTimesOut) {
  Listener listener = Listener::Loopback(0);
  const std::unique_ptr<Connector> connector = MakeSocketConnector();
  ConnectOptions options;
  options.timeoutSeconds = 1;
  connector->SetOptions(options);
  const std::unique_ptr<Connection> connection = connector->Connect("127.0.0.1", listener.Port());
  const PeerSocket peer = listener.Accept();
  // Far more than the loopback buffers of either side hold.
  const std::string bytes(size_t{64} << 20, 'x');
  try {
    connection->Send(bytes);
    ADD_FAILURE() << "sent";
  } catch (const SocketError& error) {
    EXPECT_STREQ(error.what(), "send failed: no byte moved for 1 s");
  }
}

// A listener whose queue of connections not yet accepted is full answers no new connect: the
// system drops the request. Connects that it did take stay queued meanwhile.
TEST(SocketTimeLimitTest, ConnectThatGetsNoAnswerTimesOut) {
  const Listener listener = Listener::Loopback(0);
  const std::unique_ptr<Connector> connector = MakeSocketConnector();
  ConnectOptions options;
  options.timeoutSeconds = 1;
  connector->SetOptions(options);
  std::vector<std::unique_ptr<Connection>> queued;
  std::string failure;
  // Far more than any queue the listener was given.
  for (int i = 0; i < 200 && failure.empty(); ++i) {
    try {
      queued.push_back(connector->Connect("127.0.0.1", listener.Port()));
    } catch (const SocketError& error) {
      failure = error.what();
    }
  }
  EXPECT_EQ(failure, "cannot connect to 127.0.0.1:" + std::to_string(listener.Port()) +
                         ": no answer within 1 s");
  EXPECT_GT(queued.size(), 0U);
}

TEST(SocketTimeLimitTest, ConnectFailuresAreReportedAsWithoutALimit) {
  const int port = ClosedPort();
  const std::unique_ptr<Connector> connector = MakeSocketConnector();
  ConnectOptions options;
  options.timeoutSeconds = 5;
  connector->SetOptions(options);
  try {
    connector->Connect("127.0.0.1", port);
    ADD_FAILURE() << "connected";
  } catch (const SocketError& error) {
    const std::string message = error.what();
    EXPECT_EQ(message.rfind("cannot connect to 127.0.0.1:" + std::to_string(port) + ": ", 0), 0U)
        << message;
    EXPECT_EQ(message.find("within"), std::string::npos) << message;
  }
}

// Bytes that `peer` receives until `count` have come or it sees the end.
std::string ReceiveSome(PeerSocket& peer, size_t count) {
  std::string got;
  char piece[64];
  while (got.size() < count) {
    const size_t n = peer.Receive(piece, sizeof piece);
    if (n == 0) {
      break;
    }
    got.append(piece, n);
  }
  return got;
}

// A socket moves with its connection: the one moved from is closed and says so, the one moved
// to carries the bytes, and an assignment closes the connection it held before.
TEST(SocketTest, MovesCarryTheConnection) {
  Listener listener = Listener::Loopback(0);
  Socket first = Socket::Connect("127.0.0.1", listener.Port());
  PeerSocket firstPeer = listener.Accept();
  Socket held(std::move(first));
  // What a moved-from socket does is the point here.
  // NOLINTBEGIN(bugprone-use-after-move,clang-analyzer-cplusplus.Move)
  EXPECT_FALSE(first.IsOpen());
  EXPECT_THROW(first.Send("x"), SocketError);
  EXPECT_EQ(first.PeerAddress(), "");
  // NOLINTEND(bugprone-use-after-move,clang-analyzer-cplusplus.Move)
  held.Send("one");
  EXPECT_EQ(ReceiveSome(firstPeer, 3), "one");
  EXPECT_EQ(held.PeerAddress(), "127.0.0.1:" + std::to_string(listener.Port()));

  Socket second = Socket::Connect("127.0.0.1", listener.Port());
  PeerSocket secondPeer = listener.Accept();
  held = std::move(second);
  EXPECT_EQ(ReceiveSome(firstPeer, 1), "");  // the first connection was closed
  held.Send("two");
  EXPECT_EQ(ReceiveSome(secondPeer, 3), "two");
  held.Close();
  EXPECT_FALSE(held.IsOpen());
  EXPECT_EQ(ReceiveSome(secondPeer, 1), "");
}

#ifndef _WIN32
int IntOption(int fd, int level, int name) {
  int value = -1;
  socklen_t length = sizeof value;
  EXPECT_EQ(getsockopt(fd, level, name, &value, &length), 0);
  return value;
}

int TimeoutOption(int fd, int name) {
  timeval value{-1, -1};
  socklen_t length = sizeof value;
  EXPECT_EQ(getsockopt(fd, SOL_SOCKET, name, &value, &length), 0);
  EXPECT_EQ(value.tv_usec, 0);
  return static_cast<int>(value.tv_sec);
}

// The options as the kernel holds them on a connected socket. Time limits are kept by the
// socket's own waits, never by the socket's time-outs (which not every system honours): with
// them it does not block, without them it blocks as a plain socket does.
TEST(SocketOptionsTest, KeepAliveAndTimeLimitReadBack) {
  struct Case {
    const char* name;
    ConnectOptions options;
    int keepAlive;
    bool nonBlocking;
  };
  ConnectOptions limited;
  limited.timeoutSeconds = 7;
  ConnectOptions negative;
  negative.timeoutSeconds = -3;
  ConnectOptions deadline;
  deadline.deadline = SteadyClock::now() + std::chrono::hours(1);
  ConnectOptions noKeepAlive;
  noKeepAlive.keepAlive = false;
  const Case kCases[] = {
      {"default", ConnectOptions{}, 1, false},        {"idle limit", limited, 1, true},
      {"negative limit is none", negative, 1, false}, {"deadline", deadline, 1, true},
      {"keepalive off", noKeepAlive, 0, false},
  };
  Listener listener = Listener::Loopback(0);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Socket socket = Socket::Connect("127.0.0.1", listener.Port(), c.options);
    const PeerSocket peer = listener.Accept();
    const int fd = socket.Descriptor();
    EXPECT_EQ(IntOption(fd, SOL_SOCKET, SO_KEEPALIVE), c.keepAlive);
    if (c.keepAlive != 0) {
      EXPECT_EQ(IntOption(fd, IPPROTO_TCP, TCP_KEEPIDLE), 60);
      EXPECT_EQ(IntOption(fd, IPPROTO_TCP, TCP_KEEPINTVL), 10);
      EXPECT_EQ(IntOption(fd, IPPROTO_TCP, TCP_KEEPCNT), 6);
    }
    EXPECT_EQ(TimeoutOption(fd, SO_RCVTIMEO), 0);
    EXPECT_EQ(TimeoutOption(fd, SO_SNDTIMEO), 0);
    EXPECT_EQ(IntOption(fd, IPPROTO_TCP, TCP_NODELAY), 1);
    EXPECT_EQ((fcntl(fd, F_GETFL) & O_NONBLOCK) != 0, c.nonBlocking);
  }
}

// A body in an open file, as the post file is sent.
class FileBody final : public StoredBody {
 public:
  explicit FileBody(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~FileBody() override { close(fd_); }
  FileBody(const FileBody&) = delete;
  FileBody& operator=(const FileBody&) = delete;
  FileBody(FileBody&&) = delete;
  FileBody& operator=(FileBody&&) = delete;

  [[nodiscard]] uint64_t Size() const noexcept override {
    struct stat facts {};
    return fstat(fd_, &facts) == 0 ? static_cast<uint64_t>(facts.st_size) : 0;
  }
  size_t ReadAt(uint64_t offset, char* out, size_t count) override {
    const ssize_t got = pread(fd_, out, count, static_cast<off_t>(offset));
    if (got < 0) {
      throw FileError("read failed");
    }
    return static_cast<size_t>(got);
  }
  [[nodiscard]] intptr_t FileHandle() const noexcept override { return fd_; }

 private:
  int fd_;
};

std::string Pattern(size_t size) {
  std::string bytes;
  for (size_t i = 0; i < size; ++i) {
    bytes.push_back(static_cast<char>((i * 131) >> 2));
  }
  return bytes;
}

class SendStoredTest : public ::testing::Test {
 protected:
  void SetUp() override {
    connection_ = connector_->Connect("127.0.0.1", listener_.Port());
    peer_ = listener_.Accept();
    testing::WriteWholeFile(path_, bytes_);
  }
  // The peer takes in everything until the client closes, while the client sends: the file is
  // larger than the loopback buffers hold.
  std::thread Receiving(std::string& into) {
    return std::thread([this, &into] {
      std::string buffer(65536, '\0');
      for (size_t got = 0; (got = peer_.Receive(buffer.data(), buffer.size())) > 0;) {
        into.append(buffer, 0, got);
      }
    });
  }

  testing::TempDirectory directory_{"sendstored"};
  const std::string path_ = (directory_.Path() / "body").string();
  const std::string bytes_ = Pattern(300001);
  Listener listener_ = Listener::Loopback(0);
  std::unique_ptr<Connector> connector_ = MakeSocketConnector();
  std::unique_ptr<Connection> connection_;
  PeerSocket peer_;
};

TEST_F(SendStoredTest, SendsThePartOfTheFileAsked) {
  FileBody body(path_);
  std::string received;
  std::thread reader = Receiving(received);
  connection_->SendStored(body, 7, bytes_.size() - 9);
  connection_.reset();
  reader.join();
  EXPECT_EQ(received.size(), bytes_.size() - 9);
  EXPECT_TRUE(received == bytes_.substr(7, bytes_.size() - 9));
}

TEST_F(SendStoredTest, FileEndingEarlyRaisesFileError) {
  FileBody body(path_);
  std::string received;
  std::thread reader = Receiving(received);
  EXPECT_THROW(connection_->SendStored(body, 100, bytes_.size()), FileError);
  connection_.reset();
  reader.join();
  EXPECT_EQ(received.size(), bytes_.size() - 100);
}

TEST_F(SendStoredTest, PeerResetRaisesInsteadOfKillingTheProcess) {
  FileBody body(path_);
  peer_.CloseWithReset();
  EXPECT_TRUE(Eventually([&] {
    try {
      connection_->SendStored(body, 0, bytes_.size());
      return false;
    } catch (const SocketError&) {
      return true;
    }
  }));
}
#endif

}  // namespace
}  // namespace sendaro
