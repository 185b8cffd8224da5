// A sink for POST requests on 127.0.0.1, for bench/compare: answers each request with 200 once
// its whole body has arrived and writes every body to standard output, where the timed runs
// send it to /dev/null and the any-size check hashes it.
//
//   post_sink PORT-FILE [COUNT]
//
// Writes the port it listens on to PORT-FILE (whole, by renaming), then serves COUNT requests
// one after another and ends (none or 0: until it is stopped). A request that fails is named on
// standard error and counted as served.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "bench/BodyServer.h"
int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: post_sink PORT-FILE [COUNT]\n");
    return 2;
  }
  const std::string portFile = argv[1];
  const unsigned long count = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 0;
  int failures = 0;
  try {
    sendaro::bench::PostSink sink;
    const std::string partial = portFile + ".partial";
    {
      std::ofstream port(partial);
      port << sink.Port() << '\n';
      port.close();
      if (!port || std::rename(partial.c_str(), portFile.c_str()) != 0) {
        std::fprintf(stderr, "post_sink: cannot write %s\n", portFile.c_str());
        return 1;
      }
    }
    const auto out = [](std::string_view bytes) {
      if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size()) {
        throw std::runtime_error("cannot write to standard output");
      }
    };
    for (unsigned long served = 0; count == 0 || served < count; ++served) {
      try {
        sink.ServeOne(out);
        std::fflush(stdout);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "post_sink: %s\n", e.what());
        ++failures;
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "post_sink: %s\n", e.what());
    return 1;
  }
  return failures == 0 ? 0 : 1;
}
