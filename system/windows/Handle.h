#pragma once

#include <windows.h>

#include <utility>

namespace sendaro {

// Owns one file handle and closes it on destruction.
class Handle {
 public:
  explicit Handle(HANDLE handle) noexcept : handle_(handle) {}
  ~Handle() { Close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&&) = delete;
  Handle& operator=(Handle&&) = delete;

  [[nodiscard]] HANDLE Get() const noexcept { return handle_; }
  [[nodiscard]] bool IsOpen() const noexcept { return handle_ != INVALID_HANDLE_VALUE; }
  // Closes the handle held, if any, and holds `handle` instead.
  void Reset(HANDLE handle) noexcept {
    Close();
    handle_ = handle;
  }
  // Gives the handle up without closing it.
  [[nodiscard]] HANDLE Release() noexcept { return std::exchange(handle_, INVALID_HANDLE_VALUE); }
  // Closes now; false (last error set) when the system refused.
  bool Close() noexcept {
    HANDLE handle = std::exchange(handle_, INVALID_HANDLE_VALUE);
    return handle == INVALID_HANDLE_VALUE || CloseHandle(handle) != 0;
  }

 private:
  HANDLE handle_;
};

}  // namespace sendaro
