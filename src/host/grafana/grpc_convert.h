// Conversions between the pluginv2 wire messages and the plain C++ model of
// backend.h, including the completion Grafana needs on each per-query
// answer (CompleteDataResponse). Pure functions; any thread.
#pragma once

#include <string_view>

#include "grafana/backend.h"
#include "pluginv2.pb.h"

namespace grafana {

PluginContext FromProto(const pluginv2::PluginContext& in);
QueryDataRequest FromProto(const pluginv2::QueryDataRequest& in);
CheckHealthRequest FromProto(const pluginv2::CheckHealthRequest& in);
CallResourceRequest FromProto(const pluginv2::CallResourceRequest& in);

// Completes one query's answer for Grafana: frames without a reference id
// get `ref_id`, and a response without error and with status 0 gets 200.
void CompleteDataResponse(std::string_view ref_id, DataResponse& response);

void ToProto(const CheckHealthResult& in, pluginv2::CheckHealthResponse* out);
void ToProto(const CallResourceResponse& in, pluginv2::CallResourceResponse* out);

}  // namespace grafana
