/*
 * Decides whether a path or an open file is one of the run's data files, first by full path
 * without regard to ASCII case, then by file identity. The constructor keeps the nonempty data
 * paths, their full forms and the identity standard output has now, then checks each own path once
 * and remembers the ones that match.
 */
#include "front/DataFiles.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/AsciiText.h"

namespace sendaro {

DataFiles::DataFiles(Platform& platform, std::vector<std::string> paths,
                     const std::vector<std::string>& ownPaths)
    : platform_(platform), standardOutput_(platform.StandardOutputIdentity()) {
  // Both lists are filled before the own paths are checked, since Hold reads them.
  for (std::string& path : paths) {
    if (!path.empty()) {
      fullPaths_.push_back(platform.FullPath(path));
      paths_.push_back(std::move(path));
    }
  }
  for (const std::string& path : ownPaths) {
    if (Hold(path)) {
      heldAtStart_.insert(path);
    }
  }
}

bool DataFiles::Hold(const std::string& path) const {
  if (path.empty()) {
    return false;
  }
  if (heldAtStart_.count(path) != 0) {
    return true;
  }
  const std::string full = platform_.FullPath(path);
  if (std::any_of(fullPaths_.begin(), fullPaths_.end(), [&](const std::string& data) {
        return !data.empty() && EqualsIgnoringAsciiCase(data, full);
      })) {
    return true;
  }
  const std::optional<FileIdentity> identity = platform_.IdentityOf(path);
  return identity && Hold(*identity);
}

bool DataFiles::Hold(const FileIdentity& opened) const {
  if (standardOutput_ == opened) {
    return true;
  }
  return std::any_of(paths_.begin(), paths_.end(),
                     [&](const std::string& path) { return platform_.IdentityOf(path) == opened; });
}

}  // namespace sendaro
