// plugin-host: starts a backend plugin executable the way Grafana does,
// makes the calls of a request file (or of command-line options) over gRPC,
// prints the answers readably (frames as tables), forwards the plugin's log
// lines, and stops the plugin through its controller. Exits 1 when the
// plugin failed to start or did not end with status 0, 2 on usage errors.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "frame_json.h"
#include "frame_table.h"
#include "log_line.h"
#include "plugin_client.h"
#include "plugin_process.h"
#include "process_stats.h"
#include "request_file.h"
#include "requests.h"

namespace {

using namespace plugin_host;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The defaults named in this text are set by the initialisers in Options, such as 10 for
// --max-rows and 60'000 ms for --start-timeout, so the two must be changed together.
constexpr char kUsage[] = R"(usage: plugin-host --plugin PATH [--request FILE.json | call options] [options]

Starts the plugin as Grafana does, makes the calls, prints the answers, and
stops the plugin through its controller.

call options (one-off calls, made in the order given):
  --health               check the data source's health
  --query JSON           run one query with this query JSON (refId from --ref-id)
  --resource PATH        call a resource (PATH may carry ?query); see --method, --body
  --metrics              collect the plugin's metrics
data source options (override the request file's):
  --settings JSON        the data source's jsonData
  --secure JSON          the data source's secureJsonData (an object of strings)
  --datasource JSON      the whole "datasource" object, as in a request file
  --last-updated MS      the settings' lastUpdatedMS
query and resource options:
  --from TIME --to TIME  time range of --query (epoch ms or now, now-1h, ...; default now-1h .. now)
  --ref-id ID            refId of --query (default A)
  --method M --body B    method and body of --resource (default GET, empty)
running options:
  --repeat N             make the calls N times (default 1)
  --concurrency N        from N threads at once (default 1)
  --deadline MS          deadline of each call
  --cancel-after MS      cancel each call after MS milliseconds
  --max-rows N           rows shown per frame (default 10)
  --frames-json          print each frame whole, as one line of Grafana's data-frame JSON
  --log-level LEVEL      trace, debug, info, warn, error or off (default info)
  --env KEY=VALUE        extra environment variable for the plugin (repeatable)
  --start-timeout SEC    wait this long for the handshake (default 60)
  --idle MS              after the calls, let the plugin idle this long, then print
                         its resident memory, threads, open files and CPU used idling
)";

// What ParseArgs makes of the command line. Single values keep the last one given; the one-off
// calls end up in `calls`, complete with the query and resource options that apply to them.
struct Options {
  std::string plugin;
  std::string request_file;
  std::vector<PlannedCall> calls;
  // Optional so that main can tell an option that was not given, which leaves the request file's
  // value alone, from one given as an empty string, which replaces it.
  std::optional<std::string> settings, secure, datasource;
  std::optional<int64_t> last_updated;
  std::string from = "now-1h", to = "now", ref_id = "A";
  std::string method = "GET", body;
  int repeat = 1, concurrency = 1;
  std::optional<milliseconds> deadline, cancel_after;
  // Has no effect together with frames_json, since RunQuery then prints whole frames.
  size_t max_rows = 10;
  bool frames_json = false;
  // Kept apart from log_level: "off" is matched before ParseLevelName is asked, and the log
  // callback tests this flag first.
  bool logs_off = false;
  LogLevel log_level = LogLevel::kInfo;
  std::map<std::string, std::string> env;
  milliseconds start_timeout{60'000};
  std::optional<milliseconds> idle;
};

// Ends the process, so callers need no return after it. All its uses come before the plugin is
// started, hence there is no child to stop here.
[[noreturn]] void Usage(const std::string& why) {
  std::cerr << "plugin-host: " << why << "\n\n" << kUsage;
  std::exit(2);
}

// Accepts a decimal number only if it fills the whole text: "10ms", " 10", "+10" and the empty
// string are refused, as is a value too large for int64_t. A minus sign does parse, so "-5" is
// turned away by `min` rather than by the parser.
int64_t ParseCount(const std::string& flag, const std::string& text, int64_t min) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v < min) {
    Usage(flag + " needs a number of at least " + std::to_string(min) + ", not \"" + text + "\"");
  }
  return v;
}

Options ParseArgs(int argc, char** argv) {
  Options o;
  std::vector<std::string> args(argv + 1, argv + argc);
  std::vector<std::string> queries, resources;
  // The calls are only noted here and built after the loop, because options that shape them may
  // come later on the line: `--query X --ref-id B` still runs X as B. The index points into
  // `queries` or `resources`; health and metrics calls need none and store 0.
  std::vector<std::pair<char, size_t>> order;  // kind and index of each one-off call
  for (size_t i = 0; i < args.size(); ++i) {
    std::string a = args[i];
    if (a.starts_with("--") && a.find('=') != std::string::npos) {
      // --flag=value form
      size_t eq = a.find('=');
      // The part after the first '=' becomes the next argument, where value() picks it up like a
      // separate one. `--env=A=b` is thus split into `--env` and `A=b`, and the second '='
      // survives. For a flag that takes no value, the inserted text is read as an option of its
      // own and normally ends in "unknown option".
      args.insert(args.begin() + static_cast<long>(i) + 1, a.substr(eq + 1));
      a = a.substr(0, eq);
    }
    // Advances the loop's `i` past the value, so a value is never looked at as an option, even if
    // it begins with "--" or holds '='.
    auto value = [&]() -> std::string {
      if (i + 1 >= args.size()) Usage(a + " needs a value");
      return args[++i];
    };
    if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      std::exit(0);
    } else if (a == "--plugin") {
      o.plugin = value();
    } else if (a == "--request") {
      o.request_file = value();
    } else if (a == "--health") {
      order.push_back({'h', 0});
    } else if (a == "--metrics") {
      order.push_back({'m', 0});
    } else if (a == "--query") {
      queries.push_back(value());
      order.push_back({'q', queries.size() - 1});
    } else if (a == "--resource") {
      resources.push_back(value());
      order.push_back({'r', resources.size() - 1});
    } else if (a == "--settings") {
      o.settings = value();
    } else if (a == "--secure") {
      o.secure = value();
    } else if (a == "--datasource") {
      o.datasource = value();
    } else if (a == "--last-updated") {
      o.last_updated = ParseCount(a, value(), 0);
    } else if (a == "--from") {
      o.from = value();
    } else if (a == "--to") {
      o.to = value();
    } else if (a == "--ref-id") {
      o.ref_id = value();
    } else if (a == "--method") {
      o.method = value();
    } else if (a == "--body") {
      o.body = value();
    } else if (a == "--repeat") {
      o.repeat = static_cast<int>(ParseCount(a, value(), 1));
    } else if (a == "--concurrency") {
      o.concurrency = static_cast<int>(ParseCount(a, value(), 1));
    } else if (a == "--deadline") {
      o.deadline = milliseconds(ParseCount(a, value(), 1));
    } else if (a == "--cancel-after") {
      // Zero is allowed here, unlike for --deadline, whose smallest value is 1.
      o.cancel_after = milliseconds(ParseCount(a, value(), 0));
    } else if (a == "--idle") {
      o.idle = milliseconds(ParseCount(a, value(), 0));
    } else if (a == "--frames-json") {
      o.frames_json = true;
    } else if (a == "--max-rows") {
      o.max_rows = static_cast<size_t>(ParseCount(a, value(), 0));
    } else if (a == "--log-level") {
      std::string level = value();
      if (level == "off") {
        o.logs_off = true;
      } else if (!ParseLevelName(level, &o.log_level)) {
        Usage("--log-level takes trace, debug, info, warn, error or off");
      }
    } else if (a == "--env") {
      std::string kv = value();
      size_t eq = kv.find('=');
      // The name must not be empty, but the value may be, and it may hold further '=' signs:
      // "A=b=c" sets A to "b=c". Giving a name twice keeps the later value.
      if (eq == std::string::npos || eq == 0) Usage("--env takes KEY=VALUE");
      o.env[kv.substr(0, eq)] = kv.substr(eq + 1);
    } else if (a == "--start-timeout") {
      o.start_timeout = milliseconds(ParseCount(a, value(), 1) * 1000);
    } else {
      Usage("unknown option " + a);
    }
  }
  // Tested after the loop, so --help works without a plugin.
  if (o.plugin.empty()) Usage("--plugin is required");
  // All one-off queries share the same refId and time range, and all one-off resource calls the
  // same method and body, namely the last ones given.
  for (auto [kind, index] : order) {
    PlannedCall call;
    switch (kind) {
      case 'h': call.kind = PlannedCall::Kind::kHealth; break;
      case 'm': call.kind = PlannedCall::Kind::kMetrics; break;
      case 'q': {
        call.kind = PlannedCall::Kind::kQuery;
        PlannedQuery q;
        q.desc.ref_id = o.ref_id;
        q.desc.json = queries[index];
        q.from = o.from;
        q.to = o.to;
        call.queries.push_back(std::move(q));
        break;
      }
      case 'r': {
        call.kind = PlannedCall::Kind::kResource;
        std::string target = resources[index];
        while (target.starts_with('/')) target.erase(0, 1);
        call.resource.method = o.method;
        // `url` keeps the query string and `path` drops it: "/items/7?full=1" gives the url
        // "items/7?full=1" and the path "items/7". Without a '?', find returns npos and both are
        // the same text.
        call.resource.url = target;
        call.resource.path = target.substr(0, target.find('?'));
        call.resource.body = o.body;
        break;
      }
    }
    o.calls.push_back(std::move(call));
  }
  return o;
}

// Exits with 2, like a usage error, when the file cannot be opened; callers always get the
// contents.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << "plugin-host: cannot read " << path << "\n";
    std::exit(2);
  }
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Wall-clock time, as query ranges are epoch milliseconds. Durations are measured with the steady
// `Clock` instead, which clock adjustments do not move.
int64_t NowMs() {
  return std::chrono::duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string GrpcError(const grpc::Status& s) {
  return "gRPC error " + StatusCodeName(s.error_code()) + ": " + s.error_message() + "\n";
}

// Puts `prefix` before each line and makes sure the result ends in a newline: "a\nb" with two
// spaces becomes "  a\n  b\n". Empty text stays empty.
std::string Indent(const std::string& text, const std::string& prefix) {
  std::string out;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    size_t end = nl == std::string::npos ? text.size() : nl + 1;
    out += prefix + text.substr(start, end - start);
    if (nl == std::string::npos) out += "\n";
    start = end;
  }
  return out;
}

// The text to print for one call. `grpc_ok` tells whether the call itself went through; an error
// reported inside an answer, such as a failed health check or a query error, leaves it true. It
// feeds the summary's failure count and not the exit code.
struct Outcome {
  std::string text;
  bool grpc_ok = true;
};

Outcome RunHealth(const PluginClient& client, const DataSourceConfig& ds, const CallOptions& co) {
  auto r = client.CheckHealth(MakeHealthRequest(ds), co);
  if (!r.status.ok()) return {GrpcError(r.status), false};
  std::string out = "status: " + pluginv2::CheckHealthResponse::HealthStatus_Name(r.response.status()) + "\n";
  out += "message: " + r.response.message() + "\n";
  if (!r.response.jsondetails().empty()) out += "details: " + r.response.jsondetails() + "\n";
  return {out, true};
}

Outcome RunQuery(const PluginClient& client, const DataSourceConfig& ds, const PlannedCall& call,
                 const CallOptions& co, size_t max_rows, bool frames_json) {
  // The clock is read for each call, so with --repeat a relative range such as now-1h is resolved
  // anew in every round. A range that cannot be resolved counts as a failed call, though nothing
  // was sent.
  auto queries = ResolveQueries(call.queries, NowMs());
  if (!queries) return {"cannot build the request: " + queries.error().message() + "\n", false};
  auto r = client.QueryData(MakeQueryRequest(ds, *queries), co);
  if (!r.status.ok()) return {GrpcError(r.status), false};
  std::string out;
  // Answers in request order, then any refId the request did not hold.
  std::vector<std::string> order;
  // A refId used by several queries is listed once, since the response map holds one answer for
  // each refId.
  for (const auto& q : *queries) {
    if (std::find(order.begin(), order.end(), q.ref_id) == order.end()) order.push_back(q.ref_id);
  }
  std::vector<std::string> all;
  for (const auto& [ref, _] : r.response.responses()) all.push_back(ref);
  // A protobuf map has no fixed iteration order; sorting keeps the output the same from run to
  // run. With queries B, A and answers for A, C, B, the order printed is B, A, C.
  std::sort(all.begin(), all.end());
  for (const auto& ref : all) {
    if (std::find(order.begin(), order.end(), ref) == order.end()) order.push_back(ref);
  }
  for (const auto& ref : order) {
    auto it = r.response.responses().find(ref);
    if (it == r.response.responses().end()) {
      out += "refId " + ref + ": no response\n";
      continue;
    }
    const auto& dr = it->second;
    out += "refId " + ref + ": status " + std::to_string(dr.status()) + ", " + std::to_string(dr.frames_size()) +
           (dr.frames_size() == 1 ? " frame\n" : " frames\n");
    // An error does not end the entry: frames that came with it are still printed below.
    if (!dr.error().empty()) {
      out += "  error: " + dr.error();
      if (!dr.errorsource().empty()) out += " (errorSource " + dr.errorsource() + ")";
      out += "\n";
    }
    for (const auto& frame : dr.frames()) {
      out += frames_json ? "  frame-json " + FormatFrameBytesJson(frame) + "\n"
                         : Indent(FormatFrameBytes(frame, max_rows), "  ");
    }
  }
  return {out, true};
}

Outcome RunResource(const PluginClient& client, const DataSourceConfig& ds, const PlannedCall& call,
                    const CallOptions& co) {
  auto r = client.CallResource(MakeResourceRequest(ds, call.resource), co);
  std::string out;
  if (!r.status.ok()) {
    out = GrpcError(r.status);
    // A resource answer arrives as a stream, so the call can fail after part of it came in. That
    // part is printed after the error; only when no message arrived is there nothing more to show.
    if (r.messages == 0) return {out, false};
  }
  out += "status: " + std::to_string(r.code) + "\n";
  for (const auto& [name, values] : r.headers) {
    for (const auto& v : values) out += name + ": " + v + "\n";
  }
  out += "body (" + std::to_string(r.body.size()) + " bytes):\n";
  if (!r.body.empty()) out += Indent(r.body, "  ");
  return {out, r.status.ok()};
}

Outcome RunMetrics(const PluginClient& client, const DataSourceConfig& ds, const CallOptions& co) {
  auto r = client.CollectMetrics(MakeMetricsRequest(ds), co);
  if (!r.status.ok()) return {GrpcError(r.status), false};
  const std::string& text = r.response.metrics().prometheus();
  // Must come before the text.back() below, which is undefined on an empty string.
  if (text.empty()) return {"(no metrics)\n", true};
  return {text.back() == '\n' ? text : text + "\n", true};
}

// Gives for example "query A,B" for a call with two queries, or the kind, method and target for a
// resource. The target falls back to `path` when a call has no `url`.
std::string Title(const PlannedCall& call) {
  std::string t(KindName(call.kind));
  if (call.kind == PlannedCall::Kind::kResource) {
    t += " " + call.resource.method + " " + (call.resource.url.empty() ? call.resource.path : call.resource.url);
  } else if (call.kind == PlannedCall::Kind::kQuery) {
    for (size_t i = 0; i < call.queries.size(); ++i) t += (i ? "," : " ") + call.queries[i].desc.ref_id;
  }
  return t;
}

// Durations and failures of the calls of one kind. Failed calls have their duration in `ms` too.
struct Timing {
  std::vector<double> ms;
  int failed = 0;
};

// Ctrl-C reaches the plugin too (it ignores SIGINT); the host must then stop
// it properly instead of leaving it running.
std::mutex g_stop_mu;
// Null until the plugin has started. The object belongs to main; this pointer only lets
// WatchSignals reach it, and both sides use it under g_stop_mu.
PluginProcess* g_process = nullptr;

// Handles a single signal and then ends the process. It needs the signals in `set` to be blocked
// in every thread, since otherwise their default action could end the host before sigwait sees
// them. A second Ctrl-C during Stop stays pending, as nobody waits for it any more.
void WatchSignals(sigset_t set) {
  int sig = 0;
  if (sigwait(&set, &sig) != 0) return;
  std::cerr << "plugin-host: " << (sig == SIGINT ? "interrupted" : "terminated") << ", stopping the plugin\n";
  std::lock_guard lock(g_stop_mu);
  if (g_process) {
    ExitStatus s = g_process->Stop();
    std::cerr << "plugin stopped: " << s.ToString() << "\n";
  }
  // _exit runs no destructors or exit handlers, which matters because main and the workers may
  // still be using those objects. The lock is still held here, so main cannot begin its own Stop
  // in between. Both signals give 130.
  _exit(130);
}

}  // namespace

int main(int argc, char** argv) {
  Options o = ParseArgs(argc, argv);

  RequestPlan plan;
  if (!o.request_file.empty()) {
    auto parsed = ParseRequestFile(ReadFile(o.request_file));
    if (!parsed) {
      std::cerr << "plugin-host: " << o.request_file << ": " << parsed.error().message() << "\n";
      return 2;
    }
    plan = std::move(*parsed);
  }
  if (o.datasource) {
    // The sources are applied from general to specific: request file, then --datasource, then the
    // single options below. So --settings wins over a jsonData inside --datasource.
    if (auto ok = ParseDataSource(*o.datasource, &plan.datasource); !ok) Usage("--datasource: " + ok.error().message());
  }
  if (o.settings) plan.datasource.json_data = *o.settings;
  if (o.secure) {
    auto m = ParseStringMap(*o.secure);
    if (!m) Usage("--secure: " + m.error().message());
    plan.datasource.secure_json_data = std::move(*m);
  }
  if (o.last_updated) plan.datasource.last_updated_ms = *o.last_updated;
  // One-off calls run after those of the request file, in every round.
  for (auto& c : o.calls) plan.calls.push_back(std::move(c));

  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // Has to happen before the first thread is created, because new threads inherit the mask of
  // their creator. A thread started earlier could take the signal with its default action.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // Detached, since without a signal the thread never leaves sigwait and a join would hang the end
  // of main.
  std::thread(WatchSignals, stop_signals).detach();

  std::mutex log_mu;
  PluginOptions po;
  po.executable = o.plugin;
  po.environment.extra = o.env;
  po.start_timeout = o.start_timeout;
  // Uses `o` and `log_mu` by reference. Both are declared before `process` and so outlive it. A
  // line that would crash the host is printed even below the chosen level or with logs off; the
  // lock keeps a line and its note together.
  po.on_log = [&](const LogLine& line) {
    bool shown = !o.logs_off && line.level >= o.log_level;
    if (!shown && !line.crashes_host) return;
    std::lock_guard lock(log_mu);
    std::cerr << FormatLogLine(line) << "\n";
    if (line.crashes_host) {
      std::cerr << "[host] this line would crash Grafana's plugin host: " << line.problem << "\n";
    } else if (!line.problem.empty() && line.structured) {
      std::cerr << "[host] malformed log entry: " << line.problem << "\n";
    }
  };

  auto started = PluginProcess::Start(std::move(po));
  if (!started) {
    std::cerr << "plugin failed to start: " << started.error().message() << "\n";
    return 1;
  }
  std::unique_ptr<PluginProcess> process = std::move(*started);
  {
    // From here on a signal stops the plugin properly instead of only ending the host.
    std::lock_guard lock(g_stop_mu);
    g_process = process.get();
  }
  std::cout << "plugin started: pid " << process->pid() << ", handshake " << process->handshake_line()
            << ", health SERVING\n";

  // Dropped before the stop so that the connection closes, as a plugin host
  // closes it after Shutdown; the plugin's server then ends at once.
  std::optional<PluginClient> client_holder(std::in_place, process->channel());
  PluginClient& client = *client_holder;
  CallOptions co;
  co.deadline = o.deadline;
  co.cancel_after = o.cancel_after;

  // Guards both std::cout and `timings` while the workers run.
  std::mutex out_mu;
  std::map<std::string, Timing> timings;
  const bool many = o.repeat > 1 || o.concurrency > 1;
  // Hands out rounds, so --repeat is the total and not a count for each thread: with 10 rounds and
  // 4 threads, fetch_add gives out 0 to 9 once each, and a thread ends when it draws 10 or more.
  // Threads beyond the number of rounds find nothing to do.
  std::atomic<int> next_round{0};
  auto worker = [&] {
    for (int round; (round = next_round.fetch_add(1)) < o.repeat;) {
      // One thread makes all calls of its round one after another, in plan order; only different
      // rounds overlap.
      for (const auto& call : plan.calls) {
        auto begin = Clock::now();
        Outcome outcome;
        switch (call.kind) {
          case PlannedCall::Kind::kHealth: outcome = RunHealth(client, plan.datasource, co); break;
          case PlannedCall::Kind::kQuery: outcome = RunQuery(client, plan.datasource, call, co, o.max_rows, o.frames_json); break;
          case PlannedCall::Kind::kResource: outcome = RunResource(client, plan.datasource, call, co); break;
          case PlannedCall::Kind::kMetrics: outcome = RunMetrics(client, plan.datasource, co); break;
        }
        // Taken before the lock, so waiting for another thread's output is not counted. It does
        // include building the request and formatting the answer.
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
        // Held to the end of the iteration, so the heading and the text of one call are never
        // mixed with another's.
        std::lock_guard lock(out_mu);
        std::string title = Title(call);
        // Grouped by kind alone: two different queries add to the same line of the summary.
        auto& t = timings[std::string(KindName(call.kind))];
        t.ms.push_back(ms);
        t.failed += !outcome.grpc_ok;
        char took[32];
        std::snprintf(took, sizeof took, "%.1f ms", ms);
        std::cout << "\n== " << (many ? "[round " + std::to_string(round + 1) + "] " : "") << title << " (" << took
                  << ")\n"
                  << outcome.text << std::flush;
      }
    }
  };
  std::vector<std::thread> workers;
  for (int i = 0; i < o.concurrency; ++i) workers.emplace_back(worker);
  // After the joins only this thread uses `timings`, so the summary reads it without the lock.
  for (auto& w : workers) w.join();

  if (many) {
    std::cout << "\n== summary (" << o.repeat << " rounds, concurrency " << o.concurrency << ")\n";
    for (auto& [kind, t] : timings) {
      // Sorting makes the first, middle and last entries the minimum, median and maximum. An entry
      // exists only once a duration was added, so front() and back() are valid. For an even count
      // the upper middle is taken: 10, 20, 30, 40 gives 30.
      std::sort(t.ms.begin(), t.ms.end());
      char line[160];
      std::snprintf(line, sizeof line, "%-9s calls %zu, gRPC failures %d, ms min %.1f median %.1f max %.1f\n",
                    kind.c_str(), t.ms.size(), t.failed, t.ms.front(), t.ms[t.ms.size() / 2], t.ms.back());
      std::cout << line;
    }
  }

  // Measured while the client still holds its connection, so the figures are those of a connected
  // but unused plugin. The CPU time is a difference: 120 ms before and 135 ms after prints 15 ms.
  if (o.idle) {
    auto before = ProcessStats::Read(process->pid());
    std::this_thread::sleep_for(*o.idle);
    auto after = ProcessStats::Read(process->pid());
    if (before && after) {
      char cpu[64];
      std::snprintf(cpu, sizeof cpu, "%.0f ms", after->cpu_ms - before->cpu_ms);
      std::cout << "\nplugin idle: " << after->ToString() << "; CPU while idle " << cpu << " in "
                << o.idle->count() << " ms\n";
    } else {
      std::cout << "\nplugin idle: " << (before ? after.error() : before.error()).message() << "\n";
    }
  }

  // `client` refers into this holder and must not be used after the reset; the workers that used
  // it have already been joined.
  client_holder.reset();
  ExitStatus status;
  {
    // Keeps this Stop and the one in WatchSignals from running at the same time.
    std::lock_guard lock(g_stop_mu);
    status = process->Stop();
  }
  std::cout << "\nplugin stopped: " << status.ToString() << " (" << process->stop_duration().count()
            << " ms after Shutdown)\n";
  // Only the way the plugin ended counts here; failed calls show in the output but do not change
  // the exit code.
  return status.success() ? 0 : 1;
}
