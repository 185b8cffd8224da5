/*
 * Builds message text from a Windows error code and throws it as a FileError that names the action
 * and the path.
 */
#pragma once

#include <windows.h>

#include <string>

#include "core/Error.h"

namespace sendaro {

inline std::string ErrorText(DWORD error) {
  return "Windows error " + std::to_string(error);
}

[[noreturn]] inline void RaiseFileError(const std::string& path, const char* action, DWORD error) {
  // With action "open", path "a.txt" and error 5, the message reads: cannot open 'a.txt': Windows
  // error 5.
  throw FileError("cannot " + std::string(action) + " '" + path + "': " + ErrorText(error));
}

}  // namespace sendaro
