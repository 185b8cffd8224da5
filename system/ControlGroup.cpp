#include "system/ControlGroup.h"

#include <algorithm>
#include <vector>

namespace sendaro {

namespace {

// A first-generation group without a limit shows the largest page count the kernel keeps, a
// number near 2^63; anything this large is no limit.
constexpr uint64_t kNoLimit = uint64_t{1} << 62;

std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) {
      return parts;
    }
    text.remove_prefix(at + 1);
  }
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\t')) {
    text.remove_suffix(1);
  }
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
  return text;
}

// Decimal digits only; nothing for anything else ("max" included) or a value past 64 bits.
std::optional<uint64_t> Number(std::string_view text) {
  text = Trimmed(text);
  if (text.empty()) {
    return std::nullopt;
  }
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9' || value > (UINT64_MAX - static_cast<uint64_t>(c - '0')) / 10) {
      return std::nullopt;
    }
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

// A mount point as mountinfo writes it: blanks, tabs, newlines and backslashes as \ooo.
std::string Unescaped(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() &&
        std::all_of(text.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                    text.begin() + static_cast<std::ptrdiff_t>(i) + 4,
                    [](char c) { return c >= '0' && c <= '7'; })) {
      out.push_back(static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 +
                                      (text[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

struct Mount {
  std::string root;   // the part of the hierarchy the mount shows
  std::string point;  // where it is mounted
};

// The mount of the unified hierarchy (`controller` empty) or of the first-generation hierarchy
// that holds `controller`.
std::optional<Mount> FindMount(std::string_view mountinfo, std::string_view controller) {
  for (const std::string_view line : Split(mountinfo, '\n')) {
    const std::vector<std::string_view> fields = Split(line, ' ');
    const auto dash = std::find(fields.begin(), fields.end(), "-");
    if (fields.size() < 5 || dash == fields.end() || fields.end() - dash < 4) {
      continue;
    }
    const std::string_view type = *(dash + 1);
    const bool matches = controller.empty() ? type == "cgroup2" : type == "cgroup" && [&] {
      const std::vector<std::string_view> options = Split(*(dash + 3), ',');
      return std::find(options.begin(), options.end(), controller) != options.end();
    }();
    if (matches) {
      return Mount{Unescaped(fields[3]), Unescaped(fields[4])};
    }
  }
  return std::nullopt;
}

struct Hierarchy {
  std::string groupPath;  // the process's group, as /proc/self/cgroup names it
  Mount mount;
  const char* limitFile;
  const char* usageFile;
};

std::optional<Hierarchy> FindHierarchy(std::string_view cgroups, std::string_view mountinfo) {
  std::optional<std::string> unified;
  for (const std::string_view line : Split(cgroups, '\n')) {
    const size_t first = line.find(':');
    const size_t second = line.find(':', first == std::string_view::npos ? first : first + 1);
    if (first == std::string_view::npos || second == std::string_view::npos) {
      continue;
    }
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const std::string path(line.substr(second + 1));
    const std::vector<std::string_view> names = Split(controllers, ',');
    if (std::find(names.begin(), names.end(), "memory") != names.end()) {
      // Where memory is still a first-generation controller, that hierarchy limits it.
      if (const std::optional<Mount> mount = FindMount(mountinfo, "memory")) {
        return Hierarchy{path, *mount, "memory.limit_in_bytes", "memory.usage_in_bytes"};
      }
    } else if (line.substr(0, first) == "0" && controllers.empty()) {
      unified = path;
    }
  }
  if (unified) {
    if (const std::optional<Mount> mount = FindMount(mountinfo, "")) {
      return Hierarchy{*unified, *mount, "memory.max", "memory.current"};
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<uint64_t> ControlGroupRoom(const ReadText& read) {
  const std::optional<std::string> cgroups = read("/proc/self/cgroup");
  const std::optional<std::string> mountinfo = read("/proc/self/mountinfo");
  if (!cgroups || !mountinfo) {
    return std::nullopt;
  }
  const std::optional<Hierarchy> found = FindHierarchy(*cgroups, *mountinfo);
  if (!found) {
    return std::nullopt;
  }
  // The group's path below the mount. A mount that shows only part of the hierarchy (a
  // container's own) names the group from its root; one the group lies outside of is all the
  // process can see.
  std::string below;
  const std::string& root = found->mount.root;
  const std::string& path = found->groupPath;
  if (root == "/") {
    below = path == "/" ? "" : path;
  } else if (path.compare(0, root.size(), root) == 0 &&
             (path.size() == root.size() || path[root.size()] == '/')) {
    below = path.substr(root.size());
  }
  const std::string top = found->mount.point == "/" ? "" : found->mount.point;
  std::optional<uint64_t> room;
  for (;;) {
    const std::string directory = top + below;
    const std::optional<std::string> limitText = read(directory + "/" + found->limitFile);
    const std::optional<uint64_t> limit = limitText ? Number(*limitText) : std::nullopt;
    if (limit && *limit < kNoLimit) {
      const std::optional<std::string> usageText = read(directory + "/" + found->usageFile);
      const uint64_t usage = usageText ? Number(*usageText).value_or(0) : 0;
      const uint64_t left = *limit > usage ? *limit - usage : 0;
      room = room ? std::min(*room, left) : left;
    }
    if (below.empty()) {
      return room;
    }
    below.resize(below.rfind('/'));
  }
}

std::optional<uint64_t> AvailableMemory(std::string_view meminfo) {
  constexpr std::string_view kKey = "MemAvailable:";
  for (const std::string_view line : Split(meminfo, '\n')) {
    if (line.substr(0, kKey.size()) != kKey) {
      continue;
    }
    std::string_view value = Trimmed(line.substr(kKey.size()));
    uint64_t unit = 1;
    if (value.size() >= 2 && value.substr(value.size() - 2) == "kB") {
      unit = 1024;
      value.remove_suffix(2);
    }
    const std::optional<uint64_t> number = Number(value);
    if (!number || *number > UINT64_MAX / unit) {
      return std::nullopt;
    }
    return *number * unit;
  }
  return std::nullopt;
}

}  // namespace sendaro
