#include "front/Sendaro.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/AsciiText.h"
#include "core/Error.h"
#include "core/IntegerText.h"
#include "front/BodyStore.h"
#include "front/DataFiles.h"
#include "front/DiagnosticLog.h"
#include "front/Messages.h"
#include "front/RunResult.h"
#include "http/Base64.h"
#include "http/HeaderInfo.h"
#include "http/HttpClient.h"
#include "http/HttpErrors.h"
#include "http/Url.h"
#include "system/SettingsFile.h"

namespace sendaro {

namespace {

constexpr std::string_view kSection = "SENDARO";
constexpr std::string_view kDefaultUser = "guest@example.com";
constexpr std::string_view kDefaultPassword = "guestword";
constexpr std::string_view kDefaultReferer = "http://www.example.com/";

// Input bytes per piece of the Base64 line. A multiple of three keeps padding at the very end;
// 192 KiB in makes 256 KiB out, so the line leaves in large writes without ever being held whole.
constexpr size_t kBase64PieceBytes = size_t{3} << 16;

constexpr int kExitSuccess = 0;
constexpr int kExitRejected = 1;
constexpr int kExitRequestFailed = 2;
constexpr int kExitOutputFailed = 3;

struct RunSettings {
  std::string Url;
  std::string PostFile;
  std::string OutFile;
  bool TextMode = false;
  std::string IniPath;
  // Every settings file named, and whether it was there to be read.
  std::vector<std::pair<std::string, bool>> SettingsFiles;
  int TimeoutSeconds = 0;     // 0 or less: no limit
  int MaxTimeSeconds = 0;     // the whole run's limit; 0 or less: none
  std::string LogFile;        // empty: no log
  std::string ResultFile;     // empty: none
  std::string ErrorBodyFile;  // empty: none
};

enum class Option {
  Url,
  ProxyServer,
  ProxyPort,
  PostFile,
  Text,
  User,
  Password,
  OutFile,
  Referer,
  Timeout,
  MaxTime,
  LogFile,
  ProxyUser,
  ProxyPassword,
  ContentType,
  ResultFile,
  ErrorBodyFile,
};

struct OptionInfo {
  std::string_view name;
  bool takesValue;
  Option option;
};

// Tested in this order; the first whose name begins the argument wins.
constexpr OptionInfo kOptions[] = {
    {"-url", true, Option::Url},
    {"-proxysrv", true, Option::ProxyServer},
    {"-proxyport", true, Option::ProxyPort},
    {"-post", true, Option::PostFile},
    {"-text", false, Option::Text},
    {"-user", true, Option::User},
    {"-pass", true, Option::Password},
    {"-o", true, Option::OutFile},
    {"-ref", true, Option::Referer},
    {"-timeout", true, Option::Timeout},
    {"-maxtime", true, Option::MaxTime},
    {"-log", true, Option::LogFile},
    {"-proxyuser", true, Option::ProxyUser},
    {"-proxypass", true, Option::ProxyPassword},
    {"-contenttype", true, Option::ContentType},
    {"-result", true, Option::ResultFile},
    {"-errorbody", true, Option::ErrorBodyFile},
};

constexpr std::string_view kSettingsOption = "-i";

bool BeginsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// An http URL whose host can be reached: not one whose brackets hold no IPv6 address, or one
// with a zone index.
bool IsHttpUrl(std::string_view url) {
  return EqualsIgnoringAsciiCase(url.substr(0, 7), "http://") && SplitUrl(url).Fault.empty();
}

bool IsTextType(std::string_view contentType) {
  return ContainsIgnoringAsciiCase(contentType, "text");
}

// Messages are best effort: when standard output itself has failed there is nowhere else to
// say so, and the exit code still tells the caller.
void WriteMessage(Platform& platform, std::string_view head, std::string_view tail = {}) {
  std::string line;
  line.reserve(head.size() + tail.size() + messages::kLineEnd.size());
  line.append(head).append(tail).append(messages::kLineEnd);
  try {
    platform.WriteOutput(line);
  } catch (const OutputError&) {
  }
}

// Every key is assigned, present or not, so a later file replaces all values of an earlier one.
void ReadSettings(const SettingsFile& file, RunSettings& settings, HeaderInfo& request) {
  settings.Url = file.ReadString(kSection, "URL", "");
  settings.PostFile = file.ReadString(kSection, "POSTFILE", "");
  settings.OutFile = file.ReadString(kSection, "OUTFILE", "");
  settings.TextMode = ParseIntOr(file.ReadString(kSection, "TEXT", ""), 0) != 0;
  request.Username = file.ReadString(kSection, "USER", kDefaultUser);
  request.Password = file.ReadString(kSection, "PASSWORD", kDefaultPassword);
  request.Referer = file.ReadString(kSection, "REFERER", kDefaultReferer);
  request.ProxyServer = file.ReadString(kSection, "PROXYSERVER", "");
  request.ProxyPort = ParseIntOr(file.ReadString(kSection, "PROXYPORT", ""), 0);
  settings.TimeoutSeconds = ParseIntOr(file.ReadString(kSection, "TIMEOUT", ""), 0);
  settings.MaxTimeSeconds = ParseIntOr(file.ReadString(kSection, "MAXTIME", ""), 0);
  settings.LogFile = file.ReadString(kSection, "LOGFILE", "");
  request.ProxyUsername = file.ReadString(kSection, "PROXYUSER", "");
  request.ProxyPassword = file.ReadString(kSection, "PROXYPASSWORD", "");
  request.ContentType = file.ReadString(kSection, "CONTENTTYPE", "");
  settings.ResultFile = file.ReadString(kSection, "RESULTFILE", "");
  settings.ErrorBodyFile = file.ReadString(kSection, "ERRORBODY", "");
}

// Every "-i" names a settings file; the argument after it is examined in its turn too.
void ReadSettingsFiles(const ArgumentList& arguments, Platform& platform, RunSettings& settings,
                       HeaderInfo& request) {
  const size_t count = arguments.Count();
  for (size_t index = 1; index <= count; ++index) {
    if (!BeginsWith(arguments.At(index), kSettingsOption)) {
      continue;
    }
    settings.IniPath = platform.FullPath(arguments.At(index + 1));
    const bool exists = platform.FileExists(settings.IniPath);
    settings.SettingsFiles.emplace_back(settings.IniPath, exists);
    if (exists) {
      ReadSettings(platform.ReadSettingsFile(settings.IniPath), settings, request);
    }
  }
}

void Apply(Option option, const std::string& value, RunSettings& settings, HeaderInfo& request) {
  switch (option) {
    case Option::Url:
      settings.Url = value;
      break;
    case Option::ProxyServer:
      request.ProxyServer = value;
      break;
    case Option::ProxyPort:
      request.ProxyPort = ParseInt(value);  // a bad value is not caught: the program ends on it
      break;
    case Option::PostFile:
      settings.PostFile = value;
      break;
    case Option::Text:
      settings.TextMode = true;
      break;
    case Option::User:
      request.Username = value;
      break;
    case Option::Password:
      request.Password = value;
      break;
    case Option::OutFile:
      settings.OutFile = value;
      break;
    case Option::Referer:
      request.Referer = value;
      break;
    case Option::Timeout:
      settings.TimeoutSeconds = ParseInt(value);  // as the proxy port: a bad value ends the run
      break;
    case Option::MaxTime:
      settings.MaxTimeSeconds = ParseInt(value);
      break;
    case Option::LogFile:
      settings.LogFile = value;
      break;
    case Option::ProxyUser:
      request.ProxyUsername = value;
      break;
    case Option::ProxyPassword:
      request.ProxyPassword = value;
      break;
    case Option::ContentType:
      request.ContentType = value;
      break;
    case Option::ResultFile:
      settings.ResultFile = value;
      break;
    case Option::ErrorBodyFile:
      settings.ErrorBodyFile = value;
      break;
  }
}

// Runs after the settings files, so an option always wins over a file wherever "-i" stands.
void ReadOptions(const ArgumentList& arguments, RunSettings& settings, HeaderInfo& request) {
  for (size_t index = 1; index <= arguments.Count(); ++index) {
    const std::string argument = arguments.At(index);
    const auto* found =
        std::find_if(std::begin(kOptions), std::end(kOptions),
                     [&](const OptionInfo& o) { return BeginsWith(argument, o.name); });
    if (found == std::end(kOptions)) {
      continue;  // not an option of this pass, "-i" included
    }
    std::string value;
    if (found->takesValue) {
      ++index;
      value = arguments.At(index);
    }
    Apply(found->option, value, settings, request);
  }
}

enum class Outcome {
  Done,
  Failed,          // the attempt failed; the request may be tried again
  FailedForGood,   // the attempt failed, and trying again could do harm
  PostUnreadable,  // the post file could not be read while it was sent
};

// One attempt of the request. Any failure counts alike and its kind is not reported (except in
// the log), but for a post file that could not be read: the client has then dropped the
// connection rather than send a short body, and another attempt would meet the same file. A
// POST that went out whole before a time limit ran out is not sent again: the server may be
// acting on it, and our own limit must never make it act twice.
Outcome Attempt(HttpClient& client, const RunSettings& settings, StoredBody* post, BodyStore& reply,
                DiagnosticLog& log) {
  log.AttemptStarted();
  try {
    if (post == nullptr) {
      client.Get(settings.Url, reply);
    } else {
      // Every attempt sends the bytes the first one would have, or none.
      post->CheckUnchanged();
      client.Post(settings.Url, *post, reply);
    }
    log.AttemptSucceeded();
    return Outcome::Done;
  } catch (const FileError& error) {
    log.AttemptFailed(error);
    return post == nullptr ? Outcome::Failed : Outcome::PostUnreadable;
  } catch (const TimeLimitError& error) {
    log.AttemptFailed(error);
    return post != nullptr && error.RequestSent() ? Outcome::FailedForGood : Outcome::Failed;
  } catch (const std::exception& error) {
    log.AttemptFailed(error);
    return Outcome::Failed;
  }
}

// Standard output gets the body as it is only for a text reply in text mode; otherwise as Base64.
bool DeliversRaw(const RunSettings& settings, const HeaderInfo& response) {
  return settings.TextMode && IsTextType(response.ContentType);
}

// The Base64 line of every byte of `body`, encoded and written a piece at a time; bytes in
// memory are encoded where they are.
void WriteBase64Line(Platform& platform, StoredBody& body) {
  const auto* memory = dynamic_cast<const MemoryBody*>(&body);
  const uint64_t size = body.Size();
  std::string bytes(
      memory != nullptr ? 0 : static_cast<size_t>(std::min<uint64_t>(size, kBase64PieceBytes)),
      '\0');
  std::string text;
  for (uint64_t offset = 0; offset < size;) {
    const auto count = static_cast<size_t>(std::min<uint64_t>(size - offset, kBase64PieceBytes));
    std::string_view piece;
    if (memory != nullptr) {
      piece = memory->View().substr(static_cast<size_t>(offset), count);
    } else {
      ReadExactly(body, offset, bytes.data(), count);
      piece = std::string_view(bytes.data(), count);
    }
    text.clear();
    AppendBase64(piece, text);
    platform.WriteOutput(text);
    offset += count;
  }
  platform.WriteOutput(messages::kLineEnd);
}

int Deliver(Platform& platform, const RunSettings& settings, const HeaderInfo& response,
            BodyStore& store, DiagnosticLog& log) {
  try {
    store.Finish();
    StoredBody& body = store.Body();
    if (!settings.OutFile.empty()) {
      platform.SaveBody(settings.OutFile, body);
    } else if (DeliversRaw(settings, response)) {
      platform.WriteBody(body);
    } else {
      WriteBase64Line(platform, body);
    }
    platform.FinishOutput();
  } catch (const std::exception& error) {
    log.Failed("delivery", DiagnosticLog::Describe(error));
    WriteMessage(platform, messages::kFileOutputError);
    if (!settings.OutFile.empty()) {
      WriteMessage(platform, messages::kFilename, settings.OutFile);
    }
    return kExitOutputFailed;
  }
  return kExitSuccess;
}

int PostFileUnreadable(Platform& platform, const RunSettings& settings) {
  WriteMessage(platform, messages::kFileInputError);
  WriteMessage(platform, messages::kFilename, settings.PostFile);
  return kExitRejected;
}

// For the log: where a delivered reply went, as Deliver decides it.
std::string OutputPlace(const RunSettings& settings, const HeaderInfo& response) {
  if (!settings.OutFile.empty()) {
    return "file " + settings.OutFile;
  }
  return DeliversRaw(settings, response) ? "standard output as raw bytes"
                                         : "standard output as Base64";
}

// The body of the reply the last attempt refused, saved whole under `path` for the caller to
// read the server's explanation; never over a file that holds the run's data, and never changing
// the run's outcome.
void SaveErrorBody(Platform& platform, const DataFiles& data, const std::string& path,
                   BodyStore& reply, DiagnosticLog& log) {
  if (path.empty()) {
    return;
  }
  if (data.Hold(path)) {
    log.Note("error body not saved: " + path + " is a file the run reads or writes");
    return;
  }
  try {
    reply.Finish();
    platform.SaveWhole(path, reply.Body());
    log.Note("error body: " + std::to_string(reply.Body().Size()) + " bytes saved to " + path);
  } catch (const std::exception& error) {
    log.Note("error body not saved: " + DiagnosticLog::Describe(error));
  }
}

// The result file, written whole at the end or not at all; never over a file that holds the
// run's data, and never changing the run's outcome.
void WriteResult(Platform& platform, const DataFiles& data, const RunSettings& settings,
                 DiagnosticLog& log, int exit) {
  if (settings.ResultFile.empty()) {
    return;
  }
  if (data.Hold(settings.ResultFile)) {
    log.Note("result not written: " + settings.ResultFile + " is a file the run reads or writes");
    return;
  }
  try {
    RunResult result = log.Result();
    result.exitCode = exit;
    result.location = ResolveLocation(settings.Url, result.location);
    const std::string text = ResultText(result, platform.TextLineEnd());
    MemoryBody body(text);
    platform.SaveWhole(settings.ResultFile, body);
    log.Note("result written to " + settings.ResultFile);
  } catch (const std::exception& error) {
    log.Note("result not written: " + DiagnosticLog::Describe(error));
  }
}

// The request with its retry and the delivery, once the settings are read. No attempt starts
// past the run's deadline (on `connector`'s clock).
int Fetch(Platform& platform, const RunSettings& settings, HttpClient& client,
          const Connector& connector, std::optional<BodyLimits> limits, DiagnosticLog& log,
          const DataFiles& data) {
  if (!IsHttpUrl(settings.Url)) {
    log.Failed("URL check", "the URL is missing or does not begin with http://");
    WriteMessage(platform, messages::kUrlError);
    return kExitRejected;
  }

  // Asked of the platform only for a body large enough for the answer to matter; limits given
  // hold from the first byte.
  const size_t unasked = limits ? 0 : BodyStore::kUnaskedMemoryBytes;
  const auto knownLimits = [&]() -> const BodyLimits& {
    if (!limits) {
      limits = BodyLimitsFor(platform.Memory());
    }
    return *limits;
  };

  // A plain post file stays open and is sent from where it is, by each attempt alike; one that
  // can be read only once is held like a reply body.
  BodyStore heldPost(
      platform, "", [&] { return knownLimits().memoryBytes; }, unasked);
  heldPost.BoundToRoom();
  std::unique_ptr<StoredBody> openPost;
  StoredBody* post = nullptr;
  if (!settings.PostFile.empty()) {
    try {
      openPost = platform.OpenPostFile(settings.PostFile, heldPost);
      if (openPost == nullptr) {
        heldPost.Finish();
      }
      post = openPost != nullptr ? openPost.get() : &heldPost.Body();
    } catch (const std::exception& error) {
      log.Failed("opening the post file", DiagnosticLog::Describe(error));
      return PostFileUnreadable(platform, settings);
    }
  }

  // A new output file is filled while the body arrives (and named only at success); every other
  // destination gets the body only at success, so it is held as long as memory allows.
  // What a held post body takes of memory is not there for the reply.
  const size_t postMemory = heldPost.File() == nullptr ? heldPost.Memory().Size() : 0;
  const bool newFile = !settings.OutFile.empty() && !platform.FileExists(settings.OutFile);
  BodyStore reply(
      platform, settings.OutFile,
      [&, postMemory, newFile] {
        const BodyLimits& known = knownLimits();
        const size_t left = known.memoryBytes - std::min(known.memoryBytes, postMemory);
        return newFile ? std::min(known.newFileMemoryBytes, left) : left;
      },
      unasked);
  Outcome outcome = Attempt(client, settings, post, reply, log);
  if (outcome == Outcome::Failed && !connector.Options().Limits().PastDeadline(connector.Now())) {
    // A body the failed attempt left half-read must not end up in front of the retry's body.
    reply.Restart();
    outcome = Attempt(client, settings, post, reply, log);
  }
  if (outcome == Outcome::PostUnreadable) {
    return PostFileUnreadable(platform, settings);
  }
  if (outcome == Outcome::Failed || outcome == Outcome::FailedForGood) {
    if (log.LastAttemptRefused()) {
      SaveErrorBody(platform, data, settings.ErrorBodyFile, reply, log);
    }
    WriteMessage(platform, messages::kAccessError);
    WriteMessage(platform, messages::kUrl, settings.Url);
    const std::string& location = client.Response().Location;
    if (!location.empty()) {
      WriteMessage(platform, messages::kFileMoved);
      WriteMessage(platform, messages::kMovedTo, location);
    }
    return kExitRequestFailed;
  }

  const int exit = Deliver(platform, settings, client.Response(), reply, log);
  if (exit == kExitSuccess) {
    log.Delivered(OutputPlace(settings, client.Response()), reply.Body().Size());
  }
  return exit;
}

}  // namespace

BodyLimits BodyLimitsFor(const MemoryRoom& room) {
  BodyLimits limits;
  uint64_t bytes = std::max<uint64_t>(BodyLimits::kMemoryBytes, room.physicalBytes / 16);
  if (room.addressSpaceLimit != 0) {
    bytes = std::min(bytes, room.addressSpaceLimit / 4);
  }
  // Memory that is there on paper but not for this process would be taken from others, or
  // end the process.
  if (room.groupRoomBytes) {
    bytes = std::min(bytes, *room.groupRoomBytes / 2);
  }
  if (room.availableBytes) {
    bytes = std::min(bytes, *room.availableBytes / 2);
  }
  limits.memoryBytes = static_cast<size_t>(std::min<uint64_t>(bytes, SIZE_MAX / 4));
  limits.newFileMemoryBytes = std::min(limits.newFileMemoryBytes, limits.memoryBytes);
  return limits;
}

int run(const ArgumentList& arguments, Platform& platform, Connector& connector,
        std::optional<BodyLimits> limits) {
  RunSettings settings;
  HttpClient client(connector);
  client.Request.UserAgent = kUserAgent;

  ReadSettingsFiles(arguments, platform, settings, client.Request);
  ReadOptions(arguments, settings, client.Request);
  if (client.Request.ContentType.find_first_of("\r\n") != std::string::npos) {
    // The rest would go out as header lines of the caller's making. Not caught, as a bad proxy
    // port is not: the run ends before anything is sent.
    throw InvalidRequestError("line break inside the Content-Type value");
  }

  // Every limit is measured on the connector's clock, the deadline from here.
  ConnectOptions connecting;
  connecting.timeoutSeconds = std::max(settings.TimeoutSeconds, 0);
  if (settings.MaxTimeSeconds > 0) {
    connecting.deadline =
        AddClamped(connector.Now(), std::chrono::seconds(settings.MaxTimeSeconds));
  }
  connector.SetOptions(connecting);

  // Standard output, the output file, the post file and the settings files: the log, the result
  // and the error body never land in one of them.
  std::vector<std::string> dataPaths = {settings.OutFile, settings.PostFile};
  for (const auto& file : settings.SettingsFiles) {
    dataPaths.push_back(file.first);
  }
  const DataFiles data(platform, std::move(dataPaths),
                       {settings.LogFile, settings.ResultFile, settings.ErrorBodyFile});
  DiagnosticLog log(platform, settings.LogFile, &data);
  client.SetObserver(&log);
  RunDescription description;
  description.url = settings.Url;
  description.proxyServer = client.Request.ProxyServer;
  description.proxyPort = client.Request.ProxyPort;
  description.postFile = settings.PostFile;
  description.outFile = settings.OutFile;
  description.textMode = settings.TextMode;
  description.settingsFiles = settings.SettingsFiles;
  description.timeoutSeconds = connecting.timeoutSeconds;
  description.maxTimeSeconds = std::max(settings.MaxTimeSeconds, 0);
  description.resultFile = settings.ResultFile;
  description.errorBodyFile = settings.ErrorBodyFile;
  log.Begin(kVersion, description);

  const int exit = Fetch(platform, settings, client, connector, limits, log, data);
  WriteResult(platform, data, settings, log, exit);
  log.End(exit);
  return exit;
}

}  // namespace sendaro
