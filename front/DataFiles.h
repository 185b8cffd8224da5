#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "system/Platform.h"

namespace sendaro {

// The files that hold what the caller gives and gets: standard output, the output file, the post
// file and the settings files. What the run writes for itself alone (the log, the result file,
// the error body) must never land in one of them: lines appended to the output file, or a result
// renamed over the file standard output is, would change what the caller reads.
class DataFiles {
 public:
  // `paths` as the run names them (relative ones from the current directory); empty ones name
  // nothing. Standard output is taken as it is now, before anything closes it, and so is what
  // each of `ownPaths` (the files the run writes for itself) leads to: a name such as
  // /dev/stdout leads elsewhere, or nowhere, once standard output is closed.
  DataFiles(Platform& platform, std::vector<std::string> paths,
            const std::vector<std::string>& ownPaths = {});

  // Whether `path` names one of them: the same full path in any case (a file that is not there
  // yet has no identity, and some systems ignore case in names), or the same file by any name,
  // now or, for one of the own paths, when the run began.
  [[nodiscard]] bool Hold(const std::string& path) const;
  // Whether the open file `opened` is one of them now: a name that has meanwhile come to lead
  // to the opened file counts.
  [[nodiscard]] bool Hold(const FileIdentity& opened) const;

 private:
  Platform& platform_;
  std::vector<std::string> paths_;
  std::vector<std::string> fullPaths_;
  std::optional<FileIdentity> standardOutput_;
  std::set<std::string> heldAtStart_;  // own paths that led to one of them when the run began
};

}  // namespace sendaro
