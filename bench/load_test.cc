// load_test: many concurrent data requests on the real plugin, against the
// simulated search service on loopback, with every frame checked and the
// plugin's resources watched:
//
//   load_test [--rounds N] [--requests N] [--instances N] [--events N]
//             [--first-page N] [--job-delay-ms N] [--timeout-s N] [--idle-ms N]
//
// It starts quarlo-sim with `events` generated events (the first page of a
// job capped at `first-page`, so every query pages on as a real one does)
// and the plugin as Grafana does, and presents `instances` data sources,
// each with its own id and so its own instance and token cache. One warm-up
// round fills the plugin's connection pool and thread pools; then each of
// `rounds` rounds sends `requests` QueryData calls at once, spread evenly
// over the data sources, each with one query over all events. Every frame
// must hold exactly the events the service sent, in the service's order,
// told apart by their trace ids. Afterwards it prints the latency
// percentiles, the plugin's peak resident memory, its open file descriptors
// and threads (fresh, after the warm-up, and idle after the load), the token
// requests the service saw and how long the plugin took to stop. It fails on
// any call error or wrong frame, error line in the plugin's log, growth of
// descriptors or threads once idle, more token requests than one per data
// source and round, a stop slower than 1 s, or a run past its time bound.
// Exit status: 0 when every check passed, 1 when one failed, 2 on a bad
// command line. The executables are found as the tests find them
// (QUARLO_BIN_DIR overrides the build's bin folder).

#include <signal.h>

#include <simdjson.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <latch>
#include <map>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include <httplib.h>

#include "grafana_testing/arrow_reader.h"
#include "grafana/error.h"
#include "paths.h"
#include "plugin_client.h"
#include "plugin_process.h"
#include "process_stats.h"
#include "requests.h"
#include "sim_process.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The plugin asks for this many events per page and stops paging once it
// holds at least this many.
constexpr int kPageLimit = 10000;
// Descriptors and threads are compared with their counts after the warm-up,
// which include the plugin's pooled HTTP transfers (up to 16, each with its
// kept-alive connection and the descriptor pair of its own event loop) and
// gRPC's polling threads. The margins cover what may differ between two idle
// moments without a leak: a pooled connection the service closed that is not
// yet replaced, a poller gRPC has not retired yet. A leak grows with the
// calls, hundreds in a run, far beyond them.
constexpr int kFdTolerance = 4;
constexpr int kThreadTolerance = 2;
// How long the plugin's counts may take to settle once the load has ended.
constexpr milliseconds kSettleLimit{5000};
constexpr milliseconds kSettleStep{100};
// Grafana kills a plugin 2 s after asking it to shut down; an idle plugin
// ends within a small fraction of that.
constexpr milliseconds kStopLimit{1000};
// Extra time the watchdog grants past the time bound, for stopping cleanly.
constexpr std::chrono::seconds kWatchdogGrace{20};

struct Options {
  int rounds = 3;
  int requests = 64;
  int instances = 4;
  int events = 14000;
  int first_page = 4000;
  int job_delay_ms = 0;
  int timeout_s = 100;
  int idle_ms = 2500;
};

constexpr std::string_view kUsage =
    "usage: load_test [--rounds N] [--requests N] [--instances N] [--events N]\n"
    "                 [--first-page N] [--job-delay-ms N] [--timeout-s N] [--idle-ms N]\n"
    "  --rounds        measured rounds after the warm-up round (3)\n"
    "  --requests      concurrent QueryData calls per round (64)\n"
    "  --instances     data sources the calls are spread over (4)\n"
    "  --events        events of every search job (14000)\n"
    "  --first-page    most events on a job's first page, 0 for no cap (4000)\n"
    "  --job-delay-ms  how long a job runs before it completes (0)\n"
    "  --timeout-s     time bound of the whole run; past it the run fails (100)\n"
    "  --idle-ms       pause before the idle counts are taken (2500)\n";

grafana::Result<Options> ParseOptions(int argc, char** argv) {
  Options o;
  const std::map<std::string_view, std::pair<int*, int>> known = {
      {"--rounds", {&o.rounds, 1}},        {"--requests", {&o.requests, 1}},
      {"--instances", {&o.instances, 1}},  {"--events", {&o.events, 1}},
      {"--first-page", {&o.first_page, 0}}, {"--job-delay-ms", {&o.job_delay_ms, 0}},
      {"--timeout-s", {&o.timeout_s, 1}},  {"--idle-ms", {&o.idle_ms, 0}},
  };
  for (int i = 1; i < argc; ++i) {
    std::string_view name = argv[i];
    if (name == "--help" || name == "-h") return grafana::Fail("");
    auto it = known.find(name);
    if (it == known.end()) return grafana::Fail("unknown option " + std::string(name));
    if (i + 1 >= argc) return grafana::Fail(std::string(name) + " needs a value");
    std::string_view text = argv[++i];
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < it->second.second) {
      return grafana::Fail(std::string(name) + " takes a whole number of at least " +
                           std::to_string(it->second.second) + ", not " + std::string(text));
    }
    *it->second.first = value;
  }
  if (o.requests < o.instances) return grafana::Fail("--requests must be at least --instances");
  return o;
}

// What a query over `events` events brings: the first page is capped at
// `first_page`, and paging stops at kPageLimit events or the job's total.
struct Paging {
  int rows = 0;
  int pages = 1;
};
Paging ExpectedPaging(int events, int first_page) {
  Paging p{std::min(events, first_page > 0 ? std::min(first_page, kPageLimit) : kPageLimit)};
  while (p.rows < kPageLimit && p.rows < events) {
    p.rows += std::min(kPageLimit, events - p.rows);
    ++p.pages;
  }
  return p;
}

// ---- the plugin process as /proc shows it ----

// Waits `pause`, then until the descriptor and thread counts stay the same
// over three samples (at most kSettleLimit), and gives the last sample.
grafana::Result<plugin_host::ProcessStats> SettledSample(pid_t pid, milliseconds pause) {
  std::this_thread::sleep_for(pause);
  const auto limit = Clock::now() + kSettleLimit;
  auto last = plugin_host::ProcessStats::Read(pid);
  int same = 0;
  while (last && same < 2 && Clock::now() < limit) {
    std::this_thread::sleep_for(kSettleStep);
    auto next = plugin_host::ProcessStats::Read(pid);
    if (!next) return next;
    same = next->open_fds == last->open_fds && next->threads == last->threads ? same + 1 : 0;
    last = next;
  }
  return last;
}

// ---- the service side ----

// The trace ids of the events a job sends, in the order it sends them,
// fetched in one page straight from the service (before the first page is
// capped), as the plugin will receive them.
grafana::Result<std::vector<std::string>> FetchTraceIds(testing_support::SimProcess& sim, int events) {
  auto token = sim.Login();
  if (!token) return std::unexpected(token.error());
  httplib::Client client(sim.base_url());
  client.set_read_timeout(30, 0);
  const std::string path =
      "/api/v1/m/default_search/search/query?query=%2A&offset=0&limit=" + std::to_string(events);
  auto res = client.Get(path, httplib::Headers{{"Authorization", "Bearer " + *token}});
  if (!res) return grafana::Fail("fetching the events: " + httplib::to_string(res.error()));
  if (res->status != 200) return grafana::Fail("fetching the events: status " + std::to_string(res->status));

  std::vector<std::string> ids;
  ids.reserve(static_cast<size_t>(events));
  simdjson::ondemand::parser parser;
  std::string_view body = res->body;
  bool header = true;
  while (!body.empty()) {
    const size_t eol = body.find('\n');
    const std::string_view line = body.substr(0, eol);
    body = eol == std::string_view::npos ? std::string_view() : body.substr(eol + 1);
    if (header) {  // the job's header line, not an event
      header = false;
      continue;
    }
    const simdjson::padded_string padded(line);
    std::string_view id;
    simdjson::ondemand::document doc;
    if (parser.iterate(padded).get(doc) || doc["trace_id"].get_string().get(id)) {
      return grafana::Fail("event " + std::to_string(ids.size()) + " has no string trace_id");
    }
    ids.emplace_back(id);
  }
  if (ids.size() != static_cast<size_t>(events)) {
    return grafana::Fail("the service sent " + std::to_string(ids.size()) + " events, not " + std::to_string(events));
  }
  std::unordered_map<std::string_view, int> seen;
  for (const std::string& id : ids) {
    if (++seen[id] > 1) return grafana::Fail("trace id " + id + " occurs twice; rows cannot be told apart");
  }
  return ids;
}

struct SimStats {
  int64_t token_requests = 0;
  int64_t login_requests = 0;
  int64_t oauth_requests = 0;
  int64_t jobs_created = 0;
  int64_t cancels = 0;
};

grafana::Result<SimStats> ReadStats(testing_support::SimProcess& sim) {
  auto body = sim.Stats();
  if (!body) return std::unexpected(body.error());
  const simdjson::padded_string padded(*body);
  simdjson::ondemand::parser parser;
  simdjson::ondemand::document doc;
  if (parser.iterate(padded).get(doc)) return grafana::Fail("sim stats are not JSON: " + *body);
  SimStats s;
  for (auto [name, out] : {std::pair{"token_requests", &s.token_requests}, {"login_requests", &s.login_requests},
                           {"oauth_requests", &s.oauth_requests}, {"jobs_created", &s.jobs_created},
                           {"cancels", &s.cancels}}) {
    if (doc[name].get_int64().get(*out)) return grafana::Fail(std::string("sim stats lack ") + name + ": " + *body);
  }
  return s;
}

// ---- data requests ----

// Data sources that differ in id, uid and name, so each is its own instance
// with its own token cache; all sign in with the service's credentials.
std::vector<plugin_host::DataSourceConfig> DataSources(const std::string& base_url, int count) {
  std::vector<plugin_host::DataSourceConfig> out;
  for (int i = 0; i < count; ++i) {
    plugin_host::DataSourceConfig ds;
    ds.id = 101 + i;
    ds.uid = "quarlo-load-" + std::to_string(i);
    ds.name = "Quarlo load " + std::to_string(i);
    ds.json_data = R"({"quarloOrgBaseUrl":")" + base_url + R"(","clientId":")" +
                   std::string(testing_support::kSimClientId) + R"(","queryTimeoutSec":60})";
    ds.secure_json_data = {{"clientSecret", std::string(testing_support::kSimClientSecret)}};
    out.push_back(std::move(ds));
  }
  return out;
}

pluginv2::QueryDataRequest QueryOverLastHour(const plugin_host::DataSourceConfig& ds) {
  plugin_host::QueryCall q;
  q.ref_id = "A";
  q.json = R"({"type":"adhoc","query":"*"})";
  q.to_ms = std::chrono::duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  q.from_ms = q.to_ms - 3'600'000;
  return plugin_host::MakeQueryRequest(ds, {q});
}

// Why the trace ids of a frame differ from the service's: how many ids are
// missing and how many rows repeat one, and the first row that differs.
std::string DescribeMismatch(const grafana::Field& ids, const std::vector<std::string>& expected) {
  std::unordered_map<std::string_view, int> count;
  for (const std::string& id : expected) count[id] = 0;
  size_t duplicated = 0, foreign = 0, first_diff = ids.size();
  for (size_t r = 0; r < ids.size(); ++r) {
    const std::string_view id = ids.IsNull(r) ? std::string_view() : ids.GetString(r);
    if (first_diff == ids.size() && (r >= expected.size() || id != expected[r])) first_diff = r;
    auto it = count.find(id);
    if (it == count.end()) ++foreign;
    else if (++it->second > 1) ++duplicated;
  }
  const auto lost = std::count_if(count.begin(), count.end(), [](const auto& e) { return e.second == 0; });
  return std::to_string(ids.size()) + " rows: " + std::to_string(lost) + " events lost, " + std::to_string(duplicated) +
         " rows duplicated, " + std::to_string(foreign) + " rows unknown, first difference at row " +
         std::to_string(first_diff);
}

// Checks that `r` answers query A with one "results" frame holding exactly
// the events `expected` names, in order.
grafana::Status CheckResponse(const pluginv2::QueryDataResponse& r, const std::vector<std::string>& expected) {
  auto it = r.responses().find("A");
  if (r.responses_size() != 1 || it == r.responses().end()) {
    return grafana::Fail(std::to_string(r.responses_size()) + " responses instead of one for refId A");
  }
  const pluginv2::DataResponse& dr = it->second;
  if (!dr.error().empty()) {
    return grafana::Fail("query error (status " + std::to_string(dr.status()) + "): " + dr.error());
  }
  if (dr.status() != 200) return grafana::Fail("status " + std::to_string(dr.status()));
  if (dr.frames_size() != 1) return grafana::Fail(std::to_string(dr.frames_size()) + " frames instead of 1");
  auto file = grafana::ReadArrowFile(dr.frames(0));
  if (!file) return grafana::Fail("frame does not decode: " + file.error().message());
  const grafana::Frame& frame = file->frame;
  if (frame.name() != "results" || frame.ref_id() != "A") {
    return grafana::Fail("frame named \"" + frame.name() + "\" for refId \"" + frame.ref_id() + "\"");
  }
  auto ids = std::find_if(frame.fields().begin(), frame.fields().end(),
                          [](const grafana::Field& f) { return f.name() == "trace_id"; });
  if (ids == frame.fields().end() || ids->type() != grafana::FieldType::kString) {
    return grafana::Fail("no string column trace_id");
  }
  bool same = ids->size() == expected.size();
  for (size_t row = 0; same && row < expected.size(); ++row) {
    same = !ids->IsNull(row) && ids->GetString(row) == expected[row];
  }
  if (!same) return grafana::Fail("wrong rows: " + DescribeMismatch(*ids, expected));
  for (const grafana::Field& f : frame.fields()) {
    if (f.size() != expected.size()) {
      return grafana::Fail("column " + f.name() + " has " + std::to_string(f.size()) + " rows, not " +
                           std::to_string(expected.size()));
    }
  }
  return {};
}

struct RoundResult {
  std::vector<double> latencies_ms;
  std::vector<std::string> failures;
  double wall_ms = 0;
};

// Sends one QueryData call per request, all at once, each on its own thread;
// checks the answers once every call has returned, so that decoding does not
// compete with the plugin for the processor while calls are in flight.
RoundResult RunRound(const plugin_host::PluginClient& client, const std::vector<pluginv2::QueryDataRequest>& requests,
                     Clock::time_point deadline, const std::vector<std::string>& expected) {
  struct Outcome {
    double latency_ms = 0;
    plugin_host::CallResult<pluginv2::QueryDataResponse> result;
  };
  std::vector<Outcome> outcomes(requests.size());
  std::latch ready(static_cast<std::ptrdiff_t>(requests.size()) + 1);
  const auto begin_round = Clock::now();
  {
    std::vector<std::jthread> threads;
    threads.reserve(requests.size());
    for (size_t i = 0; i < requests.size(); ++i) {
      threads.emplace_back([&, i] {
        ready.arrive_and_wait();
        plugin_host::CallOptions options;
        options.deadline = std::max(milliseconds(1), std::chrono::duration_cast<milliseconds>(deadline - Clock::now()));
        const auto start = Clock::now();
        outcomes[i].result = client.QueryData(requests[i], options);
        outcomes[i].latency_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      });
    }
    ready.arrive_and_wait();
  }
  RoundResult round;
  round.wall_ms = std::chrono::duration<double, std::milli>(Clock::now() - begin_round).count();
  for (size_t i = 0; i < outcomes.size(); ++i) {
    Outcome& o = outcomes[i];
    round.latencies_ms.push_back(o.latency_ms);
    const std::string who = "request " + std::to_string(i) + " (data source " +
                            std::to_string(requests[i].plugincontext().datasourceinstancesettings().id()) + "): ";
    if (!o.result.status.ok()) {
      round.failures.push_back(who + plugin_host::StatusCodeName(o.result.status.error_code()) + ": " +
                               o.result.status.error_message());
    } else if (auto checked = CheckResponse(o.result.response, expected); !checked) {
      round.failures.push_back(who + checked.error().message());
    }
    o.result.response.Clear();  // frames are large; keep only one round's at a time
  }
  return round;
}

double Percentile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // Nearest rank: the smallest value with at least q of all values at or below it.
  size_t rank = static_cast<size_t>(std::ceil(q * static_cast<double>(values.size())));
  return values[std::clamp<size_t>(rank, 1, values.size()) - 1];
}

std::string Mib(int64_t kib) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f MiB", static_cast<double>(kib) / 1024.0);
  return buf;
}

// Ends the process when the run outlives its time bound by far (a hang in
// starting or stopping): kills the plugin, which the sim outlives only
// briefly (it follows its parent), and exits with failure.
class Watchdog {
 public:
  Watchdog(Clock::time_point deadline, const std::atomic<pid_t>* plugin_pid)
      : thread_([this, deadline, plugin_pid](std::stop_token stop) {
          std::unique_lock lock(mu_);
          if (cv_.wait_until(lock, stop, deadline + kWatchdogGrace, [] { return false; }) || stop.stop_requested()) {
            return;
          }
          std::fputs("load_test: FAIL: still running long after the time bound; killing the plugin\n", stderr);
          if (pid_t pid = plugin_pid->load(); pid > 0) kill(pid, SIGKILL);
          std::_Exit(1);
        }) {}

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::jthread thread_;  // last: stopped and joined before the members it uses go
};

// What a run saw, for judging and printing.
struct Figures {
  Paging paging;
  RoundResult warmup;
  std::vector<double> latencies_ms;  // of the measured rounds
  std::vector<double> round_seconds;
  size_t failed_calls = 0;
  plugin_host::ProcessStats fresh, baseline, idle;  // the plugin's
  double sim_cpu_ms = 0;                            // over the measured rounds
  SimStats stats;
  plugin_host::ExitStatus exit;
  milliseconds stop_duration{0};
  size_t log_lines = 0, malformed_lines = 0;
  std::vector<std::string> error_lines, warn_lines;
  bool past_deadline = false;
  double total_s = 0;
};

int CallsMade(const Options& opt, const Figures& f) { return static_cast<int>(f.latencies_ms.size()) + opt.requests; }
// One token per data source, and one more per round at most.
int64_t TokenLimit(const Options& opt) { return opt.instances + opt.rounds + 1; }

// The failures beyond those of single calls.
void Judge(const Options& opt, const Figures& f, std::vector<std::string>* failures) {
  auto fail = [&](std::string why) { failures->push_back(std::move(why)); };
  if (f.stats.token_requests > TokenLimit(opt)) {
    fail(std::to_string(f.stats.token_requests) + " token requests, more than " + std::to_string(TokenLimit(opt)));
  }
  if (f.stats.token_requests < opt.instances) {
    fail(std::to_string(f.stats.token_requests) + " token requests for " + std::to_string(opt.instances) +
         " data sources: instances share a token");
  }
  if (f.failed_calls == 0 && f.stats.jobs_created != CallsMade(opt, f)) {
    fail(std::to_string(f.stats.jobs_created) + " search jobs for " + std::to_string(CallsMade(opt, f)) + " queries");
  }
  if (f.stats.cancels != 0) fail(std::to_string(f.stats.cancels) + " jobs were cancelled");
  if (f.idle.open_fds > f.baseline.open_fds + kFdTolerance) {
    fail("open file descriptors grew from " + std::to_string(f.baseline.open_fds) + " to " +
         std::to_string(f.idle.open_fds) + " once idle");
  }
  if (f.idle.threads > f.baseline.threads + kThreadTolerance) {
    fail("threads grew from " + std::to_string(f.baseline.threads) + " to " + std::to_string(f.idle.threads) +
         " once idle");
  }
  if (!f.exit.success()) fail("the plugin ended with " + f.exit.ToString());
  if (f.stop_duration > kStopLimit) {
    fail("the plugin took " + std::to_string(f.stop_duration.count()) + " ms to end after Shutdown");
  }
  if (!f.error_lines.empty()) fail(std::to_string(f.error_lines.size()) + " error lines in the plugin's log");
  if (f.malformed_lines != 0) fail(std::to_string(f.malformed_lines) + " malformed lines in the plugin's log");
  if (f.past_deadline) fail("the run took longer than its bound of " + std::to_string(opt.timeout_s) + " s");
}

void PrintSummary(const Options& opt, const Figures& f, const std::vector<std::string>& failures) {
  auto count = [](int64_t n) { return static_cast<long long>(n); };
  const auto& w = f.warmup.latencies_ms;
  std::printf("load_test: %d rounds of %d concurrent QueryData calls over %d data sources; %d rows per query "
              "(%d events, %d pages)\n",
              opt.rounds, opt.requests, opt.instances, f.paging.rows, opt.events, f.paging.pages);
  std::printf("  warm-up         %d calls in %.2f s, slowest %.1f ms\n", opt.requests, f.warmup.wall_ms / 1000.0,
              w.empty() ? 0.0 : *std::max_element(w.begin(), w.end()));
  std::printf("  latency         p50 %.1f ms, p99 %.1f ms, max %.1f ms over %zu calls\n",
              Percentile(f.latencies_ms, 0.5), Percentile(f.latencies_ms, 0.99), Percentile(f.latencies_ms, 1.0),
              f.latencies_ms.size());
  std::printf("  rounds          ");
  for (double s : f.round_seconds) std::printf("%.2f s  ", s);
  std::printf("\n  frames          %d checked against the service's trace ids, %zu failed\n", CallsMade(opt, f),
              f.failed_calls);
  std::printf("  token requests  %lld (login %lld, oauth %lld; limit %lld), jobs %lld, cancels %lld\n",
              count(f.stats.token_requests), count(f.stats.login_requests), count(f.stats.oauth_requests),
              count(TokenLimit(opt)), count(f.stats.jobs_created), count(f.stats.cancels));
  const double plugin_cpu_ms = f.idle.cpu_ms - f.baseline.cpu_ms;
  std::printf("  processor time  over the measured calls: plugin %.1f s (%.1f ms a call), service %.1f s\n",
              plugin_cpu_ms / 1000.0, plugin_cpu_ms / std::max<double>(1.0, static_cast<double>(f.latencies_ms.size())),
              f.sim_cpu_ms / 1000.0);
  std::printf("  plugin memory   peak RSS (VmHWM) %s; RSS fresh %s, after warm-up %s, idle after load %s\n",
              Mib(f.idle.peak_rss_kib).c_str(), Mib(f.fresh.rss_kib).c_str(), Mib(f.baseline.rss_kib).c_str(),
              Mib(f.idle.rss_kib).c_str());
  std::printf("  plugin fds      fresh %lld, after warm-up %lld, idle after load %lld (tolerance +%d)\n",
              count(f.fresh.open_fds), count(f.baseline.open_fds), count(f.idle.open_fds), kFdTolerance);
  std::printf("  plugin threads  fresh %lld, after warm-up %lld, idle after load %lld (tolerance +%d)\n",
              count(f.fresh.threads), count(f.baseline.threads), count(f.idle.threads), kThreadTolerance);
  std::printf("  plugin log      %zu lines, %zu warnings, %zu errors, %zu malformed\n", f.log_lines,
              f.warn_lines.size(), f.error_lines.size(), f.malformed_lines);
  std::printf("  plugin stop     %s %lld ms after the Shutdown call\n", f.exit.ToString().c_str(),
              count(f.stop_duration.count()));
  std::printf("  total time      %.1f s\n", f.total_s);
  for (const auto* lines : {&f.error_lines, &f.warn_lines}) {
    for (size_t i = 0; i < lines->size() && i < 5; ++i) std::printf("  %s\n", (*lines)[i].c_str());
  }
  for (size_t i = 0; i < failures.size() && i < 20; ++i) std::printf("  FAIL %s\n", failures[i].c_str());
  if (failures.size() > 20) std::printf("  ... and %zu more failures\n", failures.size() - 20);
  std::printf("load_test: %s\n", failures.empty() ? "PASS" : "FAIL");
}

// Stores the value of `result` in `out`, or gives its failure.
template <class T>
grafana::Status Take(grafana::Result<T> result, T* out) {
  if (!result) return std::unexpected(result.error());
  *out = std::move(*result);
  return {};
}

// Starts the service with the run's events and reads the trace ids a query
// will bring; then applies the first-page cap and job delay to the plugin's
// jobs and clears the counters (jobs complete at once while the ids are read).
grafana::Result<std::unique_ptr<testing_support::SimProcess>> StartService(const Options& opt, int rows,
                                                                           std::vector<std::string>* expected) {
  auto sim = testing_support::SimProcess::Start(
      {.args = {"--events", std::to_string(opt.events), "--job-delay-ms", "0"}});
  if (!sim) return grafana::Fail("starting quarlo-sim: " + sim.error().message());
  auto ids = FetchTraceIds(**sim, opt.events);
  if (!ids) return std::unexpected(ids.error());
  expected->assign(ids->begin(), ids->begin() + rows);
  const std::string config = R"({"first_page_limit":)" + std::to_string(opt.first_page) + R"(,"job_delay_ms":)" +
                             std::to_string(opt.job_delay_ms) + "}";
  if (auto set = (*sim)->Config(config); !set) return std::unexpected(set.error());
  if (auto reset = (*sim)->Reset(); !reset) return std::unexpected(reset.error());
  return sim;
}

int Run(const Options& opt) {
  const auto started = Clock::now();
  const auto deadline = started + std::chrono::seconds(opt.timeout_s);
  std::atomic<pid_t> plugin_pid{-1};
  Watchdog watchdog(deadline, &plugin_pid);
  auto fatal = [&](const grafana::Error& why) {
    std::fprintf(stderr, "load_test: FAIL: %s\n", why.message().c_str());
    return 1;
  };
  Figures f;
  std::vector<std::string> failures;

  f.paging = ExpectedPaging(opt.events, opt.first_page);
  std::vector<std::string> expected;
  auto sim = StartService(opt, f.paging.rows, &expected);
  if (!sim) return fatal(sim.error());

  plugin_host::PluginOptions plugin_options;
  plugin_options.executable = testing_support::PluginBinary();
  plugin_options.start_timeout = std::chrono::seconds(30);
  // The measured rounds start every query at once, and on a slow machine
  // all their frames are held together: more than the default budget of a
  // 1 GiB container. The budget's refusals are the fault tests' subject;
  // here it is sized for the load (unless the environment sets one).
  if (std::getenv("QUARLO_MEMORY_BUDGET") == nullptr) {
    plugin_options.environment.extra["QUARLO_MEMORY_BUDGET"] = "4GiB";
  }
  auto plugin = plugin_host::PluginProcess::Start(std::move(plugin_options));
  if (!plugin) return fatal(grafana::Error("starting the plugin: " + plugin.error().message()));
  plugin_pid = (*plugin)->pid();
  auto client = std::make_unique<plugin_host::PluginClient>((*plugin)->channel());
  const auto data_sources = DataSources((*sim)->base_url(), opt.instances);
  auto round_of_requests = [&] {
    std::vector<pluginv2::QueryDataRequest> requests;
    for (int i = 0; i < opt.requests; ++i) requests.push_back(QueryOverLastHour(data_sources[i % opt.instances]));
    return requests;
  };
  const pid_t pid = (*plugin)->pid();

  if (auto s = Take(plugin_host::ProcessStats::Read(pid), &f.fresh); !s) return fatal(s.error());
  f.warmup = RunRound(*client, round_of_requests(), deadline, expected);
  f.failed_calls = f.warmup.failures.size();
  for (auto& why : f.warmup.failures) failures.push_back("warm-up " + why);
  if (auto s = Take(SettledSample(pid, milliseconds(opt.idle_ms)), &f.baseline); !s) return fatal(s.error());
  plugin_host::ProcessStats sim_before, sim_after;
  if (auto s = Take(plugin_host::ProcessStats::Read((*sim)->pid()), &sim_before); !s) return fatal(s.error());

  for (int round = 1; round <= opt.rounds && failures.empty(); ++round) {
    if (Clock::now() >= deadline) {
      f.past_deadline = true;
      break;
    }
    RoundResult r = RunRound(*client, round_of_requests(), deadline, expected);
    f.latencies_ms.insert(f.latencies_ms.end(), r.latencies_ms.begin(), r.latencies_ms.end());
    f.round_seconds.push_back(r.wall_ms / 1000.0);
    f.failed_calls += r.failures.size();
    for (auto& why : r.failures) failures.push_back("round " + std::to_string(round) + " " + why);
  }

  if (auto s = Take(SettledSample(pid, milliseconds(opt.idle_ms)), &f.idle); !s) return fatal(s.error());
  if (auto s = Take(ReadStats(**sim), &f.stats); !s) return fatal(s.error());
  if (auto s = Take(plugin_host::ProcessStats::Read((*sim)->pid()), &sim_after); !s) return fatal(s.error());
  f.sim_cpu_ms = sim_after.cpu_ms - sim_before.cpu_ms;

  client.reset();
  f.exit = (*plugin)->Stop();
  plugin_pid = -1;
  f.stop_duration = (*plugin)->stop_duration();
  const auto logs = (*plugin)->Logs();
  f.log_lines = logs.size();
  f.malformed_lines = (*plugin)->MalformedLogs().size();
  for (const auto& line : logs) {
    if (line.level == plugin_host::LogLevel::kWarn) f.warn_lines.push_back(plugin_host::FormatLogLine(line));
    if (line.level == plugin_host::LogLevel::kError) f.error_lines.push_back(plugin_host::FormatLogLine(line));
  }
  f.past_deadline = f.past_deadline || Clock::now() >= deadline;
  f.total_s = std::chrono::duration<double>(Clock::now() - started).count();

  Judge(opt, f, &failures);
  PrintSummary(opt, f, failures);
  return failures.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  auto options = ParseOptions(argc, argv);
  if (!options) {
    if (options.error().message().empty()) {  // asked for help
      std::fputs(std::string(kUsage).c_str(), stdout);
      return 0;
    }
    std::fprintf(stderr, "load_test: %s\n%s", options.error().message().c_str(), std::string(kUsage).c_str());
    return 2;
  }
  return Run(*options);
}
