// sendaro.exe under Wine in a Japanese locale, as on the users' machines: the ANSI code page is
// 932 (Shift_JIS), so the program gets its arguments and the values of a settings file as
// Shift_JIS bytes, including second bytes that are a backslash (0x5C). Files named so, also past
// MAX_PATH, must be the files the Linux side sees under their UTF-8 names, with the exact bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/ScriptedServer.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDirectory.h"

namespace sendaro::testing {
namespace {

namespace fs = std::filesystem;

// Names in UTF-8 (as the Linux side and the command line give them) and in Shift_JIS (as a
// settings file without a byte-order mark gives them). 表 and ソ end in 0x5C.
const std::string kTableSo = "\xE8\xA1\xA8\xE3\x82\xBD";  // 表ソ
const std::string kTableSoShiftJis = "\x95\x5C\x83\x5C";
const std::string kResult = "\xE7\xB5\x90\xE6\x9E\x9C";  // 結果
const std::string kResultShiftJis = "\x8C\x8B\x89\xCA";
const std::string kInput = "\xE5\x85\xA5\xE5\x8A\x9B";     // 入力
const std::string kSettings = "\xE8\xA8\xAD\xE5\xAE\x9A";  // 設定
const std::string kByteOrderMark = "\xEF\xBB\xBF";

std::string Cat(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (const std::string_view part : parts) {
    text.append(part);
  }
  return text;
}

// Every byte value, so that any conversion on the way would show.
std::string Body() {
  std::string body;
  for (int round = 0; round < 64; ++round) {
    for (int byte = 0; byte < 256; ++byte) {
      body.push_back(static_cast<char>(byte ^ round));
    }
  }
  return body;
}

std::string ReplyBytes(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Directories (relative) whose full path passes MAX_PATH in UTF-16 units: each name is 40
// Japanese characters, 120 bytes in UTF-8 on the Linux side.
std::string DeepDirectory(const std::string& tableSo, char separator) {
  std::string name;
  for (int i = 0; i < 20; ++i) {
    name += tableSo;
  }
  std::string deep = name;
  for (int level = 1; level < 7; ++level) {
    deep += separator + name;
  }
  return deep;
}

struct Case {
  const char* name;
  std::vector<std::string> args;  // after -url; "{DIR}" is the case's directory in Windows form
  std::vector<std::pair<std::string, std::string>> files;  // given: name, bytes
  std::string output;                                      // the file the body must be in
  std::string postBytes;  // what the request must end with, when posting
};

std::string Fill(std::string text, const std::string& directory) {
  const std::string marker = "{DIR}";
  for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker)) {
    text.replace(at, marker.size(), directory);
  }
  return text;
}

TEST(JapaneseLocale, ShiftJisNamesAtAnyLength) {
  const std::string body = Body();
  const std::string post = "posted \x95\x5C bytes\r\n";
  const std::string deep = DeepDirectory(kTableSo, '/');
  for (const bool longPaths : {false, true}) {
    const std::string where = longPaths ? Cat({deep, "/"}) : "";
    const std::string winWhere =
        longPaths ? Cat({"{DIR}\\", DeepDirectory(kTableSo, '\\'), "\\"}) : "";
    const std::string winWhereShiftJis =
        longPaths ? Cat({"{DIR}\\", DeepDirectory(kTableSoShiftJis, '\\'), "\\"}) : "";
    const std::string output = Cat({kTableSo, ".bin"});
    const std::string postFile = Cat({kInput, kTableSo, ".bin"});
    const std::string settingsFile = Cat({kSettings, kTableSo, ".ini"});
    const Case kCases[] = {
        {"output file", {"-o", Cat({winWhere, output})}, {}, Cat({where, output}), ""},
        {"post file",
         {"-post", Cat({winWhere, postFile}), "-o", "out.bin"},
         {{Cat({where, postFile}), post}},
         "out.bin",
         post},
        {"settings file",
         {"-i", Cat({winWhere, settingsFile})},
         {{Cat({where, settingsFile}), "[SENDARO]\r\nOUTFILE=settings.bin\r\n"}},
         "settings.bin",
         ""},
        {"Shift_JIS value in a settings file",
         {"-i", "s.ini"},
         {{"s.ini", Cat({"[SENDARO]\r\nOUTFILE=", winWhereShiftJis, kResultShiftJis,
                         kTableSoShiftJis, ".bin\r\n"})}},
         Cat({where, kResult, kTableSo, ".bin"}),
         ""},
        {"UTF-8 value in a settings file with a byte-order mark",
         {"-i", "u.ini"},
         {{"u.ini", Cat({kByteOrderMark, "[SENDARO]\r\nOUTFILE=", winWhere, kResult, ".bin\r\n"})}},
         Cat({where, kResult, ".bin"}),
         ""},
    };
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(c.name) + (longPaths ? ", past MAX_PATH" : ""));
      TempDirectory dir("japanese");
      // The case's directory as the program names it: Wine shows the Linux root as drive Z.
      std::string windowsDir = "Z:" + dir.Path().string();
      std::replace(windowsDir.begin(), windowsDir.end(), '/', '\\');
      fs::create_directories(dir.Path() / deep);
      for (const auto& [name, bytes] : c.files) {
        WriteWholeFile(dir.Path() / name, Fill(bytes, windowsDir));
      }
      ScriptedServer server({ConnectionScript{{Reply{ReplyBytes(body), After::Close}}}});
      std::vector<std::string> argv{
          "/usr/bin/env", "LANG=ja_JP.UTF-8", "LC_ALL=ja_JP.UTF-8", SENDARO_BINARY,
          "-url",         server.Url("/j")};
      for (const std::string& arg : c.args) {
        argv.push_back(Fill(arg, windowsDir));
      }
      ChildOptions options;
      options.workingDirectory = dir.Path().string();
      const ChildResult result = RunChild(argv, options);
      EXPECT_EQ(result.exitCode, 0) << result.output;
      EXPECT_EQ(ReadWholeFile(dir.Path() / c.output), body);
      ASSERT_TRUE(server.WaitForConnectionsEnded(1));
      const std::vector<std::string> requests = server.AllRequests();
      ASSERT_EQ(requests.size(), 1U);
      if (!c.postBytes.empty()) {
        EXPECT_EQ(
            requests[0].substr(requests[0].size() - std::min(requests[0].size(), post.size())),
            post);
      }
      // Nothing else appeared: no file under a name converted another way.
      std::set<fs::path> expected{(dir.Path() / c.output).lexically_normal()};
      for (const auto& file : c.files) {
        expected.insert((dir.Path() / file.first).lexically_normal());
      }
      std::set<fs::path> found;
      for (const auto& entry : fs::recursive_directory_iterator(dir.Path())) {
        if (!entry.is_directory()) {
          found.insert(entry.path().lexically_normal());
        }
      }
      EXPECT_EQ(found, expected);
    }
  }
}

}  // namespace
}  // namespace sendaro::testing
