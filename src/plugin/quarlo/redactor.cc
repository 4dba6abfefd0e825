/*
 * Builds the written forms of each secret and searches texts for them. Add fills two lists:
 * secrets_ for the whole-value comparison in IsSecret, and forms_ for Redact and RedactCutEnd. The
 * sort at the end of Add serves both Redact, which must try longer forms first, and
 * longest_form(), which reads the front. Secrets have to be added before a text is passed through,
 * as returned texts aren't revisited.
 */
#include "quarlo/redactor.h"

#include <algorithm>

#include "grafana/ascii.h"
#include "grafana/json_writer.h"
#include "grafana/url.h"

namespace quarlo {
namespace {

// The inside of a JSON string as Go's encoder writes it.
std::string GoEscaped(std::string_view text) {
  std::string json;
  grafana::json::AppendString(&json, text);
  return json.substr(1, json.size() - 2);
}

// The inside of a JSON string as most other encoders write it: only quote,
// backslash and control characters escaped.
std::string PlainEscaped(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(grafana::ascii::kHexLower[c >> 4]);
          out.push_back(grafana::ascii::kHexLower[c & 15]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  return out;
}

}  // namespace

void Redactor::Add(std::string_view secret) {
  if (secret.empty()) return;
  if (std::find(secrets_.begin(), secrets_.end(), secret) == secrets_.end()) secrets_.emplace_back(secret);
  if (secret.size() < kMinSecretBytes) return;
  std::string form;
  grafana::AppendUrlEscaped(&form, secret, grafana::UrlEscaping::kQueryComponent);
  const std::string go = GoEscaped(secret);
  const std::string plain = PlainEscaped(secret);
  for (const std::string& f : {std::string(secret), go, plain, GoEscaped(go), PlainEscaped(go), GoEscaped(plain),
                               PlainEscaped(plain), form}) {
    // A secret of only letters and digits reads the same in all eight forms and is stored once.
    if (std::find(forms_.begin(), forms_.end(), f) == forms_.end()) forms_.push_back(f);
  }
  std::stable_sort(forms_.begin(), forms_.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

std::string Redactor::Redact(std::string text) const {
  for (const std::string& form : forms_) {
    // The search resumes after the placeholder; with the secret "xxxx" it would otherwise match
    // its own replacement for ever.
    for (size_t at = text.find(form); at != std::string::npos; at = text.find(form, at + kRedacted.size())) {
      text.replace(at, form.size(), kRedacted);
    }
  }
  return text;
}

std::string Redactor::RedactCutEnd(std::string text, size_t min_bytes) const {
  size_t cut = min_bytes > 0 ? min_bytes - 1 : 0;  // the longest end of `text` that starts a form
  for (const std::string& form : forms_) {
    // Starts one byte below the whole form, which is Redact's to replace, and only looks for ends
    // longer than the best so far. Forms are never empty, so the subtraction can't wrap.
    for (size_t n = std::min(form.size() - 1, text.size()); n > cut; --n) {
      if (std::string_view(text).substr(text.size() - n) == std::string_view(form).substr(0, n)) {
        cut = n;
        break;
      }
    }
  }
  if (cut < min_bytes) return text;
  text.resize(text.size() - cut);
  // With the form "abcdefg" and min_bytes 1, a text ending in "abc" just loses those bytes, while
  // an ending "abcd" becomes "xxxxx".
  if (cut >= kMinSecretBytes) text += kRedacted;
  return text;
}

bool Redactor::IsSecret(std::string_view value) const {
  return std::find(secrets_.begin(), secrets_.end(), value) != secrets_.end();
}

}  // namespace quarlo
