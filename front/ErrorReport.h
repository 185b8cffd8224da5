#pragma once

#include <functional>

#include "system/Platform.h"

namespace sendaro {

// Runs the program's body. An error that nothing in it caught is reported as one line on
// standard output (the error's type name, ": ", its message) and gives exit code 1.
int RunReportingErrors(Platform& platform, const std::function<int()>& body);

}  // namespace sendaro
