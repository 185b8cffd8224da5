#include "front/DiagnosticLog.h"

#include <cstdio>
#include <string>

#include "core/AsciiText.h"
#include "core/Error.h"

namespace sendaro {

namespace {

constexpr std::string_view kHidden = "(hidden)";

// A header line whose value is a credential.
bool IsCredentialLine(std::string_view line) {
  const std::string_view name = line.substr(0, line.find(':'));
  return EqualsIgnoringAsciiCase(name, "Authorization") ||
         EqualsIgnoringAsciiCase(name, "Proxy-Authorization");
}

// "user:password@host" with the password hidden; other text as it is.
std::string HideAuthorityPassword(std::string_view authority) {
  const size_t at = authority.rfind('@');
  const size_t colon = authority.find(':');
  if (at == std::string_view::npos || colon > at) {
    return std::string(authority);
  }
  std::string hidden(authority.substr(0, colon + 1));
  hidden.append(kHidden).append(authority.substr(at));
  return hidden;
}

// One request head line as it may be shown.
std::string Shown(std::string_view line) {
  const size_t colon = line.find(':');
  if (colon != std::string_view::npos && IsCredentialLine(line)) {
    return std::string(line.substr(0, colon + 1)) + " " + std::string(kHidden);
  }
  if (colon != std::string_view::npos && EqualsIgnoringAsciiCase(line.substr(0, colon), "Host")) {
    // A host taken from a URL with user information carries it along.
    const size_t start = line.find_first_not_of(" \t", colon + 1);
    if (start != std::string_view::npos) {
      return std::string(line.substr(0, start)) + HideAuthorityPassword(line.substr(start));
    }
  }
  return DiagnosticLog::HideUrlPasswords(line);
}

const char* ExitMeaning(int exitCode) {
  switch (exitCode) {
    case 0:
      return "the reply was delivered";
    case 1:
      return "the URL or the post file was rejected";
    case 2:
      return "the request failed twice";
    case 3:
      return "the reply could not be delivered";
    default:
      return "unknown";
  }
}

}  // namespace

DiagnosticLog::DiagnosticLog(Platform& platform, const std::string& path) : platform_(platform) {
  if (path.empty()) {
    return;
  }
  try {
    file_ = platform.OpenLog(path, [](const FileIdentity& /*opened*/) { return true; });
  } catch (...) {
    file_.reset();
  }
}

DiagnosticLog::~DiagnosticLog() = default;

void DiagnosticLog::Write(std::string_view line) noexcept {
  if (file_ == nullptr) {
    return;
  }
  try {
    file_->WriteLine(line);
  } catch (...) {
    // A log that fails once is given up: what it would still hold could not be trusted to be
    // whole, and the run must go on as without it.
    file_.reset();
  }
}

std::string DiagnosticLog::Since(Steady since) {
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(platform_.SteadyClock() - since);
  return std::to_string(elapsed.count()) + " ms";
}

void DiagnosticLog::Begin(std::string_view version, const RunDescription& run) noexcept {
  if (file_ == nullptr) {
    return;
  }
  try {
    Write("== " + Iso8601(platform_.WallClock()) + " sendaro " + std::string(version) +
          ", process " + std::to_string(platform_.ProcessId()));
    for (const auto& [path, read] : run.settingsFiles) {
      Write("settings file " + path + (read ? ": read" : ": not found"));
    }
    Write("URL: " + HideUrlPasswords(run.url));
    Write("proxy: " + (run.proxyServer.empty()
                           ? std::string("none")
                           : run.proxyServer + ":" + std::to_string(run.proxyPort)));
    Write("request: " + (run.postFile.empty() ? std::string("GET") : "POST of " + run.postFile));
    Write("output: " + (!run.outFile.empty() ? "file " + run.outFile
                        : run.textMode
                            ? std::string("standard output, raw for a text reply, else Base64")
                            : std::string("standard output, Base64")));
    Write("time limit: " + (run.timeoutSeconds > 0 ? std::to_string(run.timeoutSeconds) + " s"
                                                   : std::string("none")));
  } catch (...) {
    file_.reset();
  }
}

void DiagnosticLog::AttemptStarted() noexcept {
  ++attempt_;
  attemptStart_ = platform_.SteadyClock();
  replyHeadSeen_ = false;
  Write("attempt " + std::to_string(attempt_));
}

void DiagnosticLog::AttemptSucceeded() noexcept {
  Write("attempt " + std::to_string(attempt_) + " succeeded after " + Since(attemptStart_));
}

void DiagnosticLog::AttemptFailed(const std::exception& failure) noexcept {
  const auto* error = dynamic_cast<const Error*>(&failure);
  Write("attempt " + std::to_string(attempt_) + " failed after " + Since(attemptStart_) + ": " +
        (error != nullptr ? error->TypeName() : "error") + ": " + HideUrlPasswords(failure.what()));
}

void DiagnosticLog::Delivered(std::string_view where, uint64_t bodyBytes) noexcept {
  Write("output: " + std::to_string(bodyBytes) + " body bytes to " + std::string(where));
}

void DiagnosticLog::End(int exitCode) noexcept {
  Write("end: exit code " + std::to_string(exitCode) + ", " + ExitMeaning(exitCode));
}

void DiagnosticLog::OnConnecting(const std::string& host, int port) noexcept {
  connectStart_ = platform_.SteadyClock();
  Write("connecting to " + HideAuthorityPassword(host) + ":" + std::to_string(port));
}

void DiagnosticLog::OnConnected(const std::string& peer) noexcept {
  Write("connected to " + (peer.empty() ? std::string("(address unknown)") : peer) + " after " +
        Since(connectStart_));
}

void DiagnosticLog::OnConnectFailed(const std::string& message) noexcept {
  Write("connect failed after " + Since(connectStart_) + ": " + HideUrlPasswords(message));
}

void DiagnosticLog::OnRequestHead(std::string_view head) noexcept {
  // The head ends with an empty line; each line before it is shown, credentials hidden.
  for (size_t start = 0; start < head.size();) {
    size_t end = head.find("\r\n", start);
    if (end == std::string_view::npos) {
      end = head.size();
    }
    const std::string_view line = head.substr(start, end - start);
    if (line.empty()) {
      break;
    }
    Write("> " + Shown(line));
    start = end + 2;
  }
}

void DiagnosticLog::OnReplyHead(std::string_view statusLine, const HeaderList& lines) noexcept {
  Write("< " + std::string(statusLine));
  for (size_t i = 0; i < lines.Count(); ++i) {
    Write("< " + lines.Line(i));
  }
  if (!replyHeadSeen_) {
    replyHeadSeen_ = true;
    Write("first reply head after " + Since(attemptStart_));
  }
}

void DiagnosticLog::OnBodyFraming(std::string_view framing) noexcept {
  Write("body framing: " + std::string(framing));
}

void DiagnosticLog::OnExchangeEnd(uint64_t bodyBytes, const std::string& failure) noexcept {
  Write("exchange ended with " + std::to_string(bodyBytes) +
        " body bytes: " + (failure.empty() ? std::string("success") : HideUrlPasswords(failure)));
}

std::string DiagnosticLog::HideUrlPasswords(std::string_view text) {
  std::string shown;
  size_t from = 0;
  for (size_t scheme = text.find("://"); scheme != std::string_view::npos;
       scheme = text.find("://", from)) {
    const size_t start = scheme + 3;
    size_t end = text.find_first_of("/?# \t\r\n", start);
    if (end == std::string_view::npos) {
      end = text.size();
    }
    shown.append(text.substr(from, start - from));
    shown.append(HideAuthorityPassword(text.substr(start, end - start)));
    from = end;
  }
  shown.append(text.substr(from));
  return shown;
}

std::string DiagnosticLog::Iso8601(std::chrono::system_clock::time_point time) {
  const int64_t seconds =
      std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
  constexpr int64_t kSecondsPerDay = 86400;
  int64_t days = seconds / kSecondsPerDay;
  int64_t second = seconds % kSecondsPerDay;
  if (second < 0) {
    second += kSecondsPerDay;
    --days;
  }
  // The civil date of a day count from 1970-01-01, in 400-year eras of the Gregorian calendar
  // whose years begin on 1 March, so that the leap day falls at a year's end.
  const int64_t shifted = days + 719468;
  const int64_t era = (shifted >= 0 ? shifted : shifted - 146096) / 146097;
  const int64_t dayOfEra = shifted - era * 146097;
  const int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t monthIndex = (5 * dayOfYear + 2) / 153;
  const int64_t day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
  const int64_t month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
  const int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  char text[128];  // room for any 64-bit field
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ",
                static_cast<long long>(year), static_cast<long long>(month),
                static_cast<long long>(day), static_cast<long long>(second / 3600),
                static_cast<long long>(second / 60 % 60), static_cast<long long>(second % 60));
  return text;
}

}  // namespace sendaro
