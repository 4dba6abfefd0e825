#include "grafana/logger.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "grafana/go_float.h"
#include "grafana/json_writer.h"
#include "grafana/utf8.h"

namespace grafana::log {
namespace {

// The host reads stderr with a 64 KiB line buffer and splits longer lines
// into raw chunks, which lose their level; entries stay below that.
constexpr size_t kMaxLineBytes = 60 * 1024;
// Longest field key kept when an entry has to be shortened.
constexpr size_t kMaxKeyBytes = 256;
// An escaped byte takes at most six bytes ("\u00xx", "\ufffd").
constexpr size_t kMaxEscapeGrowth = 6;
constexpr std::string_view kTruncated = "...(truncated)";

std::mutex& SinkMutex() {
  static std::mutex mu;
  return mu;
}

// Guarded by SinkMutex(); empty means stderr.
Sink& CurrentSink() {
  static Sink sink;
  return sink;
}

const char* LevelName(Level level) {
  switch (level) {
    case Level::kDebug: return "debug";
    case Level::kInfo: return "info";
    case Level::kWarn: return "warn";
    case Level::kError: return "error";
  }
  return "info";
}

bool IsReservedKey(std::string_view key) {
  return key == "@level" || key == "@message" || key == "@timestamp";
}

void AppendTimestamp(std::string* out, int64_t unix_nanos) {
  int64_t secs = unix_nanos / 1'000'000'000;
  int64_t nanos = unix_nanos % 1'000'000'000;
  if (nanos < 0) {
    nanos += 1'000'000'000;
    --secs;
  }
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                        tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(nanos / 1000));
  out->push_back('"');
  out->append(buf, n > 0 ? static_cast<size_t>(n) : 0);
  out->push_back('"');
}

// Cuts `s` to at most `max` bytes at a character boundary and marks the
// cut; `max` 0 means no limit.
std::string_view Cut(std::string_view s, size_t max, std::string* scratch) {
  if (max == 0 || s.size() <= max) return s;
  scratch->assign(s.substr(0, Utf8CutPoint(s, max)));
  scratch->append(kTruncated);
  return *scratch;
}

// `cap` limits every text (message, string and raw values); 0 means no limit.
std::string Render(Level level, std::string_view message, Fields fields, int64_t unix_nanos, size_t cap) {
  std::string scratch;
  std::string line;
  line.reserve(128 + message.size());
  line.append("{\"@level\":\"");
  line.append(LevelName(level));
  line.append("\",\"@message\":");
  json::AppendString(&line, Cut(message, cap, &scratch));
  line.append(",\"@timestamp\":");
  AppendTimestamp(&line, unix_nanos);
  for (const Field& f : fields) {
    line.push_back(',');
    // A field must not shadow the reserved keys: the host reads those.
    std::string_view key = Cut(f.key, cap == 0 ? 0 : kMaxKeyBytes, &scratch);
    if (IsReservedKey(key)) {
      json::AppendString(&line, "_" + std::string(key));
    } else {
      json::AppendString(&line, key);
    }
    line.push_back(':');
    f.value.AppendJson(&line, cap);
  }
  line.append("}\n");
  return line;
}

void WriteToStderr(std::string_view line) {
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report it
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace

void Value::AppendJson(std::string* out, size_t max_bytes) const {
  std::string scratch;
  if (std::holds_alternative<std::monostate>(v_)) {
    out->append("null");
  } else if (const auto* s = std::get_if<std::string>(&v_)) {
    json::AppendString(out, Cut(*s, max_bytes, &scratch));
  } else if (const auto* b = std::get_if<bool>(&v_)) {
    out->append(*b ? "true" : "false");
  } else if (const auto* i = std::get_if<int64_t>(&v_)) {
    out->append(std::to_string(*i));
  } else if (const auto* d = std::get_if<double>(&v_)) {
    if (std::isfinite(*d)) {
      json::AppendNumber(out, *d);
    } else {
      std::string text;
      AppendGoFloat(&text, *d);
      json::AppendString(out, text);
    }
  } else if (const auto* raw = std::get_if<RawJson>(&v_)) {
    if (raw->json.empty()) {
      out->append("null");
    } else if (max_bytes != 0 && raw->json.size() > max_bytes) {
      // Cut JSON is no longer JSON: keep its start as a text.
      json::AppendString(out, Cut(raw->json, max_bytes, &scratch));
    } else {
      // In valid JSON a line break can only be white space between tokens;
      // replacing it keeps the entry on one line without changing the value.
      for (char c : raw->json) out->push_back(c == '\n' || c == '\r' ? ' ' : c);
    }
  }
}

std::string FormatLine(Level level, std::string_view message, Fields fields, int64_t unix_nanos) {
  std::string line = Render(level, message, fields, unix_nanos, 0);
  if (line.size() <= kMaxLineBytes) return line;
  // Share the room evenly between the message and the values; if escaping
  // still makes the line too long, assume every byte escapes, which fits.
  size_t texts = 1 + fields.size();
  size_t fixed = 128 + fields.size() * (kMaxKeyBytes * kMaxEscapeGrowth + 8) + texts * kTruncated.size();
  size_t room = kMaxLineBytes > fixed ? kMaxLineBytes - fixed : 0;
  for (size_t growth : {size_t{1}, kMaxEscapeGrowth}) {
    size_t cap = room / texts / growth;
    if (cap == 0) cap = 1;
    line = Render(level, message, fields, unix_nanos, cap);
    if (line.size() <= kMaxLineBytes) break;
  }
  return line;
}

void Write(Level level, std::string_view message, Fields fields) {
  int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  std::string line = FormatLine(level, message, fields, now);
  std::lock_guard<std::mutex> lock(SinkMutex());
  if (CurrentSink()) {
    CurrentSink()(line);
  } else {
    WriteToStderr(line);
  }
}

ScopedSink::ScopedSink(Sink sink) {
  std::lock_guard<std::mutex> lock(SinkMutex());
  previous_ = std::move(CurrentSink());
  CurrentSink() = std::move(sink);
}

ScopedSink::~ScopedSink() {
  std::lock_guard<std::mutex> lock(SinkMutex());
  CurrentSink() = std::move(previous_);
}

}  // namespace grafana::log
