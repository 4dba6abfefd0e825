// One HTTP exchange run by libcurl: the request's options set on an easy
// handle, the transfer run in a multi handle of its own by a loop that
// looks at the request's context between waits, the response's headers
// watched (redirects judged by redirect_policy.h as they arrive; header
// lines counted against kMaxHeaderBytes, never kept) and its body kept or
// handed to the request's sink. What happened is reported as it is, for the
// client (client.h) to turn into its result. Only the client includes this
// file.
//
// Thread rules: a pair of handles runs one transfer at a time, on the
// thread that calls RunTransfer; any number of pairs may run at once.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "grafana/error.h"
#include "quarlo/http/redirect_policy.h"
#include "quarlo/http/request.h"
#include "quarlo/http/response.h"
#include "quarlo/trust_store.h"

namespace quarlo {

// Runs curl's global set-up once per process; any thread, any number of
// times.
void CurlGlobalInit();

// An easy handle and the multi handle that runs it. The multi handle keeps
// the connections for reuse, as curl_easy_perform's hidden one would; the
// loop of our own lets a transfer look at its context while it waits.
struct CurlHandles {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  std::chrono::steady_clock::time_point idle_since;

  void Cleanup();
};

// How the client running a transfer is set up.
struct TransferSettings {
  // No proxy, and neither the certificate chain nor the host name of a
  // server checked; otherwise both are verified against `certificates`.
  bool local_development = false;
  // For a verifying client: the hosts never proxied (curl's list form).
  const std::string* no_proxy = nullptr;
  // For a verifying client: the host's certificates (HostCertificates()).
  const grafana::Result<std::shared_ptr<const CertificateStore>>* certificates = nullptr;
};

// What a transfer ended with.
struct TransferOutcome {
  CURLcode code = CURLE_OK;
  std::string curl_error;               // curl's own text of `code`, "" if none
  std::optional<std::string> canceled;  // the context's reason, when it ended the transfer
  HttpResponse response;                // status and kept body
  bool body_phase = false;        // the final response's headers were complete
  bool sink_stopped = false;      // the sink wanted no more: a complete body
  bool body_too_long = false;     // a kept body passed kMaxKeptBodyBytes
  bool headers_too_long = false;  // a response's header lines (or trailers) passed kMaxHeaderBytes
  RedirectVeto veto = RedirectVeto::kNone;
  std::string veto_target;  // the absolute URL of the refused redirect
  long veto_status = 0;     // and its status
};

// Sends `request` on `handles` (URL, method, headers, body, time-outs, TLS
// and proxy as `settings` say), following redirects that JudgeRedirect
// allows, until it ends or its context reports cancellation (then the
// transfer is removed half-way, which makes curl close its connection).
// The easy handle's options are reset before it returns; the live
// connections stay in the multi handle's cache.
TransferOutcome RunTransfer(const CurlHandles& handles, const HttpRequest& request, const TransferSettings& settings);

}  // namespace quarlo
