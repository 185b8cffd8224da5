/*
 * Resolves a host name to its IPv4 and IPv6 addresses through getaddrinfo, asking for stream
 * sockets of any family. The result list is held by a unique_ptr with freeaddrinfo as its deleter,
 * so it is released on every path, the throw included. Entries of any other family, or with an
 * address shorter than its family's struct, are skipped, and the rest keep getaddrinfo's order.
 * MakeSystemNameLookup hands the lookup out as a shared NameLookup.
 */
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include "core/Error.h"
#include "core/posix/ErrnoText.h"
#include "net/NameLookup.h"

namespace sendaro {

namespace {

struct AddrInfoDeleter {
  void operator()(addrinfo* list) const noexcept { freeaddrinfo(list); }
};

class SystemNameLookup final : public NameLookup {
 public:
  std::vector<IpAddress> Find(const std::string& name) override {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // No service is passed: only the addresses are used, and the ports are set later by the
    // dialer.
    const int result = getaddrinfo(name.c_str(), nullptr, &hints, &found);
    // Taken over before the result is checked; a null list is never passed to the deleter, since
    // unique_ptr skips it.
    const std::unique_ptr<addrinfo, AddrInfoDeleter> list(found);
    if (result != 0) {
      // Read at once: only EAI_SYSTEM leaves its cause in errno, and later calls could overwrite
      // it.
      const int error = errno;
      throw SocketError(result == EAI_SYSTEM ? ErrnoText(error) : gai_strerror(result));
    }
    std::vector<IpAddress> addresses;
    for (const addrinfo* entry = list.get(); entry != nullptr; entry = entry->ai_next) {
      if (entry->ai_addr == nullptr) {
        continue;
      }
      // The length is checked before the copy, so a shorter address is never read past its end.
      if (entry->ai_family == AF_INET && entry->ai_addrlen >= sizeof(sockaddr_in)) {
        sockaddr_in ipv4{};
        std::memcpy(&ipv4, entry->ai_addr, sizeof ipv4);
        // Made as IPv4, then its four bytes taken from sin_addr in network order.
        IpAddress address = IpAddress::V4(0);
        std::memcpy(address.bytes.data(), &ipv4.sin_addr, 4);
        addresses.push_back(address);
      } else if (entry->ai_family == AF_INET6 && entry->ai_addrlen >= sizeof(sockaddr_in6)) {
        sockaddr_in6 ipv6{};
        std::memcpy(&ipv6, entry->ai_addr, sizeof ipv6);
        std::array<uint8_t, 16> bytes{};
        std::memcpy(bytes.data(), &ipv6.sin6_addr, 16);
        addresses.push_back(IpAddress::V6(bytes));
      }
    }
    // Empty when no entry is IPv4 or IPv6; that is returned, not raised.
    return addresses;
  }
};

}  // namespace

std::shared_ptr<NameLookup> MakeSystemNameLookup() {
  return std::make_shared<SystemNameLookup>();
}

}  // namespace sendaro
