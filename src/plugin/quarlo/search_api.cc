/*
 * Carries a request from DoGet or DoPost to a response body or a redacted failure. Send wraps
 * SendUnscrubbed, which builds the request, gets a token through AddAuthorization, sends, and
 * leaves the answer to ReadResponse. Two mutexes split the shared state: mu_ covers the token
 * cache and the sign-in flag, secrets_mu_ the pointer to the current Redactor. A fresh token
 * enters both the cache and a new Redactor before mu_ is released, so no request carries a token
 * that Scrub does not yet know.
 */
#include "quarlo/search_api.h"

#include "grafana/logger.h"
#include "quarlo/query_string.h"
#include "quarlo/service_errors.h"
#include "quarlo/url_checks.h"
#include "quarlo/user_agent.h"

namespace quarlo {

// An empty `clock` falls back to the system clock. The first Redactor is stored without
// secrets_mu_, since no other thread can hold the object yet; it knows the client secret at most,
// and the first sign-in adds a token.
SearchAPI::SearchAPI(std::shared_ptr<const PluginSettings> plugin_settings, std::shared_ptr<HttpClient> client,
                     HostedEnvironments environments, WallClock clock, SearchLimits limits)
    : settings(std::move(plugin_settings)),
      http_client_(std::move(client)),
      environments_(std::move(environments)),
      clock_(clock ? std::move(clock) : WallClock(&SystemWallClockMs)),
      limits_(limits) {
  auto secrets = std::make_shared<Redactor>();
  if (settings->secrets) secrets->Add(settings->secrets->client_secret);
  secrets_ = std::move(secrets);
}

std::shared_ptr<const Redactor> SearchAPI::Secrets() const {
  std::lock_guard lock(secrets_mu_);
  return secrets_;
}

std::string SearchAPI::Scrub(std::string text) const { return Secrets()->Redact(std::move(text)); }

// Takes one Redactor for the whole error, so a token replaced midway cannot leave its messages
// redacted by different secrets.
grafana::Error SearchAPI::Scrub(const grafana::Error& error) const {
  const std::shared_ptr<const Redactor> secrets = Secrets();
  return error.MapMessages([&](const std::string& text) { return secrets->Redact(text); });
}

std::string SearchAPI::QuoteValue(std::string_view value) const { return quarlo::QuoteValue(value, *Secrets()); }

// Starts from an empty Redactor, so the client secret has to be added again each time. The sign-in
// path calls this with mu_ held, which fixes the lock order as mu_ before secrets_mu_; taking mu_
// under secrets_mu_ could deadlock.
void SearchAPI::RememberToken(std::string_view token) {
  auto secrets = std::make_shared<Redactor>();
  if (settings->secrets) secrets->Add(settings->secrets->client_secret);
  secrets->Add(token);
  std::lock_guard lock(secrets_mu_);
  secrets_ = std::move(secrets);
}

std::unique_ptr<SearchAPI> NewSearchAPI(std::shared_ptr<const PluginSettings> settings) {
  return NewSearchAPI(std::move(settings), DefaultHostedEnvironments(), &SystemWallClockMs);
}

std::unique_ptr<SearchAPI> NewSearchAPI(std::shared_ptr<const PluginSettings> settings,
                                        HostedEnvironments environments, WallClock clock, SearchLimits limits) {
  // Reads `settings` before the call below moves it away; after that move the pointer is null.
  std::shared_ptr<HttpClient> client = IsLocalDevelopmentUrl(settings->quarlo_org_base_url)
                                           ? HttpClient::NewLocalDevelopment()
                                           : HttpClient::Shared();
  return std::make_unique<SearchAPI>(std::move(settings), std::move(client), std::move(environments),
                                     std::move(clock), limits);
}

// Adds no separator, so a base URL ending in a slash and a path starting with one give two slashes
// in a row.
std::string SearchAPI::Url(std::string_view path) const {
  std::string out = settings->quarlo_org_base_url;
  out += path;
  return out;
}

grafana::Result<PaddedBody> SearchAPI::DoGet(std::string_view path, const RequestParams* params,
                                             std::chrono::milliseconds timeout, HttpBodySink* body_sink,
                                             const grafana::CallContext& ctx) {
  return Send("GET", path, params, {}, {}, timeout, body_sink, ctx);
}

grafana::Result<PaddedBody> SearchAPI::DoPost(std::string_view path, const RequestParams* params,
                                              std::string_view content_type, std::string body,
                                              const grafana::CallContext& ctx) {
  return Send("POST", path, params, content_type, std::move(body), {}, nullptr, ctx);
}

grafana::Result<PaddedBody> SearchAPI::Send(std::string_view method, std::string_view path,
                                            const RequestParams* params, std::string_view content_type,
                                            std::string body, std::chrono::milliseconds timeout,
                                            HttpBodySink* body_sink, const grafana::CallContext& ctx) {
  // Redaction waits until the exchange is over, so that the Redactor it fetches includes a token
  // obtained during this very call. A successful body is returned as it came.
  auto sent = SendUnscrubbed(method, path, params, content_type, std::move(body), timeout, body_sink, ctx);
  if (!sent) return grafana::Fail(Scrub(sent.error()));
  return sent;
}

grafana::Result<PaddedBody> SearchAPI::SendUnscrubbed(std::string_view method, std::string_view path,
                                                      const RequestParams* params, std::string_view content_type,
                                                      std::string body, std::chrono::milliseconds timeout,
                                                      HttpBodySink* body_sink, const grafana::CallContext& ctx) {
  const bool post = method == "POST";
  // The request is built before the token step, so one that cannot be built costs no sign-in.
  auto request = NewHttpRequest(method, Url(path), std::move(body));
  if (!request) {
    return grafana::Fail(grafana::Error::Wrap(
        post ? "failed to create POST request: %v" : "failed to create GET request: %v", request.error()));
  }
  if (auto added = AddAuthorization(*request, ctx); !added) {
    return grafana::Fail(grafana::Error::Wrap("failed to add Authorization: %v", added.error()));
  }
  // Null `params` leave the URL's own query string alone; an empty but non-null set still replaces
  // it.
  if (params != nullptr) request->SetRawQuery(EncodeQuery(*params));
  if (post) request->SetHeader("Content-Type", content_type);
  request->SetHeader("User-Agent", GetUserAgent());
  request->timeout = timeout;
  request->body_sink = body_sink;
  // The request only borrows the context and the sink; both outlive it because Do is called before
  // this function returns.
  request->context = &ctx;
  // The URL may hold a secret short enough to be part of its path, and a
  // job id of the service's of any length.
  const std::string shown_url = QuoteBody(request->DisplayUrl(), *Secrets());
  if (post) {
    grafana::log::Debug("http POST", {{"URL", shown_url}, {"contentType", content_type}});
  } else {
    grafana::log::Debug("http GET", {{"URL", shown_url}});
  }
  auto response = http_client_->Do(*request);
  // A failure while reading the body is let through, because ReadResponse gives it its own wording
  // and marks it as downstream.
  if (!response && response.error().code() != grafana::ErrorCode::kReadBody) {
    return grafana::Fail(grafana::Error::Wrap(post ? "POST request failed: %v" : "GET request failed: %v",
                                              response.error()));
  }
  return ReadResponse(std::move(response), *Secrets());
}

grafana::Result<PaddedBody> ReadResponse(grafana::Result<HttpResponse> response,
                                         const Redactor& redactor) {
  constexpr grafana::ErrorSource kDownstream = grafana::ErrorSource::kDownstream;
  if (!response) {
    return grafana::Fail(
        grafana::Error::Wrap("failed to read response body: %v", response.error()).WithSource(kDownstream));
  }
  // Other success codes count as failures too: a 204 ends up as "request failed (204): " and the
  // quoted body, unless ParseErrorFromResponse finds a message in it.
  if (response->status == 200) return std::move(response->body);
  const std::string_view body = response->body.view();
  if (std::optional<grafana::Error> service_error = ParseErrorFromResponse(body, redactor)) {
    return grafana::Fail(std::move(*service_error));
  }
  std::string message = "request failed (";
  message += std::to_string(response->status);
  message += "): ";
  message += QuoteBody(body, redactor);
  return grafana::Fail(grafana::Error(std::move(message)).WithSource(kDownstream));
}

// ---- the token cache ----

namespace {

// How often a request waiting for another one's sign-in looks at its call's context.
constexpr std::chrono::milliseconds kSignInWaitSlice{20};

}  // namespace

grafana::Status SearchAPI::RefreshBearerTokenAsNeeded(std::unique_lock<std::mutex>& lock,
                                                      const grafana::CallContext& ctx) {
  const int64_t now = clock_();
  // With expires_at at 100000, a token is reused at 69999 but renewed at 70000, since 100000 is
  // not below itself. The sum is taken in 128 bits so that no clock value can overflow it.
  if (bearer_token_ && static_cast<__int128>(now) + 30000 < bearer_token_->expires_at) {
    grafana::log::Debug("Reusing cached bearer token", {{"ExpiresAt", bearer_token_->expires_at}});
    return {};
  }
  grafana::log::Debug("Refreshing bearer token");
  const std::string& base_url = settings->quarlo_org_base_url;
  static const std::string kNoSecret;
  const std::string& secret = settings->secrets ? settings->secrets->client_secret : kNoSecret;
  // The sign-in runs without the lock, so that its waiters can give up;
  // the flag keeps it the only one and is cleared however it ends.
  struct SignInScope {
    SearchAPI* api;
    std::unique_lock<std::mutex>* lock;
    // Runs on a normal end and on an exception alike, and takes the lock first because signing_in_
    // is guarded by it. Woken waiters still cannot go on until the caller releases the lock, by
    // which time a normal end has stored its result.
    ~SignInScope() {
      lock->lock();
      api->signing_in_ = false;
      api->sign_in_ended_.notify_all();
    }
  };
  // Set before the unlock; the other way round, a second request could slip in and start its own
  // sign-in.
  signing_in_ = true;
  lock.unlock();
  grafana::Result<BearerToken> result;
  {
    // The inner block ends before the cache is touched, so the writes to bearer_token_ below
    // happen with the lock held again.
    const SignInScope scope{this, &lock};
    result = environments_.IsHosted(base_url)
                 ? RefreshTokenViaOAuth(base_url, settings->client_id, secret, *http_client_, environments_, clock_,
                                        ctx, limits_.sign_in)
                 : RefreshTokenViaLocalApi(base_url, settings->client_id, secret, *http_client_, ctx, limits_.sign_in);
  }
  // A failure leaves the empty token behind, which the next request renews.
  if (!result) {
    bearer_token_ = BearerToken{};
    return grafana::Fail(std::move(result.error()));
  }
  bearer_token_ = std::move(*result);
  // The view points into bearer_token_, which cannot change during the call because mu_ is held.
  RememberToken(bearer_token_->token);
  return {};
}

grafana::Status SearchAPI::AddAuthorization(HttpRequest& request, const grafana::CallContext& ctx) {
  std::string token;
  {
    std::unique_lock lock(mu_);
    // Checked again after each wake-up: when a sign-in fails, the first waiter to get the lock
    // starts its own, and the others go back to waiting.
    while (signing_in_) {
      // The sign-in may be stuck; a call that has ended stops waiting for it.
      if (auto reason = ctx.CancelReason()) return grafana::Fail(grafana::Error::Canceled(std::move(*reason)));
      sign_in_ended_.wait_for(lock, kSignInWaitSlice);
    }
    if (auto refreshed = RefreshBearerTokenAsNeeded(lock, ctx); !refreshed) return refreshed;
    // Copied while the lock is held, as another request may replace the cached token once it is
    // released.
    token = bearer_token_->token;
  }
  request.SetHeader("Authorization", "Bearer " + token);
  return {};
}

}  // namespace quarlo
