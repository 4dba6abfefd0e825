// The three endpoints of the search service that the plugin uses, sent
// through a SearchAPI (search_api.h), which signs them in, bounds them and
// scrubs their failures of secrets. Any thread, as the SearchAPI.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "grafana/call_context.h"
#include "grafana/error.h"
#include "quarlo/padded_body.h"
#include "quarlo/request_params.h"
#include "quarlo/result_page.h"
#include "quarlo/search_api.h"

namespace quarlo {

// GET /api/v1/m/default_search/search/query with `params` as the query
// string; the body of a 200 answer is read as a result page (PageReader)
// while it arrives, so the page is never held whole. The events go to
// `sink` (not null) as their lines arrive; when the page fails, or the
// transfer breaks after some lines, everything the sink saw is void. A
// `timeout` above 0 gives the request up (not the token request before
// it) when its answer takes longer. Failures of the request layer are
// returned unchanged and win over a malformed line received before them.
grafana::Result<SearchQueryResult> RunQueryAndGetResults(SearchAPI& api, const RequestParams& params,
                                                         PageEventSink* sink,
                                                         std::chrono::milliseconds timeout = {},
                                                         const grafana::CallContext& ctx = grafana::Background());

// POST {} to /api/v1/m/default_search/search/jobs/<job id>/cancel. The job
// id is percent-encoded as one path segment, so that no id can reach
// another path; ordinary ids are sent unchanged. Bound to no call: it
// gives up after SearchLimits::job_cancel in all, failing with a
// cancellation whose text ends in "context deadline exceeded".
grafana::Status CancelQuery(SearchAPI& api, std::string_view job_id);

// GET /api/v1/m/default_search/search/saved: the ids in array order, or
// nullopt when there are none. Fails with "failed to load saved search
// ids: %v" (request failure) or "failed to load saved search ids: error
// while parsing JSON: %v".
grafana::Result<std::optional<std::vector<std::string>>> LoadSavedSearchIds(
    SearchAPI& api, const grafana::CallContext& ctx = grafana::Background());

// Reads the body of the saved-search endpoint: the "items" member (name
// matched ignoring case) holds objects with a string "id". Gives nullopt when
// there are no items; fails with "failed to load saved search ids: error
// while parsing JSON: %v" when the body or an element does not fit.
grafana::Result<std::optional<std::vector<std::string>>> ParseSavedSearchIds(const PaddedBody& body);

}  // namespace quarlo
