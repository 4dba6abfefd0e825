// The redirect rules without a network: which redirects are refused or
// handed to the shared client, and what a request handed on carries.
#include "quarlo/http/redirect_policy.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quarlo {
namespace {

// The rows that break two rules fix the order of the checks: a step from https down to http is
// reported first, then a change of origin, then leaving the development hosts.
TEST(JudgeRedirectTest, RefusesOnlyWhatItsRulesForbid) {
  // With no rule switched on, a change of host or a step up to https passes, but https to http is
  // still refused.
  constexpr RedirectRules kPlain{};
  constexpr RedirectRules kSignIn{.same_origin_only = true};
  constexpr RedirectRules kLocal{.local_development = true};
  constexpr RedirectRules kLocalSignIn{.same_origin_only = true, .local_development = true};
  struct Case {
    const char* name;
    const char* from;
    const char* to;
    RedirectRules rules;
    RedirectVeto want;
  } cases[] = {
      {"same origin", "https://h/a", "https://h/b?x", kSignIn, RedirectVeto::kNone},
      {"default port written", "https://h/a", "https://h:443/b", kSignIn, RedirectVeto::kNone},
      {"user information is no part of the origin", "http://h/a", "http://u:p@h/b", kSignIn, RedirectVeto::kNone},
      {"other host", "https://h/a", "https://i/a", kPlain, RedirectVeto::kNone},
      {"other host, sign-in", "https://h/a", "https://i/a", kSignIn, RedirectVeto::kOtherOrigin},
      {"other port, sign-in", "http://h:1/a", "http://h:2/a", kSignIn, RedirectVeto::kOtherOrigin},
      {"http to https, sign-in", "http://h/a", "https://h/a", kSignIn, RedirectVeto::kOtherOrigin},
      {"host letter case, sign-in", "https://h/a", "https://H/a", kSignIn, RedirectVeto::kOtherOrigin},
      {"http to https", "http://h/a", "https://i/a", kPlain, RedirectVeto::kNone},
      {"https to http", "https://h/a", "http://h/a", kPlain, RedirectVeto::kToHttp},
      {"https to http wins over the origin", "https://h/a", "http://i/a", kSignIn, RedirectVeto::kToHttp},
      {"within localhost", "http://localhost:3000/a", "http://localhost:4000/b", kLocal, RedirectVeto::kNone},
      {"to the docker host", "http://localhost/a", "https://host.docker.internal/b", kLocal, RedirectVeto::kNone},
      {"leaving the development hosts", "http://localhost:3000/a", "http://127.0.0.1:3000/a", kLocal,
       RedirectVeto::kLeavesDevelopmentHosts},
      {"leaving them for a real host", "https://localhost/a", "https://api.example/a", kLocal,
       RedirectVeto::kLeavesDevelopmentHosts},
      {"the origin rule comes first", "http://localhost/a", "http://example/a", kLocalSignIn,
       RedirectVeto::kOtherOrigin},
      {"leaving, on the shared client", "http://localhost/a", "http://127.0.0.1/a", kPlain, RedirectVeto::kNone},
      {"target without an authority", "https://h/a", "https:/h/a", kSignIn, RedirectVeto::kNone},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JudgeRedirect(c.from, c.to, c.rules), c.want) << c.name;
  }
}

// Each row: the status of a redirect from a POST with a body, a
// Content-Type and an Authorization header to http://h:1 or elsewhere.
TEST(RedirectedRequestTest, MethodBodyAndHeadersFollowGosRules) {
  HttpRequest request;
  request.method = "POST";
  request.url = "http://h:1/login";
  // Set so that the check below can show that the old fragment is not carried over.
  request.fragment = "f";
  request.body = "{}";
  request.headers = {{"Content-Type", "application/json"},
                     {"authorization", "Bearer t"},
                     {"User-Agent", "ua"}};
  struct Case {
    long status;
    const char* target;
    const char* want_method;
    // 301, 302 and 303 turn the POST into a GET without a body; 307 and 308 repeat method and
    // body.
    bool keeps_body;
    bool keeps_authorization;
  } cases[] = {
      {301, "http://i:1/next", "GET", false, false},
      {302, "http://i:1/next", "GET", false, false},
      {303, "http://i:1/next", "GET", false, false},
      {307, "http://i:1/next", "POST", true, false},
      {308, "http://i:1/next", "POST", true, false},
      {307, "http://h:2/next", "POST", true, false},   // another port
      {307, "https://h:1/next", "POST", true, true},   // same host and port
      {302, "http://h:1/next#top", "GET", false, true},
      {308, "http://u:p@h:1/next", "POST", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.target);
    const HttpRequest next = RedirectedRequest(request, c.status, c.target);
    const std::string target = c.target;
    // Without a '#', find gives npos and substr returns the whole target.
    EXPECT_EQ(next.url, target.substr(0, target.find('#')));
    EXPECT_EQ(next.fragment, "");
    EXPECT_EQ(next.method, c.want_method);
    EXPECT_EQ(next.body, c.keeps_body ? "{}" : "");
    // Compares names exactly, so a header that is kept must also keep the spelling it had in the
    // request, here the lower-case "authorization".
    auto has = [&](const char* name) {
      for (const HttpHeader& h : next.headers) {
        if (h.name == name) return true;
      }
      return false;
    };
    // Content-Type describes the body, so it must go whenever the body does.
    EXPECT_EQ(has("Content-Type"), c.keeps_body);
    EXPECT_EQ(has("authorization"), c.keeps_authorization);
    EXPECT_TRUE(has("User-Agent"));
  }
}

}  // namespace
}  // namespace quarlo
