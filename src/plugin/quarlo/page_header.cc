#include "quarlo/page_header.h"

#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarlo {

namespace od = simdjson::ondemand;

namespace {

// Walks `value` to its end, checking it as ReadJsonValue would, without
// keeping it.
simdjson::error_code SkipJsonValue(od::value value, int depth) {
  if (depth > kMaxJsonDepth) return simdjson::DEPTH_ERROR;
  od::json_type type;
  if (auto e = value.type().get(type)) return e;
  if (type == od::json_type::object) {
    od::object object;
    if (auto e = value.get_object().get(object)) return e;
    for (auto field : object) {
      std::string_view key;
      if (auto e = field.unescaped_key().get(key)) return e;
      od::value v;
      if (auto e = field.value().get(v)) return e;
      if (auto e = SkipJsonValue(v, depth + 1)) return e;
    }
    return simdjson::SUCCESS;
  }
  if (type == od::json_type::array) {
    od::array array;
    if (auto e = value.get_array().get(array)) return e;
    for (auto element : array) {
      od::value v;
      if (auto e = element.get(v)) return e;
      if (auto e = SkipJsonValue(v, depth + 1)) return e;
    }
    return simdjson::SUCCESS;
  }
  // A scalar is small next to its line: read it as usual and drop it.
  JsonValue scalar;
  return ReadJsonValue(value, depth, &scalar);
}

// A kept member's value: a scalar as it is, an array or object as its kind.
simdjson::error_code ReadKind(od::value value, int depth, JsonValue* out) {
  od::json_type type;
  if (auto e = value.type().get(type)) return e;
  if (type == od::json_type::object || type == od::json_type::array) {
    if (auto e = SkipJsonValue(value, depth)) return e;
    *out = type == od::json_type::object ? JsonValue::MakeObject() : JsonValue::MakeArray();
    return simdjson::SUCCESS;
  }
  return ReadJsonValue(value, depth, out);
}

// Reads the members of `object` (sitting at `depth`): those named in `kept`
// through `read(name, value, out)`, kept under their name in document order
// (a later one replacing an earlier one); the others are only checked.
template <class Read>
simdjson::error_code ReadMembers(od::object object, int depth, std::initializer_list<std::string_view> kept,
                                 Read read, JsonValue* out) {
  JsonValue::Object members;
  for (auto field : object) {
    std::string_view key;
    if (auto e = field.unescaped_key().get(key)) return e;
    const std::string name(key);
    od::value v;
    if (auto e = field.value().get(v)) return e;
    if (std::find(kept.begin(), kept.end(), name) == kept.end()) {
      if (auto e = SkipJsonValue(v, depth + 1)) return e;
      continue;
    }
    JsonValue value;
    if (auto e = read(name, v, &value)) return e;
    // A repeated name keeps its last value at its last place, as a parsed
    // object does.
    std::erase_if(members, [&](const JsonValue::Member& m) { return m.name == name; });
    members.push_back(JsonValue::Member{name, std::move(value)});
  }
  *out = JsonValue::MakeObject(std::move(members));
  return simdjson::SUCCESS;
}

}  // namespace

simdjson::error_code ReadPageHeader(od::object object, JsonValue* out) {
  constexpr int kDepth = 1;
  const auto read = [](const std::string& name, od::value v, JsonValue* value) -> simdjson::error_code {
    od::json_type type;
    if (auto e = v.type().get(type)) return e;
    if (name != "job" || type != od::json_type::object) return ReadKind(v, kDepth + 1, value);
    // The job's id and status; the rest of it is checked only.
    od::object job;
    if (auto e = v.get_object().get(job)) return e;
    return ReadMembers(job, kDepth + 1, {"id", "status"},
                       [](const std::string&, od::value member, JsonValue* kept) {
                         return ReadKind(member, kDepth + 2, kept);
                       },
                       value);
  };
  return ReadMembers(object, kDepth, {"job", "isFinished", "totalEventCount"}, read, out);
}

}  // namespace quarlo
