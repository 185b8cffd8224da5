// Runs a fuzz target's entry point once for every file in the directories (or files) named on
// the command line: the seed corpus as a regression test, without libFuzzer or clang.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/FuzzCheck.h"

namespace {

void RunOne(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::fprintf(stderr, "%s\n", path.string().c_str());
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  size_t count = 0;
  for (const std::string& argument : arguments) {
    if (std::filesystem::is_directory(argument)) {
      for (const auto& entry : std::filesystem::directory_iterator(argument)) {
        RunOne(entry.path());
        ++count;
      }
    } else {
      RunOne(argument);
      ++count;
    }
  }
  std::fprintf(stderr, "%zu inputs, every property held\n", count);
  // No input at all means a misnamed corpus, not a pass.
  return count == 0 ? 1 : 0;
}
