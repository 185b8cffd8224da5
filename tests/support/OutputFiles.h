#pragma once

#include <cstddef>
#include <filesystem>
#include <set>
#include <string>

#include "tests/support/ExpectedMessages.h"

namespace sendaro::testing {

// What the output-file tests share, in the program's process and on mounted file systems.

// `bytes` bytes in which a byte out of place shows: no run repeats, and `seed` tells bodies
// apart.
inline std::string Pattern(size_t bytes, unsigned seed) {
  std::string text(bytes, '\0');
  for (size_t i = 0; i < bytes; ++i) {
    text[i] = static_cast<char>((i * 2654435761U + seed) >> 11);
  }
  return text;
}

// A 200 reply with `body`, framed by its length.
inline std::string Ok(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The names in `directory`: a file left behind or a file missing shows in them.
inline std::set<std::string> Names(const std::filesystem::path& directory) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// What the program says when out.bin cannot be written.
inline const std::string kOutputFailed = kFileOutputError + "Filename: out.bin\r\n";

}  // namespace sendaro::testing
