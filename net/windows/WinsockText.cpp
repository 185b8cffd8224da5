/*
 * Turns a Winsock error code into fixed English text by looking it up in a short table: a known
 * code gives its description followed by the code, as in "Connection refused (Winsock error N)",
 * and any other code gives only "Winsock error N".
 */
#include "net/windows/WinsockText.h"

#include <winsock2.h>

#include <string>

namespace sendaro {

std::string WinsockText(int error) {
  struct Known {
    int code;
    const char* text;
  };
  static constexpr Known kKnown[] = {
      {WSAECONNREFUSED, "Connection refused"},
      {WSAECONNRESET, "Connection reset by peer"},
      {WSAECONNABORTED, "Connection aborted"},
      {WSAETIMEDOUT, "Connection timed out"},
      {WSAENETUNREACH, "Network is unreachable"},
      {WSAEHOSTUNREACH, "No route to host"},
      {WSAEADDRNOTAVAIL, "Address not available"},
      {WSAHOST_NOT_FOUND, "Name or service not known"},
      {WSANO_DATA, "No address associated with hostname"},
      {WSATRY_AGAIN, "Temporary failure in name resolution"},
      {WSAENOTCONN, "Transport endpoint is not connected"},
      {WSAESHUTDOWN, "Cannot send after transport endpoint shutdown"},
  };
  // A plain linear search is enough because the table is small and no code appears in it twice.
  for (const Known& known : kKnown) {
    if (known.code == error) {
      return std::string(known.text) + " (Winsock error " + std::to_string(error) + ")";
    }
  }
  return "Winsock error " + std::to_string(error);
}

}  // namespace sendaro
