// Resource calls as HTTP-style requests. The adapter turns a resource call
// into a Request (path with a leading "/" added and the call URL's query
// string appended), runs a ServeMux with it, and sends what the handler wrote
// as one response after the handler returns. The mux matches paths exactly
// for every method; an unmatched path is answered with 404, the content type
// "text/plain; charset=utf-8", "X-Content-Type-Options: nosniff" and the body
// "404 page not found\n". A ServeMux is filled before use and then only read,
// so any thread may serve through it.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "grafana/backend.h"

namespace grafana {

struct HttpRequest {
  std::string method;
  std::string url;        // path, plus "?" and the query string when there is one
  std::string path;       // always starts with "/"
  std::string raw_query;  // without "?"
  HeaderMap headers;
  std::string body;
  const CallContext* context = nullptr;
  const PluginContext* plugin_context = nullptr;
};

// Collects a handler's answer. The status is 200 unless WriteHeader is called
// before the first Write; later WriteHeader calls change nothing. The headers
// are taken as they stand at the first WriteHeader or Write; a handler that
// does neither answers 200 with no headers and an empty body. Header names
// are sent in canonical form ("content-type" -> "Content-Type").
class ResponseWriter {
 public:
  HeaderMap& Header() { return headers_; }
  void WriteHeader(int status);
  void Write(std::string_view bytes);

  // The response as it will be sent: status 200 when nothing was set.
  CallResourceResponse Finish() &&;

 private:
  HeaderMap headers_;
  HeaderMap sent_headers_;  // headers_ as of the first WriteHeader or Write
  int status_ = 0;
  bool wrote_ = false;
  std::string body_;
};

using HttpHandler = std::function<void(ResponseWriter& w, const HttpRequest& r)>;

class ServeMux {
 public:
  void Handle(std::string path, HttpHandler handler);
  // Runs the handler registered for r.path, or writes the 404 answer.
  void ServeHttp(ResponseWriter& w, const HttpRequest& r) const;

 private:
  std::map<std::string, HttpHandler, std::less<>> routes_;
};

// The adapter: serves one resource call through `mux` and sends the answer
// with `sender`. Fails with the URL parser's error when the call URL cannot
// be parsed; logs "Failed to send resource response" (key "error") at Error
// level when sending fails, and returns that failure.
Status ServeResourceCall(const ServeMux& mux, const CallContext& ctx, const CallResourceRequest& req,
                         CallResourceResponseSender& sender);

}  // namespace grafana
