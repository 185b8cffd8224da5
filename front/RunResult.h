#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sendaro {

// What a run did, as the result file tells a batch job.
struct RunResult {
  int exitCode = 0;
  int attempts = 0;  // of the request; 0 when the run ended before the first
  // The last reply of the run (interim replies aside), whichever attempt it came in: its status
  // code (0 while none has come), reason phrase, Content-Type and Location as received, and the
  // body bytes received with it.
  int status = 0;
  std::string reason;
  std::string contentType;
  std::string location;
  uint64_t bodyBytes = 0;
  // The last failure as "kind: message" (English); empty when the run ended well.
  std::string error;
};

// The result file's text, in the settings files' form so that any reader of those, a batch
// file's `for /f` or a shell's grep and cut, can take it: a [result] section and one KEY=value
// line per field, each ended by `lineEnd`. A control byte in a value becomes a blank, so that no
// value reaches another line. LOCATION is written as `result.location` holds it.
std::string ResultText(const RunResult& result, std::string_view lineEnd);

// `location` as an absolute URL, resolved against the absolute `base` as RFC 3986 section 5.2
// resolves a reference. The user information of `base` (a password) is not carried over. Empty
// for an empty location; as it is when it is absolute already or `base` has no "://".
std::string ResolveLocation(std::string_view base, std::string_view location);

}  // namespace sendaro
