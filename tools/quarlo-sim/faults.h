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

// A completed page of generated events, as large as a test needs without
// the simulator holding it: `events` copies of one event line with
// `members` members "m0", "m1", ..., each a number (value_bytes 0) or a
// string of `value_bytes` letters.
struct WideEvents {
  int64_t events = 1;
  int64_t members = 1;
  int64_t value_bytes = 0;

  // The page's header line (job "job-wide", completed, totalEventCount =
  // events) and the event line, each ending in LF.
  std::string HeaderLine() const;
  std::string EventLine() const;
};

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
  std::optional<WideEvents> wide_events;   // answer 200 with this generated page
  // Edits of a page answer's header line: an extra member "padding" holding
  // an array of zeros of about this many bytes, and a job id made this long
  // (by adding "x" to it)...
  int64_t header_padding_bytes = 0;
  int64_t job_id_bytes = 0;
  // ... and the job's id and status replaced by these texts.
  std::optional<std::string> job_id;
  std::optional<std::string> job_status;
  // The body is `{"error":<the request's body as a JSON string>}`, the way a
  // gateway wraps what it received: a secret the request carried as JSON
  // arrives escaped twice.
  bool echo_body_as_string = false;
  // After the body (chunked), trailer lines without end.
  bool endless_trailers = false;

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
