/*
 * Answers the host's calls for one data source instance. A data query goes through BeginQuery,
 * which may already give the answer, and otherwise on to RunSearchJob. The health check and the
 * saved-search route share LoadSavedSearchIds, which uses the same client as the queries; the
 * first reports only whether the call worked, the second returns the list as JSON. NewDatasource
 * makes the settings and the client that all of these read.
 */
#include "quarlo/datasource.h"

#include <utility>
#include <variant>

#include "grafana/json_writer.h"
#include "grafana/logger.h"
#include "quarlo/data_responses.h"
#include "quarlo/prepared_query.h"
#include "quarlo/search_endpoints.h"
#include "quarlo/search_job.h"
#include "quarlo/url_checks.h"

namespace quarlo {

Datasource::Datasource(std::shared_ptr<const PluginSettings> plugin_settings, std::unique_ptr<SearchAPI> api)
    : settings(std::move(plugin_settings)), search_api(std::move(api)) {
  // The handler keeps a bare this, which holds because the router is a member of the instance and
  // the instance cannot be copied.
  router_.Handle("/savedSearchIds",
                 [this](grafana::ResponseWriter& w, const grafana::HttpRequest& r) { HandleSavedSearchIds(w, r); });
}

grafana::Result<grafana::QueryDataResponse> Datasource::QueryData(const grafana::CallContext& ctx,
                                                                  const grafana::QueryDataRequest& req) {
  grafana::QueryDataResponse response;
  // Each query adds or replaces one entry: reference ids A, B, A run three queries but leave two
  // answers, A's being the third query's.
  for (const grafana::DataQuery& q : req.queries) {
    // Once the request has ended, the queries after it are not started;
    // the call's end is not the plugin's failure.
    response.responses.insert_or_assign(
        q.ref_id, ctx.CancelReason() ? ErrorResponse("Query Canceled", grafana::ErrorSource::kDownstream) : Query(ctx, q));
  }
  return response;
}

grafana::DataResponse Datasource::Query(const grafana::CallContext& ctx, const grafana::DataQuery& q) {
  auto begun = BeginQuery(q);
  // A response that is ready here is returned as it is, and no search job starts for the query.
  if (auto* done = std::get_if<grafana::DataResponse>(&begun)) return std::move(*done);
  PreparedQuery& prepared = std::get<PreparedQuery>(begun);
  return RunSearchJob(*search_api, *settings, ctx, std::move(prepared));
}

grafana::CheckHealthResult Datasource::CheckHealth(const grafana::CallContext& ctx,
                                                   const grafana::CheckHealthRequest& /*req*/) {
  grafana::CheckHealthResult result;
  if (!IsValidUrl(settings->quarlo_org_base_url)) {
    result.status = grafana::HealthStatus::kError;
    result.message = "A valid Quarlo Organization URL must be supplied";
    return result;
  }
  // The service's paths are appended to the base URL: a query or fragment
  // would end up in front of them and every call would miss.
  if (settings->quarlo_org_base_url.find_first_of("?#") != std::string::npos) {
    result.status = grafana::HealthStatus::kError;
    result.message =
        "A valid Quarlo Organization URL must be supplied: it may not hold a query (\"?...\") or a fragment "
        "(\"#...\")";
    return result;
  }
  // The call to the service comes last, after the checks that need none. Only its success counts:
  // a missing or empty list still reports healthy.
  if (auto ids = LoadSavedSearchIds(*search_api, ctx); !ids) {
    result.status = grafana::HealthStatus::kError;
    result.message = ids.error().message();
    return result;
  }
  return grafana::CheckHealthResult{grafana::HealthStatus::kOk, "Your Quarlo Search data source is working properly.", ""};
}

grafana::Status Datasource::CallResource(const grafana::CallContext& ctx, const grafana::CallResourceRequest& req,
                                         grafana::CallResourceResponseSender& sender) {
  return grafana::ServeResourceCall(router_, ctx, req, sender);
}

void Datasource::HandleSavedSearchIds(grafana::ResponseWriter& w, const grafana::HttpRequest& r) {
  // A request that carries no context runs under the background one, as the loader needs a context
  // to refer to.
  auto ids = LoadSavedSearchIds(*search_api, r.context != nullptr ? *r.context : grafana::Background());
  if (!ids) {
    grafana::log::Error("error loading saved search IDs", {{"err", ids.error()}});
    // A failure must not look like an empty list to the query editor: it
    // gets a gateway error carrying the service's text.
    std::string body;
    grafana::json::Writer out(&body);
    out.BeginObject();
    out.Key("message");
    out.String(ids.error().message());
    out.EndObject();
    w.Header()["Content-Type"] = {"application/json"};
    w.WriteHeader(502);
    w.Write(body);
    return;
  }
  std::string body;
  grafana::json::Writer out(&body);
  // No list and an empty list stay apart in the answer: the first is written as null, the second
  // as [].
  if (!ids->has_value()) {
    out.Null();
  } else {
    out.BeginArray();
    for (const std::string& id : **ids) out.String(id);
    out.EndArray();
  }
  w.Header()["Content-Type"].push_back("application/json");
  w.Write(body);  // status 200
}

grafana::Result<std::shared_ptr<grafana::Instance>> NewDatasource(
    const grafana::DataSourceInstanceSettings& settings) {
  auto loaded = LoadPluginSettings(settings);
  if (!loaded) return std::unexpected(loaded.error());
  // The client must be built before the next line, which moves the settings out of loaded.
  auto api = NewSearchAPI(*loaded);
  return std::make_shared<Datasource>(std::move(*loaded), std::move(api));
}

}  // namespace quarlo
