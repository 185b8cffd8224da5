/*
 * Time arithmetic on the steady clock for waits: adding seconds without overflow, turning a time
 * left into poll-style milliseconds, and choosing the nearer of the idle limit and the deadline.
 */
#include "net/TimeLimits.h"

#include <climits>

namespace sendaro {

// Zero or negative amounts leave the time unchanged.
SteadyTime AddClamped(SteadyTime from, std::chrono::seconds amount) noexcept {
  if (amount <= std::chrono::seconds::zero()) {
    return from;
  }
  // Before the epoch, max() minus from would exceed the duration's range, so the room is taken as
  // the largest duration.
  const auto room = from.time_since_epoch() < SteadyClock::duration::zero()
                        ? SteadyClock::duration::max()
                        : SteadyTime::max() - from;
  // Compared in seconds: a count of seconds too large for the clock's own unit would overflow
  // on the way there.
  if (amount >= std::chrono::duration_cast<std::chrono::seconds>(room)) {
    return SteadyTime::max();
  }
  return from + std::chrono::duration_cast<SteadyClock::duration>(amount);
}

// Returns -1 for no end, which means wait with no limit. It rounds up so a wait never ends early
// (1.2 ms left gives 2) and caps at INT_MAX.
int WaitMilliseconds(SteadyTime now, std::optional<SteadyTime> end) noexcept {
  if (!end) {
    return -1;
  }
  if (*end <= now) {
    return 0;
  }
  const auto left = *end - now;
  const auto whole = std::chrono::duration_cast<std::chrono::milliseconds>(left);
  const auto rounded = whole < left ? whole + std::chrono::milliseconds(1) : whole;
  return rounded.count() >= INT_MAX ? INT_MAX : static_cast<int>(rounded.count());
}

// An idle limit of zero or less adds no end. The deadline wins when it is no later than the idle
// end: with 30 s idle and a deadline 10 s away, the result is the deadline with byDeadline true.
std::optional<TimeLimits::End> TimeLimits::EndOfWait(SteadyTime start) const noexcept {
  std::optional<End> end;
  if (idleSeconds_ > 0) {
    end = End{AddClamped(start, std::chrono::seconds(idleSeconds_)), false};
  }
  if (deadline_ && (!end || *deadline_ <= end->at)) {
    end = End{*deadline_, true};
  }
  return end;
}

// An idle end reads as the given word, the idle seconds and "s".
std::string TimeLimits::Reason(const End& end, std::string_view idle) const {
  if (end.byDeadline) {
    return std::string(kDeadlineReason);
  }
  return std::string(idle) + " " + std::to_string(idleSeconds_) + " s";
}

}  // namespace sendaro
