/*
 * Turns the raw stderr lines of a plugin into log entries, and entries into single printable
 * lines. LogStream::Next() cuts overlong lines itself, passes the others to ParseLogLine(), and
 * raises plain ones to error once a panic has been seen. ParseLogLine() fills an entry from a JSON
 * object or falls back to Plain(), which keeps the raw text together with the reason.
 * FormatLogLine() works on the finished entry alone and escapes what would break the line.
 */
#include "log_line.h"

#include <simdjson.h>

#include <algorithm>
#include <cctype>

#include "grafana/ascii.h"

namespace plugin_host {
namespace {

bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!grafana::ascii::IsDigit(c)) return false;
  }
  return true;
}

// Checks nothing itself: callers run AllDigits() on the text first and pass at most four digits,
// so v cannot overflow. "2006" builds up as 2, 20, 200, 2006.
int Num(std::string_view s) {
  int v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// The level stays at the struct's default, debug, unless a tag stands at the very start, and the
// tag is not cut off: "[WARN] low" becomes a warn entry whose message is still "[WARN] low".
LogLine Plain(std::string_view line, std::string problem) {
  LogLine out;
  out.raw = std::string(line);
  out.message = out.raw;
  out.problem = std::move(problem);
  static constexpr std::pair<std::string_view, LogLevel> kTags[] = {
      {"[TRACE]", LogLevel::kTrace}, {"[DEBUG]", LogLevel::kDebug}, {"[INFO]", LogLevel::kInfo},
      {"[WARN]", LogLevel::kWarn},   {"[ERROR]", LogLevel::kError}};
  for (const auto& [tag, level] : kTags) {
    if (line.starts_with(tag)) out.level = level;
  }
  return out;
}

bool NeedsQuotes(std::string_view v) {
  if (v.empty()) return true;
  // Unsigned, so that UTF-8 bytes from 0x80 up do not turn negative and count as below a space.
  for (unsigned char c : v) {
    if (c <= ' ' || c == '"' || c == '=' || c == 0x7f) return true;
  }
  return false;
}

// Keeps a forwarded entry on one line whatever its text holds.
void AppendEscaped(std::string* out, std::string_view v, bool quote) {
  if (quote) out->push_back('"');
  for (unsigned char c : v) {
    switch (c) {
      case '\n': out->append("\\n"); break;
      case '\r': out->append("\\r"); break;
      case '\t': out->append(quote ? "\\t" : "\t"); break;
      case '"': out->append(quote ? "\\\"" : "\""); break;
      case '\\': out->append(quote ? "\\\\" : "\\"); break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out->append("\\x");
          out->push_back(grafana::ascii::kHexLower[c >> 4]);
          out->push_back(grafana::ascii::kHexLower[c & 15]);
        } else {
          out->push_back(static_cast<char>(c));
        }
    }
  }
  if (quote) out->push_back('"');
}

}  // namespace

std::string_view LevelName(LogLevel level) {
  switch (level) {
    case LogLevel::kTrace: return "TRACE";
    case LogLevel::kDebug: return "DEBUG";
    case LogLevel::kInfo: return "INFO";
    case LogLevel::kWarn: return "WARN";
    case LogLevel::kError: return "ERROR";
  }
  return "DEBUG";
}

bool ParseLevelName(std::string_view name, LogLevel* level) {
  static constexpr std::pair<std::string_view, LogLevel> kNames[] = {
      {"trace", LogLevel::kTrace}, {"debug", LogLevel::kDebug}, {"info", LogLevel::kInfo},
      {"warn", LogLevel::kWarn},   {"error", LogLevel::kError}};
  for (const auto& [n, l] : kNames) {
    if (name == n) {
      *level = l;
      return true;
    }
  }
  return false;
}

// The pointer leads into `fields` and lives only as long as they stay unchanged. ParseLogLine()
// never stores the three "@" members there, so looking up "@level" gives nullptr.
const std::string* LogLine::Find(std::string_view key) const {
  for (const auto& [k, v] : fields) {
    if (k == key) return &v;
  }
  return nullptr;
}

bool ValidTimestamp(std::string_view ts) {
  // 2006-01-02T15:04:05.000000Z07:00; the hour may have one digit, as in Go.
  if (ts.size() < 19 || !AllDigits(ts.substr(0, 4)) || ts[4] != '-' || !AllDigits(ts.substr(5, 2)) ||
      ts[7] != '-' || !AllDigits(ts.substr(8, 2)) || ts[10] != 'T') {
    return false;
  }
  int year = Num(ts.substr(0, 4)), month = Num(ts.substr(5, 2)), day = Num(ts.substr(8, 2));
  std::string_view rest = ts.substr(11);
  // A colon in second place marks a one-digit hour: "5:04:05" gives 1, "15:04:05" gives 2. Later
  // offsets build on this, and hour_digits + 6 is the length of the whole clock part, 7 or 8.
  size_t hour_digits = rest.size() > 1 && rest[1] == ':' ? 1 : 2;
  if (rest.size() < hour_digits + 6 || !AllDigits(rest.substr(0, hour_digits)) || rest[hour_digits] != ':' ||
      !AllDigits(rest.substr(hour_digits + 1, 2)) || rest[hour_digits + 3] != ':' ||
      !AllDigits(rest.substr(hour_digits + 4, 2))) {
    return false;
  }
  int hour = Num(rest.substr(0, hour_digits)), minute = Num(rest.substr(hour_digits + 1, 2)),
      second = Num(rest.substr(hour_digits + 4, 2));
  rest.remove_prefix(hour_digits + 6);
  // Six fractional digits exactly; newer Go also takes a comma as the separator.
  if (rest.size() < 7 || (rest[0] != '.' && rest[0] != ',') || !AllDigits(rest.substr(1, 6))) return false;
  // Only the zone may remain now, which is how a seventh fractional digit fails: ".1234567Z"
  // leaves "7Z".
  rest.remove_prefix(7);
  if (rest == "Z") {
  } else if (rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') && AllDigits(rest.substr(1, 2)) &&
             rest[3] == ':' && AllDigits(rest.substr(4, 2))) {
    if (Num(rest.substr(1, 2)) > 24 || Num(rest.substr(4, 2)) > 60) return false;
  } else {
    return false;
  }
  // February gets 29 days here and the leap test takes the last one back: 2000-02-29 passes,
  // 1900-02-29 does not. The month is range-checked before it indexes the table.
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1]) return false;
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month == 2 && day == 29 && !leap) return false;
  return hour <= 23 && minute <= 59 && second <= 59;
}

LogLine ParseLogLine(std::string_view line) {
  // Parsed elements point into this parser until its next parse on the same thread, so everything
  // that goes into the result is copied to a std::string.
  thread_local simdjson::dom::parser parser;
  simdjson::padded_string padded(line);
  simdjson::dom::element doc;
  if (parser.parse(padded).get(doc) != simdjson::SUCCESS) return Plain(line, "not JSON");
  if (doc.is_null()) return Plain(line, "JSON null instead of an object");
  simdjson::dom::object obj;
  if (doc.get_object().get(obj) != simdjson::SUCCESS) return Plain(line, "JSON but not an object");

  // A repeated member keeps its last value, as Go's decoder does.
  std::vector<std::pair<std::string, simdjson::dom::element>> members;
  for (auto [key, value] : obj) {
    std::string k(key);
    // Dropping the earlier pair also moves the key to its last position: {"a":1,"b":2,"a":3}
    // yields b=2, then a=3. The type check below thus sees only the last value of a repeated
    // "@level".
    std::erase_if(members, [&](const auto& m) { return m.first == k; });
    members.emplace_back(std::move(k), value);
  }
  LogLine out;
  out.raw = std::string(line);
  std::string level_text;
  bool has_level = false, has_message = false, has_timestamp = false;
  for (const auto& [key, value] : members) {
    bool reserved = key == "@level" || key == "@message" || key == "@timestamp";
    // Returns before the timestamp and level checks, so a line that would crash the host is
    // reported as such even if it has those problems too.
    if (reserved && !value.is_string()) {
      LogLine plain = Plain(line, key + " is not a JSON string");
      plain.crashes_host = true;
      return plain;
    }
    if (key == "@level") {
      level_text = std::string(value.get_string().value());
      has_level = true;
    } else if (key == "@message") {
      out.message = std::string(value.get_string().value());
      has_message = true;
    } else if (key == "@timestamp") {
      out.timestamp = std::string(value.get_string().value());
      has_timestamp = true;
    } else if (value.is_string()) {
      out.fields.emplace_back(key, std::string(value.get_string().value()));
    } else {
      out.fields.emplace_back(key, simdjson::minify(value));
    }
  }
  // The flag separates an absent timestamp, which is accepted, from an empty one, which is not.
  // Falling back to Plain() discards the fields gathered so far.
  if (has_timestamp && !ValidTimestamp(out.timestamp)) {
    return Plain(line, "@timestamp \"" + out.timestamp + "\" is not in the form 2006-01-02T15:04:05.000000Z07:00");
  }
  if (!has_level) return Plain(line, "no @level");
  if (!ParseLevelName(grafana::ascii::ToLower(TrimBlanks(level_text)), &out.level)) {
    return Plain(line, "unknown @level \"" + level_text + "\"");
  }
  out.structured = true;
  if (!has_message) out.problem = "no @message";
  return out;
}

std::string FormatLogLine(const LogLine& line) {
  std::string out = "[plugin] ";
  out.append(LevelName(line.level));
  out.push_back(' ');
  AppendEscaped(&out, line.message, false);
  for (const auto& [k, v] : line.fields) {
    out.push_back(' ');
    AppendEscaped(&out, k, false);
    out.push_back('=');
    AppendEscaped(&out, v, NeedsQuotes(v));
  }
  return out;
}

std::vector<LogLine> LogStream::Next(std::string_view line) {
  std::vector<LogLine> out;
  if (line.size() > kMaxLine) {
    // A line of exactly 65536 bytes is still parsed; one of 65537 becomes pieces of 65536 and 1.
    // Pieces stay at debug whatever tag Plain() found, and neither set nor follow the panic state.
    for (size_t at = 0; at < line.size(); at += kMaxLine) {
      LogLine piece = Plain(line.substr(at, kMaxLine), "line longer than 64 KiB");
      piece.level = LogLevel::kDebug;
      out.push_back(std::move(piece));
    }
    return out;
  }
  LogLine parsed = ParseLogLine(line);
  if (!parsed.structured) {
    // Set before the next test, so the panic line itself is logged at error too. Nothing resets
    // it, but structured lines keep their own level.
    if (line.starts_with("panic: ") || line.starts_with("fatal error: ")) panicking_ = true;
    if (panicking_) parsed.level = LogLevel::kError;
  }
  out.push_back(std::move(parsed));
  return out;
}

}  // namespace plugin_host
