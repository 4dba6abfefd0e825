#include "quarlo/search_job.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "grafana/logger.h"
#include "quarlo/data_links.h"
#include "quarlo/field_rows.h"
#include "quarlo/frame_builder.h"
#include "quarlo/go_duration.h"
#include "quarlo/json_value.h"
#include "quarlo/logs_frame.h"
#include "quarlo/log_context.h"
#include "quarlo/result_notices.h"
#include "quarlo/search_words.h"
#include "quarlo/time_series_frame.h"

namespace quarlo {
namespace {

using std::chrono::nanoseconds;
namespace log = grafana::log;
// Failures that lie with the service: its answers, its jobs, its time, and
// a call given up by Grafana.
constexpr grafana::ErrorSource kDownstream = grafana::ErrorSource::kDownstream;

constexpr int64_t kPageLimit = 10000;
constexpr nanoseconds kInitialBackoff = std::chrono::milliseconds(100);
constexpr nanoseconds kMaxWait = std::chrono::seconds(2);
// How much earlier than asked curl may end an exchange for its time-out.
constexpr std::chrono::milliseconds kCurlTimerSlack{5};

// The members of a page header that the loop reads, checked for form.
struct JobHeader {
  std::string job_id;
  std::string status;
  bool finished = false;
};

// The job is unusable when it or its id is missing: the service's answer
// cannot be followed up. Other members of the wrong form end the query with
// a message that names the member (and the job, as `api` shows it).
grafana::Result<JobHeader> ReadHeader(const JsonValue& header, const SearchAPI& api) {
  const JsonValue* job = header.Find("job");
  const JsonValue* id = job && job->is_object() ? job->Find("id") : nullptr;
  if (job == nullptr || job->is_null() || (job->is_object() && (id == nullptr || id->is_null()))) {
    return grafana::Fail("Unexpected error: response header line has no job or job id");
  }
  if (!job->is_object()) return grafana::Fail("Unexpected error: response header member \"job\" is not an object");
  if (!id->is_string()) return grafana::Fail("Unexpected error: response header member \"job.id\" is not a string");
  JobHeader out;
  out.job_id = id->as_string();
  const JsonValue* status = job->Find("status");
  if (status == nullptr || !status->is_string()) {
    return grafana::Fail("Unexpected error: response header member \"job.status\" of job " +
                         api.QuoteValue(out.job_id) + " is not a string");
  }
  out.status = status->as_string();
  const JsonValue* finished = header.Find("isFinished");
  if (finished == nullptr || !finished->is_bool()) {
    return grafana::Fail("Unexpected error: response header member \"isFinished\" of job " +
                         api.QuoteValue(out.job_id) + " is not a boolean");
  }
  out.finished = finished->as_bool();
  return out;
}

// The page header as the Debug line shows it: the job's id and status as
// QuoteValue shows them, the rest without secrets.
std::string ShownHeader(const JsonValue& header, const SearchAPI& api) {
  JsonValue::Object members;
  for (const JsonValue::Member& m : header.as_object()) {
    if (m.name != "job" || !m.value.is_object()) {
      members.push_back(m);
      continue;
    }
    JsonValue::Object job;
    for (const JsonValue::Member& j : m.value.as_object()) {
      job.push_back(j.value.is_string() ? JsonValue::Member{j.name, JsonValue::String(api.QuoteValue(j.value.as_string()))}
                                        : j);
    }
    members.push_back({m.name, JsonValue::MakeObject(std::move(job))});
  }
  return api.Scrub(JsonValue::MakeObject(std::move(members)).ToJson());
}

// Drops the fraction, saturating at the int64 range.
int64_t WholeNumber(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
  if (v <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

// The frame's time column: the first of time type.
const grafana::Field* TimeField(const grafana::Frame& frame) {
  for (const grafana::Field& f : frame.fields()) {
    if (f.type() == grafana::FieldType::kTime) return &f;
  }
  return nullptr;
}

// Gives the padded frame of `collected` events its final rows, form and
// meta: a context's rows, or at most "maxEvents" of them; the logs form with
// its "custom" meta; the data links; the limit notice and the search text.
void FinishFrame(grafana::Frame& frame, const PreparedQuery& prepared, const PluginSettings& settings,
                 std::vector<std::string> lines, int64_t collected, int64_t total, const std::string& executed_text) {
  std::vector<size_t> rows;
  if (prepared.context) {
    rows = ContextRows(TimeField(frame), *prepared.context);
  } else if (prepared.max_events && collected > *prepared.max_events) {
    // A service that sends more than was asked for.
    rows.resize(static_cast<size_t>(*prepared.max_events));
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = i;
  }
  if (prepared.context || !rows.empty()) {
    SelectRows(frame, rows);
    std::vector<std::string> picked;
    picked.reserve(rows.size());
    for (size_t row : rows) picked.push_back(row < lines.size() ? std::move(lines[row]) : std::string("{}"));
    lines = std::move(picked);
  }
  const int64_t limit = prepared.context      ? prepared.context->limit
                        : prepared.max_events ? *prepared.max_events
                                              : kPageLimit;
  if (prepared.format == ResultFormat::kLogs) {
    ShapeLogsFrame(frame, settings.logs, lines);
    frame.meta()->custom_json = LogsMetaCustom(limit, prepared.query.type == "adhoc" ? prepared.query.query : "");
  }
  AttachDataLinks(frame, settings.data_links);
  // A context shows its own few events: the job's total says nothing of them.
  AddResultsMeta(frame, executed_text, prepared.context ? 0 : collected, total, limit,
                 prepared.max_events.has_value());
}

}  // namespace

nanoseconds MaxQueryDuration(std::optional<double> query_timeout_sec) {
  if (!query_timeout_sec) return nanoseconds(0);
  return nanoseconds(WholeNumber(*query_timeout_sec * 1e9));
}

std::chrono::milliseconds FetchTimeout(nanoseconds max_duration) {
  if (max_duration <= nanoseconds(0)) return std::chrono::milliseconds(0);
  // Rounded up, so that a maximum below a millisecond still sets one.
  return std::chrono::ceil<std::chrono::milliseconds>(max_duration);
}

nanoseconds BackoffWait(nanoseconds b) { return b > kMaxWait ? kMaxWait : b; }

void AdvanceBackoff(nanoseconds& a, nanoseconds& b) {
  const int64_t max = std::numeric_limits<int64_t>::max();
  int64_t sum = a.count() > max - b.count() ? max : a.count() + b.count();
  a = b;
  b = nanoseconds(sum);
}

grafana::Status CancelQuery(SearchAPI& api, std::string_view job_id, std::string_view reason) {
  auto canceled = api.CancelQuery(job_id);
  if (!canceled) {
    log::Warn("failed to cancel query", {{"jobId", api.QuoteValue(job_id)}, {"err", canceled.error()}});
    return canceled;
  }
  log::Info("query canceled", {{"jobId", api.QuoteValue(job_id)}, {"reason", reason}});
  return {};
}

grafana::DataResponse RunSearchJob(SearchAPI& api, const PluginSettings& settings, const grafana::CallContext& ctx,
                                   PreparedQuery prepared) {
  const nanoseconds max_duration = MaxQueryDuration(settings.query_timeout_sec);
  log::Info("timeout will be",
            {{"maxQueryDuration", FormatDuration(max_duration)},
             {"queryTimeoutSec", settings.query_timeout_sec ? log::Value(*settings.query_timeout_sec)
                                                          : log::Value(nullptr)}});

  const auto start = std::chrono::steady_clock::now();
  RequestParams params = std::move(prepared.params);
  nanoseconds a = kInitialBackoff, b = kInitialBackoff;
  grafana::Frame& frame = prepared.response.frames.front();
  const std::optional<LogContext>& context = prepared.context;
  // The job's offset of the frame's first row: a forward context reads the
  // job's last events, and learns where they start from the first page of
  // the finished job.
  int64_t base = 0;
  bool base_known = !(context && context->forward);
  bool page_skipped = false;  // the finished page's events lie before the base
  int64_t fetch_offset = 0;
  // The job the service named last, learnt as soon as a page's header line
  // arrives: a page given up half-way still tells which job to cancel.
  std::optional<std::string> job_named;
  FrameBuilder builder(&frame, prepared.query.type, [&](const JsonValue& header) {
    auto read = ReadHeader(header, api);
    if (!read) return false;
    job_named = read->job_id;
    // Only a completed job's events become rows.
    if (!read->finished || read->status != "completed") return false;
    if (!base_known) {
      base_known = true;
      const JsonValue* total = header.Find("totalEventCount");
      if (total != nullptr && total->is_number() && total->as_number() >= 0) {
        base = std::max<int64_t>(0, WholeNumber(total->as_number()) - ContextTailSize(*context));
      }
    }
    page_skipped = fetch_offset < base;
    return !page_skipped;
  });
  builder.set_context(&ctx);
  // The logs form needs each event's text when the events lack the message
  // member; a table goes straight to the builder.
  EventLineCapture capture(&builder, &builder.meter());
  PageEventSink* const sink = prepared.format == ResultFormat::kLogs ? static_cast<PageEventSink*>(&capture) : &builder;
  const std::string executed_text = params.count("query") ? params.at("query").front() : std::string();
  // The latest answer about a job that has not finished: what a time-out names and cancels.
  std::optional<JobHeader> running;
  // While the job may still run, no single answer may take longer than the
  // whole maximum: a service that answers slowly (or trickles its answer)
  // must not hold the query far past it. Pages of a finished job are not bounded.
  const std::chrono::milliseconds fetch_timeout = FetchTimeout(max_duration);
  bool paging = false;

  const auto timed_out = [&](const JobHeader& job) {
    log::Debug("query timed out, canceling", {{"jobId", api.QuoteValue(job.job_id)}});
    (void)CancelQuery(api, job.job_id, "query timed out");
    return ErrorResponse("Job " + api.QuoteValue(job.job_id) + " still not finished after " +
                         FormatDuration(max_duration) + " (status=" + api.QuoteValue(job.status) +
                         "). Consider using a scheduled search to speed this up. " +
                         std::string(kScheduledSearchDocsUrl),
                         kDownstream);
  };
  // The call has ended: the work stops here, and the job, once known, is
  // cancelled on the service (CancelQuery bounds that in time by itself).
  const auto canceled = [&](std::string_view reason) {
    if (job_named) (void)CancelQuery(api, *job_named, reason);
    return ErrorResponse("Query Canceled", kDownstream);
  };

  // Events still wanted: what the next page may ask for. Without
  // "maxEvents" or a context every page asks for 10 000, as always.
  int64_t kept = 0;  // a backward context's rows before the anchor
  const auto page_limit = [&](int64_t collected) -> int64_t {
    if (context && !context->forward) return std::min(kPageLimit, context->limit - kept);
    if (context) return std::min(kPageLimit, ContextTailSize(*context));
    if (prepared.max_events) return std::min(kPageLimit, *prepared.max_events - collected);
    return kPageLimit;
  };

  while (true) {
    if (auto reason = ctx.CancelReason()) return canceled(*reason);
    const int64_t before = builder.events_collected();
    fetch_offset = base + before;
    params["offset"] = {std::to_string(fetch_offset)};
    params["limit"] = {std::to_string(page_limit(before))};

    const auto fetch_start = std::chrono::steady_clock::now();
    auto page =
        api.RunQueryAndGetResults(params, sink, paging ? std::chrono::milliseconds(0) : fetch_timeout, ctx);
    if (!page && page.error().IsCanceled()) return canceled(ctx.CancelReason().value_or("context canceled"));
    if (!page) {
      // A poll that failed once its whole time-out had passed was given up
      // for it: curl ends the exchange right then. (The time also counts a
      // token renewal before the poll; one that slow has used up the
      // maximum by itself.) curl may end it up to a millisecond early: it
      // rounds its elapsed time up when the microseconds wrap, so a little
      // room is allowed.
      if (running && !paging && fetch_timeout.count() > 0 &&
          std::chrono::steady_clock::now() - fetch_start >= fetch_timeout - kCurlTimerSlack) {
        return timed_out(*running);
      }
      log::Debug("query failed", {{"err", page.error()}});
      // Where the failure was made, its source was decided: the service's
      // connection, status and answers are downstream.
      return ErrorResponse(page.error().message(), page.error().source());
    }
    const JsonValue& header = page->Header;
    log::Debug("got query response", {{"header", log::Value::Raw(ShownHeader(header, api))}});

    auto read = ReadHeader(header, api);
    if (!read) return ErrorResponse(read.error().message(), kDownstream);
    const JobHeader& job = *read;

    params = RequestParams{{"jobId", {job.job_id}}};

    if (job.finished) {
      paging = true;
      log::Debug("Job finished", {{"jobId", api.QuoteValue(job.job_id)}, {"status", api.QuoteValue(job.status)}});
      if (job.status != "completed") {
        return ErrorResponse("Job " + api.QuoteValue(job.job_id) + " ended with status " + api.QuoteValue(job.status),
                             kDownstream);
      }
      const JsonValue* total_member = header.Find("totalEventCount");
      if (total_member == nullptr || !total_member->is_number()) {
        return ErrorResponse("Unexpected error: response header member \"totalEventCount\" of job " +
                                 api.QuoteValue(job.job_id) + " is not a number",
                             kDownstream);
      }
      const int64_t total = WholeNumber(total_member->as_number());
      const int64_t collected = builder.Commit(total, job.status);
      if (page_skipped) continue;  // on to the base
      if (context && !context->forward) {
        kept += static_cast<int64_t>(CountContextRows(TimeField(frame), *context, static_cast<size_t>(before),
                                                      static_cast<size_t>(collected)));
      }
      // A completed page without events before the stop rule holds would
      // otherwise be asked for again and again: the results end there.
      const bool exhausted = collected == before;
      const bool job_done = (total != -1 && base + collected >= total) || exhausted;
      const int64_t limit = prepared.max_events.value_or(kPageLimit);
      const bool enough = context && !context->forward ? kept >= context->limit || collected >= kPageLimit
                                                        : collected >= limit;
      if (job_done || enough) {
        PadFieldsToEventCount(frame, collected);
        FinishFrame(frame, prepared, settings, capture.lines(), collected, total, executed_text);
        // The finished frame, measured, keeps its share of the memory
        // budget until the answer is sent.
        FrameMeter& meter = builder.meter();
        if (!meter.DropKeptText() || !meter.SetFrameMemory(frame.AllocatedBytes())) {
          return ErrorResponse(meter.status().error().message(), kDownstream);
        }
        if (prepared.format == ResultFormat::kTimeSeries) {
          // What the search returned cannot be drawn as series: the
          // search's shape, not a fault of the plugin.
          auto series = ToTimeSeriesFrames(frame);
          if (!series) return ErrorResponse(series.error().message(), kDownstream);
          log::Debug("time series built", {{"series", static_cast<int64_t>(series->size())}});
          // The series hold the budget in place of the table they replace.
          size_t series_bytes = 0;
          for (const grafana::Frame& f : *series) series_bytes += f.AllocatedBytes();
          FrameMeter series_meter(meter.budget(), &series->front().memory());
          if (!series_meter.SetFrameMemory(series_bytes)) {
            return ErrorResponse(series_meter.status().error().message(), kDownstream);
          }
          prepared.response.frames = std::move(*series);
        }
        return std::move(prepared.response);
      }
      continue;
    }

    if (max_duration > nanoseconds(0) && std::chrono::steady_clock::now() - start >= max_duration) {
      return timed_out(job);
    }
    running = job;
    const nanoseconds wait = BackoffWait(b);
    log::Debug("query not finished, delaying/backing off", {{"backoffDuration", FormatDuration(wait)}});
    if (auto reason = ctx.WaitFor(wait)) return canceled(*reason);
    AdvanceBackoff(a, b);
  }
}

}  // namespace quarlo
