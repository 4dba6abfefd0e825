#include "quarlo/redactor.h"

#include <algorithm>

#include "grafana/json_writer.h"
#include "quarlo/query_string.h"

namespace quarlo {

void Redactor::Add(std::string_view secret) {
  if (secret.size() < kMinSecretBytes) return;
  std::string json;
  grafana::json::AppendString(&json, secret);
  std::string form;
  AppendQueryEscaped(&form, secret);
  for (std::string_view f : {secret, std::string_view(json).substr(1, json.size() - 2), std::string_view(form)}) {
    if (std::find(forms_.begin(), forms_.end(), f) == forms_.end()) forms_.emplace_back(f);
  }
  std::sort(forms_.begin(), forms_.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

std::string Redactor::Redact(std::string text) const {
  for (const std::string& form : forms_) {
    for (size_t at = text.find(form); at != std::string::npos; at = text.find(form, at + kRedacted.size())) {
      text.replace(at, form.size(), kRedacted);
    }
  }
  return text;
}

}  // namespace quarlo
