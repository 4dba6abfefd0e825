/*
 * Splits a form body into raw parts first and decodes each part afterwards, so an encoded "%26" or
 * "%3D" inside a value does not act as a separator.
 */
#include "form_body.h"

#include "grafana/ascii.h"

namespace quarlo_sim {
namespace {

using grafana::ascii::HexValue;

// Makes one pass and never rescans its output: "%2B" becomes a plus sign, not a space, and "a+b%2"
// becomes "a b%2".
std::string DecodeFormPart(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out.push_back(' ');
    } else if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> DecodeForm(std::string_view body) {
  std::vector<std::pair<std::string, std::string>> pairs;
  size_t start = 0;
  while (start <= body.size()) {
    size_t end = body.find('&', start);
    if (end == std::string_view::npos) end = body.size();
    std::string_view part = body.substr(start, end - start);
    if (!part.empty()) {
      size_t eq = part.find('=');
      if (eq == std::string_view::npos) {
        pairs.emplace_back(DecodeFormPart(part), "");
      } else {
        pairs.emplace_back(DecodeFormPart(part.substr(0, eq)), DecodeFormPart(part.substr(eq + 1)));
      }
    }
    // Without a further "&", end is body.size(), so start passes it and the loop ends.
    start = end + 1;
  }
  return pairs;
}

}  // namespace quarlo_sim
