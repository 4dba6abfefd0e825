#include "quarlo/http/client.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <vector>

#include "grafana/ascii.h"
#include "grafana/url.h"
#include "quarlo/http/curl_transfer.h"
#include "quarlo/http/redirect_policy.h"
#include "quarlo/resolver_files.h"
#include "quarlo/service_errors.h"
#include "quarlo/trust_store.h"

namespace quarlo {
namespace {

constexpr grafana::ErrorSource kDownstream = grafana::ErrorSource::kDownstream;

constexpr size_t kMaxIdleHandles = 16;
// A pooled handle unused this long is closed with its connections, as Go's
// transport closes idle connections after 90 s.
constexpr std::chrono::seconds kMaxIdle{90};
constexpr std::string_view kLoopbackNoProxy = "localhost,127.0.0.0/8,::1";

// Go's rule for header values: no control characters other than tab.
bool ValidHeaderValue(std::string_view v) {
  return std::none_of(v.begin(), v.end(), [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; });
}

std::string MethodTitle(std::string_view method) {
  // Go names the operation with the method's first letter upper-case ("Get").
  std::string out;
  for (size_t i = 0; i < method.size(); ++i) {
    char c = method[i];
    out.push_back(i == 0 ? c : grafana::ascii::ToLower(c));
  }
  return out;
}

}  // namespace

std::string MergeNoProxy(std::string_view from_env) {
  while (!from_env.empty() && from_env.front() == ' ') from_env.remove_prefix(1);
  while (!from_env.empty() && from_env.back() == ' ') from_env.remove_suffix(1);
  if (from_env == "*") return "*";
  std::string out(kLoopbackNoProxy);
  if (!from_env.empty()) {
    out += ',';
    out += from_env;
  }
  return out;
}

// The pool of one kind of client: idle handle pairs with the connections
// they keep, and the share handle for DNS answers and TLS sessions.
struct HttpClient::Impl {
  bool local_development = false;
  std::string no_proxy;
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  std::mutex pool_mu;
  std::vector<CurlHandles> idle;

  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Impl*>(user)->locks[data].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* user) { static_cast<Impl*>(user)->locks[data].unlock(); }

  explicit Impl(bool local) : local_development(local) {
    CurlGlobalInit();
    if (!local) {
      const char* env = std::getenv("no_proxy");
      if (env == nullptr || *env == '\0') env = std::getenv("NO_PROXY");
      no_proxy = MergeNoProxy(env ? env : "");
    }
    share = curl_share_init();
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Impl::Lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Impl::Unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    // Connections stay with the pooled easy handles: curl does not support
    // sharing its connection cache between threads.
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }

  ~Impl() {
    for (CurlHandles& h : idle) h.Cleanup();
    curl_share_cleanup(share);
  }

  // Takes the handles idle for longer than kMaxIdle out of the pool (the
  // oldest are first), for the caller to close without the lock.
  std::vector<CurlHandles> TakeExpired() {
    const auto now = std::chrono::steady_clock::now();
    std::vector<CurlHandles> expired;
    std::lock_guard lock(pool_mu);
    auto fresh =
        std::find_if(idle.begin(), idle.end(), [&](const CurlHandles& h) { return now - h.idle_since < kMaxIdle; });
    expired.assign(idle.begin(), fresh);
    idle.erase(idle.begin(), fresh);
    return expired;
  }

  // Handles of the pool, or new ones (null handles when curl cannot make
  // them).
  CurlHandles Acquire() {
    for (CurlHandles& h : TakeExpired()) h.Cleanup();
    {
      std::lock_guard lock(pool_mu);
      if (!idle.empty()) {
        CurlHandles h = idle.back();
        idle.pop_back();
        return h;
      }
    }
    CurlHandles h{curl_multi_init(), curl_easy_init(), {}};
    if (h.multi == nullptr || h.easy == nullptr) {
      h.Cleanup();
      return {};
    }
    curl_easy_setopt(h.easy, CURLOPT_SHARE, share);
    return h;
  }

  // Takes back handles whose transfer has ended.
  void Release(CurlHandles h) {
    h.idle_since = std::chrono::steady_clock::now();
    {
      std::lock_guard lock(pool_mu);
      if (idle.size() < kMaxIdleHandles) {
        idle.push_back(h);
        return;
      }
    }
    h.Cleanup();
  }
};

HttpClient::HttpClient(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::~HttpClient() = default;

std::shared_ptr<HttpClient> HttpClient::Shared() {
  // Never destroyed: requests may still run while the process exits.
  static auto* const shared = new std::shared_ptr<HttpClient>(new HttpClient(std::make_shared<Impl>(false)));
  return *shared;
}

std::shared_ptr<HttpClient> HttpClient::NewLocalDevelopment() {
  // One pool for all local-development clients, so that the descriptors
  // they keep (each pooled handle holds a wake-up pair and its connections)
  // do not grow with the number of instances. Never destroyed, as Shared().
  static auto* const pool = new std::shared_ptr<Impl>(std::make_shared<Impl>(true));
  return std::shared_ptr<HttpClient>(new HttpClient(*pool));
}

grafana::Result<HttpResponse> HttpClient::Do(const HttpRequest& request) {
  // Go names the request in front of the reason: `Get "http://h/x": why`.
  // The URL may carry a value of the service's (a job id), so it is cut as
  // such values are.
  auto about_request = [&](std::string_view why) {
    std::string message = MethodTitle(request.method) + " " + grafana::GoQuote(QuoteBody(request.DisplayUrl())) + ": ";
    message += why;
    return message;
  };
  auto exchange_failure = [&](std::string_view why) {
    return grafana::Fail(grafana::Error(grafana::ErrorCode::kExchange, about_request(why)).WithSource(kDownstream));
  };
  // The final response's body broke: its text is the reason alone.
  auto body_failure = [](std::string why) {
    return grafana::Fail(grafana::Error(grafana::ErrorCode::kReadBody, std::move(why)).WithSource(kDownstream));
  };

  // The checks Go's transport makes before dialling.
  auto parsed = grafana::ParseUrl(request.url);
  if (!parsed) return exchange_failure(parsed.error().message());
  if (parsed->scheme != "http" && parsed->scheme != "https") {
    return exchange_failure("unsupported protocol scheme " + grafana::GoQuote(parsed->scheme));
  }
  if (parsed->host.empty()) return exchange_failure("http: no Host in request URL");
  TransferSettings settings;
  settings.local_development = impl_->local_development;
  // Without usable certificates none can be verified; say so before
  // dialling (a redirect to https fails in the TLS set-up).
  if (!impl_->local_development) {
    settings.certificates = &HostCertificates();
    settings.no_proxy = &impl_->no_proxy;
    if (!*settings.certificates && parsed->scheme == "https") {
      return exchange_failure(settings.certificates->error().message());
    }
  }
  // A resolver reading a FIFO would hold this thread for good.
  if (auto files = CheckResolverFiles(); !files) return exchange_failure(files.error().message());
  for (const HttpHeader& h : request.headers) {
    if (!ValidHeaderValue(h.value)) {
      return exchange_failure("net/http: invalid header field value for " + grafana::GoQuote(h.name));
    }
  }

  const CurlHandles handles = impl_->Acquire();
  if (handles.easy == nullptr) return exchange_failure("cannot create a transfer");
  TransferOutcome outcome = RunTransfer(handles, request, settings);
  impl_->Release(handles);

  if (outcome.canceled) return grafana::Fail(grafana::Error::Canceled(about_request(*outcome.canceled)));
  switch (outcome.veto) {
    case RedirectVeto::kNone:
      break;
    case RedirectVeto::kToHttp:
      return exchange_failure("refusing to follow a redirect from https to http: " + RedactedUrl(outcome.veto_target));
    case RedirectVeto::kOtherOrigin:
      return exchange_failure("refusing to follow a redirect to another origin: " + RedactedUrl(outcome.veto_target));
    case RedirectVeto::kLeavesDevelopmentHosts:
      return Shared()->Do(RedirectedRequest(request, outcome.veto_status, outcome.veto_target));
  }
  if (outcome.headers_too_long) {
    const std::string limit = std::to_string(kMaxHeaderBytes >> 20) + " MiB";
    if (outcome.body_phase) return body_failure("the response trailers are longer than " + limit);
    return exchange_failure("the response headers are longer than " + limit);
  }
  if (outcome.body_too_long) {
    return body_failure("the response body is longer than " + std::to_string(kMaxKeptBodyBytes >> 20) + " MiB");
  }
  if (outcome.code != CURLE_OK && !outcome.sink_stopped) {
    std::string why = std::move(outcome.curl_error);
    if (settings.certificates != nullptr && !*settings.certificates && outcome.code == CURLE_SSL_CACERT_BADFILE) {
      why = settings.certificates->error().message();
    }
    if (outcome.body_phase) return body_failure(std::move(why));
    return exchange_failure(why);
  }
  return std::move(outcome.response);
}

}  // namespace quarlo
