// The process's structured logger. Each entry is one line on stderr in the
// JSON form that a plugin host forwards to Grafana's log at the entry's level:
//   {"@level":"debug","@message":"...","@timestamp":"2026-01-02T03:04:05.123456Z","key":value,...}
// "@level", "@message" and "@timestamp" are always JSON strings and every
// control character is escaped, so an entry is one line whatever its text
// holds (the host crashes on a non-string "@message"). A field whose key is
// one of those three is written as "_" plus the key, so it cannot shadow
// them. Values are rendered as JSON. The host splits lines longer than
// 64 KiB into raw pieces, so an entry that would exceed about 60 KiB has its
// texts cut, each marked "...(truncated)". Never pass a secret or a token as
// a message or value.
//
// All functions are safe to call from any thread; lines are written whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

#include "grafana/error.h"

namespace grafana::log {

enum class Level { kDebug, kInfo, kWarn, kError };

// One value of a key/value pair. Texts become JSON strings, numbers JSON
// numbers (non-finite ones become strings), `Raw` is inserted as already
// rendered JSON (the caller guarantees it is valid JSON), an Error becomes its
// message text.
class Value {
 public:
  struct RawJson {
    std::string json;
  };
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const std::string& s) : v_(s) {}
  Value(const char* s) : v_(std::string(s ? s : "")) {}
  Value(bool b) : v_(b) {}
  Value(int i) : v_(static_cast<int64_t>(i)) {}
  Value(long i) : v_(static_cast<int64_t>(i)) {}
  Value(long long i) : v_(static_cast<int64_t>(i)) {}
  Value(unsigned int i) : v_(static_cast<int64_t>(i)) {}
  Value(unsigned long i) : v_(static_cast<int64_t>(i)) {}
  Value(unsigned long long i) : v_(static_cast<int64_t>(i)) {}
  Value(double d) : v_(d) {}
  Value(std::nullptr_t) : v_(std::monostate{}) {}
  Value(const grafana::Error& e) : v_(e.message()) {}
  Value(RawJson raw) : v_(std::move(raw)) {}
  static Value Raw(std::string json) { return Value(RawJson{std::move(json)}); }

  // Appends this value's JSON form to `out`.
  void AppendJson(std::string* out) const { AppendJson(out, 0); }
  // The same, but a text (or raw JSON) longer than `max_bytes` is cut to that
  // many bytes at a character boundary, marked as cut, and written as a JSON
  // string. 0 means no limit.
  void AppendJson(std::string* out, size_t max_bytes) const;

 private:
  std::variant<std::monostate, std::string, bool, int64_t, double, RawJson> v_;
};

struct Field {
  std::string_view key;
  Value value;
};

using Fields = std::initializer_list<Field>;

void Write(Level level, std::string_view message, Fields fields = {});
inline void Debug(std::string_view message, Fields fields = {}) { Write(Level::kDebug, message, fields); }
inline void Info(std::string_view message, Fields fields = {}) { Write(Level::kInfo, message, fields); }
inline void Warn(std::string_view message, Fields fields = {}) { Write(Level::kWarn, message, fields); }
inline void Error(std::string_view message, Fields fields = {}) { Write(Level::kError, message, fields); }

// Renders one entry as a line (with its trailing newline), as Write would
// print it at the given instant (nanoseconds since the Unix epoch).
std::string FormatLine(Level level, std::string_view message, Fields fields, int64_t unix_nanos);

// Where lines go: stderr by default. Tests install a sink to capture lines;
// the returned guard restores the previous sink when destroyed.
using Sink = std::function<void(std::string_view line)>;
class ScopedSink {
 public:
  explicit ScopedSink(Sink sink);
  ~ScopedSink();
  ScopedSink(const ScopedSink&) = delete;
  ScopedSink& operator=(const ScopedSink&) = delete;

 private:
  Sink previous_;
};

}  // namespace grafana::log
