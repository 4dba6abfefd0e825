// Faults make the simulated service misbehave on demand: answer with another
// status and body, wait, send the body slowly (or never finish it), close
// the connection early, redirect, cut the last line of a page, or never
// answer. A fault names an exact path, a method ("*" for any) and optionally
// a text the raw query string must contain; the first fault in order of
// addition that matches a request and has uses left applies to it, and only
// that one. `times` counts the uses left (-1: unlimited).
//
// FaultList is thread-safe; Fault is a plain value.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "grafana/error.h"

namespace quarlo_sim {

struct Fault {
  std::string path;
  std::string method = "*";
  std::string query_contains;      // "" matches every query string
  int64_t times = -1;
  int status = 0;                  // 0 without body: the normal answer (possibly altered below)
  std::optional<std::string> body;  // the body to send (status 200 unless `status` says otherwise)
  std::string content_type;        // of `body`; defaults to application/json
  int64_t delay_ms = 0;            // wait before answering
  int64_t drip_bytes_per_s = 0;    // send the body at this rate
  bool reset = false;              // close the connection instead of answering...
  std::optional<int64_t> partial_body;  // ...or after this many body bytes of a longer declared length
  std::string redirect;            // answer 302 (or `status` if 3xx) with this Location
  bool truncate_last_line = false;  // cut the last non-empty line in half, without its LF
  bool hang = false;               // never answer; the connection closes when released or the server stops
  bool echo_body = false;          // the body is the request's own body
  // The body is `body` with each "{header}" replaced by the value of this
  // request header (the value alone without `body`): a service that quotes
  // a credential back.
  std::string echo_header;
  // After the body, this text again and again, never ending (at the drip's
  // rate when there is one).
  std::optional<std::string> endless;
  std::optional<int64_t> declared_length;  // announce this Content-Length, send the body, close

  // Reads a fault from its JSON description (see README.md). Fails with a
  // readable text on unknown members, wrong types or unsafe values.
  static grafana::Result<Fault> Parse(std::string_view json);
};

// Keeps the requests of "hang" faults waiting until they are released (all
// at once) or the server stops. Thread-safe.
class HangGate {
 public:
  // Blocks until Release() or Close() is called after this call began, or
  // returns at once after Close().
  void Wait();
  // Wakes the requests waiting now; later ones wait again.
  void Release();
  // Wakes every request, now and later.
  void Close();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  uint64_t releases_ = 0;  // guarded by mu_
  bool closed_ = false;    // guarded by mu_
};

class FaultList {
 public:
  void Add(Fault fault);
  // The fault that applies to this request, with one use consumed; none if
  // no fault matches.
  std::optional<Fault> Take(std::string_view method, std::string_view path, std::string_view query);
  void Clear();

 private:
  std::mutex mu_;
  std::vector<Fault> faults_;  // guarded by mu_
};

}  // namespace quarlo_sim
