#include "front/DiagnosticLog.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "core/AsciiText.h"
#include "core/Error.h"
#include "http/HttpErrors.h"
#include "http/ReplyReader.h"
#include "http/Url.h"

namespace sendaro {

namespace {

constexpr std::string_view kHidden = "(hidden)";

// The name of a header line, without the blanks a sloppy peer may put before its colon.
std::string_view HeaderName(std::string_view line) {
  std::string_view name = line.substr(0, line.find(':'));
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) {
    name.remove_suffix(1);
  }
  return name;
}

// A header line whose value is a credential, or a session that stands for one.
bool IsSecretLine(std::string_view line) {
  if (line.find(':') == std::string_view::npos) {
    return false;
  }
  const std::string_view name = HeaderName(line);
  return EqualsIgnoringAsciiCase(name, "Authorization") ||
         EqualsIgnoringAsciiCase(name, "Proxy-Authorization") ||
         EqualsIgnoringAsciiCase(name, "Cookie") || EqualsIgnoringAsciiCase(name, "Set-Cookie");
}

// A line that begins with a blank or a tab continues the header line before it.
bool IsContinuation(std::string_view line) {
  return !line.empty() && (line[0] == ' ' || line[0] == '\t');
}

// "user:password@host" with everything from the first ":" to the last "@" hidden; other text
// as it is.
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

// Header lines as they may be shown, in order: the value of a secret line and of the lines that
// continue it hidden, URL passwords hidden everywhere.
class ShownLines {
 public:
  std::string Next(std::string_view line) {
    if (IsContinuation(line)) {
      return secret_ ? std::string(line.substr(0, 1)) + std::string(kHidden)
                     : DiagnosticLog::HideUrlPasswords(line);
    }
    secret_ = IsSecretLine(line);
    const size_t colon = line.find(':');
    if (secret_) {
      return std::string(line.substr(0, colon + 1)) + " " + std::string(kHidden);
    }
    if (colon != std::string_view::npos && EqualsIgnoringAsciiCase(HeaderName(line), "Host")) {
      // The client names the host alone; one set on it directly might still hold user
      // information.
      const size_t start = line.find_first_not_of(" \t", colon + 1);
      if (start != std::string_view::npos) {
        return std::string(line.substr(0, start)) + HideAuthorityPassword(line.substr(start));
      }
    }
    return DiagnosticLog::HideUrlPasswords(line);
  }

 private:
  bool secret_ = false;  // the line being continued is a secret one
};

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

DiagnosticLog::DiagnosticLog(Platform& platform, const std::string& path, const DataFiles* data)
    : platform_(platform) {
  if (path.empty() || (data != nullptr && data->Hold(path))) {
    return;
  }
  try {
    // Checked again once open: a name that has meanwhile come to lead to a data file (a link
    // made to the new log) must not get the lines either.
    file_ = platform.OpenLog(path, [data](const FileIdentity& opened) {
      return data == nullptr || !data->Hold(opened);
    });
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
    Write("URL: " + HideUrlPassword(run.url));
    Write("proxy: " + (run.proxyServer.empty()
                           ? std::string("none")
                           : HostInText(run.proxyServer) + ":" + std::to_string(run.proxyPort)));
    Write("request: " + (run.postFile.empty() ? std::string("GET") : "POST of " + run.postFile));
    Write("output: " + (!run.outFile.empty() ? "file " + run.outFile
                        : run.textMode
                            ? std::string("standard output, raw for a text reply, else Base64")
                            : std::string("standard output, Base64")));
    std::string limits;
    if (run.timeoutSeconds > 0) {
      limits = std::to_string(run.timeoutSeconds) + " s without a byte moving";
    }
    if (run.maxTimeSeconds > 0) {
      limits += (limits.empty() ? "" : ", ") + std::to_string(run.maxTimeSeconds) +
                " s for the whole run";
    }
    Write("time limit: " + (limits.empty() ? std::string("none") : limits));
    if (!run.resultFile.empty()) {
      Write("result file: " + run.resultFile);
    }
    if (!run.errorBodyFile.empty()) {
      Write("error body file: " + run.errorBodyFile);
    }
  } catch (...) {
    file_.reset();
  }
}

void DiagnosticLog::AttemptStarted() noexcept {
  ++attempt_;
  result_.attempts = attempt_;
  attemptStart_ = platform_.SteadyClock();
  replyHeadSeen_ = false;
  lastAttemptRefused_ = false;
  Write("attempt " + std::to_string(attempt_));
}

void DiagnosticLog::AttemptSucceeded() noexcept {
  result_.error.clear();
  Write("attempt " + std::to_string(attempt_) + " succeeded after " + Since(attemptStart_));
}

void DiagnosticLog::AttemptFailed(const std::exception& failure) noexcept {
  lastAttemptRefused_ = dynamic_cast<const ProtocolReplyError*>(&failure) != nullptr;
  try {
    result_.error = Describe(failure);
  } catch (...) {
    result_.error.clear();
  }
  Write("attempt " + std::to_string(attempt_) + " failed after " + Since(attemptStart_) + ": " +
        result_.error);
}

void DiagnosticLog::Delivered(std::string_view where, uint64_t bodyBytes) noexcept {
  Write("output: " + std::to_string(bodyBytes) + " body bytes to " + std::string(where));
}

void DiagnosticLog::Failed(std::string_view step, const std::string& failure) noexcept {
  try {
    result_.error = failure;
  } catch (...) {
    result_.error.clear();
  }
  Write(std::string(step) + " failed: " + failure);
}

void DiagnosticLog::Note(std::string_view line) noexcept {
  Write(line);
}

void DiagnosticLog::End(int exitCode) noexcept {
  result_.exitCode = exitCode;
  Write("end: exit code " + std::to_string(exitCode) + ", " + ExitMeaning(exitCode));
}

void DiagnosticLog::OnConnecting(const std::string& host, int port) noexcept {
  connectStart_ = platform_.SteadyClock();
  Write("connecting to " + HideAuthorityPassword(HostInText(host)) + ":" + std::to_string(port));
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
  ShownLines shown;
  for (size_t start = 0; start < head.size();) {
    size_t end = head.find("\r\n", start);
    if (end == std::string_view::npos) {
      end = head.size();
    }
    const std::string_view line = head.substr(start, end - start);
    if (line.empty()) {
      break;
    }
    Write("> " + shown.Next(line));
    start = end + 2;
  }
}

void DiagnosticLog::OnReplyHead(std::string_view statusLine, const HeaderList& lines) noexcept {
  Write("< " + HideUrlPasswords(statusLine));
  ShownLines shown;
  for (size_t i = 0; i < lines.Count(); ++i) {
    Write("< " + shown.Next(lines.Line(i)));
  }
  if (!replyHeadSeen_) {
    replyHeadSeen_ = true;
    Write("first reply head after " + Since(attemptStart_));
  }
  try {
    // What the client reads of the same head: an interim reply is none of the result's.
    const StatusLine status = ParseStatusLine(statusLine);
    if (!IsInterimReply(status.ResponseCode)) {
      const size_t blank = status.ResponseText.find(' ');
      result_.status = status.ResponseCode;
      result_.reason = blank == std::string::npos ? "" : status.ResponseText.substr(blank + 1);
      result_.contentType = lines.Value("Content-Type");
      result_.location = lines.Value("Location");
      result_.bodyBytes = 0;
      finalReplyInExchange_ = true;
    }
  } catch (...) {
    // A status line the client could not read either: it raised before telling anyone.
  }
}

void DiagnosticLog::OnBodyFraming(std::string_view framing) noexcept {
  Write("body framing: " + std::string(framing));
}

void DiagnosticLog::OnExchangeEnd(uint64_t bodyBytes, const std::string& failure) noexcept {
  if (finalReplyInExchange_) {
    result_.bodyBytes = bodyBytes;
    finalReplyInExchange_ = false;
  }
  Write("exchange ended with " + std::to_string(bodyBytes) +
        " body bytes: " + (failure.empty() ? std::string("success") : HideUrlPasswords(failure)));
}

namespace {

// Where the user information of the URL whose authority starts at `start` of `text` ends, and
// the authority itself: the last "@" before `end`, the query or the fragment (a password may
// hold "/" and "@"); then the host runs to the next "/", "?" or "#".
struct Authority {
  size_t passwordStart = std::string_view::npos;  // after the first ":", when there is a password
  size_t at = std::string_view::npos;             // the "@" that ends the user information
  size_t end = 0;                                 // where the authority ends
};

Authority FindAuthority(std::string_view text, size_t start, size_t end) {
  Authority found;
  const std::string_view url = text.substr(start, end - start);
  const size_t query = std::min(url.find_first_of("?#"), url.size());
  const size_t at = url.substr(0, query).rfind('@');
  size_t hostStart = 0;
  if (at != std::string_view::npos) {
    hostStart = at + 1;
    const size_t colon = url.find(':');
    if (colon < at) {
      found.passwordStart = start + colon + 1;
      found.at = start + at;
    }
  }
  found.end = start + std::min(url.find_first_of("/?#", hostStart), url.size());
  return found;
}

// Appends `text` from `from` to `end` with the password of every URL in it hidden; a URL runs
// to `urlEnd(start)` at most.
template <typename UrlEnd>
std::string HideIn(std::string_view text, const UrlEnd& urlEnd) {
  std::string shown;
  size_t from = 0;
  for (size_t scheme = text.find("://"); scheme != std::string_view::npos;
       scheme = text.find("://", from)) {
    const size_t start = scheme + 3;
    const Authority authority = FindAuthority(text, start, urlEnd(start));
    if (authority.at != std::string_view::npos) {
      shown.append(text.substr(from, authority.passwordStart - from)).append(kHidden);
      from = authority.at;
    }
    shown.append(text.substr(from, authority.end - from));
    from = authority.end;
  }
  shown.append(text.substr(from));
  return shown;
}

}  // namespace

std::string DiagnosticLog::HideUrlPasswords(std::string_view text) {
  return HideIn(text, [text](size_t start) {
    return std::min(text.find_first_of(" \t\r\n", start), text.size());
  });
}

std::string DiagnosticLog::HideUrlPassword(std::string_view url) {
  return HideIn(url, [url](size_t /*start*/) { return url.size(); });
}

std::string DiagnosticLog::Describe(const std::exception& failure) {
  const auto* error = dynamic_cast<const Error*>(&failure);
  return std::string(error != nullptr ? error->TypeName() : "error") + ": " +
         HideUrlPasswords(failure.what());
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
