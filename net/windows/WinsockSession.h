#pragma once

#include <winsock2.h>

#include "core/Error.h"
#include "net/windows/WinsockText.h"

namespace sendaro {

// Winsock started for as long as one is alive. Winsock counts its starts: each session keeps it
// started until the last one ends, so a lookup that outlives the connector that began it keeps
// its own.
class WinsockSession {
 public:
  WinsockSession() {
    WSADATA data{};
    const int error = WSAStartup(MAKEWORD(2, 2), &data);
    if (error != 0) {
      throw SocketError("cannot start Winsock: " + WinsockText(error));
    }
  }
  ~WinsockSession() { WSACleanup(); }
  WinsockSession(const WinsockSession&) = delete;
  WinsockSession& operator=(const WinsockSession&) = delete;
  WinsockSession(WinsockSession&&) = delete;
  WinsockSession& operator=(WinsockSession&&) = delete;
};

}  // namespace sendaro
