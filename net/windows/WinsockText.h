#pragma once

#include <string>

namespace sendaro {

// Text for a Winsock error code, the same whatever the system's language: the name of the common
// failures and the code itself.
std::string WinsockText(int error);

}  // namespace sendaro
