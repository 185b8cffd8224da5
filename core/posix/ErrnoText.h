#pragma once

#include <string>
#include <system_error>

namespace sendaro {

// The system's text for an errno value, the same whatever the locale.
inline std::string ErrnoText(int error) {
  return std::generic_category().message(error);
}

}  // namespace sendaro
