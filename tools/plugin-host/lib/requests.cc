/*
 * Copies plain descriptions of a data source and its calls into the protobuf messages a plugin
 * receives. The health, query and resource builders each start from MakePluginContext, so a change
 * there reaches all three; the metrics builder fills its own smaller context. Values are passed on
 * unchecked, and each message holds its own copies, so the inputs may go away afterwards.
 */
#include "requests.h"

namespace plugin_host {

pluginv2::PluginContext MakePluginContext(const DataSourceConfig& ds) {
  pluginv2::PluginContext ctx;
  ctx.set_orgid(ds.org_id);
  ctx.set_pluginid(ds.plugin_id);
  ctx.set_pluginversion(ds.plugin_version);
  ctx.set_useragent(ds.user_agent);
  // With an empty login the user submessage is never created, so the plugin sees it as absent, not
  // blank. Otherwise the login also serves as the display name.
  if (!ds.user_login.empty()) {
    auto* user = ctx.mutable_user();
    user->set_login(ds.user_login);
    user->set_name(ds.user_login);
    user->set_role("Admin");
  }
  for (const auto& [k, v] : ds.grafana_config) (*ctx.mutable_grafanaconfig())[k] = v;
  auto* settings = ctx.mutable_datasourceinstancesettings();
  settings->set_id(ds.id);
  settings->set_uid(ds.uid);
  settings->set_name(ds.name);
  settings->set_jsondata(ds.json_data);
  for (const auto& [k, v] : ds.secure_json_data) (*settings->mutable_decryptedsecurejsondata())[k] = v;
  settings->set_lastupdatedms(ds.last_updated_ms);
  return ctx;
}

pluginv2::CheckHealthRequest MakeHealthRequest(const DataSourceConfig& ds) {
  pluginv2::CheckHealthRequest req;
  *req.mutable_plugincontext() = MakePluginContext(ds);
  return req;
}

// The queries keep the order of the list. Their times must be resolved already, as only from_ms
// and to_ms are read.
pluginv2::QueryDataRequest MakeQueryRequest(const DataSourceConfig& ds, const std::vector<QueryCall>& queries) {
  pluginv2::QueryDataRequest req;
  *req.mutable_plugincontext() = MakePluginContext(ds);
  for (const auto& q : queries) {
    auto* dq = req.add_queries();
    dq->set_refid(q.ref_id);
    dq->set_json(q.json);
    dq->mutable_timerange()->set_fromepochms(q.from_ms);
    dq->mutable_timerange()->set_toepochms(q.to_ms);
    dq->set_maxdatapoints(q.max_data_points);
    dq->set_intervalms(q.interval_ms);
    dq->set_querytype(q.query_type);
  }
  return req;
}

pluginv2::CallResourceRequest MakeResourceRequest(const DataSourceConfig& ds, const ResourceCall& resource) {
  pluginv2::CallResourceRequest req;
  *req.mutable_plugincontext() = MakePluginContext(ds);
  req.set_method(resource.method);
  req.set_path(resource.path);
  req.set_url(resource.url.empty() ? resource.path : resource.url);
  req.set_body(resource.body);
  for (const auto& [name, values] : resource.headers) {
    // Indexing creates the entry, so a header without values is still sent by name.
    auto& list = (*req.mutable_headers())[name];
    for (const auto& v : values) list.add_values(v);
  }
  return req;
}

// Does not go through MakePluginContext, which would always add instance settings.
pluginv2::CollectMetricsRequest MakeMetricsRequest(const DataSourceConfig& ds) {
  pluginv2::CollectMetricsRequest req;
  req.mutable_plugincontext()->set_orgid(ds.org_id);
  req.mutable_plugincontext()->set_pluginid(ds.plugin_id);
  req.mutable_plugincontext()->set_pluginversion(ds.plugin_version);
  return req;
}

}  // namespace plugin_host
