/*
 * Runs one resource call through a path-matching table and returns the answer as a single message.
 * ServeResourceCall parses the call URL for its query, joins that to the call's path, parses the
 * result again and fills the request from it. The handler then writes into a ResponseWriter on the
 * same thread, and Finish moves the collected answer out for one Send. Parse and method failures
 * return before a handler runs, so nothing is sent for them.
 */
#include "grafana/resource_router.h"

#include "grafana/ascii.h"
#include "grafana/logger.h"
#include "grafana/url.h"

namespace grafana {
namespace {

bool IsTokenChar(unsigned char c) {
  if (c <= 0x20 || c >= 0x7f) return false;
  // These separators, like controls, space, DEL and non-ASCII bytes, disqualify a header name from
  // canonical casing and a method from being accepted.
  static constexpr std::string_view kSeparators = "()<>@,;:\\\"/[]?={}";
  return kSeparators.find(static_cast<char>(c)) == std::string_view::npos;
}

// Go's canonical header name: upper case at the start and after each '-',
// lower case elsewhere; names with characters outside a token stay as they are.
std::string CanonicalHeaderKey(std::string_view key) {
  for (unsigned char c : key) {
    if (!IsTokenChar(c)) return std::string(key);
  }
  std::string out(key);
  bool upper = true;
  for (char& c : out) {
    c = upper ? ascii::ToUpper(c) : ascii::ToLower(c);
    upper = c == '-';
  }
  return out;
}

HeaderMap Canonical(const HeaderMap& headers) {
  HeaderMap out;
  for (const auto& [key, values] : headers) {
    // Names that differ only in case land on one key here, and their values are appended, not
    // overwritten: "x-a" and "X-A" both feed "X-A".
    auto& merged = out[CanonicalHeaderKey(key)];
    merged.insert(merged.end(), values.begin(), values.end());
  }
  return out;
}

bool ValidMethod(std::string_view method) {
  if (method.empty()) return false;
  for (unsigned char c : method) {
    if (!IsTokenChar(c)) return false;
  }
  return true;
}

}  // namespace

void ResponseWriter::WriteHeader(int status) {
  if (wrote_) return;
  wrote_ = true;
  status_ = status;
  // The copy freezes the headers: whatever a handler changes through Header() afterwards is not
  // sent.
  sent_headers_ = headers_;
}

void ResponseWriter::Write(std::string_view bytes) {
  if (!wrote_) WriteHeader(200);
  body_.append(bytes);
}

CallResourceResponse ResponseWriter::Finish() && {
  CallResourceResponse out;
  out.status = wrote_ ? status_ : 200;
  // Headers set by a handler that never wrote are dropped here, since no snapshot was taken.
  if (wrote_) out.headers = Canonical(sent_headers_);
  out.body = std::move(body_);
  return out;
}

// Registering the same path again replaces the earlier handler.
void ServeMux::Handle(std::string path, HttpHandler handler) { routes_[std::move(path)] = std::move(handler); }

void ServeMux::ServeHttp(ResponseWriter& w, const HttpRequest& r) const {
  if (auto it = routes_.find(r.path); it != routes_.end()) {
    it->second(w, r);
    return;
  }
  // Headers must be set before WriteHeader, which takes the snapshot.
  w.Header()["Content-Type"] = {"text/plain; charset=utf-8"};
  w.Header()["X-Content-Type-Options"] = {"nosniff"};
  w.WriteHeader(404);
  w.Write("404 page not found\n");
}

Status ServeResourceCall(const ServeMux& mux, const CallContext& ctx, const CallResourceRequest& req,
                         CallResourceResponseSender& sender) {
  auto call_url = ParseUrl(req.url);
  if (!call_url) return Fail(call_url.error());

  std::string target = req.path;
  if (!call_url->raw_query.empty()) target += "?" + call_url->raw_query;
  // This comes after the query is appended, so an empty path with query "x=1" becomes "/?x=1".
  if (!target.starts_with('/')) target.insert(0, "/");
  // The target is a path even when it begins with "//".
  auto target_url = ParseUrl(target, UrlForm::kPath);
  if (!target_url) return Fail(target_url.error());

  HttpRequest r;
  r.method = req.method.empty() ? "GET" : req.method;
  if (!ValidMethod(r.method)) return Fail("net/http: invalid method " + GoQuote(r.method));
  r.url = target;
  r.path = target_url->path;
  r.raw_query = target_url->raw_query;
  r.headers = req.headers;
  r.body = req.body;
  // Both pointers borrow the caller's objects, so a handler must not keep them beyond the call.
  r.context = &ctx;
  r.plugin_context = &req.context;

  ResponseWriter w;
  mux.ServeHttp(w, r);
  if (auto sent = sender.Send(std::move(w).Finish()); !sent) {
    log::Error("Failed to send resource response", {{"error", sent.error()}});
    return sent;
  }
  return {};
}

}  // namespace grafana
