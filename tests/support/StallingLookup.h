#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "core/Error.h"
#include "net/NameLookup.h"

namespace sendaro::testing {

// A resolver that does not answer until released, as one behind a silent name server: each
// lookup blocks the thread that makes it. Released, every lookup fails with "released" (or
// answers `answer`, when set), now and later.
class StallingLookup final : public NameLookup {
 public:
  explicit StallingLookup(std::vector<IpAddress> answer = {}) : answer_(std::move(answer)) {}

  std::vector<IpAddress> Find(const std::string& /*name*/) override {
    std::unique_lock<std::mutex> lock(mutex_);
    ++started_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return released_; });
    ++ended_;
    changed_.notify_all();
    if (answer_.empty()) {
      throw SocketError("released");
    }
    return answer_;
  }

  void Release() {
    const std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

  // Lookups begun and ended so far.
  int Started() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return started_;
  }
  // Waits until `count` lookups have begun, at most `most`: a lookup on a thread of its own may
  // begin after its caller stopped waiting. False when they have not.
  bool WaitStarted(int count, std::chrono::milliseconds most) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, most, [&] { return started_ >= count; });
  }
  // Waits until `count` lookups have ended (once released).
  void WaitEnded(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return ended_ >= count; });
  }

 private:
  std::vector<IpAddress> answer_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool released_ = false;
  int started_ = 0;
  int ended_ = 0;
};

}  // namespace sendaro::testing
