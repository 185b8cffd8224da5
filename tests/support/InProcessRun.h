#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "front/ErrorReport.h"
#include "front/Sendaro.h"
#include "system/ArgumentList.h"
#include "tests/support/MemoryPlatform.h"
#include "tests/support/ScriptedConnection.h"

namespace sendaro::testing {

// What one run of the whole program in this process left behind.
struct InProcessOutcome {
  int exit = -1;
  std::string output;                        // standard output
  std::vector<std::string> requests;         // every request the script met
  std::map<std::string, std::string> files;  // every plain file afterwards, by full path
};

// The program run in this process on a memory platform, which `given` may prepare, against
// `script`, as the program's main runs it (errors reported).
inline InProcessOutcome RunInProcess(const std::vector<std::string>& args,
                                     std::vector<ConnectionScript> script,
                                     const std::function<void(MemoryPlatform&)>& given = {},
                                     std::optional<BodyLimits> limits = std::nullopt) {
  MemoryPlatform platform;
  if (given) {
    given(platform);
  }
  ScriptedConnector network(std::move(script));
  const ArgumentList arguments(args);
  InProcessOutcome outcome;
  outcome.exit =
      RunReportingErrors(platform, [&] { return run(arguments, platform, network, limits); });
  outcome.output = platform.Output();
  outcome.requests = network.AllRequests();
  outcome.files = platform.Files();
  return outcome;
}

// A connection that answers with `reply`, then does `after`.
inline ConnectionScript Serve(const std::string& reply, After after = After::Keep) {
  return ConnectionScript{{Reply{reply, after}}};
}

}  // namespace sendaro::testing
