/*
 * Builds JsonValue trees from simdjson's forward-only reader and writes them back as text.
 * ParseJson pads a copy of the text, ParseJsonPadded settles a null root on the text itself, and
 * ReadJsonDocument hands an object or array to ReadJsonValue, which recurses with ReadJsonObject.
 * On-Demand finds faults only as it walks, so every step passes its error code up, and only the
 * Parse functions turn it into a message. The finished tree owns its strings and needs neither
 * parser nor input.
 */
#include "quarlo/json_value.h"

#include <algorithm>
#include <unordered_set>

#include "grafana/json_writer.h"
#include "quarlo/go_json.h"

namespace quarlo {
namespace {

namespace od = simdjson::ondemand;

// Keeps only the last occurrence of every name, in document order. Most
// objects have no repeated name and are left untouched after one check; a
// hash set keeps the check linear for a hostile object with many members.
void KeepLastOccurrences(JsonValue::Object& members) {
  const size_t n = members.size();
  if (n < 2) return;
  std::vector<size_t> dead;  // indexes of earlier occurrences, any order
  if (n <= 32) {
    // The break records each index at most once, even if its name recurs several times. For the
    // names a, b, a only index 0 is dead.
    for (size_t i = 0; i + 1 < n; ++i) {
      for (size_t j = i + 1; j < n; ++j) {
        if (members[i].name == members[j].name) {
          dead.push_back(i);
          break;
        }
      }
    }
  } else {
    std::unordered_set<std::string_view> seen;
    seen.reserve(n);
    // Walking backward meets the last occurrence of a name first, so a failed insert marks an
    // earlier one. The set holds views of the members' names, so no member may move while it is in
    // use.
    for (size_t i = n; i-- > 0;) {
      if (!seen.insert(members[i].name).second) dead.push_back(i);
    }
  }
  if (dead.empty()) return;
  // The backward walk yields descending indexes, but the compaction below follows them with a
  // single cursor and needs them ascending.
  std::sort(dead.begin(), dead.end());
  size_t out = 0;
  size_t next_dead = 0;
  for (size_t i = 0; i < n; ++i) {
    if (next_dead < dead.size() && dead[next_dead] == i) {
      ++next_dead;
      continue;
    }
    // The check avoids moving a member onto itself. For a, b, a with index 0 dead, b moves to 0, a
    // moves to 1, and the resize leaves two members.
    if (out != i) members[out] = std::move(members[i]);
    ++out;
  }
  members.resize(out);
}

}  // namespace

// A linear scan, where the first match is the only one because names do not repeat. The pointer
// leads into this object and does not outlive a change to its members.
const JsonValue* JsonValue::Find(std::string_view name) const {
  if (!is_object()) return nullptr;
  for (const Member& m : as_object()) {
    if (m.name == name) return &m.value;
  }
  return nullptr;
}

const JsonValue* JsonValue::FindFold(std::string_view name) const {
  if (!is_object()) return nullptr;
  const auto& members = as_object();
  // Names that differ only in case survive KeepLastOccurrences, so the walk starts at the end: in
  // {"Id":1,"ID":2} the name "id" finds 2.
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    if (gojson::EqualFold(name, it->name)) return &it->value;
  }
  return nullptr;
}

bool JsonValue::Remove(std::string_view name) {
  if (!is_object()) return false;
  // Index 5 is Object in Storage; the alternatives there must keep the order of Type, since type()
  // casts the index.
  auto& members = std::get<5>(v_);
  auto it = std::find_if(members.begin(), members.end(), [&](const Member& m) { return m.name == name; });
  if (it == members.end()) return false;
  members.erase(it);
  return true;
}

void JsonValue::AppendJson(std::string* out) const {
  switch (type()) {
    case Type::kNull:
      out->append("null");
      return;
    case Type::kBool:
      out->append(as_bool() ? "true" : "false");
      return;
    case Type::kNumber:
      grafana::json::AppendNumber(out, as_number());
      return;
    case Type::kString:
      grafana::json::AppendString(out, as_string());
      return;
    case Type::kArray: {
      out->push_back('[');
      bool first = true;
      for (const JsonValue& e : as_array()) {
        if (!first) out->push_back(',');
        first = false;
        e.AppendJson(out);
      }
      out->push_back(']');
      return;
    }
    case Type::kObject: {
      // Sorting pointers leaves the const object in document order and copies no member. Names are
      // unique, so the unstable sort still gives one fixed result.
      std::vector<const Member*> sorted;
      sorted.reserve(as_object().size());
      for (const Member& m : as_object()) sorted.push_back(&m);
      std::sort(sorted.begin(), sorted.end(), [](const Member* a, const Member* b) { return a->name < b->name; });
      out->push_back('{');
      bool first = true;
      for (const Member* m : sorted) {
        if (!first) out->push_back(',');
        first = false;
        grafana::json::AppendString(out, m->name);
        out->push_back(':');
        m->value.AppendJson(out);
      }
      out->push_back('}');
      return;
    }
  }
}

std::string JsonValue::ToJson() const {
  std::string out;
  AppendJson(&out);
  return out;
}

// Members are compared in document order, so {"a":1,"b":2} and {"b":2,"a":1} are unequal although
// ToJson writes the same text for both.
bool operator==(const JsonValue& a, const JsonValue& b) { return a.v_ == b.v_; }

// `depth` is the level of this object itself, with the root at 1: level 512 is read, level 513
// fails.
simdjson::error_code ReadJsonObject(od::object object, int depth, JsonValue* out) {
  if (depth > kMaxJsonDepth) return simdjson::DEPTH_ERROR;
  JsonValue::Object members;
  members.reserve(8);
  for (auto field : object) {
    std::string_view key;
    if (auto e = field.unescaped_key().get(key)) return e;
    // The key is a view into the parser's string buffer, which the next document reuses, so the
    // name must be copied.
    std::string name(key);
    od::value v;
    if (auto e = field.value().get(v)) return e;
    JsonValue child;
    if (auto e = ReadJsonValue(v, depth + 1, &child)) return e;
    members.push_back(JsonValue::Member{std::move(name), std::move(child)});
  }
  KeepLastOccurrences(members);
  *out = JsonValue::MakeObject(std::move(members));
  return simdjson::SUCCESS;
}

// `*out` is written only on success. Scalars ignore `depth`, so a number inside 512 nested arrays
// is still read, while another array there fails.
simdjson::error_code ReadJsonValue(od::value value, int depth, JsonValue* out) {
  od::json_type type;
  if (auto e = value.type().get(type)) return e;
  switch (type) {
    case od::json_type::object: {
      od::object object;
      if (auto e = value.get_object().get(object)) return e;
      return ReadJsonObject(object, depth, out);
    }
    case od::json_type::array: {
      if (depth > kMaxJsonDepth) return simdjson::DEPTH_ERROR;
      od::array array;
      if (auto e = value.get_array().get(array)) return e;
      JsonValue::Array elements;
      for (auto element : array) {
        od::value v;
        if (auto e = element.get(v)) return e;
        JsonValue child;
        if (auto e = ReadJsonValue(v, depth + 1, &child)) return e;
        elements.push_back(std::move(child));
      }
      *out = JsonValue::MakeArray(std::move(elements));
      return simdjson::SUCCESS;
    }
    case od::json_type::number: {
      // get_double reads every valid number, integers past 64 bits included;
      // only a magnitude beyond the double range fails.
      double d;
      if (auto e = value.get_double().get(d)) return e;
      *out = JsonValue::Number(d);
      return simdjson::SUCCESS;
    }
    case od::json_type::string: {
      std::string_view s;
      if (auto e = value.get_string().get(s)) return e;
      *out = JsonValue::String(std::string(s));
      return simdjson::SUCCESS;
    }
    case od::json_type::boolean: {
      bool b;
      if (auto e = value.get_bool().get(b)) return e;
      *out = JsonValue::Bool(b);
      return simdjson::SUCCESS;
    }
    case od::json_type::null: {
      bool is_null = false;
      if (auto e = value.is_null().get(is_null)) return e;
      // type() goes by the first character, so a misspelt word starting with n also gets here and
      // must not pass as null.
      if (!is_null) return simdjson::N_ATOM_ERROR;
      *out = JsonValue();
      return simdjson::SUCCESS;
    }
  }
  // Reached only for a type outside the cases above, each of which returns.
  return simdjson::TAPE_ERROR;
}

// Here the error is the good outcome: simdjson reports OUT_OF_BOUNDS once no token is left. The
// answer means something only after the root value has been consumed.
bool AtDocumentEnd(od::document& doc) { return doc.current_location().error() == simdjson::OUT_OF_BOUNDS; }

namespace {

std::string_view TrimJsonSpace(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r";
  const size_t begin = text.find_first_not_of(kSpace);
  if (begin == std::string_view::npos) return {};
  // For " null\n" begin is 1 and the last other character is at 4, so 4 + 1 - 1 = 4 characters
  // remain.
  return text.substr(begin, text.find_last_not_of(kSpace) + 1 - begin);
}

}  // namespace

bool IsNullDocument(std::string_view text) { return TrimJsonSpace(text) == "null"; }

// The end check comes after `*out` is set, so with TRAILING_CONTENT `*out` already holds the root
// value; callers must go by the error code.
simdjson::error_code ReadJsonDocument(od::document& doc, JsonValue* out) {
  od::json_type type;
  if (auto e = doc.type().get(type)) return e;
  // A scalar document cannot be taken as a value; read it through the
  // document, whose scalar getters also reject trailing content.
  switch (type) {
    case od::json_type::object:
    case od::json_type::array: {
      od::value v;
      if (auto e = doc.get_value().get(v)) return e;
      if (auto e = ReadJsonValue(v, 1, out)) return e;
      break;
    }
    case od::json_type::number: {
      double d;
      if (auto e = doc.get_double().get(d)) return e;
      *out = JsonValue::Number(d);
      break;
    }
    case od::json_type::string: {
      std::string_view s;
      if (auto e = doc.get_string().get(s)) return e;
      *out = JsonValue::String(std::string(s));
      break;
    }
    case od::json_type::boolean: {
      // The letters are checked here too: Debian 12's simdjson takes
      // "falseP" at the end of a buffer for false.
      std::string_view token;
      if (auto e = doc.raw_json_token().get(token)) return e;
      // The raw token reaches up to the next token, white space included, so "true\n" would be
      // refused without the trim.
      token = TrimJsonSpace(token);
      if (token != "true" && token != "false") return simdjson::INCORRECT_TYPE;
      bool b;
      if (auto e = doc.get_bool().get(b)) return e;
      *out = JsonValue::Bool(b);
      break;
    }
    case od::json_type::null:
      return simdjson::N_ATOM_ERROR;
  }
  if (!AtDocumentEnd(doc)) return simdjson::TRAILING_CONTENT;
  return simdjson::SUCCESS;
}

grafana::Result<JsonValue> ParseJsonPadded(simdjson::padded_string_view text, od::parser& parser) {
  if (IsNullDocument(text)) return JsonValue();
  od::document doc;
  // The document works on the buffers of `parser` and `text`, so both must stay untouched until
  // the value is read. Afterwards the parser can be used for another text.
  if (auto e = parser.iterate(text).get(doc)) return grafana::Fail(simdjson::error_message(e));
  JsonValue value;
  if (auto e = ReadJsonDocument(doc, &value)) return grafana::Fail(simdjson::error_message(e));
  return value;
}

grafana::Result<JsonValue> ParseJson(std::string_view text) {
  simdjson::padded_string padded(text);
  od::parser parser;
  return ParseJsonPadded(padded, parser);
}

std::string_view KindName(JsonValue::Type type) {
  switch (type) {
    case JsonValue::Type::kNull: return "null";
    case JsonValue::Type::kBool: return "bool";
    case JsonValue::Type::kNumber: return "number";
    case JsonValue::Type::kString: return "string";
    case JsonValue::Type::kArray: return "array";
    case JsonValue::Type::kObject: return "object";
  }
  return "value";
}

std::string_view KindName(simdjson::ondemand::json_type type) {
  using simdjson::ondemand::json_type;
  switch (type) {
    case json_type::null: return KindName(JsonValue::Type::kNull);
    case json_type::boolean: return KindName(JsonValue::Type::kBool);
    case json_type::number: return KindName(JsonValue::Type::kNumber);
    case json_type::string: return KindName(JsonValue::Type::kString);
    case json_type::array: return KindName(JsonValue::Type::kArray);
    case json_type::object: return KindName(JsonValue::Type::kObject);
  }
  return "value";
}

}  // namespace quarlo
