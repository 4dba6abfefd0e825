/*
 * Holds sets of log events and writes them out as newline-delimited JSON. Generated events are
 * stored as a relative position and a text without its time; the time is worked out from the
 * search window when lines are written, so one set serves any window. Events given as text are
 * written unchanged. LinesSize and AppendLines walk the same range and must agree on every byte.
 */
#include "event_set.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <random>

#include "grafana/ascii.h"
#include "json_text.h"

namespace quarlo_sim {
namespace {

constexpr std::array<std::string_view, 8> kHosts = {
    "web-01.eu-west.internal", "web-02.eu-west.internal", "web-03.us-east.internal",
    "api-01.eu-west.internal", "api-02.us-east.internal", "worker-01.eu-west.internal",
    "db-proxy-01.us-east.internal", "edge-01.ap-south.internal"};
constexpr std::array<std::string_view, 4> kRegions = {"eu-west-1", "us-east-1", "ap-south-1", "eu-central-1"};
constexpr std::array<std::string_view, 6> kServices = {"checkout", "auth", "search", "billing", "inventory",
                                                       "notifications"};
// Repeated entries act as weights: Pick is uniform over the slots, so GET comes up three times in
// five.
constexpr std::array<std::string_view, 5> kMethods = {"GET", "GET", "GET", "POST", "DELETE"};
constexpr std::array<std::string_view, 7> kPaths = {"/api/v2/orders", "/api/v2/cart", "/api/v2/login",
                                                    "/api/v2/search", "/api/v2/invoices", "/healthz",
                                                    "/api/v2/stock"};
constexpr std::array<std::string_view, 4> kAgents = {
    "Mozilla/5.0 (X11; Linux x86_64; rv:121.0) Gecko/20100101 Firefox/121.0",
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_2) AppleWebKit/605.1.15 (KHTML, like Gecko) Safari/605.1.15",
    "curl/7.88.1", "okhttp/4.12.0"};
// One entry holds double quotes, which have to be escaped when the message is written as JSON.
constexpr std::array<std::string_view, 5> kErrors = {
    "upstream timed out after 30000 ms", "connection reset by peer", "deadlock detected; transaction rolled back",
    "payment provider answered \"card_declined\"", "quota exceeded for tenant <acme & co>"};

// Draws events one by one; each call renders one event's tail.
class Generator {
 public:
  // The same seed gives the same events with the same standard library; the distributions may
  // differ between libraries.
  explicit Generator(uint64_t seed) : rng_(seed) {}

  template <size_t N>
  std::string_view Pick(const std::array<std::string_view, N>& items) {
    return items[Below(N)];
  }
  // Yields 0 to n - 1. `n` must be at least 1, as 0 would wrap around to the largest size_t.
  size_t Below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
  double Uniform() { return std::uniform_real_distribution<double>(0.0, 1.0)(rng_); }
  bool Chance(double p) { return Uniform() < p; }

  // Renders everything after `{"_time":<t>` of one event.
  std::string Tail() {
    std::string s;
    s.reserve(720);
    // Each draw advances the shared generator, so adding, removing or reordering draws changes the
    // rest of this event and all later ones for a given seed.
    const std::string_view host = Pick(kHosts);
    const std::string_view method = Pick(kMethods);
    const std::string_view path = Pick(kPaths);
    const std::string_view service = Pick(kServices);
    const double roll = Uniform();
    int status = 200;
    // The thresholds are tested from the top, so each band is the gap to the one above: 3% 503, 3%
    // 500, 4% 404, 3% 401 and 7% 304. A roll of 0.95 gives 500. The other 80% are 201 for POST and
    // 200 otherwise.
    if (roll > 0.97) status = 503;
    else if (roll > 0.94) status = 500;
    else if (roll > 0.90) status = 404;
    else if (roll > 0.87) status = 401;
    else if (roll > 0.80) status = 304;
    else if (method == "POST") status = 201;
    // Also stretches the latency below by 20. The factor 0.999 limits the logarithm to about 6.9,
    // so ordinary events take 3 to about 279 ms and errors up to about 5529 ms.
    const bool is_error = status >= 500;
    std::string_view level = "INFO";
    if (is_error) level = "ERROR";
    else if (status >= 400) level = "WARN";
    else if (Chance(0.08)) level = "DEBUG";
    // Latencies have a long tail, as real ones do.
    const double latency = std::round((3.0 + 40.0 * -std::log(1.0 - Uniform() * 0.999) *
                                                 (is_error ? 20.0 : 1.0)) * 1000.0) / 1000.0;
    // A 304 answer has no body, so it counts no bytes; the others get 200 to 48199.
    const int64_t bytes = status == 304 ? 0 : static_cast<int64_t>(200 + Below(48000));
    const uint64_t trace_hi = rng_(), trace_lo = rng_();
    const int64_t resource_id = 10000 + static_cast<int64_t>(Below(90000));
    const std::string_view agent = Pick(kAgents);

    std::string message;
    message.append(method).append(" ").append(path).append("/");
    AppendInt(&message, resource_id);
    message.append(" answered ");
    AppendInt(&message, status);
    message.append(" in ");
    // The message shows one decimal, while latency_ms below keeps up to three.
    AppendFixed(&message, latency, 1);
    message.append(" ms");
    if (is_error) message.append(": ").append(Pick(kErrors));
    if (Chance(0.3)) message.append(" (client \"").append(agent).append("\", retries exhausted: no)");

    s.append(",\"host\":");
    AppendJsonString(&s, host);
    s.append(",\"service\":");
    AppendJsonString(&s, service);
    s.append(",\"region\":");
    AppendJsonString(&s, Pick(kRegions));
    s.append(",\"level\":");
    AppendJsonString(&s, level);
    s.append(",\"message\":");
    AppendJsonString(&s, message);
    s.append(",\"status\":");
    AppendInt(&s, status);
    s.append(",\"latency_ms\":");
    AppendJsonNumber(&s, latency);
    s.append(",\"bytes_sent\":");
    AppendInt(&s, bytes);
    s.append(",\"is_error\":");
    s.append(is_error ? "true" : "false");
    s.append(",\"cached\":");
    // A 304 is always cached, and the short circuit then makes no draw for it.
    s.append(status == 304 || Chance(0.1) ? "true" : "false");
    s.append(",\"retries\":");
    AppendInt(&s, is_error ? static_cast<int64_t>(Below(4)) : 0);
    s.append(",\"cpu_pct\":");
    // Gives a percentage with two decimals: 0.12348 becomes 1234.8, is rounded to 1235 and ends as
    // 12.35.
    AppendJsonNumber(&s, std::round(Uniform() * 10000.0) / 100.0);
    s.append(",\"trace_id\":\"");
    for (uint64_t part : {trace_hi, trace_lo}) {
      // Takes four bits at a time from the top, so leading zeros are kept and the id always has 32
      // digits.
      for (int i = 60; i >= 0; i -= 4) s.push_back(grafana::ascii::kHexLower[(part >> i) & 0xF]);
    }
    s.push_back('"');
    // Anonymous requests carry no user: the member is present but null.
    s.append(",\"user_id\":");
    if (Chance(0.25)) {
      s.append("null");
    } else {
      s.append("\"u-");
      AppendInt(&s, 1000 + static_cast<int64_t>(Below(9000)));
      s.push_back('"');
    }
    s.append(",\"http\":{\"method\":");
    AppendJsonString(&s, method);
    s.append(",\"path\":");
    AppendJsonString(&s, path);
    s.append(",\"client\":{\"ip\":\"10.");
    AppendInt(&s, static_cast<int64_t>(Below(256)));
    s.push_back('.');
    AppendInt(&s, static_cast<int64_t>(Below(256)));
    s.push_back('.');
    AppendInt(&s, static_cast<int64_t>(1 + Below(254)));
    s.append("\",\"user_agent\":");
    AppendJsonString(&s, agent);
    s.append("}}");
    s.append(",\"tags\":[\"prod\",");
    AppendJsonString(&s, Chance(0.5) ? "blue" : "green");
    s.append("]");
    if (is_error) {
      s.append(",\"error\":{\"kind\":");
      AppendJsonString(&s, status == 503 ? "Unavailable" : "Internal");
      s.append(",\"retryable\":");
      s.append(status == 503 ? "true" : "false");
      s.append("}");
    }
    // Closes the object that kTimePrefix opens; the tail alone is not valid JSON.
    s.push_back('}');
    return s;
  }

 private:
  std::mt19937_64 rng_;
};

}  // namespace

std::shared_ptr<const EventSet> EventSet::Generate(size_t count, uint64_t seed) {
  std::shared_ptr<EventSet> set(new EventSet());
  Generator gen(seed);
  set->lines_.reserve(count);
  set->position_.reserve(count);
  // Each event draws its position and then its tail, so a larger count with the same seed keeps
  // the earlier tails and adds new ones.
  for (size_t i = 0; i < count; ++i) {
    set->position_.push_back(gen.Uniform());
    set->lines_.push_back(gen.Tail());
  }
  // Newest first, as a search answers.
  std::sort(set->position_.begin(), set->position_.end(), std::greater<>());
  return set;
}

// A newline at the end adds no event, but an empty line in between does: "a\n\nb\n" gives "a", ""
// and "b".
std::shared_ptr<const EventSet> EventSet::FromNdjson(std::string_view ndjson) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < ndjson.size()) {
    size_t end = ndjson.find('\n', start);
    if (end == std::string_view::npos) end = ndjson.size();
    lines.emplace_back(ndjson.substr(start, end - start));
    start = end + 1;
  }
  return FromLines(std::move(lines));
}

// Leaves position_ empty, as these lines carry their own text and get no time added.
std::shared_ptr<const EventSet> EventSet::FromLines(std::vector<std::string> lines) {
  std::shared_ptr<EventSet> set(new EventSet());
  set->lines_ = std::move(lines);
  return set;
}

namespace {

// The number and a tail follow directly; the tail starts with a comma, which completes the object.
constexpr std::string_view kTimePrefix = "{\"_time\":";

// Where in [earliest, latest] an event at `position` (0..1) lies.
double TimeAt(double position, double earliest, double latest) {
  // Position 0.25 in the window 1000 to 1060 gives 1015. If latest lies before earliest, the span
  // becomes 0 and all events fall on earliest.
  return earliest + position * std::max(0.0, latest - earliest);
}

// Must format as AppendLines does, with three decimals: 1015 counts as "1015.000", 8 characters.
size_t TimeLength(double t) {
  char buf[64];
  return static_cast<size_t>(std::to_chars(buf, buf + sizeof(buf), t, std::chars_format::fixed, 3).ptr - buf);
}

}  // namespace

// Computes the size without building the text. A generated event with a 700-byte tail at
// 1700000000.000 counts 9 for the prefix, 14 for the time, 700 and 1 for the newline, 724 in all.
// An `end` past the last line is cut back, and an empty range gives 0.
size_t EventSet::LinesSize(size_t begin, size_t end, double earliest, double latest) const {
  end = std::min(end, lines_.size());
  size_t total = 0;
  for (size_t i = begin; i < end; ++i) {
    total += lines_[i].size() + 1;
    if (generated()) total += kTimePrefix.size() + TimeLength(TimeAt(position_[i], earliest, latest));
  }
  return total;
}

// Adds to `out` and keeps what it already holds. Any change to the format here needs the same
// change in LinesSize.
void EventSet::AppendLines(size_t begin, size_t end, double earliest, double latest, std::string* out) const {
  end = std::min(end, lines_.size());
  if (begin >= end) return;
  if (!generated()) {
    for (size_t i = begin; i < end; ++i) {
      out->append(lines_[i]);
      out->push_back('\n');
    }
    return;
  }
  for (size_t i = begin; i < end; ++i) {
    out->append(kTimePrefix);
    AppendFixed(out, TimeAt(position_[i], earliest, latest), 3);
    out->append(lines_[i]);
    out->push_back('\n');
  }
}

}  // namespace quarlo_sim
