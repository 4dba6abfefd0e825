#include "quarlo/query_string.h"

#include "grafana/url.h"

namespace quarlo {

std::string EncodeQuery(const RequestParams& params) {
  // std::map orders names by std::string's comparison, which is byte order.
  std::string out;
  for (const auto& [name, values] : params) {
    for (const std::string& value : values) {
      if (!out.empty()) out.push_back('&');
      grafana::AppendUrlEscaped(&out, name, grafana::UrlEscaping::kQueryComponent);
      out.push_back('=');
      grafana::AppendUrlEscaped(&out, value, grafana::UrlEscaping::kQueryComponent);
    }
  }
  return out;
}

}  // namespace quarlo
