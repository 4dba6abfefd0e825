#include "quarlo/search_job.h"

#include <limits>
#include <string>
#include <utility>

#include "grafana/logger.h"
#include "quarlo/data_responses.h"
#include "quarlo/event_line_capture.h"
#include "quarlo/finished_frame.h"
#include "quarlo/frame_builder.h"
#include "quarlo/go_duration.h"
#include "quarlo/job_header.h"
#include "quarlo/json_value.h"
#include "quarlo/page_window.h"
#include "quarlo/search_endpoints.h"
#include "quarlo/whole_number.h"

namespace quarlo {
namespace {

using std::chrono::nanoseconds;
namespace log = grafana::log;
// Failures that lie with the service: its answers, its jobs, its time, and
// a call given up by Grafana.
constexpr grafana::ErrorSource kDownstream = grafana::ErrorSource::kDownstream;

constexpr nanoseconds kInitialBackoff = std::chrono::milliseconds(100);
constexpr nanoseconds kMaxWait = std::chrono::seconds(2);
// How much earlier than asked curl may end an exchange for its time-out.
constexpr std::chrono::milliseconds kCurlTimerSlack{5};

// The two ends of a query that cancel its job on the service: the call's
// end and the maximum query duration. Knows the job the service named last,
// learnt as soon as a page's header line arrives, so that a page given up
// half-way still tells which job to cancel.
class JobEnds {
 public:
  JobEnds(SearchAPI& api, nanoseconds max_duration) : api_(api), max_duration_(max_duration) {}

  void Named(std::string job_id) { job_named_ = std::move(job_id); }

  // The call has ended: the work stops here, and the job, once known, is
  // cancelled on the service (CancelQuery bounds that in time by itself).
  grafana::DataResponse Canceled(std::string_view reason) const {
    if (job_named_) (void)CancelJob(api_, *job_named_, reason);
    return ErrorResponse("Query Canceled", kDownstream);
  }

  // `job` has not finished within the maximum.
  grafana::DataResponse TimedOut(const JobHeader& job) const {
    log::Debug("query timed out, canceling", {{"jobId", api_.QuoteValue(job.job_id)}});
    (void)CancelJob(api_, job.job_id, "query timed out");
    return ErrorResponse("Job " + api_.QuoteValue(job.job_id) + " still not finished after " +
                             FormatDuration(max_duration_) + " (status=" + api_.QuoteValue(job.status) +
                             "). Consider using a scheduled search to speed this up. " +
                             std::string(kScheduledSearchDocsUrl),
                         kDownstream);
  }

 private:
  SearchAPI& api_;
  const nanoseconds max_duration_;
  std::optional<std::string> job_named_;
};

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

grafana::Status CancelJob(SearchAPI& api, std::string_view job_id, std::string_view reason) {
  auto canceled = CancelQuery(api, job_id);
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
  const std::string executed_text = params.count("query") ? params.at("query").front() : std::string();
  nanoseconds a = kInitialBackoff, b = kInitialBackoff;
  JobEnds ends(api, max_duration);
  PageWindow window(prepared.context, prepared.max_events);
  FrameBuilder builder(&prepared.response.frames.front(), prepared.query.type, [&](const JsonValue& header) {
    auto read = ReadJobHeader(header, api);
    if (!read) return false;
    ends.Named(read->job_id);
    // Only a completed job's events become rows.
    return read->finished && read->status == "completed" && window.TakePage(header);
  });
  builder.set_context(&ctx);
  // The logs form needs each event's text when the events lack the message
  // member; a table goes straight to the builder.
  EventLineCapture capture(&builder, &builder.meter());
  PageEventSink* const sink = prepared.format == ResultFormat::kLogs ? static_cast<PageEventSink*>(&capture) : &builder;
  // The latest answer about a job that has not finished: what a time-out names and cancels.
  std::optional<JobHeader> running;
  // While the job may still run, no single answer may take longer than the
  // whole maximum: a service that answers slowly (or trickles its answer)
  // must not hold the query far past it. Pages of a finished job are not bounded.
  const std::chrono::milliseconds fetch_timeout = FetchTimeout(max_duration);
  bool paging = false;

  while (true) {
    if (auto reason = ctx.CancelReason()) return ends.Canceled(*reason);
    const int64_t before = builder.events_collected();
    params["offset"] = {std::to_string(window.NextOffset(before))};
    params["limit"] = {std::to_string(window.NextLimit(before))};

    const auto fetch_start = std::chrono::steady_clock::now();
    auto page =
        RunQueryAndGetResults(api, params, sink, paging ? std::chrono::milliseconds(0) : fetch_timeout, ctx);
    if (!page && page.error().IsCanceled()) return ends.Canceled(ctx.CancelReason().value_or("context canceled"));
    if (!page) {
      // A poll that failed once its whole time-out had passed was given up
      // for it: curl ends the exchange right then. (The time also counts a
      // token renewal before the poll; one that slow has used up the
      // maximum by itself.) curl may end it up to a millisecond early: it
      // rounds its elapsed time up when the microseconds wrap, so a little
      // room is allowed.
      if (running && !paging && fetch_timeout.count() > 0 &&
          std::chrono::steady_clock::now() - fetch_start >= fetch_timeout - kCurlTimerSlack) {
        return ends.TimedOut(*running);
      }
      log::Debug("query failed", {{"err", page.error()}});
      // Where the failure was made, its source was decided: the service's
      // connection, status and answers are downstream.
      return ErrorResponse(page.error().message(), page.error().source());
    }
    const JsonValue& header = page->Header;
    log::Debug("got query response", {{"header", log::Value::Raw(ShownHeader(header, api))}});

    auto read = ReadJobHeader(header, api);
    if (!read) return ErrorResponse(read.error().message(), kDownstream);
    const JobHeader& job = *read;
    params = RequestParams{{"jobId", {job.job_id}}};

    if (!job.finished) {
      if (max_duration > nanoseconds(0) && std::chrono::steady_clock::now() - start >= max_duration) {
        return ends.TimedOut(job);
      }
      running = job;
      const nanoseconds wait = BackoffWait(b);
      log::Debug("query not finished, delaying/backing off", {{"backoffDuration", FormatDuration(wait)}});
      if (auto reason = ctx.WaitFor(wait)) return ends.Canceled(*reason);
      AdvanceBackoff(a, b);
      continue;
    }

    paging = true;
    log::Debug("Job finished", {{"jobId", api.QuoteValue(job.job_id)}, {"status", api.QuoteValue(job.status)}});
    if (job.status != "completed") {
      return ErrorResponse("Job " + api.QuoteValue(job.job_id) + " ended with status " + api.QuoteValue(job.status),
                           kDownstream);
    }
    const std::optional<int64_t> total = TotalEventCount(header);
    if (!total) {
      return ErrorResponse("Unexpected error: response header member \"totalEventCount\" of job " +
                               api.QuoteValue(job.job_id) + " is not a number",
                           kDownstream);
    }
    const int64_t collected = builder.Commit(*total, job.status);
    if (window.skipped()) continue;  // on to the first event wanted
    if (window.PageDone(prepared.response.frames.front(), before, collected, *total)) {
      return FinishResponse(prepared, settings, capture.lines(), collected, *total, executed_text, builder.meter());
    }
  }
}

}  // namespace quarlo
