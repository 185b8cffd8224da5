#pragma once

#include <cstddef>
#include <string>

#include "core/Error.h"
#include "core/MemoryBuffer.h"
#include "http/HttpClient.h"
#include "tests/support/ScriptedConnection.h"

// Two GETs over the in-memory connection: the first gets the reply under test, the second gets
// kNextReply on the same connection if the first left it open, or on a fresh one. Whatever the
// first reply does, the second call must get its own reply.
namespace sendaro::testing {

inline const std::string kNextReply = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nnext";

struct TwoGetsOutcome {
  std::string type = "none";  // the first call's error type name, "none" on success
  int code = 0;
  std::string body;
  std::string extra;  // the first line the record did not take into a field
  std::string next;   // the second call's body, or its error's type name
  size_t connections = 0;
};

inline TwoGetsOutcome TwoGets(const std::string& reply, After after, const Pieces& pieces = {}) {
  ScriptedConnector connector({{{{reply, after}, {kNextReply}}}, {{{kNextReply}}}}, pieces);
  HttpClient client(connector);
  TwoGetsOutcome outcome;
  MemoryBuffer body;
  try {
    client.Get("http://origin:80/1", &body);
  } catch (const Error& e) {
    outcome.type = e.TypeName();
  }
  outcome.code = client.ResponseCode();
  outcome.body = std::string(body.View());
  if (client.Response().ExtraHeaders.Count() > 0) {
    outcome.extra = client.Response().ExtraHeaders.Line(0);
  }
  MemoryBuffer next;
  try {
    client.Get("http://origin:80/2", &next);
    outcome.next = std::string(next.View());
  } catch (const Error& e) {
    outcome.next = e.TypeName();
  }
  outcome.connections = connector.Connections();
  return outcome;
}

}  // namespace sendaro::testing
