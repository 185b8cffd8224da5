#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace sendaro {

// The one clock every time limit is measured on.
using SteadyClock = std::chrono::steady_clock;
using SteadyTime = SteadyClock::time_point;

// `from` plus `amount`, at most the clock's last moment: a limit of any size never wraps around
// into a short one.
SteadyTime AddClamped(SteadyTime from, std::chrono::seconds amount) noexcept;

// How long a wait for `end` from `now` asks of poll() or select(): milliseconds rounded up, so
// that a wait never ends just before its time and spins, at most INT_MAX (a longer wait is made
// of several); -1 (for ever) without an end.
int WaitMilliseconds(SteadyTime now, std::optional<SteadyTime> end) noexcept;

// The limits on every wait of a connection: the idle limit (a wait that moves no byte for that
// long ends it) and the run's deadline (no wait goes past it). Either, both or none.
class TimeLimits {
 public:
  // When a wait ends, and which limit ends it.
  struct End {
    SteadyTime at;
    bool byDeadline = false;  // the run's deadline, not the idle limit
  };

  TimeLimits() = default;
  // `idleSeconds` 0 or less is no idle limit.
  TimeLimits(int idleSeconds, std::optional<SteadyTime> deadline) noexcept
      : idleSeconds_(idleSeconds > 0 ? idleSeconds : 0), deadline_(deadline) {}

  [[nodiscard]] bool Any() const noexcept { return idleSeconds_ > 0 || deadline_.has_value(); }
  [[nodiscard]] int IdleSeconds() const noexcept { return idleSeconds_; }
  [[nodiscard]] const std::optional<SteadyTime>& Deadline() const noexcept { return deadline_; }
  [[nodiscard]] bool PastDeadline(SteadyTime now) const noexcept {
    return deadline_ && now >= *deadline_;
  }

  // The end of a wait that starts at `start`: the nearer of the idle limit and the deadline;
  // nothing without limits.
  [[nodiscard]] std::optional<End> EndOfWait(SteadyTime start) const noexcept;

  // Why a wait that ended at `end` failed: `idle` and the limit ("no byte moved for" 5 s), or
  // the deadline's reason.
  [[nodiscard]] std::string Reason(const End& end, std::string_view idle) const;
  static constexpr std::string_view kDeadlineReason = "the run's time limit ran out";

 private:
  int idleSeconds_ = 0;
  std::optional<SteadyTime> deadline_;
};

// What the idle limit means for a wait for bytes to move, and for a wait for an answer.
constexpr std::string_view kNoByteMoved = "no byte moved for";
constexpr std::string_view kNoAnswer = "no answer within";

}  // namespace sendaro
