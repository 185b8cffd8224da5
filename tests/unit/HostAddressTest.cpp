#include "net/HostAddress.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace sendaro {
namespace {

using Kind = HostAddress::Kind;

TEST(HostAddressTest, ClassifiesHostNames) {
  struct Case {
    std::string host;
    Kind kind;
    uint32_t address;  // for kAddress
  };
  const Case cases[] = {
      {"localhost", Kind::kAddress, 0x7F000001},
      {"LOCALHOST", Kind::kAddress, 0x7F000001},
      {"LocalHost", Kind::kAddress, 0x7F000001},
      {"127.0.0.1", Kind::kAddress, 0x7F000001},
      {"0.0.0.0", Kind::kAddress, 0},
      {"255.255.255.255", Kind::kAddress, 0xFFFFFFFF},
      {"192.168.10.200", Kind::kAddress, 0xC0A80AC8},
      // Not the strict dotted form: left to the system's resolver, as any name.
      {"256.0.0.1", Kind::kLookup, 0},
      {"1.2.3", Kind::kLookup, 0},
      {"1.2.3.4.5", Kind::kLookup, 0},
      {"1.2.3.", Kind::kLookup, 0},
      {".1.2.3", Kind::kLookup, 0},
      {"01.2.3.4", Kind::kLookup, 0},
      {"1.2.3.0004", Kind::kLookup, 0},
      {"1..3.4", Kind::kLookup, 0},
      {" 1.2.3.4", Kind::kLookup, 0},
      {"1.2.3.4 ", Kind::kLookup, 0},
      {"1.2.3.-4", Kind::kLookup, 0},
      {"localhost.", Kind::kLookup, 0},
      {"localhost6", Kind::kLookup, 0},
      {"example.invalid", Kind::kLookup, 0},
      {"::1", Kind::kLookup, 0},
      {"", Kind::kLookup, 0},
      // The resolver would see only the part before the NUL.
      {std::string("127.0.0.1\0.evil", 15), Kind::kRefused, 0},
      {std::string("localhost\0", 10), Kind::kRefused, 0},
      {std::string("\0", 1), Kind::kRefused, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("host \"" + c.host + "\"");
    const HostAddress outcome = ClassifyHost(c.host);
    EXPECT_EQ(outcome.kind, c.kind);
    if (c.kind == Kind::kAddress) {
      EXPECT_EQ(outcome.address, c.address);
    }
    EXPECT_EQ(outcome.reason.empty(), c.kind != Kind::kRefused) << outcome.reason;
  }
}

// A message with a NUL inside would end there for whoever prints it, losing the reason after it.
TEST(HostAddressTest, EndpointShowsANulByte) {
  EXPECT_EQ(Endpoint("127.0.0.1", 8080), "127.0.0.1:8080");
  EXPECT_EQ(Endpoint(std::string("a\0b", 3), 80), "a\\0b:80");
}

}  // namespace
}  // namespace sendaro
