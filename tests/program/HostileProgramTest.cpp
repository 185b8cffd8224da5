// The program against servers that break the rules, in this process over the memory platform
// and scripted connections: each row states the exit code, the whole standard output and what
// the output file holds afterwards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "front/ErrorReport.h"
#include "front/Sendaro.h"
#include "system/ArgumentList.h"
#include "tests/support/ExpectedMessages.h"
#include "tests/support/MemoryPlatform.h"
#include "tests/support/ScriptedConnection.h"

namespace sendaro::testing {
namespace {

const std::string kUrl = "http://origin/f";
const std::string kOld = "the file as it was";

ConnectionScript Closing(const std::string& bytes, After after = After::Close) {
  return {{{bytes, after}}};
}

struct Case {
  const char* name;
  std::vector<ConnectionScript> connections;
  int exit;
  std::string output;
  std::string file;  // out.bin afterwards; it holds kOld before
};

const std::string kEndlessHeaderLine =
    "HTTP/1.1 200 OK\r\nX-Endless: " + std::string((size_t{1} << 20) + 65536, 'a');
const std::string kShortBody = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly this";
const std::string kGood = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nbody";

const Case kCases[] = {
    {"endless header line, twice",
     {Closing(kEndlessHeaderLine), Closing(kEndlessHeaderLine)},
     2,
     AccessErrorLines(kUrl),
     kOld},
    {"Content-Length larger than the body before the close, twice",
     {Closing(kShortBody), Closing(kShortBody)},
     2,
     AccessErrorLines(kUrl),
     kOld},
    {"conflicting Content-Length lines, twice",
     {Closing("HTTP/1.1 200 OK\r\nContent-Length: 4\r\nContent-Length: 5\r\n\r\nbody"),
      Closing("HTTP/1.1 200 OK\r\nContent-Length: 4\r\nContent-Length: 5\r\n\r\nbody")},
     2,
     AccessErrorLines(kUrl),
     kOld},
    {"empty reply, twice", {Closing(""), Closing("")}, 2, AccessErrorLines(kUrl), kOld},
    {"interim 100 Continue, then the reply",
     {Closing("HTTP/1.1 100 Continue\r\n\r\n" + kGood)},
     0,
     "",
     "body"},
    {"103 Early Hints with header lines, then the reply",
     {Closing("HTTP/1.1 103 Early Hints\r\nLink: </s.css>\r\n\r\n" + kGood)},
     0,
     "",
     "body"},
    {"reset mid-body, then a whole reply: only the second body",
     {Closing(kShortBody, After::Reset), Closing(kGood)},
     0,
     "",
     "body"},
};

TEST(HostileProgram, ExitCodeOutputAndFile) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    MemoryPlatform platform;
    platform.PutFile("out.bin", kOld);
    ScriptedConnector connector(c.connections);
    const ArgumentList arguments({"-url", kUrl, "-o", "out.bin"});
    int exitCode = -1;
    try {
      exitCode = RunReportingErrors(platform, [&] { return run(arguments, platform, connector); });
    } catch (const WouldWaitForever& hang) {
      ADD_FAILURE() << "the program would wait for ever: " << hang.what;
      continue;
    }
    EXPECT_EQ(exitCode, c.exit);
    EXPECT_EQ(platform.Output(), c.output);
    EXPECT_EQ(platform.File("out.bin"), c.file);
    EXPECT_EQ(connector.Connections(), c.connections.size());
  }
}

}  // namespace
}  // namespace sendaro::testing
