/*
 * Copies between the protobuf messages of host calls and plain structs. Requests come in through
 * the FromProto overloads, which share the plugin context conversion and pass values on unchecked.
 * Replies leave through the ToProto overloads, which repair their text to valid UTF-8, while
 * CompleteDataResponse fills in defaults on a query's answer.
 */
#include "grafana/grpc_convert.h"
#include "grafana/utf8.h"

namespace grafana {
namespace {

// The copy is ordered by key and does not depend on the message afterwards.
template <class ProtoMap>
std::map<std::string, std::string> ToStdMap(const ProtoMap& in) {
  return std::map<std::string, std::string>(in.begin(), in.end());
}

DataSourceInstanceSettings FromProto(const pluginv2::DataSourceInstanceSettings& in) {
  DataSourceInstanceSettings out;
  out.id = in.id();
  out.name = in.name();
  out.url = in.url();
  out.user = in.user();
  out.database = in.database();
  out.basic_auth_enabled = in.basicauthenabled();
  out.basic_auth_user = in.basicauthuser();
  out.json_data = in.jsondata();
  out.decrypted_secure_json_data = ToStdMap(in.decryptedsecurejsondata());
  out.last_updated_ms = in.lastupdatedms();
  out.uid = in.uid();
  out.api_version = in.apiversion();
  return out;
}

}  // namespace

PluginContext FromProto(const pluginv2::PluginContext& in) {
  PluginContext out;
  out.org_id = in.orgid();
  out.plugin_id = in.pluginid();
  // An unset submessage reads as a default instance, so without this test a missing user would
  // look like one with empty fields.
  if (in.has_user()) {
    // Filled by position: login, name, email, role must match the order of User's members.
    out.user = User{in.user().login(), in.user().name(), in.user().email(), in.user().role()};
  }
  if (in.has_datasourceinstancesettings()) out.data_source = FromProto(in.datasourceinstancesettings());
  out.grafana_config = ToStdMap(in.grafanaconfig());
  out.plugin_version = in.pluginversion();
  out.user_agent = in.useragent();
  out.api_version = in.apiversion();
  return out;
}

QueryDataRequest FromProto(const pluginv2::QueryDataRequest& in) {
  QueryDataRequest out;
  out.context = FromProto(in.plugincontext());
  out.headers = ToStdMap(in.headers());
  out.queries.reserve(in.queries_size());
  for (const auto& q : in.queries()) {
    DataQuery query;
    query.ref_id = q.refid();
    query.max_data_points = q.maxdatapoints();
    query.interval_ms = q.intervalms();
    // A query without a time range reads as 0 to 0.
    query.time_range = TimeRange{q.timerange().fromepochms(), q.timerange().toepochms()};
    query.json = q.json();
    query.query_type = q.querytype();
    out.queries.push_back(std::move(query));
  }
  return out;
}

CheckHealthRequest FromProto(const pluginv2::CheckHealthRequest& in) {
  CheckHealthRequest out;
  out.context = FromProto(in.plugincontext());
  out.headers = ToStdMap(in.headers());
  return out;
}

CallResourceRequest FromProto(const pluginv2::CallResourceRequest& in) {
  CallResourceRequest out;
  out.context = FromProto(in.plugincontext());
  out.path = in.path();
  out.method = in.method();
  out.url = in.url();
  for (const auto& [name, list] : in.headers()) {
    // A header with an empty list keeps its name, with no values.
    out.headers[name] = std::vector<std::string>(list.values().begin(), list.values().end());
  }
  out.body = in.body();
  return out;
}

void CompleteDataResponse(std::string_view ref_id, DataResponse& response) {
  for (Frame& frame : response.frames) {
    // A frame that already names its query keeps that id.
    if (frame.ref_id().empty()) frame.set_ref_id(std::string(ref_id));
  }
  // Status 0 counts as unset: without an error it becomes 200, while 404 stays 404. With an error,
  // 0 is left alone.
  if (!response.error && response.status == 0) response.status = 200;
}

namespace {

// Protobuf string fields must hold valid UTF-8, or the host refuses the
// whole reply; the plugin's texts may quote anything a service sent.
std::string ValidUtf8(std::string text) {
  // Works on its own copy, so the plugin's result is not changed.
  MakeValidUtf8(&text);
  return text;
}

}  // namespace

void ToProto(const CheckHealthResult& in, pluginv2::CheckHealthResponse* out) {
  switch (in.status) {
    case HealthStatus::kOk: out->set_status(pluginv2::CheckHealthResponse::OK); break;
    case HealthStatus::kError: out->set_status(pluginv2::CheckHealthResponse::ERROR); break;
    case HealthStatus::kUnknown: out->set_status(pluginv2::CheckHealthResponse::UNKNOWN); break;
  }
  out->set_message(ValidUtf8(in.message));
  out->set_jsondetails(ValidUtf8(in.json_details));
}

void ToProto(const CallResourceResponse& in, pluginv2::CallResourceResponse* out) {
  out->set_code(in.status);
  for (const auto& [name, values] : in.headers) {
    // Indexing creates the entry, so a header without values is still sent. Names that become
    // equal after the repair share one list, and their values are appended.
    auto* list = (*out->mutable_headers())[ValidUtf8(name)].mutable_values();
    for (const auto& v : values) list->Add(ValidUtf8(v));
  }
  // The body skips the UTF-8 repair, which could alter binary content such as an image.
  out->set_body(in.body);
}

}  // namespace grafana
