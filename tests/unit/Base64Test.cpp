/*
 * Checks Base64 encoding against fixed RFC 4648 vectors, against piecewise appends, and across the
 * Portable, Ssse3 and Avx2 encoders. EncodeBase64 and AppendBase64 are the public path. The
 * encoder tests force each encoder through AppendBase64 and compare its output with the Portable
 * one. UsableEncoders keeps only those that CanUseBase64Encoder accepts, and BytesSpelling builds
 * inputs whose encoding is known in advance.
 */
#include "http/Base64.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace sendaro {
namespace {

// The lengths 1 to 6 cover both padding cases and the unpadded one. The high-byte entries require
// bytes above 0x7F to encode as unsigned values, and the NUL entries require an embedded zero not
// to end the input.
TEST(Base64Test, EncodesTheRfc4648Vectors) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* text;
  };
  const Case kCases[] = {
      {"empty", "", ""},
      {"one byte, two pads", "f", "Zg=="},
      {"two bytes, one pad", "fo", "Zm8="},
      {"three bytes", "foo", "Zm9v"},
      {"four bytes", "foob", "Zm9vYg=="},
      {"five bytes", "fooba", "Zm9vYmE="},
      {"six bytes", "foobar", "Zm9vYmFy"},
      {"credentials", "Aladdin:open sesame", "QWgmTVQrizupeAZnTFYvy4DjXS=="},
      {"high bytes", "\xFF\xFF\xFF", "////"},
      {"high bytes padded", "\xFF\xFE", "//4="},
      {"last alphabet entries", "\xFB\xEF\xBE", "++++"},
      {"NUL bytes", std::string(3, '\0'), "AAAA"},
      {"NUL then high", std::string("\0\xFF", 2), "AP8="},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EncodeBase64(c.bytes), c.text);
  }
}

// Besides the length and both ends, the search for any character outside the 64 letters and '='
// catches a table entry that is wrong for a single byte value.
TEST(Base64Test, EveryByteValueRoundsThroughTheAlphabet) {
  std::string all;
  for (int b = 0; b < 256; ++b) {
    all += static_cast<char>(b);
  }
  const std::string text = EncodeBase64(all);
  ASSERT_EQ(text.size(), 344U);  // 256 bytes: 85 full groups and one padded
  EXPECT_EQ(text.substr(0, 8), "AAECAwQF");
  EXPECT_EQ(text.substr(text.size() - 8), "/P3+/w==");
  EXPECT_EQ(
      text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
      std::string::npos);
}

TEST(Base64Test, AppendKeepsExistingTextAndPiecesEqualTheWhole) {
  std::string body;
  for (int i = 0; i < 1000; ++i) {
    body += static_cast<char>((i * 37 + 11) & 0xFF);
  }
  const std::string whole = EncodeBase64(body);
  // Every piece size is a multiple of 3, so each append ends on a whole group and adds no padding.
  // Since 1000 = 333 * 3 + 1, the last piece always leaves one byte, which is padded once at the
  // end, so the pieces must join into exactly the whole encoding after "Basic ".
  for (const size_t piece : {3U, 6U, 300U, 999U}) {
    SCOPED_TRACE(piece);
    std::string out = "Basic ";
    for (size_t offset = 0; offset < body.size(); offset += piece) {
      AppendBase64(std::string_view(body).substr(offset, piece), out);
    }
    EXPECT_EQ(out, "Basic " + whole);
  }
}

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Not every one of these runs on every processor; UsableEncoders filters them.
constexpr Base64Encoder kAllEncoders[] = {Base64Encoder::Portable, Base64Encoder::Ssse3,
                                          Base64Encoder::Avx2};

std::vector<Base64Encoder> UsableEncoders() {
  std::vector<Base64Encoder> usable;
  for (const Base64Encoder encoder : kAllEncoders) {
    if (CanUseBase64Encoder(encoder)) {
      usable.push_back(encoder);
    }
  }
  return usable;
}

std::string Encoded(std::string_view bytes, Base64Encoder encoder) {
  std::string out;
  AppendBase64(bytes, out, encoder);
  return out;
}

// Bytes whose Base64 text is `count` alphabet characters in a row, starting at `first`: every
// 6-bit value lands at every place of a vector lane, so a wrong range offset shows at once.
std::string BytesSpelling(int first, size_t count) {
  std::string bytes;
  uint32_t bits = 0;
  int held = 0;
  // Each 6-bit value is shifted in after the previous ones, and a byte is emitted whenever 8 bits
  // are held. For first = 0, the values 0, 1, 2, 3 give 0x00, 0x10, 0x83, which encode as "ABCD".
  // Bits left over when count is not a multiple of 4 are dropped.
  for (size_t i = 0; i < count; ++i) {
    bits = (bits << 6) | static_cast<uint32_t>((first + static_cast<int>(i)) % 64);
    held += 6;
    if (held >= 8) {
      held -= 8;
      bytes += static_cast<char>((bits >> held) & 0xFF);
    }
  }
  return bytes;
}

TEST(Base64EncoderTest, PortableIsAlwaysUsableAndTheChosenOneIsUsable) {
  EXPECT_TRUE(CanUseBase64Encoder(Base64Encoder::Portable));
  EXPECT_TRUE(CanUseBase64Encoder(FastestBase64Encoder()));
  std::printf("[ base64 ] encoders here:");
  for (const Base64Encoder encoder : UsableEncoders()) {
    std::printf(" %s", Base64EncoderName(encoder));
  }
  std::printf("; chosen: %s\n", Base64EncoderName(FastestBase64Encoder()));
}

TEST(Base64EncoderTest, EveryEncoderSpellsTheWholeAlphabetAtEveryOffset) {
  for (const Base64Encoder encoder : UsableEncoders()) {
    SCOPED_TRACE(Base64EncoderName(encoder));
    // Starting points step by 4, giving 16 runs. The 1024 characters come from 768 whole bytes,
    // and each run shifts every alphabet entry to other lane positions.
    for (int first = 0; first < 64; first += 4) {
      SCOPED_TRACE(first);
      std::string expected;
      for (int i = 0; i < 1024; ++i) {
        expected += kAlphabet[(first + i) % 64];
      }
      EXPECT_EQ(Encoded(BytesSpelling(first, expected.size()), encoder), expected);
    }
  }
}

TEST(Base64EncoderTest, VectorEncodersMatchThePortableOneOnRandomBytesOfEveryLength) {
  // A fixed seed makes a failing length reproducible.
  std::mt19937 random(12345);
  std::string bytes(300000, '\0');
  for (char& b : bytes) {
    b = static_cast<char>(random() & 0xFF);
  }
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 260; ++n) {
    lengths.push_back(n);  // every way the vector loops and the tail can split
  }
  for (const size_t n : {1023U, 4096U, 65537U, 196608U, 300000U}) {
    lengths.push_back(n);
  }
  for (const Base64Encoder encoder : UsableEncoders()) {
    SCOPED_TRACE(Base64EncoderName(encoder));
    for (const size_t n : lengths) {
      // Also from an odd offset, so that no load is aligned.
      for (const size_t offset : {size_t{0}, size_t{7}}) {
        const std::string_view piece = std::string_view(bytes).substr(offset, n);
        const std::string expected = Encoded(piece, Base64Encoder::Portable);
        const std::string got = Encoded(piece, encoder);
        if (got != expected) {
          ADD_FAILURE() << "length " << n << " offset " << offset;
          // The break leaves only the offset loop, so a bad length reports once rather than twice.
          break;
        }
      }
    }
  }
}

TEST(Base64EncoderTest, RfcVectorsThroughEveryEncoderInsideLongerInput) {
  // The short vectors alone never reach a vector loop; behind 100 bytes they do.
  const std::string lead(99, '\xA5');
  const std::string leadText = Encoded(lead, Base64Encoder::Portable);
  for (const Base64Encoder encoder : UsableEncoders()) {
    SCOPED_TRACE(Base64EncoderName(encoder));
    EXPECT_EQ(Encoded(lead + "foobar", encoder), leadText + "Zm9vYmFy");
    EXPECT_EQ(Encoded(lead + "fooba", encoder), leadText + "Zm9vYmE=");
    EXPECT_EQ(Encoded(lead + "foob", encoder), leadText + "Zm9vYg==");
    // The 99 lead bytes are 33 whole groups, 132 characters with no padding, so the tail starts on
    // a group boundary; 30 bytes of 0xFF are 10 groups of four '/'.
    EXPECT_EQ(Encoded(lead + std::string(30, '\xFF'), encoder), leadText + std::string(40, '/'));
  }
}

TEST(Base64EncoderTest, AnEncoderTheProcessorLacksFallsBackToThePortableOne) {
  // Forced through every encoder, usable or not: each result is standard Base64.
  const std::string bytes = BytesSpelling(0, 640);
  const std::string expected = Encoded(bytes, Base64Encoder::Portable);
  // This loops over kAllEncoders, not UsableEncoders, so an encoder that CanUseBase64Encoder
  // rejects must still give the Portable output.
  for (const Base64Encoder encoder : kAllEncoders) {
    SCOPED_TRACE(Base64EncoderName(encoder));
    EXPECT_EQ(Encoded(bytes, encoder), expected);
  }
  // EncodeBase64 picks its encoder itself and must agree as well.
  EXPECT_EQ(EncodeBase64(bytes), expected);
}

}  // namespace
}  // namespace sendaro
