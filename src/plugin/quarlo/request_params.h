// Request parameters: the URL query parameters of one request to the search
// service, by name, each name with its list of values. Names are kept sorted,
// the order in which they are encoded into the query string. A plain value
// type owned by one request; not shared between threads.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace quarlo {

using RequestParams = std::map<std::string, std::vector<std::string>>;

// Makes `value` the one value of `name`, replacing any values it held.
inline void SetParam(RequestParams& params, const std::string& name, std::string value) {
  params[name] = {std::move(value)};
}

// The parameters as a JSON object of arrays, for log lines.
std::string RequestParamsJson(const RequestParams& params);

}  // namespace quarlo
