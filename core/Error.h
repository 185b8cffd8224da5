#pragma once

#include <stdexcept>
#include <string>

namespace sendaro {

// Root of every failure that the client component (core, net, http) and the program's system
// layer raise. Each carries a message; TypeName() names the kind for the one-line report of an
// error that nothing caught.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  [[nodiscard]] virtual const char* TypeName() const noexcept = 0;
};

// Text that is not integer text.
class ConvertError final : public Error {
 public:
  using Error::Error;
  [[nodiscard]] const char* TypeName() const noexcept override { return "ConvertError"; }
};

// Name resolution, connect, send or receive failed, or the peer reset the connection.
class SocketError : public Error {
 public:
  using Error::Error;
  [[nodiscard]] const char* TypeName() const noexcept override { return "SocketError"; }
};

// A wait on the network reached a time limit that the caller set: the idle limit or the run's
// deadline, as the message says. RequestSent() tells that the request had gone out whole before
// (the server may be acting on it).
class TimeLimitError final : public SocketError {
 public:
  explicit TimeLimitError(const std::string& message, bool requestSent = false)
      : SocketError(message), requestSent_(requestSent) {}
  [[nodiscard]] const char* TypeName() const noexcept override { return "TimeLimitError"; }
  [[nodiscard]] bool RequestSent() const noexcept { return requestSent_; }

 private:
  bool requestSent_;
};

// The peer closed the connection while more bytes were needed.
class ConnClosedGracefully final : public Error {
 public:
  using Error::Error;
  [[nodiscard]] const char* TypeName() const noexcept override { return "ConnClosedGracefully"; }
};

// A line read from the peer grew past the limit the caller set.
class ReadLimitError final : public Error {
 public:
  using Error::Error;
  [[nodiscard]] const char* TypeName() const noexcept override { return "ReadLimitError"; }
};

// A file could not be opened, read or written.
class FileError final : public Error {
 public:
  using Error::Error;
  [[nodiscard]] const char* TypeName() const noexcept override { return "FileError"; }
};

// A write to standard output failed (closed, full, or gone away).
class OutputError final : public Error {
 public:
  using Error::Error;
  [[nodiscard]] const char* TypeName() const noexcept override { return "OutputError"; }
};

}  // namespace sendaro
