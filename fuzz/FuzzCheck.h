#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

// Shared by the fuzz targets: a broken property ends the run like a crash, so that libFuzzer keeps
// the input and the corpus runner fails its test.
namespace sendaro::fuzz {

inline void Require(bool holds, const char* property) {
  if (!holds) {
    std::fprintf(stderr, "property broken: %s\n", property);
    std::abort();
  }
}

inline std::string AsBytes(const uint8_t* data, size_t size) {
  return size == 0 ? std::string() : std::string(reinterpret_cast<const char*>(data), size);
}

}  // namespace sendaro::fuzz

// The entry point libFuzzer calls, and the corpus runner too.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
