// Keeps a data source's secrets out of what the plugin emits. A service, or
// a gateway in front of it, may quote a request back in an error (a sign-in
// endpoint answering 401 with the body it received), and that text would
// reach the health message, query errors seen by dashboard viewers, the
// resource answer and the logs. Every form in which the plugin itself sent
// a secret is replaced by "xxxxx": the plain text, the JSON string form of
// its request bodies (Go's escaping: `&` as \u0026) and the form-encoded
// one (query-string escaping).
//
// Secrets shorter than kMinSecretBytes are not searched for: they would
// match ordinary words of every message, and no service accepts them.
// A Redactor is immutable once built; any thread may use it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quarlo {

inline constexpr size_t kMinSecretBytes = 4;
inline constexpr std::string_view kRedacted = "xxxxx";

class Redactor {
 public:
  Redactor() = default;
  // Adds `secret` in each of its forms.
  void Add(std::string_view secret);
  // `text` with every form of every secret replaced by kRedacted.
  std::string Redact(std::string text) const;
  bool empty() const { return forms_.empty(); }

 private:
  std::vector<std::string> forms_;  // longest first, so that no form leaves part of a longer one
};

}  // namespace quarlo
