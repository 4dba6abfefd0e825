// EventSet holds the events that search jobs answer with, rendered once as
// JSON lines so that serving a page is little more than copying bytes.
//
// Two kinds exist. Generated events look like application logs (host, level,
// message, status, latency, nested request details, the odd null); their
// "_time" is not fixed but placed inside the time range of the job that
// serves them, newest first. Verbatim events are lines of text sent exactly
// as given, whatever they hold, so tests can send malformed lines too.
//
// An EventSet is immutable after creation; any thread may use it. Jobs keep a
// shared_ptr to the set they started with, so replacing the configured events
// never changes the pages of a running job.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quarlo_sim {

class EventSet {
 public:
  // `count` generated events; the same seed gives the same events.
  static std::shared_ptr<const EventSet> Generate(size_t count, uint64_t seed);
  // One verbatim event per line of `ndjson` (split at LF; a final LF ends
  // the last line instead of adding an empty one).
  static std::shared_ptr<const EventSet> FromNdjson(std::string_view ndjson);
  static std::shared_ptr<const EventSet> FromLines(std::vector<std::string> lines);

  size_t size() const { return lines_.size(); }
  bool generated() const { return !position_.empty(); }

  // Appends events [begin, end) (clamped to size()) to `out`, each followed
  // by LF. Generated events get a "_time" (seconds, millisecond precision)
  // inside [earliest, latest].
  void AppendLines(size_t begin, size_t end, double earliest, double latest, std::string* out) const;
  // The number of bytes AppendLines would append.
  size_t LinesSize(size_t begin, size_t end, double earliest, double latest) const;

 private:
  EventSet() = default;

  // Verbatim: the whole line. Generated: the text that follows `{"_time":<t>`.
  std::vector<std::string> lines_;
  // Generated only: where in the job's range each event lies, 1 = latest.
  std::vector<double> position_;
};

}  // namespace quarlo_sim
