#include "net/TimeLimits.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <optional>

namespace sendaro {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::seconds;

const SteadyTime kStart = SteadyTime() + hours(1000);

// Each wait ends at the nearer of the idle limit and the deadline, and says which.
TEST(TimeLimitsTest, EachWaitEndsAtTheNearerLimit) {
  struct Case {
    const char* name;
    TimeLimits limits;
    std::optional<SteadyTime> end;
    bool byDeadline;
  };
  const Case kCases[] = {
      {"none", TimeLimits(), std::nullopt, false},
      {"negative idle limit is none", TimeLimits(-5, std::nullopt), std::nullopt, false},
      {"idle", TimeLimits(5, std::nullopt), kStart + seconds(5), false},
      {"deadline", TimeLimits(0, kStart + seconds(9)), kStart + seconds(9), true},
      {"idle nearer", TimeLimits(5, kStart + seconds(9)), kStart + seconds(5), false},
      {"deadline nearer", TimeLimits(5, kStart + seconds(2)), kStart + seconds(2), true},
      {"deadline passed", TimeLimits(5, kStart - seconds(2)), kStart - seconds(2), true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::optional<TimeLimits::End> end = c.limits.EndOfWait(kStart);
    ASSERT_EQ(end.has_value(), c.end.has_value());
    EXPECT_EQ(c.limits.Any(), c.end.has_value());
    if (end) {
      EXPECT_EQ(end->at, *c.end);
      EXPECT_EQ(end->byDeadline, c.byDeadline);
      EXPECT_EQ(c.limits.Reason(*end, kNoByteMoved),
                c.byDeadline ? "the run's time limit ran out" : "no byte moved for 5 s");
    }
  }
}

// Time values of any size: never wrapped into a short wait, never a wait past what poll and
// select take in one call.
TEST(TimeLimitsTest, HugeValuesAreClampedNeverWrapped) {
  struct Case {
    const char* name;
    int idleSeconds;
    std::optional<SteadyTime> deadline;
    int milliseconds;  // what the first wait asks of poll
  };
  const SteadyTime last = SteadyTime::max();
  const Case kCases[] = {
      // 4294968 s is 4294968000 ms, which a 32-bit count of milliseconds wraps to 703.
      {"idle past 32 bits of milliseconds", 4294968, std::nullopt, INT_MAX},
      {"largest idle limit", INT_MAX, std::nullopt, INT_MAX},
      {"deadline at the clock's end", 0, AddClamped(kStart, seconds(INT_MAX)), INT_MAX},
      {"deadline past the clock's end", 0, AddClamped(last - hours(1), hours(2)), INT_MAX},
      {"a second", 1, std::nullopt, 1000},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const TimeLimits limits(c.idleSeconds, c.deadline);
    const std::optional<TimeLimits::End> end = limits.EndOfWait(kStart);
    ASSERT_TRUE(end.has_value());
    EXPECT_GT(end->at, kStart);
    EXPECT_EQ(WaitMilliseconds(kStart, end->at), c.milliseconds);
  }
  EXPECT_EQ(AddClamped(last - seconds(10), seconds(INT_MAX)), last);
  EXPECT_EQ(AddClamped(kStart, seconds(INT_MAX)) - kStart, seconds(INT_MAX));
  EXPECT_EQ(AddClamped(kStart, seconds(-3)), kStart);
}

// A wait asks for whole milliseconds, rounded up: one that ended a little early would only
// come back for the rest at once.
TEST(TimeLimitsTest, WaitMillisecondsRoundsUp) {
  EXPECT_EQ(WaitMilliseconds(kStart, std::nullopt), -1);
  EXPECT_EQ(WaitMilliseconds(kStart, kStart), 0);
  EXPECT_EQ(WaitMilliseconds(kStart, kStart - seconds(1)), 0);
  EXPECT_EQ(WaitMilliseconds(kStart, kStart + std::chrono::microseconds(1)), 1);
  EXPECT_EQ(WaitMilliseconds(kStart, kStart + milliseconds(250)), 250);
}

}  // namespace
}  // namespace sendaro
