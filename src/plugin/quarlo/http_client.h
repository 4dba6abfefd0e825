// HttpClient sends HTTP requests with libcurl and reads each response whole
// into a PaddedBody. A request may name an HttpBodySink instead: the body of
// a 200 answer then goes to it as curl reads it and is not kept, so that a
// page of several megabytes is never held whole; the body of any other
// final status (an error, read as the service's message) is still
// collected. Two kinds of client exist:
//  - the shared client (Shared()): one per process, never closed. Server
//    certificates are verified against the host's trust store, found and
//    read once as trust_store.h says (an https request fails with the
//    store's failure, such as kNoTrustStoreMessage, when it is unusable);
//    proxies come from
//    the environment as curl reads them (http_proxy, https_proxy, all_proxy,
//    no_proxy), except that loopback hosts (localhost, 127.0.0.0/8, ::1) are
//    never proxied; idle connections are kept for reuse by all instances.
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
// followed, since each would hand a request to a peer its sender did not
// choose: one from https to http; one to another origin (scheme, host,
// port) for a request that allows only its own (sign-in requests, which
// carry the secret); and, on a local-development client, one that leaves
// the development hosts is followed by the shared client instead, which
// verifies the server's certificate. Connecting may take 30 s; a request has
// no overall time-out unless its caller sets one. A request may carry the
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

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "grafana/call_context.h"
#include "grafana/error.h"
#include "quarlo/result_page.h"

namespace quarlo {

struct HttpHeader {
  std::string name;
  std::string value;
};

// Takes the body of a 200 response in the pieces curl reads it in.
class HttpBodySink {
 public:
  virtual ~HttpBodySink() = default;
  // The next `n` (> 0) bytes of the body; `data` is valid only during the
  // call and may not be read past data + n. Called on the thread of Do().
  // False: the sink wants no more of the body; the transfer ends there and
  // counts as complete.
  virtual bool OnBodyBytes(const char* data, size_t n) = 0;
};

// The most bytes of a body that is kept whole (any body that does not go to
// a sink): answers of that kind are small, and a longer one is refused
// rather than held.
inline constexpr size_t kMaxKeptBodyBytes = 4 << 20;

// The most bytes of header lines (trailers included) of one response.
inline constexpr size_t kMaxHeaderBytes = 1 << 20;

// A request being built. Create it with NewHttpRequest.
struct HttpRequest {
  std::string method;  // "GET" or "POST"
  std::string url;     // without fragment; query as it will be sent
  std::string fragment;  // kept only for showing the URL
  std::vector<HttpHeader> headers;
  std::string body;
  // The whole exchange, body included, is given up after this long; 0: never.
  std::chrono::milliseconds timeout{0};
  // Not owned; when set, a 200 response's body goes here instead of into
  // HttpResponse::body, which stays empty. Bodies of redirects and of other
  // statuses are unaffected.
  HttpBodySink* body_sink = nullptr;
  // Redirects to another origin fail the request ("refusing to follow a
  // redirect to another origin: <URL>") instead of being followed.
  bool same_origin_redirects_only = false;
  // Not owned; when set, the exchange is given up as soon as this context
  // reports cancellation (HttpFailure::Kind::kCanceled).
  const grafana::CallContext* context = nullptr;

  // Replaces the query string ("" leaves none, as without "?").
  void SetRawQuery(std::string_view query);
  // Sets a header, replacing one of the same name (letter case ignored).
  void SetHeader(std::string_view name, std::string_view value);
  // The URL as Go prints it, query and fragment included, with a password
  // in the user information replaced by "xxxxx"; for logs and messages.
  std::string DisplayUrl() const;
};

// Parses `url` by the generic URL syntax (Go's url.Parse rules) and creates
// the request. Fails with the parser's message, e.g.
// `parse "http://a b": invalid character " " in host name`.
grafana::Result<HttpRequest> NewHttpRequest(std::string_view method, std::string_view url, std::string body = {});

struct HttpResponse {
  int status = 0;
  PaddedBody body;
};

// Why Do() failed: the exchange (connection, name resolution, TLS, protocol,
// redirect), the reading of the final response's body (both failures of
// the service: their error source is downstream), or the request's
// context, which was cancelled: then `error` is a cancellation (IsCanceled)
// reading as Go's, e.g. `Get "http://h/x": context canceled`.
struct HttpFailure {
  enum class Kind { kExchange, kReadBody, kCanceled };
  Kind kind = Kind::kExchange;
  grafana::Error error;
};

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
  // is longer than 4 MiB").
  std::expected<HttpResponse, HttpFailure> Do(const HttpRequest& request);

  bool verifies_certificates() const;

 private:
  struct Impl;
  explicit HttpClient(std::shared_ptr<Impl> impl);
  // Sends `request` on to `target`, where a redirect with `status` leaving
  // the development hosts pointed.
  static std::expected<HttpResponse, HttpFailure> FollowWithSharedClient(const HttpRequest& request, long status,
                                                                         const std::string& target);
  std::shared_ptr<Impl> impl_;
};

// `url` with the password of its user information replaced by "xxxxx", as
// Go's URL.Redacted() shows it; other URLs unchanged.
std::string RedactedUrl(std::string_view url);

// The no-proxy list handed to curl: loopback hosts, then the environment's
// own list (`from_env`, as no_proxy/NO_PROXY hold it). A lone "*" stays "*".
std::string MergeNoProxy(std::string_view from_env);

}  // namespace quarlo
