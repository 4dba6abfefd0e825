/*
 * Writes request parameters as one JSON object for logs, giving a name an array even when it has
 * one value.
 */
#include "quarlo/request_params.h"

#include "grafana/json_writer.h"

namespace quarlo {

std::string RequestParamsJson(const RequestParams& params) {
  std::string out;
  grafana::json::Writer w(&out);
  w.BeginObject();
  for (const auto& [name, values] : params) {
    w.Key(name);
    w.BeginArray();
    for (const auto& v : values) w.String(v);
    w.EndArray();
  }
  w.EndObject();
  return out;
}

}  // namespace quarlo
