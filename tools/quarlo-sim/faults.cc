/*
 * Turns JSON descriptions into faults, hands each request the fault that applies to it, and keeps
 * hanging requests blocked until they are let go. Parse does its checking when a fault is
 * described, not when a request meets it. Add, Take and Clear share one list under a mutex, and
 * Take returns a copy, so clearing the list does not disturb a request that already has its fault.
 * HangGate stands apart with its own mutex and a counter of releases.
 */
#include "faults.h"

#include <simdjson.h>

#include <charconv>

#include "json_text.h"

namespace quarlo_sim {
namespace {

// Sees text after JSON unescaping, so a "\n" escape in the description arrives as a real LF and is
// caught. CR or LF alone is enough.
bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

}  // namespace

// Starts from a Fault with default values, fills in members in the order they come, then checks
// the rules between members. The first problem ends the reading with an error. A repeated member
// overwrites the earlier value.
grafana::Result<Fault> Fault::Parse(std::string_view json) {
  // The on-demand reader does not look past what is asked for; check the whole text first.
  if (!IsValidJson(json)) return grafana::Fail("fault must be valid JSON");
  // The document reads from the padded buffer and the parser while it is walked, so both must
  // outlive the loop. Strings are copied out before they are kept.
  simdjson::ondemand::parser parser;
  simdjson::padded_string padded(json);
  simdjson::ondemand::document doc;
  simdjson::ondemand::object obj;
  if (parser.iterate(padded).get(doc) || doc.get_object().get(obj)) {
    return grafana::Fail("fault must be a JSON object");
  }
  Fault f;
  for (auto field : obj) {
    std::string_view key;
    if (field.unescaped_key().get(key)) return grafana::Fail("fault: malformed JSON");
    std::string name(key);
    auto value = field.value();
    auto bad = [&](std::string_view want) { return grafana::Fail("fault: \"" + name + "\" must be " + std::string(want)); };
    auto get_string = [&](std::string* out) -> bool {
      std::string_view s;
      if (value.get_string().get(s)) return false;
      *out = std::string(s);
      return true;
    };
    // get() returns an error code that is zero on success, hence the negation. A quoted "5" or a
    // fraction such as 2.5 fails.
    auto get_int = [&](int64_t* out) -> bool { return !value.get_int64().get(*out); };
    auto get_bool = [&](bool* out) -> bool { return !value.get_bool().get(*out); };
    if (name == "path") {
      if (!get_string(&f.path)) return bad("a string");
    } else if (name == "method") {
      if (!get_string(&f.method)) return bad("a string");
    } else if (name == "query_contains") {
      if (!get_string(&f.query_contains)) return bad("a string");
    } else if (name == "times") {
      // Zero is accepted and gives a fault that never applies; every negative number means
      // unlimited, because Take counts down only positive values.
      if (!get_int(&f.times)) return bad("an integer");
    } else if (name == "status") {
      int64_t s;
      // A given status is at least 100, which leaves 0 free to mean "not set"; the wide_events
      // check after the loop relies on that.
      if (!get_int(&s) || s < 100 || s > 599) return bad("an HTTP status code");
      f.status = static_cast<int>(s);
    } else if (name == "body") {
      std::string b;
      if (!get_string(&b)) return bad("a string");
      f.body = std::move(b);
    } else if (name == "content_type") {
      if (!get_string(&f.content_type)) return bad("a string");
    } else if (name == "delay_ms") {
      if (!get_int(&f.delay_ms) || f.delay_ms < 0) return bad("a non-negative integer");
    } else if (name == "drip_bytes_per_s") {
      if (!get_int(&f.drip_bytes_per_s) || f.drip_bytes_per_s < 0) return bad("a non-negative integer");
    } else if (name == "reset") {
      if (!get_bool(&f.reset)) return bad("a boolean");
    } else if (name == "partial_body") {
      int64_t n;
      if (!get_int(&n) || n < 0) return bad("a non-negative integer");
      f.partial_body = n;
    } else if (name == "redirect") {
      if (!get_string(&f.redirect)) return bad("a string");
    } else if (name == "truncate_last_line") {
      if (!get_bool(&f.truncate_last_line)) return bad("a boolean");
    } else if (name == "hang") {
      if (!get_bool(&f.hang)) return bad("a boolean");
    } else if (name == "body_hex") {
      std::string hex;
      // Odd lengths are refused first, so each step of the loop has two characters to read. "4a0D"
      // gives the bytes 0x4A and 0x0D; an empty string gives a body that is present but empty. The
      // result goes into the same field as "body", so the later of the two wins.
      if (!get_string(&hex) || hex.size() % 2 != 0) return bad("a string of hex digit pairs");
      std::string bytes;
      for (size_t i = 0; i < hex.size(); i += 2) {
        unsigned v = 0;
        auto [p, ec] = std::from_chars(hex.data() + i, hex.data() + i + 2, v, 16);
        // from_chars stops without an error at a character that is no hex digit: for "4g" it reads
        // 4 and stops one short, which only the pointer comparison notices.
        if (ec != std::errc() || p != hex.data() + i + 2) return bad("a string of hex digit pairs");
        bytes.push_back(static_cast<char>(v));
      }
      f.body = std::move(bytes);
    } else if (name == "echo_body") {
      if (!get_bool(&f.echo_body)) return bad("a boolean");
    } else if (name == "echo_header") {
      if (!get_string(&f.echo_header) || f.echo_header.empty()) return bad("a header name");
    } else if (name == "endless") {
      std::string text;
      if (!get_string(&text) || text.empty()) return bad("a non-empty string");
      f.endless = std::move(text);
    } else if (name == "wide_events") {
      simdjson::ondemand::object shape;
      if (value.get_object().get(shape)) return bad("an object");
      WideEvents w;
      for (auto part : shape) {
        std::string_view part_name;
        int64_t n = 0;
        if (part.unescaped_key().get(part_name) || part.value().get_int64().get(n)) {
          return bad("an object of integers");
        }
        // Members left out keep their defaults. An unknown name and a number out of range both end
        // in the last branch, with one message for both.
        if (part_name == "events" && n >= 1 && n <= 10'000'000) {
          w.events = n;
        } else if (part_name == "members" && n >= 1 && n <= 10'000'000) {
          w.members = n;
        } else if (part_name == "value_bytes" && n >= 0 && n <= (1 << 20)) {
          w.value_bytes = n;
        } else {
          return bad("{\"events\": 1 to 10000000, \"members\": 1 to 10000000, \"value_bytes\": 0 to 1048576}");
        }
      }
      f.wide_events = w;
    } else if (name == "declared_length") {
      int64_t n;
      if (!get_int(&n) || n < 0) return bad("a non-negative integer");
      f.declared_length = n;
    } else if (name == "header_padding_bytes" || name == "job_id_bytes") {
      int64_t n;
      // Bounded so that a typo cannot make the simulator exhaust memory.
      if (!get_int(&n) || n < 0 || n > (int64_t{256} << 20)) return bad("an integer from 0 to 268435456");
      (name == "job_id_bytes" ? f.job_id_bytes : f.header_padding_bytes) = n;
    } else if (name == "job_id" || name == "job_status") {
      std::string text;
      if (!get_string(&text)) return bad("a string");
      (name == "job_id" ? f.job_id : f.job_status) = std::move(text);
    } else if (name == "echo_body_as_string") {
      if (!get_bool(&f.echo_body_as_string)) return bad("a boolean");
    } else if (name == "endless_trailers") {
      if (!get_bool(&f.endless_trailers)) return bad("a boolean");
    } else {
      return grafana::Fail("fault: unknown member \"" + name + "\"");
    }
  }
  // Rules between members wait until here because JSON members may come in any order. A missing
  // path fails, since its default is empty, while a missing method keeps "*".
  if (f.path.empty() || f.path[0] != '/') return grafana::Fail("fault: \"path\" must start with /");
  if (f.method.empty()) return grafana::Fail("fault: \"method\" must not be empty");
  // Values that end up in response headers must not be able to add headers of their own.
  if (HasLineBreak(f.content_type) || HasLineBreak(f.redirect)) {
    return grafana::Fail("fault: header values must not contain line breaks");
  }
  if (f.partial_body && !f.reset) return grafana::Fail("fault: \"partial_body\" needs \"reset\": true");
  if (f.wide_events && (f.body || f.status != 0 || f.echo_body || !f.redirect.empty())) {
    return grafana::Fail("fault: \"wide_events\" is the answer: it takes no \"body\", \"status\", "
                         "\"echo_body\" or \"redirect\"");
  }
  if (f.echo_body && !f.echo_header.empty()) {
    return grafana::Fail("fault: \"echo_body\" and \"echo_header\" exclude each other");
  }
  // Counts how many of the exclusive answer shapes are set: "endless" with "reset" gives 2 and is
  // refused, "declared_length" alone gives 1 and passes unless a drip rate is set as well.
  const int shapes = (f.endless ? 1 : 0) + (f.declared_length ? 1 : 0) + (f.reset ? 1 : 0) +
                     (f.truncate_last_line ? 1 : 0) + (f.wide_events ? 1 : 0) + (f.endless_trailers ? 1 : 0);
  if (shapes > 1 || ((f.declared_length || f.endless_trailers) && f.drip_bytes_per_s > 0)) {
    return grafana::Fail("fault: \"endless\", \"endless_trailers\", \"declared_length\", \"reset\", "
                         "\"truncate_last_line\" and \"wide_events\" exclude each other, and \"declared_length\" "
                         "and \"endless_trailers\" \"drip_bytes_per_s\"");
  }
  if (f.echo_body_as_string && f.echo_body) return grafana::Fail("fault: choose one of the two echoes");
  return f;
}

std::string WideEvents::HeaderLine() const {
  return R"({"job":{"id":"job-wide","status":"completed"},"isFinished":true,"totalEventCount":)" +
         std::to_string(events) + "}\n";
}

// Three members with value_bytes 0 give {"m0":0,"m1":1,"m2":2}; two members with value_bytes 2
// give {"m0":"vv","m1":"vv"}.
std::string WideEvents::EventLine() const {
  const std::string value =
      value_bytes == 0 ? std::string() : "\"" + std::string(static_cast<size_t>(value_bytes), 'v') + "\"";
  std::string line = "{";
  for (int64_t i = 0; i < members; ++i) {
    if (i > 0) line += ',';
    line += "\"m" + std::to_string(i) + "\":";
    line += value_bytes == 0 ? std::to_string(i) : value;
  }
  line += "}\n";
  return line;
}

void FaultList::Add(Fault fault) {
  std::lock_guard lock(mu_);
  faults_.push_back(std::move(fault));
}

// Matching and counting down happen under one lock, so two simultaneous requests cannot both take
// the last use. Used-up faults stay in the list and are skipped.
std::optional<Fault> FaultList::Take(std::string_view method, std::string_view path, std::string_view query) {
  std::lock_guard lock(mu_);
  for (auto& f : faults_) {
    if (f.times == 0 || f.path != path || (f.method != "*" && f.method != method)) continue;
    // An empty query_contains is found at position 0 of every query, even an empty one.
    if (query.find(f.query_contains) == std::string_view::npos) continue;
    if (f.times > 0) --f.times;
    return f;
  }
  return std::nullopt;
}

// Remembers the release count at entry and waits for it to change. A plain flag would have to be
// reset at some point, and a waiter waking late could miss it.
void HangGate::Wait() {
  std::unique_lock lock(mu_);
  const uint64_t seen = releases_;
  cv_.wait(lock, [&] { return closed_ || releases_ != seen; });
}

void HangGate::Release() {
  {
    std::lock_guard lock(mu_);
    ++releases_;
  }
  cv_.notify_all();
}

// closed_ is never set back, and the wait tests its condition before blocking, so later callers of
// Wait pass straight through.
void HangGate::Close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

void FaultList::Clear() {
  std::lock_guard lock(mu_);
  faults_.clear();
}

}  // namespace quarlo_sim
