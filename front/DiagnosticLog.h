#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "front/DataFiles.h"
#include "front/RunResult.h"
#include "http/ExchangeObserver.h"
#include "system/Platform.h"

namespace sendaro {

// The settings a run goes by, as the log shows them. No password is among them.
struct RunDescription {
  std::string url;
  std::string proxyServer;  // empty: none
  int proxyPort = 0;
  std::string postFile;  // empty: a GET
  std::string outFile;   // empty: standard output
  bool textMode = false;
  // Every settings file named with -i, in order, and whether it was there to be read.
  std::vector<std::pair<std::string, bool>> settingsFiles;
  int timeoutSeconds = 0;     // without a byte moving; 0 or less: no limit
  int maxTimeSeconds = 0;     // for the whole run; 0 or less: no limit
  std::string resultFile;     // empty: none
  std::string errorBodyFile;  // empty: none
};

// A block of lines appended to a log file per run, so that an operator can see what a run did
// and why it failed: the settings, each attempt with what was sent and received, and the end.
// Each line is written as the run goes. The log never changes what the run does: it raises
// nothing, a log that cannot be opened or written is given up without a word, and it is never
// written into a file that holds the run's data (see DataFiles). Credentials never reach it: the
// values of Authorization, Proxy-Authorization, Cookie and Set-Cookie lines, and the password of
// a URL's user information, show as "(hidden)".
//
// Whether or not a file is open, it keeps what the result file tells (see Result()).
class DiagnosticLog final : public ExchangeObserver {
 public:
  // Opens `path` through `platform`; an empty path is no log, and so is a path, or a file as
  // opened, that `data` holds.
  DiagnosticLog(Platform& platform, const std::string& path, const DataFiles* data = nullptr);
  ~DiagnosticLog() override;
  DiagnosticLog(const DiagnosticLog&) = delete;
  DiagnosticLog& operator=(const DiagnosticLog&) = delete;
  DiagnosticLog(DiagnosticLog&&) = delete;
  DiagnosticLog& operator=(DiagnosticLog&&) = delete;

  // Whether lines still reach a file.
  [[nodiscard]] bool Active() const noexcept { return file_ != nullptr; }

  // The start line (UTC time, process, `version`) and the settings.
  void Begin(std::string_view version, const RunDescription& run) noexcept;
  // Around each attempt of the request.
  void AttemptStarted() noexcept;
  void AttemptSucceeded() noexcept;
  void AttemptFailed(const std::exception& failure) noexcept;
  // Where the reply went: `where` ("standard output as Base64", "file /x") and its size.
  void Delivered(std::string_view where, uint64_t bodyBytes) noexcept;
  // A step outside the attempts failed: the URL check, opening the post file, the delivery.
  // `failure` as Describe() gives it.
  void Failed(std::string_view step, const std::string& failure) noexcept;
  // A line of its own: what became of the result and error-body files.
  void Note(std::string_view line) noexcept;
  // The last line: the exit code and what it means.
  void End(int exitCode) noexcept;

  // What the run did so far: attempts, the last reply, the last failure; the exit code once
  // End has been called. Kept whether or not a file is open.
  [[nodiscard]] const RunResult& Result() const noexcept { return result_; }
  // Whether the last attempt ended in a whole reply that the client refused (a status outside
  // 200-299, or a move): its body is then the one an error body is made of.
  [[nodiscard]] bool LastAttemptRefused() const noexcept { return lastAttemptRefused_; }

  void OnConnecting(const std::string& host, int port) noexcept override;
  void OnConnected(const std::string& peer) noexcept override;
  void OnConnectFailed(const std::string& message) noexcept override;
  void OnRequestHead(std::string_view head) noexcept override;
  void OnReplyHead(std::string_view statusLine, const HeaderList& lines) noexcept override;
  void OnBodyFraming(std::string_view framing) noexcept override;
  void OnExchangeEnd(uint64_t bodyBytes, const std::string& failure) noexcept override;

  // `text` with the password of every URL's user information in it replaced by "(hidden)": all
  // from the first ":" after "//" to the last "@" before the URL's query, whatever lies between
  // ("/" and "@" included). A URL there ends at a blank or a line end.
  static std::string HideUrlPasswords(std::string_view text);
  // The same for `url`, the whole of which is one URL (blanks included).
  static std::string HideUrlPassword(std::string_view url);
  // "kind: message" for a failure, URL passwords hidden.
  static std::string Describe(const std::exception& failure);
  // The ISO 8601 form of a UTC time to the second: "2026-01-02T03:04:05Z".
  static std::string Iso8601(std::chrono::system_clock::time_point time);

 private:
  using Steady = std::chrono::steady_clock::time_point;

  void Write(std::string_view line) noexcept;
  // Milliseconds from `since` to now, as "N ms".
  std::string Since(Steady since);

  Platform& platform_;
  std::unique_ptr<LogFile> file_;
  int attempt_ = 0;
  Steady attemptStart_{};
  Steady connectStart_{};
  bool replyHeadSeen_ = false;  // in this attempt
  bool finalReplyInExchange_ = false;
  bool lastAttemptRefused_ = false;
  RunResult result_;
};

}  // namespace sendaro
