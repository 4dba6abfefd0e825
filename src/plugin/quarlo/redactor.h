// Keeps a data source's secrets out of what the plugin emits. A service, or
// a gateway in front of it, may quote a request back in an error (a sign-in
// endpoint answering 401 with the body it received), and that text would
// reach the health message, query errors seen by dashboard viewers, the
// resource answer and the logs. Every form in which a secret may come back
// is replaced by "xxxxx": the plain text; the JSON string forms of the
// plugin's request bodies (Go's escaping: `&` as \u0026) and of a service
// that writes JSON with only quote, backslash and control characters
// escaped; each of those escaped once more, as a gateway shows a JSON body
// it wraps in a JSON string; and the form-encoded one (query-string
// escaping).
//
// Secrets shorter than kMinSecretBytes are not searched for inside texts:
// they would match ordinary words of every message, and no service accepts
// them. A whole value equal to a secret (a job id, say) is recognised
// whatever its length (IsSecret).
//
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
  // `text` without an end of at least `min_bytes` that is the start of a
  // form of a secret, so that a secret cut in half shows no part: such an
  // end is replaced by kRedacted when at least kMinSecretBytes long, and
  // dropped when shorter. A text that was cut short passes 1; one whose end
  // is its own, kMinSecretBytes (a shorter start would be guesswork).
  std::string RedactCutEnd(std::string text, size_t min_bytes = 1) const;
  // Whether `value` is exactly one of the secrets.
  bool IsSecret(std::string_view value) const;
  // The length of the longest form: a text cut that much past a point has
  // every form that starts before the point whole.
  size_t longest_form() const { return forms_.empty() ? 0 : forms_.front().size(); }
  // Whether there is nothing to search for in texts.
  bool empty() const { return forms_.empty(); }

 private:
  std::vector<std::string> forms_;  // longest first, so that no form leaves part of a longer one
  std::vector<std::string> secrets_;
};

}  // namespace quarlo
