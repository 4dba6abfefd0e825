/*
 * Turns error answers of a service into messages that are redacted and bounded in length.
 * ParseErrorFromResponse takes the string member "message" from a JSON body; when that string is
 * itself a JSON object with a name and a message, ParseJavaScriptError flattens it into one line,
 * printing further members through AppendGoValue. The chosen text then passes through QuoteBody. A
 * body of another shape gives nullopt rather than a failure.
 */
#include "quarlo/service_errors.h"

#include <algorithm>
#include <vector>

#include "grafana/go_float.h"
#include "grafana/utf8.h"

namespace quarlo {
namespace {

// Only an object (or null) can carry a message: a body starting otherwise,
// such as a large HTML page, is not copied for the JSON reader at all.
bool MayBeObject(std::string_view text) {
  // Looks only at the first character after JSON's white space; 'n' lets null through, and text
  // such as "nope" is left for the parser to refuse.
  const size_t first = text.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && (text[first] == '{' || text[first] == 'n');
}

}  // namespace

std::string QuoteBody(std::string_view body, const Redactor& redactor) {
  // A service may cut what it quotes, a secret included.
  if (body.size() <= kMaxQuotedBytes) return redactor.RedactCutEnd(redactor.Redact(std::string(body)), kMinSecretBytes);
  // Redacted before the cut, on enough of the text that every secret
  // starting before the cut is whole.
  std::string out = redactor.Redact(std::string(body.substr(0, kMaxQuotedBytes + redactor.longest_form())));
  // No character is split.
  out.resize(grafana::Utf8CutPoint(out, kMaxQuotedBytes));
  // Redaction can change the length: if it shortens the text, a secret split by the substr above
  // may move in front of the cut, so the end is checked again.
  out = redactor.RedactCutEnd(std::move(out));
  // The count is that of the original body, and the suffix comes on top of kMaxQuotedBytes.
  out += "... (" + std::to_string(body.size()) + " bytes)";
  return out;
}

std::string QuoteValue(std::string_view value, const Redactor& redactor) {
  if (redactor.IsSecret(value)) return std::string(kRedacted);
  return QuoteBody(value, redactor);
}

// Writes the value as Go's %v would, strings unquoted and map keys sorted:
// {"b":[true,"x"],"a":null} gives map[a:<nil> b:[true x]].
void AppendGoValue(std::string* out, const JsonValue& value) {
  switch (value.type()) {
    case JsonValue::Type::kNull:
      out->append("<nil>");
      return;
    case JsonValue::Type::kBool:
      out->append(value.as_bool() ? "true" : "false");
      return;
    case JsonValue::Type::kNumber:
      grafana::AppendGoFloat(out, value.as_number());
      return;
    case JsonValue::Type::kString:
      out->append(value.as_string());
      return;
    case JsonValue::Type::kArray: {
      out->push_back('[');
      bool first = true;
      for (const JsonValue& e : value.as_array()) {
        if (!first) out->push_back(' ');
        first = false;
        AppendGoValue(out, e);
      }
      out->push_back(']');
      return;
    }
    case JsonValue::Type::kObject: {
      std::vector<const JsonValue::Member*> sorted;
      for (const auto& m : value.as_object()) sorted.push_back(&m);
      std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->name < b->name; });
      out->append("map[");
      bool first = true;
      for (const auto* m : sorted) {
        if (!first) out->push_back(' ');
        first = false;
        out->append(m->name);
        out->push_back(':');
        AppendGoValue(out, m->value);
      }
      out->push_back(']');
      return;
    }
  }
}

std::optional<grafana::Error> ParseJavaScriptError(std::string_view text) {
  if (!MayBeObject(text)) return std::nullopt;
  auto parsed = ParseJson(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  JsonValue object = std::move(*parsed);
  const JsonValue* name = object.Find("name");
  const JsonValue* message = object.Find("message");
  if (name == nullptr || !name->is_string() || message == nullptr || !message->is_string()) return std::nullopt;
  // Copied before the two members are removed, because name and message point into object.
  std::string out = name->as_string();
  out += ": ";
  out += message->as_string();
  object.Remove("name");
  object.Remove("message");
  if (object.as_object().empty()) return grafana::Error(std::move(out));

  // Sorted by name so that the text does not depend on the order of the members:
  // {"name":"E","message":"bad","z":"2","c":"1"} gives "E: bad (c: 1, z: 2)". The pointers are
  // taken after the removals, which could invalidate them.
  std::vector<const JsonValue::Member*> rest;
  for (const auto& m : object.as_object()) rest.push_back(&m);
  std::sort(rest.begin(), rest.end(), [](auto* a, auto* b) { return a->name < b->name; });
  out += " (";
  bool first = true;
  for (const auto* m : rest) {
    if (!first) out += ", ";
    first = false;
    out += m->name;
    out += ": ";
    AppendGoValue(&out, m->value);
  }
  out += ')';
  return grafana::Error(std::move(out));
}

std::optional<grafana::Error> ParseErrorFromResponse(std::string_view body, const Redactor& redactor) {
  if (!MayBeObject(body)) return std::nullopt;
  auto parsed = ParseJson(body);
  if (!parsed) return std::nullopt;
  // null reads as an object without members: no message.
  const JsonValue* message = parsed->Find("message");
  if (message == nullptr || !message->is_string()) return std::nullopt;
  if (auto formatted = ParseJavaScriptError(message->as_string())) {
    // Quoted only once formatted, so the redaction and the length bound also cover the extra
    // members.
    return grafana::Error(QuoteBody(formatted->message(), redactor)).WithSource(grafana::ErrorSource::kDownstream);
  }
  return grafana::Error(QuoteBody(message->as_string(), redactor)).WithSource(grafana::ErrorSource::kDownstream);
}

}  // namespace quarlo
