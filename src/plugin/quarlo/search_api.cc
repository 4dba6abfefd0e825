#include "quarlo/search_api.h"

#include "grafana/build_info.h"
#include "grafana/logger.h"
#include "quarlo/service_errors.h"
#include "quarlo/url_checks.h"

namespace quarlo {

SearchAPI::SearchAPI(std::shared_ptr<const PluginSettings> settings, std::shared_ptr<HttpClient> client,
                     HostedEnvironments environments, WallClock clock, SearchLimits limits)
    : Settings(std::move(settings)),
      httpClient_(std::move(client)),
      environments_(std::move(environments)),
      clock_(clock ? std::move(clock) : WallClock(&SystemWallClockMs)),
      limits_(limits) {
  if (Settings->Secrets) secret_forms_.Add(Settings->Secrets->ClientSecret);
}

std::string SearchAPI::Scrub(std::string text) const {
  text = secret_forms_.Redact(std::move(text));
  std::lock_guard lock(token_forms_mu_);
  return token_forms_.Redact(std::move(text));
}

grafana::Error SearchAPI::Scrub(const grafana::Error& error) const {
  std::string scrubbed = Scrub(error.message());
  if (scrubbed == error.message()) return error;
  return grafana::Error(std::move(scrubbed));
}

void SearchAPI::RememberToken(std::string_view token) {
  Redactor forms;
  forms.Add(token);
  std::lock_guard lock(token_forms_mu_);
  token_forms_ = std::move(forms);
}

std::unique_ptr<SearchAPI> NewSearchAPI(std::shared_ptr<const PluginSettings> settings) {
  return NewSearchAPI(std::move(settings), DefaultHostedEnvironments(), &SystemWallClockMs);
}

std::unique_ptr<SearchAPI> NewSearchAPI(std::shared_ptr<const PluginSettings> settings,
                                        HostedEnvironments environments, WallClock clock, SearchLimits limits) {
  std::shared_ptr<HttpClient> client = IsLocalDevelopmentUrl(settings->QuarloOrgBaseUrl)
                                           ? HttpClient::NewLocalDevelopment()
                                           : HttpClient::Shared();
  return std::make_unique<SearchAPI>(std::move(settings), std::move(client), std::move(environments),
                                     std::move(clock), limits);
}

std::optional<BearerToken> SearchAPI::CachedToken() const {
  std::lock_guard lock(mu_);
  return bearerToken_;
}

std::string SearchAPI::url(std::string_view path) const {
  std::string out = Settings->QuarloOrgBaseUrl;
  out += path;
  return out;
}

grafana::Result<PaddedBody> SearchAPI::doGET(std::string_view path, const RequestParams* params,
                                             std::chrono::milliseconds timeout, HttpBodySink* body_sink,
                                             const grafana::CallContext& ctx) {
  return send("GET", path, params, {}, {}, timeout, body_sink, ctx);
}

grafana::Result<PaddedBody> SearchAPI::doPOST(std::string_view path, const RequestParams* params,
                                              std::string_view content_type, std::string body,
                                              const grafana::CallContext& ctx) {
  return send("POST", path, params, content_type, std::move(body), {}, nullptr, ctx);
}

grafana::Result<PaddedBody> SearchAPI::send(std::string_view method, std::string_view path,
                                            const RequestParams* params, std::string_view content_type,
                                            std::string body, std::chrono::milliseconds timeout,
                                            HttpBodySink* body_sink, const grafana::CallContext& ctx) {
  auto sent = sendUnscrubbed(method, path, params, content_type, std::move(body), timeout, body_sink, ctx);
  if (!sent) return grafana::Fail(Scrub(sent.error()));
  return sent;
}

grafana::Result<PaddedBody> SearchAPI::sendUnscrubbed(std::string_view method, std::string_view path,
                                                      const RequestParams* params, std::string_view content_type,
                                                      std::string body, std::chrono::milliseconds timeout,
                                                      HttpBodySink* body_sink, const grafana::CallContext& ctx) {
  const bool post = method == "POST";
  auto request = NewHttpRequest(method, url(path), std::move(body));
  if (!request) {
    return grafana::Fail(grafana::Error::Wrap(
        post ? "failed to create POST request: %v" : "failed to create GET request: %v", request.error()));
  }
  if (auto added = addAuthorization(*request, ctx); !added) {
    return grafana::Fail(grafana::Error::Wrap("failed to add Authorization: %v", added.error()));
  }
  if (params != nullptr) request->SetRawQuery(encodeQuery(*params));
  if (post) request->SetHeader("Content-Type", content_type);
  request->SetHeader("User-Agent", getUserAgent());
  request->timeout = timeout;
  request->body_sink = body_sink;
  request->context = &ctx;
  if (post) {
    grafana::log::Debug("http POST", {{"URL", request->DisplayUrl()}, {"contentType", content_type}});
  } else {
    grafana::log::Debug("http GET", {{"URL", request->DisplayUrl()}});
  }
  auto response = httpClient_->Do(*request);
  if (!response && response.error().kind != HttpFailure::Kind::kReadBody) {
    return grafana::Fail(grafana::Error::Wrap(post ? "POST request failed: %v" : "GET request failed: %v",
                                              response.error().error));
  }
  return readResponse(std::move(response));
}

grafana::Result<PaddedBody> readResponse(std::expected<HttpResponse, HttpFailure> response) {
  if (!response) return grafana::Fail(grafana::Error::Wrap("failed to read response body: %v", response.error().error));
  if (response->status == 200) return std::move(response->body);
  const std::string_view body = response->body.view();
  if (std::optional<grafana::Error> service_error = parseErrorFromResponse(body)) {
    return grafana::Fail(std::move(*service_error));
  }
  std::string message = "request failed (";
  message += std::to_string(response->status);
  message += "): ";
  message += QuoteBody(body);
  return grafana::Fail(std::move(message));
}

std::string GetPluginVersion() {
  const grafana::BuildInfo& info = grafana::GetBuildInfo();
  if (!info.present() || info.version.empty()) return "dev";
  return info.version;
}

std::string getUserAgent() { return "quarlo-search-grafana-plugin " + GetPluginVersion(); }

void appendQueryEscaped(std::string* out, std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out->push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out->push_back('+');
    } else {
      out->push_back('%');
      out->push_back(kHex[c >> 4]);
      out->push_back(kHex[c & 15]);
    }
  }
}

std::string encodeQuery(const RequestParams& params) {
  // std::map orders names by std::string's comparison, which is byte order.
  std::string out;
  for (const auto& [name, values] : params) {
    for (const std::string& value : values) {
      if (!out.empty()) out.push_back('&');
      appendQueryEscaped(&out, name);
      out.push_back('=');
      appendQueryEscaped(&out, value);
    }
  }
  return out;
}

}  // namespace quarlo
