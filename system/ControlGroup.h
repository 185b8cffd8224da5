#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace sendaro {

// Memory room as Linux tells it through files, worked out from the files' text alone, so that
// any tree can be fed in.

// The whole text of the file at `path`; nothing when it cannot be read.
using ReadText = std::function<std::optional<std::string>(const std::string& path)>;

// What the process's memory control group still lets it take: the least room (limit minus
// usage) of its own group and of every group above it within the mount, from
// /proc/self/cgroup, /proc/self/mountinfo and the groups' files, all read through `read`.
// Nothing where no group sets a limit or the groups cannot be found.
std::optional<uint64_t> ControlGroupRoom(const ReadText& read);

// The bytes the system reports available, from the text of /proc/meminfo.
std::optional<uint64_t> AvailableMemory(std::string_view meminfo);

}  // namespace sendaro
