#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "front/Version.h"
#include "net/Connection.h"
#include "system/ArgumentList.h"
#include "system/Platform.h"

namespace sendaro {

// How much of a reply body is held in memory; past that it moves to an unnamed temporary file.
struct BodyLimits {
  // Where nothing is known of the machine: large enough that most replies never touch a file,
  // small enough to leave any machine room.
  static constexpr size_t kMemoryBytes = size_t{64} << 20;
  // A new output file is filled while the body arrives; below this size it is simply written
  // at the end, which costs fewer system calls.
  static constexpr size_t kNewFileMemoryBytes = size_t{1} << 20;

  size_t memoryBytes = kMemoryBytes;
  size_t newFileMemoryBytes = kNewFileMemoryBytes;
};

// The limits for a process with `room`: a body bound for standard output or an existing file is
// held in memory up to a sixteenth of the machine's memory (never less than kMemoryBytes), and
// below a quarter of a limit set on the process, which must also hold the storage's growth, half
// of what the process's group still allows and half of the memory the system has available.
// Memory is cheaper than a temporary file there: the file's bytes would go through the page
// cache twice, once into the file and once out of it.
BodyLimits BodyLimitsFor(const MemoryRoom& room);

// The whole program: reads the settings files and options, runs the request with one retry and
// delivers the reply, reaching the operating system only through `platform` and the network only
// through `connector`, whose options it sets (idle limit, the run's deadline on the connector's
// clock, keepalive). Returns the exit code: 0 delivered, 1 URL rejected or post file unreadable
// (also when it fails while sent: no short body is sent, nor the request tried again), 2 the
// request failed twice, or once past the run's deadline or with a POST sent whole before a time
// limit ran out, 3 the output could not be delivered. A bad proxy port or time limit is not
// caught here (ConvertError). `limits`
// says where the reply is held; without them, BodyLimitsFor(platform.Memory()), asked only once
// a body passes BodyStore::kUnaskedMemoryBytes. With a log named, appends what the run did to it.
int run(const ArgumentList& arguments, Platform& platform, Connector& connector,
        std::optional<BodyLimits> limits = std::nullopt);

}  // namespace sendaro
