// The name lookup as the system runs it: the system's resolver, and the resolver that a time
// limit gives up on a thread of its own, with real threads and the real clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/Error.h"
#include "net/IpAddress.h"
#include "net/NameLookup.h"
#include "tests/support/StallingLookup.h"

namespace sendaro::testing {
namespace {

using std::chrono::milliseconds;

std::vector<std::string> Texts(const std::vector<IpAddress>& addresses) {
  std::vector<std::string> texts;
  texts.reserve(addresses.size());
  for (const IpAddress& address : addresses) {
    texts.push_back(AddressText(address));
  }
  return texts;
}

// The system's resolver answers from the machine's own table for "localhost" (the client never
// asks it for that name, but every system has it), and fails for a name it cannot have.
TEST(SystemLookupTest, AnswersAndFails) {
  const std::shared_ptr<NameLookup> lookup = MakeSystemNameLookup();
  const std::vector<std::string> found = Texts(lookup->Find("localhost"));
  EXPECT_NE(std::find(found.begin(), found.end(), "127.0.0.1"), found.end());
#ifndef _WIN32
  // An empty name fails in the resolver without asking any name server. (Windows' resolver
  // answers it with the machine's own addresses instead.)
  EXPECT_THROW(lookup->Find(""), SocketError);
#endif
}

// A lookup given an end stops being waited for there, whatever the resolver does; what it
// finds later is dropped, and its thread ends on its own.
TEST(ThreadedResolverTest, StopsWaitingAtTheEnd) {
  const auto stalling = std::make_shared<StallingLookup>(std::vector<IpAddress>{IpAddress::V4(1)});
  ThreadedResolver resolver(stalling);
  const auto start = SteadyClock::now();
  EXPECT_EQ(resolver.Resolve("slow.example", start + milliseconds(100)), std::nullopt);
  const auto waited = SteadyClock::now() - start;
  EXPECT_GE(waited, milliseconds(100));
  EXPECT_LT(waited, milliseconds(2000));
  EXPECT_TRUE(stalling->WaitStarted(1, milliseconds(5000)));
  // An end already passed asks nothing.
  EXPECT_EQ(resolver.Resolve("slow.example", SteadyClock::now()), std::nullopt);
  EXPECT_EQ(stalling->Started(), 1);
  stalling->Release();
  stalling->WaitEnded(1);
}

TEST(ThreadedResolverTest, AnswersAndFailuresWithinTheEnd) {
  const auto answering = std::make_shared<StallingLookup>(std::vector<IpAddress>{IpAddress::V4(7)});
  answering->Release();
  ThreadedResolver resolver(answering);
  const auto far = SteadyClock::now() + std::chrono::hours(24 * 365 * 100);
  const std::optional<std::vector<IpAddress>> found = resolver.Resolve("a.example", far);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(Texts(*found), std::vector<std::string>{"0.0.0.7"});
  EXPECT_EQ(resolver.Resolve("a.example", std::nullopt), found);

  const auto failing = std::make_shared<StallingLookup>();
  failing->Release();
  ThreadedResolver failingResolver(failing);
  try {
    failingResolver.Resolve("a.example", far);
    ADD_FAILURE() << "answered";
  } catch (const SocketError& error) {
    EXPECT_STREQ(error.what(), "released");
  }
}

// The resolver, the lookup and the caller may all be gone while the lookup still waits, and the
// process may end then: the thread holds its own share of what it touches. Left blocked on
// purpose, until this test's process ends.
TEST(ThreadedResolverTest, OutlivesItsCallerAndTheProcessMayEnd) {
  const auto stalling = std::make_shared<StallingLookup>();
  {
    ThreadedResolver resolver(stalling);
    EXPECT_EQ(resolver.Resolve("slow.example", SteadyClock::now() + milliseconds(20)),
              std::nullopt);
  }
  EXPECT_TRUE(stalling->WaitStarted(1, milliseconds(5000)));
  EXPECT_EQ(stalling->Started(), 1);
}

}  // namespace
}  // namespace sendaro::testing
