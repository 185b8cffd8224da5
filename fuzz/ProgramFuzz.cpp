// The whole program in this process: arguments, a settings file, a post file and an existing
// output file in the memory platform, one or two scripted connections that always end, failures
// of the platform switched on. Whatever comes in, the run ends with a known exit code; only a
// success delivers, and it delivers exactly the body; a failure leaves files as they were (the
// result and error-body files aside, which are written whatever the outcome) and says nothing
// but its message lines.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/MemoryBuffer.h"
#include "front/ErrorReport.h"
#include "front/Messages.h"
#include "front/Sendaro.h"
#include "fuzz/FuzzCheck.h"
#include "http/Base64.h"
#include "http/HttpClient.h"
#include "system/ArgumentList.h"
#include "tests/support/MemoryPlatform.h"
#include "tests/support/ScriptedConnection.h"

namespace sendaro::fuzz {
namespace {

using testing::After;
using testing::ConnectionScript;
using testing::MemoryPlatform;
using testing::Pieces;
using testing::ScriptedConnector;
using testing::WouldWaitForever;

// The input is fields between separator lines: control bytes, arguments (one a line), the
// settings file, the post file, the first reply, the second reply. A field that is not there is
// empty.
constexpr std::string_view kSeparator = "\n@@\n";

// Every new option changes what a stored input means, so the format has versions: an input
// that begins with this mark names its version in the byte after it; any other input is of
// version 1, the format of the inputs stored before versions (none of which begins so).
constexpr std::string_view kVersionMark = "\xFE\xED";
constexpr unsigned kLatestVersion = 4;

// An argument line of one digit stands for an option, so that the fuzzer meets them at once;
// from version 2 on, the letters after the digits stand for the options added since: "a" and
// "b" from version 2, "c" to "e" from version 3, "f" to "h" from version 4.
constexpr std::string_view kVocabulary[] = {"-url",      "-post",      "-o",    "-text", "-i",
                                            "-proxysrv", "-proxyport", "-user", "-pass", "-ref"};
constexpr std::string_view kVocabularySince2[] = {"-timeout",   "-log",         "-proxyuser",
                                                  "-proxypass", "-contenttype", "-maxtime",
                                                  "-result",    "-errorbody"};

// How many of kVocabularySince2 an input of `version` knows.
size_t LettersOf(unsigned version) {
  return version >= 4 ? std::size(kVocabularySince2) : version == 3 ? 5 : version == 2 ? 2 : 0;
}

constexpr std::string_view kSettingsPath = "s.ini";
constexpr std::string_view kPostPath = "p.dat";
constexpr std::string_view kOutPath = "out.bin";
constexpr std::string_view kOldOutput = "the output file as it was\n";

struct Input {
  unsigned version = 1;
  testing::MemoryFailures failures;
  bool outputExists = false;
  bool settingsExist = false;
  bool postExists = false;
  bool secondConnection = false;
  bool resetFirst = false;
  Pieces pieces;
  std::vector<std::string> arguments;
  std::string settings;
  std::string post;
  std::string replies[2];
};

std::vector<std::string> Split(std::string_view bytes, std::string_view separator) {
  std::vector<std::string> fields;
  for (;;) {
    const size_t at = bytes.find(separator);
    fields.emplace_back(bytes.substr(0, at));
    if (at == std::string_view::npos) {
      return fields;
    }
    bytes.remove_prefix(at + separator.size());
  }
}

// Control bytes: 0 the switches (load, save, finish-output and output-limit failures; the
// output file, settings file and post file exist; a second connection answers); 1 the output
// limit; 2 most bytes per receive (low seven bits, 0: any) and whether the first peer resets;
// 3 how many cuts follow, each one byte, as the distance from the cut before.
Input Decode(std::string_view bytes) {
  Input input;
  if (bytes.substr(0, kVersionMark.size()) == kVersionMark && bytes.size() > kVersionMark.size()) {
    input.version = static_cast<unsigned char>(bytes[kVersionMark.size()]);
    bytes.remove_prefix(kVersionMark.size() + 1);
  }
  std::vector<std::string> fields = Split(bytes, kSeparator);
  fields.resize(std::max<size_t>(fields.size(), 6));
  const std::string& control = fields[0];
  size_t at = 0;
  const auto next = [&]() -> unsigned {
    return at < control.size() ? static_cast<unsigned char>(control[at++]) : 0U;
  };
  const unsigned flags = next();
  input.failures.load = (flags & 1U) != 0;
  input.failures.save = (flags & 2U) != 0;
  input.failures.finishOutput = (flags & 4U) != 0;
  const unsigned limit = next();
  if ((flags & 8U) != 0) {
    input.failures.outputFailsAfter = size_t{limit};
  }
  input.outputExists = (flags & 16U) != 0;
  input.settingsExist = (flags & 32U) != 0;
  input.postExists = (flags & 64U) != 0;
  input.secondConnection = (flags & 128U) != 0;
  const unsigned receive = next();
  input.pieces.most = (receive & 127U) == 0 ? static_cast<size_t>(-1) : (receive & 127U);
  input.resetFirst = (receive & 128U) != 0;
  const unsigned cuts = next() % 16;
  size_t offset = 0;
  for (unsigned i = 0; i < cuts; ++i) {
    offset += 1 + next();
    input.pieces.breaks.push_back(offset);
  }
  if (!fields[1].empty()) {
    for (std::string& argument : Split(fields[1], "\n")) {
      if (argument.size() == 1 && argument[0] >= '0' && argument[0] <= '9') {
        argument = std::string(kVocabulary[argument[0] - '0']);
      } else if (argument.size() == 1 && argument[0] >= 'a' &&
                 static_cast<size_t>(argument[0] - 'a') < LettersOf(input.version)) {
        argument = std::string(kVocabularySince2[argument[0] - 'a']);
      }
      input.arguments.push_back(argument);
    }
  }
  input.settings = fields[2];
  input.post = fields[3];
  input.replies[0] = fields[4];
  input.replies[1] = fields[5];
  return input;
}

std::vector<ConnectionScript> Script(const Input& input) {
  std::vector<ConnectionScript> script{
      {{{input.replies[0], input.resetFirst ? After::Reset : After::Close}}}};
  if (input.secondConnection) {
    script.push_back({{{input.replies[1], After::Close}}});
  }
  return script;
}

// The body the program must deliver: the reply of its first attempt that succeeds, read by the
// client alone; nothing when both fail.
bool ServedBody(const Input& input, std::string& body) {
  ScriptedConnector connector(Script(input), input.pieces);
  HttpClient client(connector);
  for (int attempt = 0; attempt < 2; ++attempt) {
    MemoryBuffer reply;
    try {
      client.Get("http://origin/", &reply);
      body = std::string(reply.View());
      return true;
    } catch (const std::exception&) {
    }
  }
  return false;
}

struct Outcome {
  int exit = -1;
  std::string output;
  bool finished = false;
  std::map<std::string, std::string> files;
  std::set<std::string> savedWhole;  // the result and error-body files written
  size_t connections = 0;
};

// `withLog`: whether a diagnostic log can be opened.
Outcome Run(const Input& input, const testing::MemoryFailures& failures,
            std::map<std::string, std::string>& before, bool withLog = false) {
  MemoryPlatform platform;
  platform.logUnopenable = !withLog;
  if (input.outputExists) {
    platform.PutFile(std::string(kOutPath), std::string(kOldOutput));
  }
  if (input.settingsExist) {
    platform.PutFile(std::string(kSettingsPath), input.settings);
  }
  if (input.postExists) {
    platform.PutFile(std::string(kPostPath), input.post);
  }
  platform.failures = failures;
  before = platform.Files();
  ScriptedConnector connector(Script(input), input.pieces);
  const ArgumentList arguments(input.arguments);
  Outcome outcome;
  try {
    outcome.exit =
        RunReportingErrors(platform, [&] { return run(arguments, platform, connector); });
  } catch (const WouldWaitForever&) {
    Require(false, "every connection ends, so the program never waits for ever");
  }
  outcome.output = platform.Output();
  outcome.finished = platform.OutputFinished();
  outcome.files = platform.Files();
  outcome.savedWhole = platform.SavedWhole();
  outcome.connections = connector.Connections();
  return outcome;
}

// `files` without the ones in `set`: the run's data files, once the result and error-body files
// (written whatever the outcome) are set apart.
std::map<std::string, std::string> Without(std::map<std::string, std::string> files,
                                           const std::set<std::string>& set) {
  for (const std::string& path : set) {
    files.erase(path);
  }
  return files;
}

std::string Line(std::string_view head, std::string_view tail = {}) {
  std::string line(head);
  line.append(tail).append(messages::kLineEnd);
  return line;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Values that a message line may show: any argument, or the value of any settings line.
std::vector<std::string> Values(const Input& input) {
  std::vector<std::string> values = input.arguments;
  for (const std::string& line : Split(input.settings, "\n")) {
    const size_t equals = line.find('=');
    if (equals != std::string::npos) {
      values.push_back(line.substr(equals + 1));
    }
  }
  return values;
}

// A value as a message shows it, when it names one of `values` (settings values may have had
// blanks, quotes and a CR around them, and be cut).
bool IsValue(std::string_view shown, const std::vector<std::string>& values) {
  for (const std::string& value : values) {
    if (value.find(shown) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// Standard output of a run that ended with `exit` other than 0: its message lines, nothing else.
bool OnlyMessages(int exit, std::string_view output, const std::vector<std::string>& values) {
  const auto valueLine = [&](std::string_view text, std::string_view head) {
    // head, a value, CR LF, and nothing after
    if (!StartsWith(text, head) || text.size() < head.size() + 2 ||
        text.substr(text.size() - 2) != messages::kLineEnd) {
      return false;
    }
    return IsValue(text.substr(head.size(), text.size() - head.size() - 2), values);
  };
  if (exit == 1) {
    if (output == Line(messages::kUrlError)) {
      return true;
    }
    if (StartsWith(output, "ConvertError: ")) {
      return output.find(messages::kLineEnd) == output.size() - 2;
    }
    if (output == "InvalidRequestError: line break inside the Content-Type value\r\n") {
      return true;
    }
    const std::string head = Line(messages::kFileInputError);
    return StartsWith(output, head) && valueLine(output.substr(head.size()), messages::kFilename);
  }
  if (exit == 2) {
    const std::string head = Line(messages::kAccessError);
    if (!StartsWith(output, head)) {
      return false;
    }
    output.remove_prefix(head.size());
    const std::string moved = Line(messages::kFileMoved) + std::string(messages::kMovedTo);
    const size_t at = output.find(moved);
    if (at == std::string_view::npos) {
      return valueLine(output, messages::kUrl);
    }
    // The location comes from a header line, so it holds no line end of its own.
    const std::string_view location = output.substr(at + moved.size());
    return valueLine(output.substr(0, at), messages::kUrl) && location.size() >= 2 &&
           location.find(messages::kLineEnd) == location.size() - 2;
  }
  return false;
}

// Standard output of exit 3: a first part of what a success would have written, then the first
// part of the output error lines (a broken standard output may cut them too).
bool DeliveredPartThenMessage(std::string_view output, std::string_view delivery,
                              const std::vector<std::string>& values) {
  const std::string head = Line(messages::kFileOutputError) + std::string(messages::kFilename);
  const auto isMessagePart = [&](std::string_view rest) {
    if (rest.size() <= head.size()) {
      return StartsWith(head, rest);
    }
    // The whole head, then the file name (which the cut may have shortened) and its line end.
    if (!StartsWith(rest, head)) {
      return false;
    }
    rest.remove_prefix(head.size());
    if (rest.size() >= 2 && rest.substr(rest.size() - 2) == messages::kLineEnd) {
      rest.remove_suffix(2);
    } else if (!rest.empty() && rest.back() == '\r') {
      rest.remove_suffix(1);
    }
    return IsValue(rest, values);
  };
  for (size_t split = 0; split <= output.size() && split <= delivery.size(); ++split) {
    if (output.substr(0, split) != delivery.substr(0, split)) {
      break;
    }
    if (isMessagePart(output.substr(split))) {
      return true;
    }
  }
  return false;
}

}  // namespace
}  // namespace sendaro::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace sendaro;
  using namespace sendaro::fuzz;
  const Input input = Decode(AsBytes(data, size));
  if (input.version == 0 || input.version > kLatestVersion) {
    return 0;  // a format this build does not know
  }
  std::map<std::string, std::string> before;
  // The checks below hold for a run without a log; a log must change nothing else.
  const Outcome outcome = Run(input, input.failures, before);
  const std::vector<std::string> values = Values(input);

  if (input.version >= 2) {
    // A diagnostic log, wherever it is named, changes nothing a caller sees: the run ends alike,
    // and the files differ only by the log's lines, appended to one file.
    std::map<std::string, std::string> unused;
    const Outcome logged = Run(input, input.failures, unused, true);
    Require(logged.exit == outcome.exit && logged.output == outcome.output &&
                logged.finished == outcome.finished && logged.connections == outcome.connections,
            "the log changes neither the exit code nor standard output");
    size_t changed = 0;
    for (const auto& [path, bytes] : logged.files) {
      const auto found = outcome.files.find(path);
      const std::string was = found == outcome.files.end() ? std::string() : found->second;
      if (found == outcome.files.end() || was != bytes) {
        ++changed;
        Require(
            StartsWith(bytes, was) && StartsWith(std::string_view(bytes).substr(was.size()), "== "),
            "a file changes by the log only where the log's lines are appended");
      }
    }
    Require(changed <= 1 && logged.files.size() >= outcome.files.size(),
            "the log writes one file and removes none");
  }

  Require(outcome.exit >= 0 && outcome.exit <= 3, "the exit code is 0, 1, 2 or 3");
  if (outcome.exit == 1) {
    Require(outcome.connections == 0, "nothing goes over the network when the input is refused");
  }
  // What the same run writes with no failure of the platform switched on.
  std::map<std::string, std::string> unused;
  const Outcome plain = Run(input, {}, unused);
  // The result and error-body files are written whatever the outcome; every check of the data
  // files below leaves them aside.
  std::set<std::string> saved = outcome.savedWhole;
  saved.insert(plain.savedWhole.begin(), plain.savedWhole.end());
  const std::map<std::string, std::string> dataBefore = Without(before, saved);
  const std::map<std::string, std::string> dataAfter = Without(outcome.files, saved);
  if (outcome.exit != 0) {
    // The one exception: the output file was written whole, and then closing standard output,
    // which took nothing, failed. The file then holds what a success writes.
    const bool closeFailedAfterFile =
        outcome.exit == 3 && input.failures.finishOutput && plain.exit == 0 && plain.output.empty();
    Require(dataAfter == dataBefore ||
                (closeFailedAfterFile && dataAfter == Without(plain.files, saved)),
            "a failure leaves every file as it was");
  }
  if (outcome.exit == 1 || outcome.exit == 2) {
    // A standard output that fails after a number of bytes cuts the messages too: they are then
    // the first part of what the same run says with a sound standard output.
    Outcome uncut = outcome;
    if (input.failures.outputFailsAfter) {
      testing::MemoryFailures failures = input.failures;
      failures.outputFailsAfter.reset();
      uncut = Run(input, failures, unused);
      Require(uncut.exit == outcome.exit && StartsWith(uncut.output, outcome.output),
              "a broken standard output only cuts the messages");
    }
    Require(OnlyMessages(uncut.exit, uncut.output, values),
            "a refusal or a failed request writes only its message lines");
  }

  if (outcome.exit == 3) {
    Require(DeliveredPartThenMessage(outcome.output, plain.exit == 0 ? plain.output : "", values),
            "an output failure writes a first part of the delivery, then its message lines");
  }
  if (outcome.exit != 0) {
    return 0;
  }

  Require(outcome.finished, "a success closes standard output");
  std::string body;
  Require(ServedBody(input, body), "a success comes from a reply the client reads");
  std::string line;
  AppendBase64(body, line);
  line.append(messages::kLineEnd);
  std::vector<std::string> changed;
  for (const auto& [path, bytes] : dataAfter) {
    const auto found = dataBefore.find(path);
    if (found == dataBefore.end() || found->second != bytes) {
      changed.push_back(bytes);
    }
  }
  for (const auto& [path, bytes] : before) {
    Require(outcome.files.count(path) == 1, "a success removes no file");
  }
  if (outcome.output.empty()) {
    Require(changed.size() <= 1, "a success writes one file at most");
    Require(changed.empty() || changed.front() == body, "the output file holds exactly the body");
  } else {
    Require(changed.empty(), "a success to standard output writes no file");
    Require(outcome.output == body || outcome.output == line,
            "standard output is the body raw or as one Base64 line");
  }
  return 0;
}
