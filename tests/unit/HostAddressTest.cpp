#include "net/HostAddress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sendaro {
namespace {

using Kind = HostAddress::Kind;

TEST(HostAddressTest, ClassifiesHostNames) {
  struct Case {
    std::string host;
    Kind kind;
    std::vector<std::string> addresses;  // for kAddresses, as text
  };
  const Case cases[] = {
      {"localhost", Kind::kAddresses, {"127.0.0.1", "::1"}},
      {"LOCALHOST", Kind::kAddresses, {"127.0.0.1", "::1"}},
      {"LocalHost", Kind::kAddresses, {"127.0.0.1", "::1"}},
      {"127.0.0.1", Kind::kAddresses, {"127.0.0.1"}},
      {"0.0.0.0", Kind::kAddresses, {"0.0.0.0"}},
      {"255.255.255.255", Kind::kAddresses, {"255.255.255.255"}},
      {"192.168.10.200", Kind::kAddresses, {"192.168.10.200"}},
      {"::1", Kind::kAddresses, {"::1"}},
      {"[::1]", Kind::kAddresses, {"::1"}},
      {"2001:DB8::0:1", Kind::kAddresses, {"2001:db8::1"}},
      {"::ffff:10.0.0.1", Kind::kAddresses, {"::ffff:10.0.0.1"}},
      // Not the strict dotted form: left to the system's resolver, as any name.
      {"256.0.0.1", Kind::kLookup, {}},
      {"1.2.3", Kind::kLookup, {}},
      {"1.2.3.4.5", Kind::kLookup, {}},
      {"1.2.3.", Kind::kLookup, {}},
      {".1.2.3", Kind::kLookup, {}},
      {"01.2.3.4", Kind::kLookup, {}},
      {"1.2.3.0004", Kind::kLookup, {}},
      {"1..3.4", Kind::kLookup, {}},
      {" 1.2.3.4", Kind::kLookup, {}},
      {"1.2.3.4 ", Kind::kLookup, {}},
      {"1.2.3.-4", Kind::kLookup, {}},
      {"localhost.", Kind::kLookup, {}},
      {"localhost6", Kind::kLookup, {}},
      {"example.invalid", Kind::kLookup, {}},
      {"", Kind::kLookup, {}},
      // The resolver would see only the part before the NUL.
      {std::string("127.0.0.1\0.evil", 15), Kind::kRefused, {}},
      {std::string("localhost\0", 10), Kind::kRefused, {}},
      {std::string("\0", 1), Kind::kRefused, {}},
      // A colon or a bracket belongs to an IPv6 address only; a zone names an interface here.
      {"fe80::1%eth0", Kind::kRefused, {}},
      {"[fe80::1%25eth0]", Kind::kRefused, {}},
      {"::1:", Kind::kRefused, {}},
      {"[::1", Kind::kRefused, {}},
      {"[127.0.0.1]", Kind::kRefused, {}},
      {"host:80", Kind::kRefused, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("host \"" + c.host + "\"");
    const HostAddress outcome = ClassifyHost(c.host);
    EXPECT_EQ(outcome.kind, c.kind);
    std::vector<std::string> addresses;
    for (const IpAddress& address : outcome.addresses) {
      addresses.push_back(AddressText(address));
    }
    EXPECT_EQ(addresses, c.addresses);
    EXPECT_EQ(outcome.reason.empty(), c.kind != Kind::kRefused) << outcome.reason;
  }
}

// A message with a NUL inside would end there for whoever prints it, losing the reason after it;
// an IPv6 address is bracketed, or its port would read as one more group.
TEST(HostAddressTest, EndpointShowsANulByteAndBracketsIpv6) {
  EXPECT_EQ(Endpoint("127.0.0.1", 8080), "127.0.0.1:8080");
  EXPECT_EQ(Endpoint(std::string("a\0b", 3), 80), "a\\0b:80");
  EXPECT_EQ(Endpoint("::1", 8080), "[::1]:8080");
  EXPECT_EQ(Endpoint("[::1]", 8080), "[::1]:8080");
}

}  // namespace
}  // namespace sendaro
