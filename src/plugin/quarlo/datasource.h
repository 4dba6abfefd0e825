// Datasource is one data source instance: its settings, its search service
// client and its resource router. The host layer calls its three host
// operations from many threads at once; the only state they share and change
// is the token cache inside SearchAPI, which guards itself. Settings and the
// router are filled at creation and only read afterwards.
#pragma once

#include <memory>

#include "grafana/backend.h"
#include "grafana/resource_router.h"
#include "quarlo/search_api.h"
#include "quarlo/settings.h"

namespace quarlo {

class Datasource : public grafana::Instance {
 public:
  // `api` is the instance's search service client, built on `plugin_settings`.
  Datasource(std::shared_ptr<const PluginSettings> plugin_settings, std::unique_ptr<SearchAPI> api);
  Datasource(const Datasource&) = delete;
  Datasource& operator=(const Datasource&) = delete;

  // Runs the queries one after another in request order and answers each
  // under its reference id (a later query with the same id replaces the
  // earlier answer). Once `ctx` is cancelled, the running query stops and
  // the later ones are not started; each answers "Query Canceled". Never
  // fails as a whole: failures are per query.
  grafana::Result<grafana::QueryDataResponse> QueryData(const grafana::CallContext& ctx,
                                                        const grafana::QueryDataRequest& req) override;
  // Lists the saved searches for the call: a cancelled call gives up.
  grafana::CheckHealthResult CheckHealth(const grafana::CallContext& ctx,
                                         const grafana::CheckHealthRequest& req) override;
  // Serves the call through the instance's router ("/savedSearchIds"); a
  // cancelled call gives up its request.
  grafana::Status CallResource(const grafana::CallContext& ctx, const grafana::CallResourceRequest& req,
                               grafana::CallResourceResponseSender& sender) override;

  const std::shared_ptr<const PluginSettings> settings;
  // The instance's search service client; it holds the token cache.
  const std::unique_ptr<SearchAPI> search_api;

 private:
  // The query executor for one query: a frame response or an error response.
  grafana::DataResponse Query(const grafana::CallContext& ctx, const grafana::DataQuery& q);
  void HandleSavedSearchIds(grafana::ResponseWriter& w, const grafana::HttpRequest& r);

  grafana::ServeMux router_;
};

// The instance factory: decodes the settings and builds the instance. Makes
// no network traffic. Fails with LoadPluginSettings' error.
grafana::Result<std::shared_ptr<grafana::Instance>> NewDatasource(
    const grafana::DataSourceInstanceSettings& settings);

}  // namespace quarlo
