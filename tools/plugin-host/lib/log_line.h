// One line a plugin wrote on stderr, read the way a go-plugin host reads it
// before handing it to Grafana's log:
//  - a JSON object whose "@level" is trace/debug/info/warn/error (case and
//    surrounding blanks ignored) is an entry at that level, with "@message"
//    as its message and every other member except "@timestamp" as a key/value
//    pair; "@timestamp", when present, must read as
//    YYYY-MM-DDThh:mm:ss.ffffff followed by Z or +hh:mm/-hh:mm (exactly six
//    fractional digits), else the whole line counts as plain text;
//  - anything else is plain text, logged raw at debug, or at the level of a
//    leading "[TRACE]" ... "[ERROR]" tag, or at error once a line starting
//    "panic: " or "fatal error: " has been seen.
// Each parsed line also says whether it falls short of a well-formed entry
// (the strict check): plain text, a missing or unknown level, a missing
// message, a bad timestamp, and above all a non-string "@level",
// "@message" or "@timestamp", which makes a go-plugin host panic.
//
// Pure functions; any thread. LogStream keeps the panic state of one stream
// and belongs to one thread.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plugin_host {

enum class LogLevel { kTrace, kDebug, kInfo, kWarn, kError };

// "TRACE", "DEBUG", ...
std::string_view LevelName(LogLevel level);
// Lower-case name to level; false for anything else ("off" included).
bool ParseLevelName(std::string_view name, LogLevel* level);

struct LogLine {
  LogLevel level = LogLevel::kDebug;
  std::string message;  // "@message", or the raw text of a plain line
  // Other members in line order: strings unquoted, other values as compact JSON.
  std::vector<std::pair<std::string, std::string>> fields;
  std::string timestamp;  // "@timestamp" as sent, "" when absent
  bool structured = false;  // read as a JSON entry
  std::string raw;          // the line as read, without its line break
  std::string problem;      // why it is not a well-formed entry; "" when it is
  bool crashes_host = false;  // a go-plugin host would panic on this line

  // The value of member `key`, or nullptr.
  const std::string* Find(std::string_view key) const;
};

// Reads one line on its own (no panic state).
LogLine ParseLogLine(std::string_view line);

// Whether `ts` reads with Go's layout "2006-01-02T15:04:05.000000Z07:00".
bool ValidTimestamp(std::string_view ts);

// "[plugin] INFO message key=value ...": one line, no line break; values with
// blanks, quotes or "=" are quoted.
std::string FormatLogLine(const LogLine& line);

// Lines of one stderr stream in order, with go-plugin's handling of long
// lines (split into 64 KiB pieces, each logged raw) and of a panic (later
// plain lines are logged at error).
class LogStream {
 public:
  static constexpr size_t kMaxLine = 64 * 1024;

  // Parses the next line (without its line break).
  std::vector<LogLine> Next(std::string_view line);

 private:
  bool panicking_ = false;
};

}  // namespace plugin_host
