// HttpClient sends HTTP requests (request.h) with libcurl
// (curl_transfer.h) and reads each response whole into a PaddedBody. A
// request may name an HttpBodySink instead: the body of a 200 answer then
// goes to it as curl reads it and is not kept, so that a page of several
// megabytes is never held whole; the body of any other final status (an
// error, read as the service's message) is still collected. Two kinds of
// client exist:
//  - the shared client (Shared()): one per process, never closed. Server
//    certificates are verified against the host's trust store, found and
//    read once as trust_store.h says (an https request fails with the
//    store's failure, such as kNoTrustStoreMessage, when it is unusable);
//    proxies come from the environment as curl reads them (http_proxy,
//    https_proxy, all_proxy, no_proxy), except that loopback hosts
//    (localhost, 127.0.0.0/8, ::1) are never proxied; idle connections are
//    kept for reuse by all instances.
//  - a local-development client (NewLocalDevelopment()): no proxy, and
//    neither the certificate chain nor the host name of a server is checked.
//    One per SearchAPI whose URL names a development host; all of them draw
//    their connections from one pool of their own kind, so that many such
//    instances keep no more descriptors than one.
// Either pool keeps at most 16 idle handles, each closed with its
// connections once unused for 90 s (looked at when the pool is next used).
// Both follow redirects as Go's default client does: to http and https only,
// stopping after 10 requests in a row; curl drops a custom Authorization
// header when a redirect changes host or port. Three redirects are never
// followed (redirect_policy.h): one from https to http and one to another
// origin for a request that allows only its own fail the request; on a
// local-development client, one that leaves the development hosts is
// followed by the shared client instead, which verifies the server's
// certificate. Connecting may take 30 s; a request has no overall time-out
// unless its caller sets one. A request may carry the
// context of the call it works for: once that context reports
// cancellation (checked at least every 20 ms while the request waits or
// reads), the exchange is abandoned and its connection closed.
//
// What a response may make the client hold is bounded: a kept body by
// kMaxKeptBodyBytes, the header lines of each response (trailers included,
// which curl would otherwise collect without end) by kMaxHeaderBytes,
// counted and never kept; a longer header fails the exchange (`Get "...":
// the response headers are longer than 1 MiB`), longer trailers the body
// ("the response trailers are longer than 1 MiB"). Before each request the
// resolver's files are checked (resolver_files.h). A URL named in a message
// is cut as service texts are (service_errors.h QuoteBody).
//
// A request carries exactly the headers its caller sets, plus Host (and
// Content-Length for a body): curl's automatic "Accept" and "Expect" are
// suppressed.
//
// Thread rules: Do() may be called from any number of threads at once on one
// client; each call borrows a curl handle (with the connections it keeps)
// of its own from the client's pool.
// DNS answers and TLS sessions are shared through a curl share handle.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "grafana/error.h"
#include "quarlo/http/request.h"
#include "quarlo/http/response.h"

namespace quarlo {

class HttpClient {
 public:
  // The process-wide client.
  static std::shared_ptr<HttpClient> Shared();
  // A new client for one local-development instance.
  static std::shared_ptr<HttpClient> NewLocalDevelopment();

  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends `request` and reads the whole response (its body into the
  // request's body sink for a 200 with one). Statuses are not judged here:
  // any complete response is a success, and so is one whose sink stopped
  // the transfer. A transfer that breaks during the final response's body
  // fails with kReadBody, even when a sink already took some of the body;
  // so does a kept body longer than kMaxKeptBodyBytes ("the response body
  // is longer than 4 MiB"). The failure's code says what failed:
  // grafana::ErrorCode::kExchange (connection, name resolution, TLS,
  // protocol, redirect) or kReadBody (the final response's body), both with
  // the downstream source; or kCanceled when the request's context was
  // cancelled, reading as Go's, e.g. `Get "http://h/x": context canceled`.
  grafana::Result<HttpResponse> Do(const HttpRequest& request);

 private:
  struct Impl;
  explicit HttpClient(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

// The no-proxy list handed to curl: loopback hosts, then the environment's
// own list (`from_env`, as no_proxy/NO_PROXY hold it). A lone "*" stays "*".
std::string MergeNoProxy(std::string_view from_env);

}  // namespace quarlo
