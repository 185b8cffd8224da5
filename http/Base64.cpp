#include "http/Base64.h"

#include <cstddef>
#include <cstdint>

// The vector encoders need x86 intrinsics and a compiler that builds single functions for an
// instruction set beyond the build's own (GCC and Clang, MinGW included). Elsewhere only the
// portable encoder exists.
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define SENDARO_BASE64_X86 1
#include <cpuid.h>
#include <immintrin.h>
#else
#define SENDARO_BASE64_X86 0
#endif

namespace sendaro {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Both characters of every 12-bit half of a group, so that a group takes two lookups, not four.
struct PairTable {
  char pairs[4096][2]{};
  constexpr PairTable() {
    for (int i = 0; i < 4096; ++i) {
      pairs[i][0] = kAlphabet[i >> 6];
      pairs[i][1] = kAlphabet[i & 0x3F];
    }
  }
};
constexpr PairTable kPairs;

// Encodes `size` bytes (the end included, with padding) into `text`, which has room for
// (size + 2) / 3 * 4 characters.
void EncodePortable(const unsigned char* bytes, size_t size, char* text) {
  size_t i = 0;
  for (; i + 3 <= size; i += 3, text += 4) {
    const uint32_t group =
        (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    const char* high = kPairs.pairs[group >> 12];
    const char* low = kPairs.pairs[group & 0xFFF];
    text[0] = high[0];
    text[1] = high[1];
    text[2] = low[0];
    text[3] = low[1];
  }
  // RFC 4648 section 4: a final group of one or two bytes is padded with "=" to four characters.
  const size_t remaining = size - i;
  if (remaining == 0) {
    return;
  }
  uint32_t group = uint32_t{bytes[i]} << 16;
  if (remaining == 2) {
    group |= uint32_t{bytes[i + 1]} << 8;
  }
  text[0] = kAlphabet[(group >> 18) & 0x3F];
  text[1] = kAlphabet[(group >> 12) & 0x3F];
  text[2] = remaining == 2 ? kAlphabet[(group >> 6) & 0x3F] : '=';
  text[3] = '=';
}

#if SENDARO_BASE64_X86

// The vector encoders take 12 input bytes per 128-bit lane and make 16 characters: a byte
// shuffle puts each 3-byte group into a 32-bit slot as bytes (b1 b0 b2 b1), two multiplies move
// the four 6-bit values into the low bits of the slot's four bytes, and the values become
// characters by adding, per value range (A-Z, a-z, 0-9, +, /), the distance to its first
// character, looked up with one more shuffle. A lane loads 16 bytes for its 12, so the loops
// stop while 4 more readable bytes remain; the portable encoder finishes.

__attribute__((target("ssse3"))) __m128i SplitSixBits128(__m128i in) {
  in = _mm_shuffle_epi8(in, _mm_set_epi8(10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1));
  const __m128i high =
      _mm_mulhi_epu16(_mm_and_si128(in, _mm_set1_epi32(0x0FC0FC00)), _mm_set1_epi32(0x04000040));
  const __m128i low =
      _mm_mullo_epi16(_mm_and_si128(in, _mm_set1_epi32(0x003F03F0)), _mm_set1_epi32(0x01000010));
  return _mm_or_si128(high, low);
}

__attribute__((target("ssse3"))) __m128i ToCharacters128(__m128i values) {
  // Range number: 0 for 0..25 (A-Z), 1..12 for 26..63 by (value - 51, floored at 0), then 13
  // for A-Z so that it differs from a-z's 0.
  __m128i range = _mm_subs_epu8(values, _mm_set1_epi8(51));
  const __m128i upper = _mm_cmpgt_epi8(_mm_set1_epi8(26), values);
  range = _mm_or_si128(range, _mm_and_si128(upper, _mm_set1_epi8(13)));
  const __m128i offsets =
      _mm_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                    '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
  return _mm_add_epi8(_mm_shuffle_epi8(offsets, range), values);
}

__attribute__((target("ssse3"))) void EncodeSsse3(const unsigned char* bytes, size_t size,
                                                  char* text) {
  size_t i = 0;
  for (; i + 16 <= size; i += 12, text += 16) {
    const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(text), ToCharacters128(SplitSixBits128(in)));
  }
  EncodePortable(bytes + i, size - i, text);
}

__attribute__((target("avx2"))) __m256i Encode256(const unsigned char* bytes) {
  // Lane 0 takes bytes 0..11, lane 1 bytes 12..23; each lane is then worked on as above.
  __m256i in = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 12)), 1);
  in = _mm256_shuffle_epi8(in, _mm256_set_epi8(10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1,
                                               10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1));
  const __m256i high = _mm256_mulhi_epu16(_mm256_and_si256(in, _mm256_set1_epi32(0x0FC0FC00)),
                                          _mm256_set1_epi32(0x04000040));
  const __m256i low = _mm256_mullo_epi16(_mm256_and_si256(in, _mm256_set1_epi32(0x003F03F0)),
                                         _mm256_set1_epi32(0x01000010));
  const __m256i values = _mm256_or_si256(high, low);
  __m256i range = _mm256_subs_epu8(values, _mm256_set1_epi8(51));
  const __m256i upper = _mm256_cmpgt_epi8(_mm256_set1_epi8(26), values);
  range = _mm256_or_si256(range, _mm256_and_si256(upper, _mm256_set1_epi8(13)));
  const __m256i offsets =
      _mm256_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                       '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0,
                       'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                       '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
  return _mm256_add_epi8(_mm256_shuffle_epi8(offsets, range), values);
}

__attribute__((target("avx2"))) void EncodeAvx2(const unsigned char* bytes, size_t size,
                                                char* text) {
  size_t i = 0;
  // Two blocks per round keep both multipliers busy.
  for (; i + 52 <= size; i += 48, text += 64) {
    const __m256i first = Encode256(bytes + i);
    const __m256i second = Encode256(bytes + i + 24);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(text), first);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(text + 32), second);
  }
  for (; i + 28 <= size; i += 24, text += 32) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(text), Encode256(bytes + i));
  }
  EncodeSsse3(bytes + i, size - i, text);
}

// What the processor and the operating system offer, asked once. The C runtime's own feature
// check would run at every start-up, and in a virtual machine each question to the processor
// costs a trip to the hypervisor: a fetch that never encodes should not pay for it.
struct ProcessorFeatures {
  bool ssse3 = false;
  bool avx2 = false;
};

__attribute__((target("xsave"))) uint64_t SavedRegisterState() {
  return _xgetbv(0);
}

ProcessorFeatures AskProcessor() {
  ProcessorFeatures found;
  unsigned eax = 0;
  unsigned ebx = 0;
  unsigned ecx = 0;
  unsigned edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) {
    return found;
  }
  found.ssse3 = (ecx & bit_SSSE3) != 0;
  // AVX2 also needs the operating system to save the wide registers (XMM and YMM state).
  constexpr uint64_t kVectorState = 0x6;
  const bool wideRegistersSaved = (ecx & bit_OSXSAVE) != 0 && (ecx & bit_AVX) != 0 &&
                                  (SavedRegisterState() & kVectorState) == kVectorState;
  if (wideRegistersSaved && __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0) {
    found.avx2 = (ebx & bit_AVX2) != 0;
  }
  return found;
}

bool ProcessorHas(Base64Encoder encoder) {
  static const ProcessorFeatures features = AskProcessor();
  switch (encoder) {
    case Base64Encoder::Portable:
      return true;
    case Base64Encoder::Ssse3:
      return features.ssse3;
    case Base64Encoder::Avx2:
      return features.avx2;
  }
  return false;
}

#else

bool ProcessorHas(Base64Encoder encoder) {
  return encoder == Base64Encoder::Portable;
}

#endif

void Encode(Base64Encoder encoder, const unsigned char* bytes, size_t size, char* text) {
#if SENDARO_BASE64_X86
  // An instruction the processor lacks would end the process.
  switch (ProcessorHas(encoder) ? encoder : Base64Encoder::Portable) {
    case Base64Encoder::Avx2:
      EncodeAvx2(bytes, size, text);
      return;
    case Base64Encoder::Ssse3:
      EncodeSsse3(bytes, size, text);
      return;
    case Base64Encoder::Portable:
      break;
  }
#else
  static_cast<void>(encoder);
#endif
  EncodePortable(bytes, size, text);
}

Base64Encoder ChooseEncoder() {
  for (const Base64Encoder encoder : {Base64Encoder::Avx2, Base64Encoder::Ssse3}) {
    if (ProcessorHas(encoder)) {
      return encoder;
    }
  }
  return Base64Encoder::Portable;
}

}  // namespace

bool CanUseBase64Encoder(Base64Encoder encoder) {
  return ProcessorHas(encoder);
}

Base64Encoder FastestBase64Encoder() {
  static const Base64Encoder chosen = ChooseEncoder();
  return chosen;
}

const char* Base64EncoderName(Base64Encoder encoder) {
  switch (encoder) {
    case Base64Encoder::Portable:
      return "portable";
    case Base64Encoder::Ssse3:
      return "SSSE3";
    case Base64Encoder::Avx2:
      return "AVX2";
  }
  return "?";
}

void AppendBase64(std::string_view bytes, std::string& out, Base64Encoder encoder) {
  // Sized once and filled through a pointer: appending per character costs a capacity check each.
  const size_t start = out.size();
  out.resize(start + (bytes.size() + 2) / 3 * 4);
  Encode(encoder, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &out[start]);
}

void AppendBase64(std::string_view bytes, std::string& out) {
  AppendBase64(bytes, out, FastestBase64Encoder());
}

std::string EncodeBase64(std::string_view bytes) {
  std::string out;
  AppendBase64(bytes, out);
  return out;
}

}  // namespace sendaro
