// Integer text: the strict and the lenient readers, 32 and 64 bits, agree, and every value they
// give reads back from its own decimal and hexadecimal forms.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

#include "core/Error.h"
#include "core/IntegerText.h"
#include "fuzz/FuzzCheck.h"

namespace sendaro::fuzz {
namespace {

// Turns the strict reader's ConvertError into false; `value` is written only when the text is
// accepted.
bool Reads64(const std::string& text, int64_t& value) {
  try {
    value = ParseInt64(text);
    return true;
  } catch (const ConvertError&) {
    return false;
  }
}

// The 32-bit twin of Reads64, so both widths can be compared case by case.
bool Reads32(const std::string& text, int32_t& value) {
  try {
    value = ParseInt(text);
    return true;
  } catch (const ConvertError&) {
    return false;
  }
}

// Lowercase digits with no prefix, such as 255 giving "ff"; 32 bytes hold the 16 digits of any
// 64-bit value.
std::string Hex(uint64_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
  return text;
}

}  // namespace
}  // namespace sendaro::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace sendaro;
  using namespace sendaro::fuzz;
  const std::string text = AsBytes(data, size);

  int64_t value64 = 0;
  const bool ok64 = Reads64(text, value64);
  // Two different fallbacks tell refused text from text that really reads as one of them: "1" must
  // give 1 for both calls.
  Require(ParseInt64Or(text, 1) == (ok64 ? value64 : 1) &&
              ParseInt64Or(text, 2) == (ok64 ? value64 : 2),
          "the lenient 64-bit reader gives the strict one's value or the fallback");
  int32_t value32 = 0;
  const bool ok32 = Reads32(text, value32);
  Require(
      ParseIntOr(text, 1) == (ok32 ? value32 : 1) && ParseIntOr(text, 2) == (ok32 ? value32 : 2),
      "the lenient 32-bit reader gives the strict one's value or the fallback");
  // For example, "4294967296" reads as a 64-bit value but lies outside int32, so the 32-bit reader
  // must refuse it.
  const bool fits32 = ok64 && value64 >= std::numeric_limits<int32_t>::min() &&
                      value64 <= std::numeric_limits<int32_t>::max();
  Require(ok32 == fits32 && (!ok32 || value32 == value64),
          "32-bit text is exactly the 64-bit text whose value fits");

  if (ok64) {
    int64_t back = 0;
    Require(Reads64(std::to_string(value64), back) && back == value64,
            "the decimal form reads back");
    Require(Reads64("  " + std::to_string(value64), back) && back == value64,
            "leading spaces are allowed");
    // Only non-negative values are written in hexadecimal, since the cast would turn -1 into
    // ffffffffffffffff.
    if (value64 >= 0) {
      const std::string hex = Hex(static_cast<uint64_t>(value64));
      for (const char* prefix : {"$", "x", "0x", "X", "0X"}) {
        Require(Reads64(prefix + hex, back) && back == value64, "the hexadecimal form reads back");
      }
    }
    // "x" counts as a prefix in front of the digits but must be refused after them, as in "12x".
    Require(!Reads64(std::to_string(value64) + "x", back), "nothing may follow the digits");
  }
  return 0;
}
