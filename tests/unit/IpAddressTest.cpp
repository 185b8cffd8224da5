#include "net/IpAddress.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace sendaro {
namespace {

// Every text form of RFC 4291 section 2.2 that an address may be written in, and the one form
// of RFC 5952 it is shown in.
TEST(IpAddressTest, Ipv6TextReadAndShown) {
  struct Case {
    const char* text;
    const char* shown;  // nullptr: not an IPv6 address
  };
  const Case kCases[] = {
      {"::1", "::1"},
      {"::", "::"},
      {"0:0:0:0:0:0:0:1", "::1"},
      {"2001:DB8:0:0:8:800:200C:417A", "2001:db8::8:800:200c:417a"},
      {"2001:0db8:0000:0000:0000:0000:0000:0001", "2001:db8::1"},
      {"1::", "1::"},
      {"1:0:0:2:0:0:0:3", "1:0:0:2::3"},       // the longer run of zeros
      {"1:0:0:2:0:0:3:4", "1::2:0:0:3:4"},     // the first of equal runs
      {"1:0:2:3:4:5:6:7", "1:0:2:3:4:5:6:7"},  // one zero group stays
      {"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0"},
      {"::2:3:4:5:6:7:8", "0:2:3:4:5:6:7:8"},
      {"::ffff:192.0.2.1", "::ffff:192.0.2.1"},
      {"64:ff9b::192.0.2.33", "64:ff9b::c000:221"},
      {"1:2:3:4:5:6:1.2.3.4", "1:2:3:4:5:6:102:304"},
      {"fe80::1%eth0", nullptr},
      {"1:2:3:4:5:6:7:8:9", nullptr},
      {"1:2:3:4:5:6:7", nullptr},
      {"1:2:3:4:5:6:7:8::", nullptr},
      {"1::2::3", nullptr},
      {":::", nullptr},
      {":1::", nullptr},
      {"1::2:", nullptr},
      {"12345::", nullptr},
      {"g::1", nullptr},
      {"::1.2.3", nullptr},
      {"1.2.3.4::", nullptr},
      {"1:2:3:4:5:6:7:1.2.3.4", nullptr},
      {"127.0.0.1", nullptr},
      {"", nullptr},
      {"[::1]", nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    const std::optional<IpAddress> address = ParseIpv6(c.text);
    ASSERT_EQ(address.has_value(), c.shown != nullptr);
    if (address) {
      EXPECT_EQ(address->family, IpAddress::Family::kIPv6);
      EXPECT_EQ(AddressText(*address), c.shown);
      EXPECT_EQ(ParseIpv6(c.shown), address);
    }
  }
}

TEST(IpAddressTest, EndpointBracketsIpv6) {
  EXPECT_EQ(AddressEndpoint(IpAddress::V4(0x7F000001), 80), "127.0.0.1:80");
  EXPECT_EQ(AddressEndpoint(ParseIpv6("::1").value(), 8080), "[::1]:8080");
  EXPECT_EQ(ParseIpv4("10.0.0.255"), IpAddress::V4(0x0A0000FF));
}

}  // namespace
}  // namespace sendaro
