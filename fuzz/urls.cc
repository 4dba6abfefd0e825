// URLs and paths from outside: the call URL and path of a resource call
// (url.h, resource_router.h), and an organisation base URL as the
// settings bring it (IsValidUrl, IsLocalDevelopmentUrl, and the request
// built on it). Checked besides the sanitizers: a resource call is answered
// exactly once, by the registered handler only for its own path, Go's
// quoting used in the error texts is one printable line, and a URL shown
// redacted never shows its password.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "grafana/call_context.h"
#include "grafana/resource_router.h"
#include "grafana/url.h"
#include "quarlo/http/request.h"
#include "quarlo/url_checks.h"

namespace {

class RecordingSender : public grafana::CallResourceResponseSender {
 public:
  grafana::Status Send(const grafana::CallResourceResponse& response) override {
    sent.push_back(response);
    return {};
  }
  std::vector<grafana::CallResourceResponse> sent;
};

void CheckQuote(std::string_view s) {
  const std::string quoted = grafana::GoQuote(s);
  FUZZ_CHECK(quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"', quoted);
  for (unsigned char c : quoted) FUZZ_CHECK(c >= 0x20 && c != 0x7f, quoted);
}

void CheckResourceCall(std::string_view input) {
  static const grafana::ServeMux mux = [] {
    grafana::ServeMux m;
    m.Handle("/savedSearchIds", [](grafana::ResponseWriter& w, const grafana::HttpRequest& r) {
      FUZZ_CHECK(r.path == "/savedSearchIds", r.path);
      w.Write("ids");
    });
    return m;
  }();
  static const char* const kMethods[] = {"GET", "", "POST", "get", "BAD METHOD"};
  grafana::ManualCallContext ctx;
  grafana::CallResourceRequest req;
  req.url = std::string(input);
  req.path = std::string(input.substr(0, input.find('?')));
  req.method = kMethods[input.size() % std::size(kMethods)];
  RecordingSender sender;
  auto served = grafana::ServeResourceCall(mux, ctx, req, sender);
  if (!served) {
    FUZZ_CHECK(sender.sent.empty(), "a failed call sent an answer");
    return;
  }
  FUZZ_CHECK(sender.sent.size() == 1, "answered " + std::to_string(sender.sent.size()) + " times");
  const grafana::CallResourceResponse& response = sender.sent.front();
  FUZZ_CHECK((response.status == 200 && response.body == "ids") ||
                 (response.status == 404 && response.body == "404 page not found\n"),
             std::to_string(response.status) + " " + response.body);
}

// The password of `url`'s user information when the URL says it plainly: one
// "@" in the authority, letters and digits only, at least four of them, and
// nowhere else in the URL, so that finding it in a text can only be a leak.
std::string PlainPassword(std::string_view url) {
  const std::optional<std::string_view> found = grafana::UrlAuthority(url);
  if (!found) return "";
  const std::string_view authority = *found;
  size_t at = authority.find('@');
  if (at == std::string_view::npos || authority.find('@', at + 1) != std::string_view::npos) return "";
  std::string_view userinfo = authority.substr(0, at);
  size_t colon = userinfo.find(':');
  if (colon == std::string_view::npos) return "";
  std::string_view password = userinfo.substr(colon + 1);
  if (password.size() < 4) return "";
  for (char c : password) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return "";
  }
  if (url.find(password) != url.rfind(password)) return "";
  return std::string(password);
}

void CheckRedacted(std::string_view input) {
  const std::string redacted = quarlo::RedactedUrl(input);
  if (!grafana::ParseUrl(input, grafana::UrlForm::kUrl)) return;  // only URLs the plugin would use
  const std::string password = PlainPassword(input);
  if (!password.empty()) FUZZ_CHECK(redacted.find(password) == std::string::npos, "password shown: " + redacted);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::QuietCheckedLogs();
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  for (grafana::UrlForm form : {grafana::UrlForm::kUrl, grafana::UrlForm::kPath}) {
    auto parsed = grafana::ParseUrl(input, form);
    if (parsed) {
      for (char c : parsed->scheme) FUZZ_CHECK(!(c >= 'A' && c <= 'Z'), "scheme not lower-cased: " + parsed->scheme);
    } else {
      FUZZ_CHECK(parsed.error().message().starts_with("parse \""), parsed.error().message());
    }
  }
  CheckQuote(input);
  CheckResourceCall(input);

  (void)quarlo::IsValidUrl(input);
  (void)quarlo::IsLocalDevelopmentUrl(input);
  CheckRedacted(input);
  if (auto request = quarlo::NewHttpRequest("GET", input)) {
    (void)request->DisplayUrl();
    request->SetRawQuery("a=1");
    (void)request->DisplayUrl();
  }
  return 0;
}
