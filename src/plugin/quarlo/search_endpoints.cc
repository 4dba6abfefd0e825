#include "quarlo/search_endpoints.h"

#include <charconv>
#include <string>

#include "grafana/url.h"
#include "grafana/memory_budget.h"
#include "quarlo/go_json.h"
#include "quarlo/json_value.h"
#include "quarlo/result_page.h"

namespace quarlo {
namespace {

constexpr std::string_view kQueryPath = "/api/v1/m/default_search/search/query";
constexpr std::string_view kJobsPath = "/api/v1/m/default_search/search/jobs/";
constexpr std::string_view kSavedPath = "/api/v1/m/default_search/search/saved";

// Escapes `segment` so that it stays one path segment: as Go's
// url.PathEscape, and "." or ".." escaped whole, since a client would
// otherwise resolve them against the path.
std::string EscapePathSegment(std::string_view segment) {
  if (segment == "." || segment == "..") return segment == "." ? "%2E" : "%2E%2E";
  std::string out;
  grafana::AppendUrlEscaped(&out, segment, grafana::UrlEscaping::kPathSegment);
  return out;
}

grafana::Error ParsingFailure(std::string_view why) {
  return grafana::Error("failed to load saved search ids: error while parsing JSON: " + std::string(why));
}

// Hands each chunk of the page to the reader as curl delivers it. What the
// reader holds for the line it reads is drawn from the process's memory
// budget; a line that does not fit ends the transfer.
class PageFeeder final : public HttpBodySink {
 public:
  explicit PageFeeder(PageReader* reader) : reader_(reader) {}
  bool OnBodyBytes(const char* data, size_t n) override {
    if (!reader_->Feed(data, n)) return false;
    if (memory_.Cover(reader_->held_bytes())) return true;
    refused_ = true;
    return false;
  }
  // Why the transfer was ended early by the budget, if it was.
  std::optional<grafana::Error> Refusal() const {
    if (!refused_) return std::nullopt;
    return grafana::Error("the result page does not fit in the plugin's memory budget of " +
                          memory_.budget().Describe() +
                          ", which all running queries share: narrow the search or the time range, or run fewer "
                          "queries at once");
  }

 private:
  PageReader* reader_;
  grafana::MemoryReservation memory_;
  bool refused_ = false;
};

}  // namespace

grafana::Result<SearchQueryResult> RunQueryAndGetResults(SearchAPI& api, const RequestParams& params,
                                                         PageEventSink* sink, std::chrono::milliseconds timeout,
                                                         const grafana::CallContext& ctx) {
  // The page is read up to the events asked for: a service that sends more
  // (or never stops) cannot make the plugin hold them.
  size_t limit = 0;
  if (auto it = params.find("limit"); it != params.end() && it->second.size() == 1) {
    const std::string& text = it->second.front();
    std::from_chars(text.data(), text.data() + text.size(), limit);
  }
  const std::shared_ptr<const Redactor> secrets = api.Secrets();
  PageReader reader(sink, limit, secrets.get());
  PageFeeder feeder(&reader);
  // A failed exchange or body read wins over a bad line already received:
  // the page is incomplete either way, and the request failure says why.
  auto body = api.DoGet(kQueryPath, &params, timeout, &feeder, ctx);
  if (!body) return grafana::Fail(body.error());
  if (auto refusal = feeder.Refusal()) return grafana::Fail(std::move(*refusal));
  auto page = reader.Finish();
  if (!page) return grafana::Fail(api.Scrub(page.error()));
  return page;
}

grafana::Status CancelQuery(SearchAPI& api, std::string_view job_id) {
  std::string path(kJobsPath);
  path += EscapePathSegment(job_id);
  path += "/cancel";
  const grafana::DeadlineContext limit(api.limits().job_cancel);
  auto body = api.DoPost(path, nullptr, "application/json", "{}", limit);
  if (!body) return grafana::Fail(body.error());
  return {};
}

grafana::Result<std::optional<std::vector<std::string>>> LoadSavedSearchIds(SearchAPI& api,
                                                                            const grafana::CallContext& ctx) {
  auto body = api.DoGet(kSavedPath, nullptr, {}, nullptr, ctx);
  if (!body) return grafana::Fail(grafana::Error::Wrap("failed to load saved search ids: %v", body.error()));
  auto ids = ParseSavedSearchIds(*body);
  if (!ids) return grafana::Fail(api.Scrub(ids.error()));
  return ids;
}

grafana::Result<std::optional<std::vector<std::string>>> ParseSavedSearchIds(const PaddedBody& body) {
  const std::string_view text = body.view();
  simdjson::ondemand::parser parser;
  auto root = ParseJsonPadded(
      simdjson::padded_string_view(text.data(), text.size(), text.size() + simdjson::SIMDJSON_PADDING), parser);
  if (!root) return grafana::Fail(ParsingFailure(root.error().message()));
  if (root->is_null()) return std::nullopt;
  if (!root->is_object()) {
    return grafana::Fail(ParsingFailure("json: cannot unmarshal " + std::string(KindName(root->type())) +
                                        " into Go value of type savedSearchList"));
  }
  // Every member whose name matches "items" ignoring case is decoded in
  // turn (the first mismatch fails); the last one is the list.
  const JsonValue* items = nullptr;
  for (const JsonValue::Member& m : root->as_object()) {
    if (!gojson::EqualFold("items", m.name)) continue;
    if (!m.value.is_array() && !m.value.is_null()) {
      return grafana::Fail(ParsingFailure("json: cannot unmarshal " + std::string(KindName(m.value.type())) +
                                          " into Go struct field savedSearchList.items of type "
                                          "[]map[string]interface {}"));
    }
    if (m.value.is_array()) {
      for (const JsonValue& element : m.value.as_array()) {
        if (!element.is_object() && !element.is_null()) {
          return grafana::Fail(ParsingFailure("json: cannot unmarshal " + std::string(KindName(element.type())) +
                                              " into Go struct field savedSearchList.items of type "
                                              "map[string]interface {}"));
        }
      }
    }
    items = &m.value;
  }
  if (items == nullptr || items->is_null() || items->as_array().empty()) return std::nullopt;

  std::vector<std::string> ids;
  ids.reserve(items->as_array().size());
  size_t index = 0;
  for (const JsonValue& element : items->as_array()) {
    const std::string at = "saved search at index " + std::to_string(index++);
    if (element.is_null()) return grafana::Fail(ParsingFailure(at + " is null"));
    const JsonValue* id = element.Find("id");
    if (id == nullptr) return grafana::Fail(ParsingFailure(at + " has no id"));
    if (!id->is_string()) {
      return grafana::Fail(
          ParsingFailure(at + " has an id of type " + std::string(KindName(id->type())) + ", not string"));
    }
    ids.push_back(id->as_string());
  }
  return ids;
}

}  // namespace quarlo
