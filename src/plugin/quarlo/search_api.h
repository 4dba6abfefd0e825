// SearchAPI is the search service client of one data source instance: its
// settings, its bearer-token cache, the HTTP client it sends with, and the
// lock that guards the cache. Every exchange with the service goes through
// DoGet/DoPost, which add the bearer token and the user agent and turn a
// response other than 200 into a failure.
//
// Every operation works for the call whose context it is given: once that
// context reports cancellation, a wait for another request's sign-in, a
// sign-in and a request in progress are given up (within about 20 ms) and
// the operation fails with a cancellation (grafana::Error::IsCanceled).
// Sign-ins and job cancellations are also bounded in time (SearchLimits).
//
// Thread rules: all public methods may be called from many threads at once.
// Settings and the HTTP client never change after creation. The token cache
// is read and replaced only under the lock. One token request per instance
// is in flight at a time: while it runs, the instance's other requests wait
// for its result (or give up when their own call ends), and the lock itself
// is free. No lock is held while a search request is in flight.
#pragma once

#include <chrono>
#include <condition_variable>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "grafana/call_context.h"
#include "grafana/error.h"
#include "quarlo/http_client.h"
#include "quarlo/redactor.h"
#include "quarlo/request_params.h"
#include "quarlo/result_page.h"
#include "quarlo/settings.h"
#include "quarlo/token_requests.h"

namespace quarlo {

// Time limits of the exchanges that must not hold their callers however the
// service behaves.
struct SearchLimits {
  // A sign-in (login or OAuth token request), its answer included.
  std::chrono::milliseconds sign_in = kSignInTimeout;
  // A job cancellation, from the wait for a sign-in to the answer. It
  // is sent after its call has ended, so nothing else bounds it.
  std::chrono::milliseconds job_cancel = std::chrono::seconds(5);
};

class SearchAPI {
 public:
  SearchAPI(std::shared_ptr<const PluginSettings> plugin_settings, std::shared_ptr<HttpClient> client,
            HostedEnvironments environments, WallClock clock, SearchLimits limits = {});
  SearchAPI(const SearchAPI&) = delete;
  SearchAPI& operator=(const SearchAPI&) = delete;

  const std::shared_ptr<const PluginSettings> settings;

  // ---- endpoints ----

  // GET /api/v1/m/default_search/search/query with `params` as the query
  // string; the body of a 200 answer is read as a result page (PageReader)
  // while it arrives, so the page is never held whole. The events go to
  // `sink` (not null) as their lines arrive; when the page fails, or the
  // transfer breaks after some lines, everything the sink saw is void. A
  // `timeout` above 0 gives the request up (not the token request before
  // it) when its answer takes longer. Failures of the request layer are
  // returned unchanged and win over a malformed line received before them.
  grafana::Result<SearchQueryResult> RunQueryAndGetResults(const RequestParams& params,
                                                           PageEventSink* sink,
                                                           std::chrono::milliseconds timeout = {},
                                                           const grafana::CallContext& ctx = grafana::Background());

  // POST {} to /api/v1/m/default_search/search/jobs/<job id>/cancel. The job
  // id is percent-encoded as one path segment, so that no id can reach
  // another path; ordinary ids are sent unchanged. Bound to no call: it
  // gives up after SearchLimits::job_cancel in all, failing with a
  // cancellation whose text ends in "context deadline exceeded".
  grafana::Status CancelQuery(std::string_view job_id);

  // GET /api/v1/m/default_search/search/saved: the ids in array order, or
  // nullopt when there are none. Fails with "failed to load saved search
  // ids: %v" (request failure) or "failed to load saved search ids: error
  // while parsing JSON: %v".
  grafana::Result<std::optional<std::vector<std::string>>> LoadSavedSearchIds(
      const grafana::CallContext& ctx = grafana::Background());

  // ---- request layer ----

  // The organisation base URL immediately followed by `path`.
  std::string Url(std::string_view path) const;

  // Sends an authorised GET of Url(path); with `params`, their encoding
  // replaces the URL's query string. Gives the body of a 200 response, or,
  // with `body_sink`, hands that body to the sink as it arrives and gives
  // an empty one (HttpRequest::body_sink). A `timeout` above 0 bounds the
  // request once its token is in hand. Given up, token step included, when
  // `ctx` is cancelled.
  grafana::Result<PaddedBody> DoGet(std::string_view path, const RequestParams* params,
                                    std::chrono::milliseconds timeout = {}, HttpBodySink* body_sink = nullptr,
                                    const grafana::CallContext& ctx = grafana::Background());
  // As DoGet, with a POST carrying `body` and the header Content-Type.
  grafana::Result<PaddedBody> DoPost(std::string_view path, const RequestParams* params,
                                     std::string_view content_type, std::string body,
                                     const grafana::CallContext& ctx = grafana::Background());

  const std::shared_ptr<HttpClient>& http_client() const { return http_client_; }

  // `text` with the client secret and the latest token removed in every form
  // the plugin sent them (redactor.h). Every failure that the endpoints and
  // the request layer return has been through it; so must any other text
  // that quotes the service.
  std::string Scrub(std::string text) const;
  // `error` with Scrub applied to its text and to those of the failures it
  // wraps; its cancelled mark, source and causes stay.
  grafana::Error Scrub(const grafana::Error& error) const;
  // A value taken from the service (a job id or status) as texts show it:
  // QuoteValue (service_errors.h) with the secret and the latest token.
  std::string QuoteValue(std::string_view value) const;
  // The secret and the latest token, as Scrub removes them.
  std::shared_ptr<const Redactor> Secrets() const;
  // A copy of the cached token, taken under the lock (nullopt before the
  // first token request).
  std::optional<BearerToken> CachedToken() const;

 private:
  // Adds "Authorization: Bearer <token>" after making sure the cache holds a
  // token valid for more than 30 more seconds. Waits for another request's
  // sign-in only as long as `ctx` is live.
  grafana::Status AddAuthorization(HttpRequest& request, const grafana::CallContext& ctx);
  // Runs with `lock` (on mu_) held and no sign-in in flight; lets the lock go
  // while it signs in for `ctx`, and holds it again on return.
  grafana::Status RefreshBearerTokenAsNeeded(std::unique_lock<std::mutex>& lock, const grafana::CallContext& ctx);
  grafana::Result<PaddedBody> Send(std::string_view method, std::string_view path, const RequestParams* params,
                                   std::string_view content_type, std::string body,
                                   std::chrono::milliseconds timeout, HttpBodySink* body_sink,
                                   const grafana::CallContext& ctx);

  // Send without Scrub.
  grafana::Result<PaddedBody> SendUnscrubbed(std::string_view method, std::string_view path,
                                             const RequestParams* params, std::string_view content_type,
                                             std::string body, std::chrono::milliseconds timeout,
                                             HttpBodySink* body_sink, const grafana::CallContext& ctx);
  // Makes Scrub remove `token` from now on (the latest token only: older
  // ones have expired).
  void RememberToken(std::string_view token);

  const std::shared_ptr<HttpClient> http_client_;
  mutable std::mutex secrets_mu_;
  // The client secret and the latest token; replaced whole, so that a
  // reader holds a consistent copy without the lock.
  std::shared_ptr<const Redactor> secrets_;  // guarded by secrets_mu_
  const HostedEnvironments environments_;
  const WallClock clock_;
  const SearchLimits limits_;
  mutable std::mutex mu_;
  // Signalled when a sign-in ends; its waiters look at their calls' contexts between signals.
  std::condition_variable sign_in_ended_;
  bool signing_in_ = false;                 // guarded by mu_
  std::optional<BearerToken> bearer_token_;  // guarded by mu_
};

// A client for `settings`: a local-development client of its own when the
// organisation base URL names a development host, the shared client
// otherwise. Sends nothing.
std::unique_ptr<SearchAPI> NewSearchAPI(std::shared_ptr<const PluginSettings> settings);
// The same with another environment table, clock and limits (tests).
std::unique_ptr<SearchAPI> NewSearchAPI(std::shared_ptr<const PluginSettings> settings,
                                        HostedEnvironments environments, WallClock clock,
                                        SearchLimits limits = {});

// Reads the body of the saved-search endpoint: the "items" member (name
// matched ignoring case) holds objects with a string "id". Gives nullopt when
// there are no items; fails with "failed to load saved search ids: error
// while parsing JSON: %v" when the body or an element does not fit.
grafana::Result<std::optional<std::vector<std::string>>> ParseSavedSearchIds(const PaddedBody& body);

// The body of a 200 response; otherwise the service's own message
// (ParseErrorFromResponse) or "request failed (%v): %v", quoted without the
// secrets of `redactor`. A body that could not be read fails with "failed to
// read response body: %v". All are the service's failures (downstream).
grafana::Result<PaddedBody> ReadResponse(std::expected<HttpResponse, HttpFailure> response,
                                         const Redactor& redactor = {});

}  // namespace quarlo
