// The query executor's second stage: runs a prepared query as a search job
// on the service. The first fetch starts the job; while the job runs it is
// polled by its id with a Fibonacci back-off (100 ms, 200 ms, 300 ms, 500 ms,
// 800 ms, 1.3 s, then 2 s); once it has completed, its events are paged into
// the results frame back to back, up to 10 000 events or the job's total.
// The data source's maximum query duration and the data request's
// cancellation cancel the job on the service and end the query with their
// messages. The cancellation is noticed within about 20 ms wherever the
// query is: waiting between polls, waiting for a sign-in or signing in,
// or in a fetch, whose download is then abandoned; paging stops with it
// too. A job is cancelled as soon as a page header has named it, even when
// that page was abandoned half-way. With a maximum, each fetch made while the
// job may still run (the first one and every poll) is given up once it has
// taken the whole maximum: a poll cut so ends as a time-out, a first fetch
// cut so as a failed fetch (no job is known yet). Every failure is an error
// response (no frames, the message, status 400) with the error source its
// failure was made with: downstream for the service's connection, statuses,
// answers and jobs, and for the call's end. Job ids and statuses show in
// messages and logs as SearchAPI::QuoteValue shows them. Which events are
// paged, and when paging ends, is the page window's (page_window.h); the
// finished frame becomes the response as finished_frame.h says.
//
// Runs on the calling thread and blocks in fetches and waits; a job
// cancellation after the call's end takes at most SearchLimits::job_cancel.
// Separate queries share only the SearchAPI (which guards its token cache)
// and the process-wide counters.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "grafana/backend.h"
#include "grafana/call_context.h"
#include "quarlo/prepared_query.h"
#include "quarlo/search_api.h"
#include "quarlo/settings.h"

namespace quarlo {

// Where the time-out message points users: the documentation on scheduled searches.
inline constexpr std::string_view kScheduledSearchDocsUrl = "https://docs.quarlo.cloud/search/scheduled-searches/";

// The maximum query duration from the setting: absent gives 0; otherwise the
// seconds times 1e9 with the fraction of a nanosecond dropped, saturating at
// the int64 range. Zero or below means no limit.
std::chrono::nanoseconds MaxQueryDuration(std::optional<double> query_timeout_sec);

// How long one fetch of a job that may still run may take: the maximum query
// duration rounded up to whole milliseconds; 0 (no bound) without a maximum.
std::chrono::milliseconds FetchTimeout(std::chrono::nanoseconds max_duration);

// The wait after the back-off pair (a, b): b capped at 2 s; and the next pair
// (b, a + b), saturating so that it never overflows.
std::chrono::nanoseconds BackoffWait(std::chrono::nanoseconds b);
void AdvanceBackoff(std::chrono::nanoseconds& a, std::chrono::nanoseconds& b);

// Asks the service to cancel the job. Logs Info "query canceled" (jobId,
// reason) or Warn "failed to cancel query" (jobId, err); returns the failure.
grafana::Status CancelJob(SearchAPI& api, std::string_view job_id, std::string_view reason);

// Runs the job for `prepared` and gives the frame response or an error response.
grafana::DataResponse RunSearchJob(SearchAPI& api, const PluginSettings& settings, const grafana::CallContext& ctx,
                                   PreparedQuery prepared);

}  // namespace quarlo
