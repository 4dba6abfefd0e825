/*
 * Tests a resource call from request to reply: ServeResourceCall turns a CallResourceRequest into
 * an HttpRequest, the ServeMux picks a handler, and what the handler wrote goes out through the
 * sender. The AdapterTest cases run that whole path with a handler and a sender that record what
 * reaches them, which shows how far a failed call got. ResponseWriter and ParseUrl are then tested
 * alone, for the rules on status, headers and URL parts.
 */
#include "grafana/resource_router.h"

#include <gtest/gtest.h>

#include "grafana/url.h"
#include "log_capture.h"

namespace grafana {
namespace {

// Stores each response before it decides whether to fail, so `sent` counts attempts, not
// successes. While `fail_with` is set, each Send returns that text as its error.
class RecordingSender : public CallResourceResponseSender {
 public:
  Status Send(const CallResourceResponse& response) override {
    sent.push_back(response);
    if (fail_with) return Fail(*fail_with);
    return {};
  }
  std::vector<CallResourceResponse> sent;
  std::optional<std::string> fail_with;
};

// Path and URL are both strings and easy to swap: the path chooses the route, the URL is what the
// handler gets to see. Body and headers stay empty unless the test sets them.
CallResourceRequest Call(std::string path, std::string url, std::string method = "GET") {
  CallResourceRequest r;
  r.path = std::move(path);
  r.url = std::move(url);
  r.method = std::move(method);
  return r;
}

// Compared as a whole map, so an extra header in the 404 reply fails the test as well.
const HeaderMap kNotFoundHeaders = {{"Content-Type", {"text/plain; charset=utf-8"}},
                                    {"X-Content-Type-Options", {"nosniff"}}};

class AdapterTest : public ::testing::Test {
 protected:
  AdapterTest() {
    // The only route. It sets no status, so routed calls are expected to end with 200, and it
    // copies the request so that the test can inspect it after the call.
    mux_.Handle("/savedSearchIds", [this](ResponseWriter& w, const HttpRequest& r) {
      seen_.push_back(r);
      w.Write("ids");
    });
  }
  ServeMux mux_;
  std::vector<HttpRequest> seen_;
  ManualCallContext ctx_;
  RecordingSender sender_;
};

TEST_F(AdapterTest, RoutesTable) {
  // Routing is exact: letter case, a trailing slash or a doubled leading slash all lead to 404,
  // while a missing leading slash is added. The method plays no part. A bad escape such as %zz is
  // let through in the query, which stays raw, and a fragment is dropped from the URL.
  struct Case {
    const char* path;
    const char* url;
    const char* method;
    bool routed;
    const char* want_url;    // request URL the handler sees
    const char* want_query;
  } cases[] = {
      {"savedSearchIds", "savedSearchIds", "GET", true, "/savedSearchIds", ""},
      {"/savedSearchIds", "/savedSearchIds", "GET", true, "/savedSearchIds", ""},
      {"savedSearchIds", "savedSearchIds?a=1&b=%zz", "POST", true, "/savedSearchIds?a=1&b=%zz", "a=1&b=%zz"},
      {"savedSearchIds", "savedSearchIds?x=1#frag", "PUT", true, "/savedSearchIds?x=1", "x=1"},
      {"savedSearchIds", "savedSearchIds", "DELETE", true, "/savedSearchIds", ""},
      {"savedSearchIds", "savedSearchIds", "PATCH", true, "/savedSearchIds", ""},
      {"savedSearchIds", "savedSearchIds", "OPTIONS", true, "/savedSearchIds", ""},
      {"savedSearchIds", "savedSearchIds", "HEAD", true, "/savedSearchIds", ""},
      {"savedSearchIds", "savedSearchIds", "", true, "/savedSearchIds", ""},
      {"savedSearchIds/", "savedSearchIds/", "GET", false, "", ""},
      {"savedsearchids", "savedsearchids", "GET", false, "", ""},
      {"other", "other?q=savedSearchIds", "GET", false, "", ""},
      {"", "", "GET", false, "", ""},
      {"//savedSearchIds", "//savedSearchIds", "GET", false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path + " " + c.url);
    // The rows share one fixture, so the previous row's records must go or the checks for exactly
    // one entry would fail.
    seen_.clear();
    sender_.sent.clear();
    auto req = Call(c.path, c.url, c.method);
    req.body = "payload";
    req.headers = {{"Accept", {"application/json"}}};
    // The call succeeds for unrouted rows too: a 404 is a reply that was sent, not a failed call.
    ASSERT_TRUE(ServeResourceCall(mux_, ctx_, req, sender_));
    ASSERT_EQ(sender_.sent.size(), 1u);
    const auto& sent = sender_.sent[0];
    if (c.routed) {
      ASSERT_EQ(seen_.size(), 1u);
      EXPECT_EQ(seen_[0].url, c.want_url);
      EXPECT_EQ(seen_[0].path, "/savedSearchIds");
      EXPECT_EQ(seen_[0].raw_query, c.want_query);
      // An empty method reaches the handler as GET.
      EXPECT_EQ(seen_[0].method, *c.method ? c.method : "GET");
      EXPECT_EQ(seen_[0].body, "payload");
      EXPECT_EQ(seen_[0].headers, req.headers);
      // Compares addresses, because a copied context would not show a later cancellation.
      EXPECT_EQ(seen_[0].context, &ctx_);
      EXPECT_EQ(sent.status, 200);
      EXPECT_EQ(sent.body, "ids");
    } else {
      EXPECT_TRUE(seen_.empty());
      EXPECT_EQ(sent.status, 404);
      EXPECT_EQ(sent.headers, kNotFoundHeaders);
      EXPECT_EQ(sent.body, "404 page not found\n");
    }
  }
}

TEST_F(AdapterTest, UnparsableUrlFailsWithTheParserError) {
  // The path is valid in each row, so only the URL can fail. In the control character row the
  // input holds the single byte 1, while the raw literal expects the four characters \x01: the
  // message must quote the input escaped.
  struct Case {
    const char* url;
    const char* error;
  } cases[] = {
      {"savedSearchIds%zz", R"(parse "savedSearchIds%zz": invalid URL escape "%zz")"},
      {"savedSearchIds%4", R"(parse "savedSearchIds%4": invalid URL escape "%4")"},
      {":savedSearchIds", R"(parse ":savedSearchIds": missing protocol scheme)"},
      {"1a:b", R"(parse "1a:b": first path segment in URL cannot contain colon)"},
      {"saved\x01", R"(parse "saved\x01": net/url: invalid control character in URL)"},
      {"http://[::1/x", R"(parse "http://[::1/x": missing ']' in host)"},
      {"http://host:port/x", R"(parse "http://host:port/x": invalid port ":port" after host)"},
  };
  for (const auto& c : cases) {
    auto done = ServeResourceCall(mux_, ctx_, Call("savedSearchIds", c.url), sender_);
    ASSERT_FALSE(done) << c.url;
    EXPECT_EQ(done.error().message(), c.error);
  }
  // A URL that cannot be parsed ends the call before routing: the handler is not run, and the
  // sender gets no error reply in its place.
  EXPECT_TRUE(sender_.sent.empty());
  EXPECT_TRUE(seen_.empty());
}

TEST_F(AdapterTest, BadPathFailsTheCall) {
  // Here the URL is fine and the path is not. The message quotes "/saved%zz", so the leading slash
  // is added before the path is parsed.
  auto done = ServeResourceCall(mux_, ctx_, Call("saved%zz", "saved"), sender_);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(), R"(parse "/saved%zz": invalid URL escape "%zz")");
  EXPECT_TRUE(sender_.sent.empty());
}

TEST_F(AdapterTest, InvalidMethodFailsTheCall) {
  // A space cannot occur in an HTTP method name.
  auto done = ServeResourceCall(mux_, ctx_, Call("savedSearchIds", "savedSearchIds", "GE T"), sender_);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(), R"(net/http: invalid method "GE T")");
}

TEST_F(AdapterTest, SendFailureIsLoggedAndReturned) {
  // Has to exist before the call, or the line logged during it would be missed.
  testing_support::LogCapture log;
  sender_.fail_with = "context canceled";
  auto done = ServeResourceCall(mux_, ctx_, Call("savedSearchIds", "savedSearchIds"), sender_);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(), "context canceled");
  auto lines = log.WithMessage("Failed to send resource response");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("\"@level\":\"error\""), std::string::npos);
  EXPECT_NE(lines[0].find("\"error\":\"context canceled\""), std::string::npos) << lines[0];
}

TEST(ResponseWriterTest, StatusAndHeaderRules) {
  // The first Write, even an empty one, or the first WriteHeader fixes status and headers; later
  // changes to either are ignored, while the body keeps growing. A handler that does neither gets
  // 200 and loses the headers it set.
  struct Case {
    const char* name;
    std::function<void(ResponseWriter&)> handler;
    int status;
    HeaderMap headers;
    std::string body;
  } cases[] = {
      {"writes nothing", [](ResponseWriter& w) { w.Header()["X-A"] = {"1"}; }, 200, {}, ""},
      {"write only", [](ResponseWriter& w) { w.Write("a"); w.Write("b"); }, 200, {}, "ab"},
      {"status then write",
       [](ResponseWriter& w) {
         w.WriteHeader(201);
         w.Write("x");
       },
       201, {}, "x"},
      {"status after write ignored",
       [](ResponseWriter& w) {
         w.Write("x");
         w.WriteHeader(500);
       },
       200, {}, "x"},
      {"second status ignored",
       [](ResponseWriter& w) {
         w.WriteHeader(202);
         w.WriteHeader(500);
       },
       202, {}, ""},
      {"status without body keeps headers",
       [](ResponseWriter& w) {
         w.Header()["X-A"] = {"1"};
         w.WriteHeader(204);
       },
       204, {{"X-A", {"1"}}}, ""},
      {"headers after first write are not sent",
       [](ResponseWriter& w) {
         w.Header()["Content-Type"] = {"application/json"};
         w.Write("{}");
         w.Header()["X-Late"] = {"1"};
       },
       200, {{"Content-Type", {"application/json"}}}, "{}"},
      {"empty write counts as a write",
       [](ResponseWriter& w) {
         w.Header()["X-A"] = {"1"};
         w.Write("");
       },
       200, {{"X-A", {"1"}}}, ""},
      {"header names made canonical",
       [](ResponseWriter& w) {
         w.Header()["content-type"] = {"a"};
         w.Header()["x-request-ID"] = {"b"};
         w.Header()["bad name"] = {"c"};
         w.Write("");
       },
       200, {{"Content-Type", {"a"}}, {"X-Request-Id", {"b"}}, {"bad name", {"c"}}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResponseWriter w;
    c.handler(w);
    // Finish consumes the writer, which is why each row makes its own.
    CallResourceResponse r = std::move(w).Finish();
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.headers, c.headers);
    EXPECT_EQ(r.body, c.body);
  }
}

TEST(ParseUrlTest, Parts) {
  // The path comes back decoded and the query does not: "/p%2Fq" becomes "/p/q", after which the
  // escaped slash looks like any other. The scheme is lowered, user and password are left out of
  // the host, and what follows "mailto:" is not reported as a path.
  struct Case {
    const char* url;
    const char* scheme;
    const char* host;
    const char* path;
    const char* query;
  } cases[] = {
      {"/a/b?x=1&y", "", "", "/a/b", "x=1&y"},
      {"a%20b?", "", "", "a b", ""},
      {"HTTP://h:80/p%2Fq?z", "http", "h:80", "/p/q", "z"},
      {"http://u:p@[::1]:8080", "http", "[::1]:8080", "", ""},
      {"///x", "", "", "///x", ""},
      {"mailto:someone", "mailto", "", "", ""},
  };
  for (const auto& c : cases) {
    auto u = ParseUrl(c.url);
    ASSERT_TRUE(u) << c.url << ": " << u.error().message();
    EXPECT_EQ(u->scheme, c.scheme) << c.url;
    EXPECT_EQ(u->host, c.host) << c.url;
    EXPECT_EQ(u->path, c.path) << c.url;
    EXPECT_EQ(u->raw_query, c.query) << c.url;
  }
  // In a general URL two leading slashes introduce a host; kPath keeps them as part of the path.
  auto as_path = ParseUrl("//h/x", UrlForm::kPath);
  ASSERT_TRUE(as_path);
  EXPECT_EQ(as_path->path, "//h/x");
  EXPECT_EQ(as_path->host, "");
}

}  // namespace
}  // namespace grafana
