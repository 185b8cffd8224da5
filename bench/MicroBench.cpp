// Micro-benchmarks of the hot paths of a fetch, in memory: the Base64 encoders, header-block
// parsing, chunked decoding and counted reads, the last two also through the whole client over
// the in-memory connection. They print figures and never pass or fail.
// Run: build/release/bench/micro_bench [--benchmark_filter=Base64]
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/BodySink.h"
#include "core/MemoryBuffer.h"
#include "http/Base64.h"
#include "http/HeaderList.h"
#include "http/HttpClient.h"
#include "http/ReplyReader.h"
#include "net/BufferedReader.h"
#include "tests/support/MemorySource.h"
#include "tests/support/ScriptedConnection.h"

namespace {

using sendaro::Base64Encoder;
using sendaro::BufferedReader;
using sendaro::MemoryBuffer;
using sendaro::MemoryBufferSink;
using sendaro::testing::MemorySource;

constexpr size_t kKiB = 1024;
constexpr size_t kMiB = 1024 * kKiB;

std::string RandomBytes(size_t size) {
  std::mt19937_64 random(42);
  std::string bytes(size, '\0');
  for (char& b : bytes) {
    b = static_cast<char>(random() & 0xFF);
  }
  return bytes;
}

// --- Base64 -------------------------------------------------------------------------------

void Base64(benchmark::State& state, Base64Encoder encoder) {
  if (!sendaro::CanUseBase64Encoder(encoder)) {
    state.SkipWithError("this processor lacks the instructions");
    return;
  }
  const std::string bytes = RandomBytes(static_cast<size_t>(state.range(0)));
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  for ([[maybe_unused]] auto _ : state) {
    text.clear();
    sendaro::AppendBase64(bytes, text, encoder);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

// The yardstick for "as fast as the usual command-line encoder": the classic encoder that
// takes one input byte at a time, shifts the bits together and looks each character up in
// the 64-entry alphabet, which is how the common command-line tools encode.
void ClassicEncode(const unsigned char* in, size_t size, char* out) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  while (size >= 3) {
    *out++ = kAlphabet[in[0] >> 2];
    *out++ = kAlphabet[((in[0] << 4) | (in[1] >> 4)) & 0x3F];
    *out++ = kAlphabet[((in[1] << 2) | (in[2] >> 6)) & 0x3F];
    *out++ = kAlphabet[in[2] & 0x3F];
    in += 3;
    size -= 3;
  }
  if (size > 0) {
    *out++ = kAlphabet[in[0] >> 2];
    *out++ = kAlphabet[((in[0] << 4) | (size == 2 ? in[1] >> 4 : 0)) & 0x3F];
    *out++ = size == 2 ? kAlphabet[(in[1] << 2) & 0x3F] : '=';
    *out = '=';
  }
}

void Base64Classic(benchmark::State& state) {
  const std::string bytes = RandomBytes(static_cast<size_t>(state.range(0)));
  std::string text((bytes.size() + 2) / 3 * 4, '\0');
  for ([[maybe_unused]] auto _ : state) {
    ClassicEncode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), text.data());
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

// 4 KiB stays in the first-level cache; 192 KiB is the program's piece of the Base64 line;
// 16 MiB is past every cache.
void Base64Sizes(benchmark::internal::Benchmark* b) {
  b->Arg(4 * kKiB)->Arg(192 * kKiB)->Arg(16 * kMiB);
}

BENCHMARK_CAPTURE(Base64, portable, Base64Encoder::Portable)->Apply(Base64Sizes);
BENCHMARK_CAPTURE(Base64, ssse3, Base64Encoder::Ssse3)->Apply(Base64Sizes);
BENCHMARK_CAPTURE(Base64, avx2, Base64Encoder::Avx2)->Apply(Base64Sizes);
BENCHMARK(Base64Classic)->Apply(Base64Sizes);

// --- Header block ---------------------------------------------------------------------------

std::string HeaderBlock(size_t extraLines) {
  std::string block =
      "Server: nginx/1.22.1\r\n"
      "Date: Sat, 12 Dec 2026 12:00:00 GMT\r\n"
      "Content-Type: application/octet-stream\r\n"
      "Content-Length: 104857600\r\n"
      "Last-Modified: Sat, 12 Dec 2026 11:00:00 GMT\r\n"
      "Connection: keep-alive\r\n"
      "ETag: \"6578a1b0-6400000\"\r\n"
      "Accept-Ranges: bytes\r\n";
  for (size_t i = 0; i < extraLines; ++i) {
    block += "X-Filler-" + std::to_string(i) + ": some value that a proxy might add here\r\n";
  }
  return block + "\r\n";
}

// arg 0: header lines beyond the usual eight; arg 1: bytes per receive.
void HeaderBlockParsing(benchmark::State& state) {
  const std::string block = HeaderBlock(static_cast<size_t>(state.range(0)));
  sendaro::HeaderList lines;
  for ([[maybe_unused]] auto _ : state) {
    MemorySource source(block, static_cast<size_t>(state.range(1)));
    BufferedReader reader(&source);
    sendaro::ReadHeaderBlock(reader, lines);
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * block.size()));
}
BENCHMARK(HeaderBlockParsing)->Args({0, 65536})->Args({200, 65536})->Args({0, 1});

// --- Chunked decoding and counted reads, reader alone -----------------------------------------

std::string ChunkedBody(const std::string& body, size_t chunk) {
  std::string coded;
  coded.reserve(body.size() + body.size() / chunk * 12 + 16);
  char size[32];
  for (size_t offset = 0; offset < body.size(); offset += chunk) {
    const size_t n = std::min(chunk, body.size() - offset);
    coded.append(size, static_cast<size_t>(std::snprintf(size, sizeof size, "%zx\r\n", n)));
    coded.append(body, offset, n).append("\r\n");
  }
  return coded + "0\r\n\r\n";
}

// arg: bytes per chunk. The body is 16 MiB, handed out 64 KiB per receive.
void ChunkedDecoding(benchmark::State& state) {
  const std::string body = RandomBytes(16 * kMiB);
  const std::string coded = ChunkedBody(body, static_cast<size_t>(state.range(0)));
  for ([[maybe_unused]] auto _ : state) {
    state.PauseTiming();
    MemorySource source(coded, 64 * kKiB);
    MemoryBuffer out;
    state.ResumeTiming();
    BufferedReader reader(&source);
    MemoryBufferSink sink(out);
    sendaro::ReadChunkedBody(reader, sink);
    benchmark::DoNotOptimize(out.View().data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(ChunkedDecoding)->Arg(256)->Arg(16 * kKiB)->Arg(1 * kMiB)->Unit(benchmark::kMillisecond);

// arg: bytes per receive.
void CountedRead(benchmark::State& state) {
  const std::string body = RandomBytes(16 * kMiB);
  for ([[maybe_unused]] auto _ : state) {
    state.PauseTiming();
    MemorySource source(body, static_cast<size_t>(state.range(0)));
    MemoryBuffer out;
    state.ResumeTiming();
    BufferedReader reader(&source);
    MemoryBufferSink sink(out);
    reader.ReadExact(sink, body.size());
    benchmark::DoNotOptimize(out.View().data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(CountedRead)->Arg(1460)->Arg(64 * kKiB)->Arg(1 * kMiB)->Unit(benchmark::kMillisecond);

// --- The whole client over the in-memory connection -----------------------------------------

enum class Framing { Length, Chunked };

// arg 0: framing; arg 1: bytes per receive. One GET of a 16 MiB body.
void ClientFetch(benchmark::State& state) {
  const std::string body = RandomBytes(16 * kMiB);
  const bool chunked = static_cast<Framing>(state.range(0)) == Framing::Chunked;
  const std::string reply =
      chunked
          ? "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + ChunkedBody(body, 16 * kKiB)
          : "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  sendaro::testing::Pieces pieces;
  pieces.most = static_cast<size_t>(state.range(1));
  for ([[maybe_unused]] auto _ : state) {
    state.PauseTiming();
    sendaro::testing::ScriptedConnector connector({{{{reply, sendaro::testing::After::Close}}}},
                                                  pieces);
    MemoryBuffer out;
    state.ResumeTiming();
    sendaro::HttpClient client(connector);
    client.Get("http://127.0.0.1:8080/body", &out);
    benchmark::DoNotOptimize(out.View().data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(ClientFetch)
    ->ArgNames({"chunked", "piece"})
    ->Args({0, 64 * kKiB})
    ->Args({0, 1 * kMiB})
    ->Args({1, 64 * kKiB})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
