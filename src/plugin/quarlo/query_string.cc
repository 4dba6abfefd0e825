#include "quarlo/query_string.h"

#include "grafana/ascii.h"

namespace quarlo {

void AppendQueryEscaped(std::string* out, std::string_view s) {
  using grafana::ascii::kHexUpper;
  for (unsigned char c : s) {
    if (grafana::ascii::IsAlpha(static_cast<char>(c)) || grafana::ascii::IsDigit(static_cast<char>(c)) || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out->push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out->push_back('+');
    } else {
      out->push_back('%');
      out->push_back(kHexUpper[c >> 4]);
      out->push_back(kHexUpper[c & 15]);
    }
  }
}

std::string EncodeQuery(const RequestParams& params) {
  // std::map orders names by std::string's comparison, which is byte order.
  std::string out;
  for (const auto& [name, values] : params) {
    for (const std::string& value : values) {
      if (!out.empty()) out.push_back('&');
      AppendQueryEscaped(&out, name);
      out.push_back('=');
      AppendQueryEscaped(&out, value);
    }
  }
  return out;
}

}  // namespace quarlo
