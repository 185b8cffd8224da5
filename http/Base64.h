#pragma once

#include <string>
#include <string_view>

namespace sendaro {

// Standard Base64 (RFC 4648 section 4) with "=" padding and no line breaks.
std::string EncodeBase64(std::string_view bytes);

// Appends the Base64 text of `bytes` to `out`. Only the last piece of a longer input may have a
// length that is not a multiple of three, or padding would appear in the middle.
void AppendBase64(std::string_view bytes, std::string& out);

// The ways of encoding. Every one gives the same text; the vector ones run only on processors
// that have the instructions, and the functions above use the fastest that this one runs.
enum class Base64Encoder { Portable, Ssse3, Avx2 };

bool CanUseBase64Encoder(Base64Encoder encoder);
// The encoder AppendBase64 uses; chosen once per process.
Base64Encoder FastestBase64Encoder();
const char* Base64EncoderName(Base64Encoder encoder);

// AppendBase64 with a given encoder, for comparing them. One that this processor cannot run
// falls back to the portable encoder.
void AppendBase64(std::string_view bytes, std::string& out, Base64Encoder encoder);

}  // namespace sendaro
