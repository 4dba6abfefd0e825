#include "quarlo/http_client.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <strings.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

#include "grafana/ascii.h"
#include "grafana/url.h"
#include "quarlo/resolver_files.h"
#include "quarlo/service_errors.h"
#include "quarlo/trust_store.h"
#include "quarlo/url_checks.h"

namespace quarlo {
namespace {

constexpr grafana::ErrorSource kDownstream = grafana::ErrorSource::kDownstream;

// Go's default client gives up when a request would be the 11th in a chain,
// i.e. after following 9 redirects.
constexpr long kMaxRedirects = 9;
constexpr long kConnectTimeoutSeconds = 30;
constexpr long kKeepAliveSeconds = 30;
constexpr size_t kMaxIdleHandles = 16;
// A pooled handle unused this long is closed with its connections, as Go's
// transport closes idle connections after 90 s.
constexpr std::chrono::seconds kMaxIdle{90};
// Bytes curl reads at a time and hands to the write callback. A result page
// is parsed chunk by chunk, and every chunk boundary costs a copied line:
// four times curl's default keeps that small.
constexpr long kReceiveBufferBytes = 64 * 1024;
// An announced length is trusted for preallocation only up to this size; a
// larger body still grows as it arrives, so a false length costs nothing.
constexpr curl_off_t kMaxReserve = 256 << 10;
constexpr std::string_view kLoopbackNoProxy = "localhost,127.0.0.0/8,::1";
// How long a transfer waits for its sockets before it looks at its request's
// context again; without a context, curl's own pace.
constexpr int kCancelCheckMs = 20;
constexpr int kIdleWaitMs = 1000;

void GlobalInit() {
  // curl_global_init is not thread-safe; a function-local static runs it once.
  static const CURLcode init = [] {
    // OpenSSL would read the configuration file at the path it was built
    // with, which belongs to the build machine's distribution, and could load
    // engines or providers from it through dlopen, which a static executable
    // cannot do safely. Settling the configuration step now as "none" makes
    // curl's later request to load it a no-op, on every host alike.
    OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
    return curl_global_init(CURL_GLOBAL_DEFAULT);
  }();
  (void)init;
}

// Go accepts a space (and any byte from 0x80 on) in a path or query and
// escapes it when sending; curl rejects it. Escape those bytes behind the
// authority so that both agree.
std::string EscapeForCurl(std::string_view url) {
  size_t after_authority = 0;
  if (size_t scheme_end = url.find("://"); scheme_end != std::string_view::npos) {
    after_authority = url.find_first_of("/?", scheme_end + 3);
    if (after_authority == std::string_view::npos) after_authority = url.size();
  }
  std::string out(url.substr(0, after_authority));
  for (unsigned char c : url.substr(after_authority)) {
    if (c == ' ' || c >= 0x80) {
      out.push_back('%');
      out.push_back(grafana::ascii::kHexUpper[c >> 4]);
      out.push_back(grafana::ascii::kHexUpper[c & 15]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// Go's rule for header values: no control characters other than tab.
bool ValidHeaderValue(std::string_view v) {
  return std::none_of(v.begin(), v.end(), [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; });
}

std::string MethodTitle(std::string_view method) {
  // Go names the operation with the method's first letter upper-case ("Get").
  std::string out;
  for (size_t i = 0; i < method.size(); ++i) {
    char c = method[i];
    out.push_back(i == 0 ? c : static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return out;
}

// What a redirect would do that the client refuses; see http_client.h.
enum class RedirectVeto { kNone, kToHttp, kOtherOrigin, kLeavesLocalHost };

// The origin of an absolute URL: scheme, host and port as curl reads them
// (the port filled in from the scheme).
struct Origin {
  std::string scheme, host, port;
  friend bool operator==(const Origin&, const Origin&) = default;
};

std::optional<Origin> OriginOf(CURLU* url) {
  Origin o;
  char* part = nullptr;
  auto take = [&](CURLUPart which, std::string* into, unsigned flags) {
    if (curl_url_get(url, which, &part, flags) != CURLUE_OK) return false;
    into->assign(part);
    curl_free(part);
    return true;
  };
  if (!take(CURLUPART_SCHEME, &o.scheme, 0) || !take(CURLUPART_HOST, &o.host, 0) ||
      !take(CURLUPART_PORT, &o.port, CURLU_DEFAULT_PORT)) {
    return std::nullopt;
  }
  return o;
}

// Tracks the response headers of a transfer, redirects included, to know
// whether a failure happened while reading the final response's body.
struct Transfer {
  CURL* easy = nullptr;
  // The redirect rules that apply (see http_client.h).
  bool same_origin_only = false;
  bool local_development = false;
  RedirectVeto veto = RedirectVeto::kNone;
  std::string veto_target;  // the absolute URL the refused redirect named
  long veto_status = 0;
  HttpResponse response;
  HttpBodySink* sink = nullptr;
  bool to_sink = false;  // the final response is a 200 whose body goes to sink
  bool in_headers = false;
  bool location = false;
  curl_off_t content_length = -1;
  bool body_phase = false;  // the final response's headers are complete
  bool sink_stopped = false;  // the sink wanted no more: a complete body
  bool too_long = false;      // a kept body passed kMaxKeptBodyBytes
  size_t header_bytes = 0;    // of the current response, trailers included
  bool headers_too_long = false;  // they passed kMaxHeaderBytes
};

// Whether the redirect with `status` to `location` (as the header gives it)
// may be followed; otherwise records why in t->veto.
bool CheckRedirect(Transfer* t, long status, std::string_view location) {
  char* current = nullptr;
  curl_easy_getinfo(t->easy, CURLINFO_EFFECTIVE_URL, &current);
  if (current == nullptr) return true;
  using Url = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;
  Url from(curl_url(), &curl_url_cleanup);
  if (!from || curl_url_set(from.get(), CURLUPART_URL, current, 0) != CURLUE_OK) return true;
  // The target is resolved against the current URL, as curl will resolve it.
  Url to(curl_url_dup(from.get()), &curl_url_cleanup);
  const std::string target_text(location);
  if (!to || curl_url_set(to.get(), CURLUPART_URL, target_text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return true;  // curl refuses what it cannot parse on its own
  }
  const std::optional<Origin> a = OriginOf(from.get());
  const std::optional<Origin> b = OriginOf(to.get());
  if (!a || !b) return true;
  if (a->scheme == "https" && b->scheme == "http") {
    t->veto = RedirectVeto::kToHttp;
  } else if (t->same_origin_only && !(*a == *b)) {
    t->veto = RedirectVeto::kOtherOrigin;
  } else if (t->local_development && !IsLocalDevelopmentUrl(b->scheme + "://" + b->host + ":" + b->port)) {
    t->veto = RedirectVeto::kLeavesLocalHost;
  } else {
    return true;
  }
  char* resolved = nullptr;
  if (curl_url_get(to.get(), CURLUPART_URL, &resolved, 0) == CURLUE_OK) {
    t->veto_target = resolved;
    curl_free(resolved);
  }
  t->veto_status = status;
  return false;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  // Counted, never kept: curl would keep collecting trailers that never end.
  if (line.starts_with("HTTP/")) t->header_bytes = 0;
  t->header_bytes += n;
  if (t->header_bytes > kMaxHeaderBytes) {
    t->headers_too_long = true;
    return 0;  // curl ends the transfer
  }
  if (line.starts_with("HTTP/")) {
    t->in_headers = true;
    t->location = false;
    t->content_length = -1;
    t->body_phase = false;
    t->to_sink = false;
    return n;
  }
  if (line == "\r\n" || line == "\n") {
    t->in_headers = false;
    long status = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    const bool informational = status >= 100 && status < 200;
    const bool redirect = status >= 300 && status < 400 && t->location;
    if (!informational && !redirect) {
      t->body_phase = true;
      t->to_sink = t->sink != nullptr && status == 200;
      if (t->content_length > 0 && !t->to_sink) {
        t->response.body.Reserve(static_cast<size_t>(std::min(t->content_length, kMaxReserve)));
      }
    }
    return n;
  }
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  const std::string_view name = line.substr(0, colon);
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) value.remove_suffix(1);
  if (name.size() == 8 && strncasecmp(name.data(), "location", 8) == 0) {
    t->location = true;
    long status = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 300 && status < 400 && !CheckRedirect(t, status, value)) return 0;  // curl ends the transfer
  } else if (name.size() == 14 && strncasecmp(name.data(), "content-length", 14) == 0) {
    curl_off_t v = -1;
    auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
    if (ec == std::errc() && p == value.data() + value.size()) t->content_length = v;
  }
  return n;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (n == 0) return n;
  if (t->to_sink) {
    if (!t->sink->OnBodyBytes(data, n)) {
      t->sink_stopped = true;
      return 0;  // curl ends the transfer
    }
  } else {
    if (n > kMaxKeptBodyBytes - t->response.body.size()) {
      t->too_long = true;
      return 0;
    }
    std::memcpy(t->response.body.Append(n), data, n);
  }
  return n;
}

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// An easy handle and the multi handle that runs it. The multi handle keeps
// the connections for reuse, as curl_easy_perform's hidden one would; the
// loop of our own lets a transfer look at its context while it waits.
struct Transferer {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  std::chrono::steady_clock::time_point idle_since;

  void Cleanup() {
    if (multi != nullptr) curl_multi_cleanup(multi);
    if (easy != nullptr) curl_easy_cleanup(easy);
    multi = nullptr;
    easy = nullptr;
  }
};

// Runs the transfer set up on t.easy to its end, or until `context` reports
// cancellation: then the transfer is removed half-way, which makes curl
// close its connection, and the reason is stored in `*canceled`.
CURLcode Perform(const Transferer& t, const grafana::CallContext* context, std::optional<std::string>* canceled) {
  if (context != nullptr && (*canceled = context->CancelReason())) return CURLE_ABORTED_BY_CALLBACK;
  if (curl_multi_add_handle(t.multi, t.easy) != CURLM_OK) return CURLE_FAILED_INIT;
  CURLcode code = CURLE_OK;
  while (true) {
    int running = 0;
    if (curl_multi_perform(t.multi, &running) != CURLM_OK) {
      code = CURLE_FAILED_INIT;
      break;
    }
    if (running == 0) {
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(t.multi, &left)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == t.easy) code = msg->data.result;
      }
      break;
    }
    if (context != nullptr && (*canceled = context->CancelReason())) {
      code = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    if (curl_multi_poll(t.multi, nullptr, 0, context != nullptr ? kCancelCheckMs : kIdleWaitMs, nullptr) !=
        CURLM_OK) {
      code = CURLE_FAILED_INIT;
      break;
    }
  }
  curl_multi_remove_handle(t.multi, t.easy);
  return code;
}

// Installs the host's certificates into each new TLS context of a verifying
// client; `data` is the HostCertificates() result.
CURLcode InstallCertificates(CURL*, void* ssl_ctx, void* data) {
  const auto* certificates = static_cast<const grafana::Result<std::shared_ptr<const CertificateStore>>*>(data);
  if (certificates == nullptr || !*certificates) return CURLE_SSL_CACERT_BADFILE;
  (**certificates)->InstallInto(ssl_ctx);
  return CURLE_OK;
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

// ---- HttpRequest ----

void HttpRequest::SetRawQuery(std::string_view query) {
  if (size_t q = url.find('?'); q != std::string::npos) url.resize(q);
  if (!query.empty()) {
    url += '?';
    url += query;
  }
}

void HttpRequest::SetHeader(std::string_view name, std::string_view value) {
  for (HttpHeader& h : headers) {
    if (h.name.size() == name.size() && strncasecmp(h.name.data(), name.data(), name.size()) == 0) {
      h.value.assign(value);
      return;
    }
  }
  headers.push_back(HttpHeader{std::string(name), std::string(value)});
}

std::string HttpRequest::DisplayUrl() const {
  if (fragment.empty()) return RedactedUrl(url);
  return RedactedUrl(url + "#" + fragment);
}

std::string RedactedUrl(std::string_view url) {
  std::string out(url);
  const size_t scheme_end = out.find("://");
  if (scheme_end == std::string::npos) return out;
  const size_t authority_start = scheme_end + 3;
  size_t authority_end = out.find_first_of("/?#", authority_start);
  if (authority_end == std::string::npos) authority_end = out.size();
  const size_t at = out.rfind('@', authority_end);
  if (at == std::string::npos || at < authority_start) return out;
  const size_t colon = out.find(':', authority_start);
  if (colon == std::string::npos || colon > at) return out;
  out.replace(colon + 1, at - colon - 1, "xxxxx");
  return out;
}

grafana::Result<HttpRequest> NewHttpRequest(std::string_view method, std::string_view url, std::string body) {
  auto parsed = grafana::ParseUrl(url);
  if (!parsed) return grafana::Fail(parsed.error());
  HttpRequest request;
  request.method.assign(method);
  const size_t hash = url.find('#');
  request.url.assign(url.substr(0, hash));
  if (hash != std::string_view::npos) request.fragment.assign(url.substr(hash + 1));
  request.body = std::move(body);
  return request;
}

// ---- HttpClient ----

struct HttpClient::Impl {
  bool local_development = false;
  std::string no_proxy;
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  std::mutex pool_mu;
  std::vector<Transferer> idle;

  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Impl*>(user)->locks[data].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* user) { static_cast<Impl*>(user)->locks[data].unlock(); }

  explicit Impl(bool local) : local_development(local) {
    GlobalInit();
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
    for (Transferer& t : idle) t.Cleanup();
    curl_share_cleanup(share);
  }

  // Takes the transferers idle for longer than kMaxIdle out of the pool
  // (the oldest are first), for the caller to close without the lock.
  std::vector<Transferer> TakeExpired() {
    const auto now = std::chrono::steady_clock::now();
    std::vector<Transferer> expired;
    std::lock_guard lock(pool_mu);
    auto fresh = std::find_if(idle.begin(), idle.end(), [&](const Transferer& t) { return now - t.idle_since < kMaxIdle; });
    expired.assign(idle.begin(), fresh);
    idle.erase(idle.begin(), fresh);
    return expired;
  }

  // A transferer of the pool, or a new one (null handles when curl cannot
  // make them).
  Transferer Acquire() {
    for (Transferer& t : TakeExpired()) t.Cleanup();
    {
      std::lock_guard lock(pool_mu);
      if (!idle.empty()) {
        Transferer t = idle.back();
        idle.pop_back();
        return t;
      }
    }
    Transferer t{curl_multi_init(), curl_easy_init(), {}};
    if (t.multi == nullptr || t.easy == nullptr) {
      t.Cleanup();
      return {};
    }
    curl_easy_setopt(t.easy, CURLOPT_SHARE, share);
    return t;
  }

  void Release(Transferer t) {
    // Reset forgets this request's options; the live connections stay in
    // the multi handle's cache.
    curl_easy_reset(t.easy);
    t.idle_since = std::chrono::steady_clock::now();
    {
      std::lock_guard lock(pool_mu);
      if (idle.size() < kMaxIdleHandles) {
        idle.push_back(t);
        return;
      }
    }
    t.Cleanup();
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

bool HttpClient::verifies_certificates() const { return !impl_->local_development; }

std::expected<HttpResponse, HttpFailure> HttpClient::FollowWithSharedClient(const HttpRequest& request, long status,
                                                                            const std::string& target) {
  // As Go's client: 307 and 308 repeat the request, any other redirect
  // becomes a GET without body. Authorization stays behind, as curl leaves
  // it when a redirect changes host.
  HttpRequest next = request;
  next.url = target;
  next.fragment.clear();
  if (const size_t hash = next.url.find('#'); hash != std::string::npos) next.url.resize(hash);
  if (status != 307 && status != 308) {
    next.method = "GET";
    next.body.clear();
    std::erase_if(next.headers, [](const HttpHeader& h) { return strcasecmp(h.name.c_str(), "Content-Type") == 0; });
  }
  std::erase_if(next.headers, [](const HttpHeader& h) { return strcasecmp(h.name.c_str(), "Authorization") == 0; });
  return Shared()->Do(next);
}

std::expected<HttpResponse, HttpFailure> HttpClient::Do(const HttpRequest& request) {
  // Go names the request in front of the reason: `Get "http://h/x": why`.
  // The URL may carry a value of the service's (a job id), so it is cut as
  // such values are.
  auto about_request = [&](std::string_view why) {
    std::string message = MethodTitle(request.method) + " " + grafana::GoQuote(QuoteBody(request.DisplayUrl())) + ": ";
    message += why;
    return message;
  };
  auto exchange_failure = [&](std::string_view why) {
    return std::unexpected(
        HttpFailure{HttpFailure::Kind::kExchange, grafana::Error(about_request(why)).WithSource(kDownstream)});
  };

  // The checks Go's transport makes before dialling.
  auto parsed = grafana::ParseUrl(request.url);
  if (!parsed) return exchange_failure(parsed.error().message());
  if (parsed->scheme != "http" && parsed->scheme != "https") {
    return exchange_failure("unsupported protocol scheme " + grafana::GoQuote(parsed->scheme));
  }
  if (parsed->host.empty()) return exchange_failure("http: no Host in request URL");
  // Without usable certificates none can be verified; say so before
  // dialling (a redirect to https fails in the TLS set-up below).
  const grafana::Result<std::shared_ptr<const CertificateStore>>* certificates = nullptr;
  if (!impl_->local_development) {
    certificates = &HostCertificates();
    if (!*certificates && parsed->scheme == "https") return exchange_failure(certificates->error().message());
  }
  // A resolver reading a FIFO would hold this thread for good.
  if (auto files = CheckResolverFiles(); !files) return exchange_failure(files.error().message());
  for (const HttpHeader& h : request.headers) {
    if (!ValidHeaderValue(h.value)) {
      return exchange_failure("net/http: invalid header field value for " + grafana::GoQuote(h.name));
    }
  }

  std::unique_ptr<curl_slist, SlistDeleter> headers;
  auto add_header = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (next != nullptr) {
      (void)headers.release();
      headers.reset(next);
    }
    return next != nullptr;
  };
  // An empty value removes a header curl would add on its own.
  bool headers_ok = add_header("Accept:") && add_header("Expect:");
  for (const HttpHeader& h : request.headers) {
    headers_ok = headers_ok && add_header(h.name + ": " + h.value);
  }
  if (!headers_ok) return exchange_failure("out of memory");

  const Transferer transferer = impl_->Acquire();
  CURL* const easy = transferer.easy;
  if (easy == nullptr) return exchange_failure("cannot create a transfer");
  Transfer transfer;
  transfer.easy = easy;
  transfer.sink = request.body_sink;
  transfer.same_origin_only = request.same_origin_redirects_only;
  transfer.local_development = impl_->local_development;
  char error_buffer[CURL_ERROR_SIZE] = {};
  const std::string curl_url = EscapeForCurl(request.url);

  curl_easy_setopt(easy, CURLOPT_URL, curl_url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  if (request.timeout.count() > 0) {
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  }
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPIDLE, kKeepAliveSeconds);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPINTVL, kKeepAliveSeconds);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
  if (impl_->local_development) {
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
  } else {
    // Every connection verifies against the certificates read once, never
    // against files curl would read again for each connection.
    curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &InstallCertificates);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, certificates);
    curl_easy_setopt(easy, CURLOPT_NOPROXY, impl_->no_proxy.c_str());
  }
  if (request.method == "POST") {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
  } else if (request.method == "GET") {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  std::optional<std::string> canceled;
  const CURLcode code = Perform(transferer, request.context, &canceled);
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  const bool body_phase = transfer.body_phase;
  impl_->Release(transferer);

  if (canceled) {
    return std::unexpected(
        HttpFailure{HttpFailure::Kind::kCanceled, grafana::Error::Canceled(about_request(*canceled))});
  }
  switch (transfer.veto) {
    case RedirectVeto::kNone:
      break;
    case RedirectVeto::kToHttp:
      return exchange_failure("refusing to follow a redirect from https to http: " + RedactedUrl(transfer.veto_target));
    case RedirectVeto::kOtherOrigin:
      return exchange_failure("refusing to follow a redirect to another origin: " + RedactedUrl(transfer.veto_target));
    case RedirectVeto::kLeavesLocalHost:
      return FollowWithSharedClient(request, transfer.veto_status, transfer.veto_target);
  }
  if (transfer.headers_too_long) {
    const std::string limit = std::to_string(kMaxHeaderBytes >> 20) + " MiB";
    if (body_phase) {
      return std::unexpected(HttpFailure{
          HttpFailure::Kind::kReadBody,
          grafana::Error("the response trailers are longer than " + limit).WithSource(kDownstream)});
    }
    return exchange_failure("the response headers are longer than " + limit);
  }
  if (transfer.too_long) {
    return std::unexpected(HttpFailure{HttpFailure::Kind::kReadBody,
                                       grafana::Error("the response body is longer than " +
                                                      std::to_string(kMaxKeptBodyBytes >> 20) + " MiB")
                                           .WithSource(kDownstream)});
  }
  if (code != CURLE_OK && !transfer.sink_stopped) {
    std::string why = error_buffer[0] != '\0' ? std::string(error_buffer) : std::string(curl_easy_strerror(code));
    if (certificates != nullptr && !*certificates && code == CURLE_SSL_CACERT_BADFILE) {
      why = certificates->error().message();
    }
    if (body_phase) {
      return std::unexpected(
          HttpFailure{HttpFailure::Kind::kReadBody, grafana::Error(std::move(why)).WithSource(kDownstream)});
    }
    return exchange_failure(why);
  }
  transfer.response.status = static_cast<int>(status);
  return std::move(transfer.response);
}

}  // namespace quarlo
