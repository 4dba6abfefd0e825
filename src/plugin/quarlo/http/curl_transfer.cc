#include "quarlo/http/curl_transfer.h"

#include <openssl/ssl.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>

#include "grafana/ascii.h"
#include "grafana/url.h"

namespace quarlo {
namespace {

// Go's default client gives up when a request would be the 11th in a chain,
// i.e. after following 9 redirects.
constexpr long kMaxRedirects = 9;
constexpr long kConnectTimeoutSeconds = 30;
constexpr long kKeepAliveSeconds = 30;
// Bytes curl reads at a time and hands to the write callback. A result page
// is parsed chunk by chunk, and every chunk boundary costs a copied line:
// four times curl's default keeps that small.
constexpr long kReceiveBufferBytes = 64 * 1024;
// An announced length is trusted for preallocation only up to this size; a
// larger body still grows as it arrives, so a false length costs nothing.
constexpr curl_off_t kMaxReserve = 256 << 10;
// How long a transfer waits for its sockets before it looks at its request's
// context again; without a context, curl's own pace.
constexpr int kCancelCheckMs = 20;
constexpr int kIdleWaitMs = 1000;

// Go accepts a space (and any byte from 0x80 on) in a path or query and
// escapes it when sending; curl rejects it. Escape those bytes behind the
// authority so that both agree.
std::string EscapeForCurl(std::string_view url) {
  size_t after_authority = 0;
  if (const std::optional<std::string_view> authority = grafana::UrlAuthority(url)) {
    after_authority = static_cast<size_t>(authority->data() - url.data()) + authority->size();
  }
  std::string out(url.substr(0, after_authority));
  grafana::AppendUrlEscaped(&out, url.substr(after_authority), grafana::UrlEscaping::kSpaceAndNonAscii);
  return out;
}

// The state of one transfer that the callbacks share: the response headers
// of each response, redirects included, tell whether a failure happened
// while reading the final response's body.
struct Transfer {
  CURL* easy = nullptr;
  RedirectRules rules;
  HttpBodySink* sink = nullptr;
  TransferOutcome* outcome = nullptr;
  bool to_sink = false;  // the final response is a 200 whose body goes to sink
  bool location = false;
  curl_off_t content_length = -1;
  size_t header_bytes = 0;  // of the current response, trailers included
};

// Whether the redirect with `status` to `location` (as the header gives it)
// may be followed; otherwise records why in the outcome.
bool CheckRedirect(Transfer* t, long status, std::string_view location) {
  char* current = nullptr;
  curl_easy_getinfo(t->easy, CURLINFO_EFFECTIVE_URL, &current);
  if (current == nullptr) return true;
  // The target is resolved against the current URL, as curl will resolve it.
  using Url = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;
  Url to(curl_url(), &curl_url_cleanup);
  const std::string target_text(location);
  if (!to || curl_url_set(to.get(), CURLUPART_URL, current, 0) != CURLUE_OK ||
      curl_url_set(to.get(), CURLUPART_URL, target_text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return true;  // curl refuses what it cannot parse on its own
  }
  char* resolved = nullptr;
  if (curl_url_get(to.get(), CURLUPART_URL, &resolved, 0) != CURLUE_OK) return true;
  const std::string target(resolved);
  curl_free(resolved);
  const RedirectVeto veto = JudgeRedirect(current, target, t->rules);
  if (veto == RedirectVeto::kNone) return true;
  t->outcome->veto = veto;
  t->outcome->veto_target = target;
  t->outcome->veto_status = status;
  return false;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  TransferOutcome& o = *t->outcome;
  const size_t n = size * count;
  std::string_view line(data, n);
  // Counted, never kept: curl would keep collecting trailers that never end.
  if (line.starts_with("HTTP/")) t->header_bytes = 0;
  t->header_bytes += n;
  if (t->header_bytes > kMaxHeaderBytes) {
    o.headers_too_long = true;
    return 0;  // curl ends the transfer
  }
  if (line.starts_with("HTTP/")) {
    t->location = false;
    t->content_length = -1;
    o.body_phase = false;
    t->to_sink = false;
    return n;
  }
  if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    const bool informational = status >= 100 && status < 200;
    const bool redirect = status >= 300 && status < 400 && t->location;
    if (!informational && !redirect) {
      o.body_phase = true;
      t->to_sink = t->sink != nullptr && status == 200;
      if (t->content_length > 0 && !t->to_sink) {
        o.response.body.Reserve(static_cast<size_t>(std::min(t->content_length, kMaxReserve)));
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
  if (grafana::ascii::EqualsIgnoreCase(name, "location")) {
    t->location = true;
    long status = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 300 && status < 400 && !CheckRedirect(t, status, value)) return 0;  // curl ends the transfer
  } else if (grafana::ascii::EqualsIgnoreCase(name, "content-length")) {
    curl_off_t v = -1;
    auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
    if (ec == std::errc() && p == value.data() + value.size()) t->content_length = v;
  }
  return n;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  TransferOutcome& o = *t->outcome;
  const size_t n = size * count;
  if (n == 0) return n;
  if (t->to_sink) {
    if (!t->sink->OnBodyBytes(data, n)) {
      o.sink_stopped = true;
      return 0;  // curl ends the transfer
    }
  } else {
    if (n > kMaxKeptBodyBytes - o.response.body.size()) {
      o.body_too_long = true;
      return 0;
    }
    std::memcpy(o.response.body.Append(n), data, n);
  }
  return n;
}

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Runs the transfer set up on h.easy to its end, or until `context` reports
// cancellation: then the transfer is removed half-way, which makes curl
// close its connection, and the reason is stored in `*canceled`.
CURLcode Perform(const CurlHandles& h, const grafana::CallContext* context, std::optional<std::string>* canceled) {
  if (context != nullptr && (*canceled = context->CancelReason())) return CURLE_ABORTED_BY_CALLBACK;
  if (curl_multi_add_handle(h.multi, h.easy) != CURLM_OK) return CURLE_FAILED_INIT;
  CURLcode code = CURLE_OK;
  while (true) {
    int running = 0;
    if (curl_multi_perform(h.multi, &running) != CURLM_OK) {
      code = CURLE_FAILED_INIT;
      break;
    }
    if (running == 0) {
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(h.multi, &left)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == h.easy) code = msg->data.result;
      }
      break;
    }
    if (context != nullptr && (*canceled = context->CancelReason())) {
      code = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    if (curl_multi_poll(h.multi, nullptr, 0, context != nullptr ? kCancelCheckMs : kIdleWaitMs, nullptr) !=
        CURLM_OK) {
      code = CURLE_FAILED_INIT;
      break;
    }
  }
  curl_multi_remove_handle(h.multi, h.easy);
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

void CurlGlobalInit() {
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

void CurlHandles::Cleanup() {
  if (multi != nullptr) curl_multi_cleanup(multi);
  if (easy != nullptr) curl_easy_cleanup(easy);
  multi = nullptr;
  easy = nullptr;
}

TransferOutcome RunTransfer(const CurlHandles& handles, const HttpRequest& request, const TransferSettings& settings) {
  TransferOutcome outcome;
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
  if (!headers_ok) {
    outcome.code = CURLE_OUT_OF_MEMORY;
    outcome.curl_error = "out of memory";
    return outcome;
  }

  CURL* const easy = handles.easy;
  Transfer transfer;
  transfer.easy = easy;
  transfer.sink = request.body_sink;
  transfer.outcome = &outcome;
  transfer.rules = {.same_origin_only = request.same_origin_redirects_only,
                    .local_development = settings.local_development};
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
  if (settings.local_development) {
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
  } else {
    // Every connection verifies against the certificates read once, never
    // against files curl would read again for each connection.
    curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &InstallCertificates);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, settings.certificates);
    if (settings.no_proxy != nullptr) curl_easy_setopt(easy, CURLOPT_NOPROXY, settings.no_proxy->c_str());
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

  outcome.code = Perform(handles, request.context, &outcome.canceled);
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  outcome.response.status = static_cast<int>(status);
  if (outcome.code != CURLE_OK) {
    outcome.curl_error = error_buffer[0] != '\0' ? std::string(error_buffer) : std::string(curl_easy_strerror(outcome.code));
  }
  // Forgets this request's options (and the pointers to the locals above).
  curl_easy_reset(easy);
  return outcome;
}

}  // namespace quarlo
