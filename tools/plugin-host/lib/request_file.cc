/*
 * Turns the JSON text of a request file into a RequestPlan, and later turns the plan's symbolic
 * times into epoch milliseconds. ParseRequestFile checks the top-level keys and passes each part
 * down: DataSourceFrom and StringMap fill the data source, CallFrom builds a call and uses
 * QueryFrom for its queries. The first error ends the parse and is returned as text. Times stay
 * text in the plan until ResolveQueries gets a current time, so one plan can be resolved again
 * later. simdjson elements point into their parser, so whatever the plan keeps is copied into
 * strings.
 */
#include "request_file.h"

#include <simdjson.h>

#include <charconv>
#include <initializer_list>

namespace plugin_host {
namespace {

using simdjson::dom::element;
using simdjson::dom::object;

// Fails on the first key outside `allowed`; it does not report absent keys, so an empty object
// passes. Callers run it before reading values, which lets the last else branch in QueryFrom and
// ParseRequestFile rely on which names remain. A key added to a reader must be added to its list
// here too.
grafana::Status CheckKeys(object obj, std::initializer_list<std::string_view> allowed, std::string_view where) {
  for (auto [key, value] : obj) {
    bool known = false;
    for (auto a : allowed) known = known || key == a;
    if (!known) return grafana::Fail("unknown key \"" + std::string(key) + "\" in " + std::string(where));
  }
  return {};
}

grafana::Result<std::string> GetString(element e, std::string_view what) {
  std::string_view s;
  if (e.get_string().get(s) != simdjson::SUCCESS) return grafana::Fail(std::string(what) + " must be a string");
  return std::string(s);
}

// Accepts JSON integers that fit int64 only: 1.5, 1e3 and "5" are all refused.
grafana::Result<int64_t> GetInt(element e, std::string_view what) {
  int64_t v = 0;
  if (e.get_int64().get(v) != simdjson::SUCCESS) return grafana::Fail(std::string(what) + " must be an integer");
  return v;
}

// A JSON document given either as a JSON value (sent minified) or as a string (sent as is).
std::string DocumentText(element e) {
  // A string is tried first and loses only its JSON quoting, so "{bad" yields the text {bad
  // without a check. Any other value is written back compactly: {"a": 1} becomes {"a":1}, and null
  // becomes the text null.
  std::string_view s;
  if (e.get_string().get(s) == simdjson::SUCCESS) return std::string(s);
  return simdjson::minify(e);
}

// Each value must be a string; a number is refused rather than converted. The error names the
// entry, as in "secureJsonData.clientSecret must be a string". If a key appears twice, the later
// value wins.
grafana::Result<std::map<std::string, std::string>> StringMap(element e, std::string_view what) {
  object obj;
  if (e.get_object().get(obj) != simdjson::SUCCESS) return grafana::Fail(std::string(what) + " must be an object");
  std::map<std::string, std::string> out;
  for (auto [key, value] : obj) {
    auto s = GetString(value, std::string(what) + "." + std::string(key));
    if (!s) return std::unexpected(s.error());
    out[std::string(key)] = *s;
  }
  return out;
}

// Overwrites only the fields that are named. Unknown keys are found before anything is written,
// but a value of the wrong type is found during the loop, when earlier keys have already been
// stored in `ds`.
grafana::Status DataSourceFrom(element e, DataSourceConfig* ds) {
  object obj;
  if (e.get_object().get(obj) != simdjson::SUCCESS) return grafana::Fail("\"datasource\" must be an object");
  if (auto ok = CheckKeys(obj, {"id", "uid", "name", "jsonData", "secureJsonData", "lastUpdatedMS"}, "datasource"); !ok) {
    return ok;
  }
  for (auto [key, value] : obj) {
    if (key == "id" || key == "lastUpdatedMS") {
      auto v = GetInt(value, key);
      if (!v) return std::unexpected(v.error());
      (key == "id" ? ds->id : ds->last_updated_ms) = *v;
    } else if (key == "uid" || key == "name") {
      auto v = GetString(value, key);
      if (!v) return std::unexpected(v.error());
      (key == "uid" ? ds->uid : ds->name) = *v;
    } else if (key == "jsonData") {
      ds->json_data = DocumentText(value);
    } else if (key == "secureJsonData") {
      auto m = StringMap(value, "secureJsonData");
      if (!m) return std::unexpected(m.error());
      // Replaces the whole map: secure settings already in `ds` are dropped, not merged.
      ds->secure_json_data = std::move(*m);
    }
  }
  return {};
}

// Brings both spellings of a time to text: the number 1700000000000 becomes "1700000000000", which
// ResolveTime reads back as the same value. A string is not checked here, so "yesterday" passes
// and fails only when the queries are resolved.
grafana::Result<std::string> TimeText(element e, std::string_view what) {
  int64_t n = 0;
  if (e.get_int64().get(n) == simdjson::SUCCESS) return std::to_string(n);
  return GetString(e, what);
}

// Builds one query; keys left out keep the defaults of PlannedQuery and QueryCall, apart from the
// two set below. `index` counts from 0, while error texts count from 1.
grafana::Result<PlannedQuery> QueryFrom(element e, size_t index) {
  std::string where = "query " + std::to_string(index + 1);
  object obj;
  if (e.get_object().get(obj) != simdjson::SUCCESS) return grafana::Fail(where + " must be an object");
  if (auto ok = CheckKeys(obj, {"refId", "json", "from", "to", "maxDataPoints", "intervalMs", "queryType"}, where); !ok) {
    return std::unexpected(ok.error());
  }
  PlannedQuery q;
  // Default refId by position: index 0 gives A, 25 gives Z, and 26 starts again at A. An explicit
  // refId replaces it in the loop.
  q.desc.ref_id = std::string(1, static_cast<char>('A' + index % 26));
  // QueryCall leaves json empty, so a query without "json" needs this to send a valid empty
  // object.
  q.desc.json = "{}";
  for (auto [key, value] : obj) {
    grafana::Status ok;
    if (key == "refId" || key == "queryType") {
      auto v = GetString(value, key);
      if (!v) return std::unexpected(v.error());
      (key == "refId" ? q.desc.ref_id : q.desc.query_type) = *v;
    } else if (key == "json") {
      q.desc.json = DocumentText(value);
    } else if (key == "from" || key == "to") {
      auto v = TimeText(value, key);
      if (!v) return std::unexpected(v.error());
      (key == "from" ? q.from : q.to) = *v;
    } else {
      // CheckKeys leaves only maxDataPoints and intervalMs for this branch.
      auto v = GetInt(value, key);
      if (!v) return std::unexpected(v.error());
      (key == "maxDataPoints" ? q.desc.max_data_points : q.desc.interval_ms) = *v;
    }
  }
  return q;
}

// Builds one call. "kind" is looked up before the other keys, wherever it stands in the object,
// because it decides which keys are allowed: "queries" in a health call is an error.
grafana::Result<PlannedCall> CallFrom(element e, size_t index) {
  std::string where = "call " + std::to_string(index + 1);
  object obj;
  if (e.get_object().get(obj) != simdjson::SUCCESS) return grafana::Fail(where + " must be an object");
  element kind_el;
  if (obj.at_key("kind").get(kind_el) != simdjson::SUCCESS) return grafana::Fail(where + " has no \"kind\"");
  auto kind = GetString(kind_el, "kind");
  if (!kind) return std::unexpected(kind.error());
  PlannedCall call;
  if (*kind == "health" || *kind == "metrics") {
    call.kind = *kind == "health" ? PlannedCall::Kind::kHealth : PlannedCall::Kind::kMetrics;
    if (auto ok = CheckKeys(obj, {"kind"}, where); !ok) return std::unexpected(ok.error());
  } else if (*kind == "query") {
    call.kind = PlannedCall::Kind::kQuery;
    if (auto ok = CheckKeys(obj, {"kind", "queries"}, where); !ok) return std::unexpected(ok.error());
    simdjson::dom::array queries;
    // A missing "queries" key and a value that is not an array both end here; an empty array is
    // accepted and gives a call without queries.
    if (obj.at_key("queries").get_array().get(queries) != simdjson::SUCCESS) {
      return grafana::Fail(where + " needs a \"queries\" array");
    }
    size_t i = 0;
    for (element q : queries) {
      auto planned = QueryFrom(q, i++);
      // Puts the call number in front, as in "call 2: query 1 must be an object".
      if (!planned) return grafana::Fail(where + ": " + planned.error().message());
      call.queries.push_back(std::move(*planned));
    }
  } else if (*kind == "resource") {
    call.kind = PlannedCall::Kind::kResource;
    if (auto ok = CheckKeys(obj, {"kind", "method", "path", "url", "body", "headers"}, where); !ok) {
      return std::unexpected(ok.error());
    }
    // Keys left out keep the ResourceCall defaults, such as method GET.
    for (auto [key, value] : obj) {
      if (key == "kind") continue;
      if (key == "headers") {
        object headers;
        if (value.get_object().get(headers) != simdjson::SUCCESS) return grafana::Fail(where + ": headers must be an object");
        for (auto [name, v] : headers) {
          // The entry is created before its value is read, so a header given as [] stays in the
          // map with no values. A name that occurs twice collects the values of both.
          auto& list = call.resource.headers[std::string(name)];
          simdjson::dom::array many;
          // A header may be one string or an array of strings: "x" and ["x"] give the same list.
          if (v.get_array().get(many) == simdjson::SUCCESS) {
            for (element item : many) {
              auto s = GetString(item, "header value");
              if (!s) return std::unexpected(s.error());
              list.push_back(*s);
            }
          } else {
            auto s = GetString(v, "header value");
            if (!s) return std::unexpected(s.error());
            list.push_back(*s);
          }
        }
        continue;
      }
      // The remaining keys take strings only, so a JSON body has to be written as an escaped
      // string, not as an object.
      auto v = GetString(value, key);
      if (!v) return grafana::Fail(where + ": " + v.error().message());
      if (key == "method") call.resource.method = *v;
      if (key == "path") call.resource.path = *v;
      if (key == "url") call.resource.url = *v;
      if (key == "body") call.resource.body = *v;
    }
  } else {
    return grafana::Fail(where + ": unknown kind \"" + *kind + "\" (health, query, resource or metrics)");
  }
  return call;
}

// The returned element refers to memory held by `parser`. The caller must therefore own the
// parser, keep it alive while it uses the element, and not parse another document with it
// meanwhile.
grafana::Result<element> ParseDocument(simdjson::dom::parser& parser, std::string_view json) {
  element doc;
  if (auto err = parser.parse(json.data(), json.size()).get(doc); err != simdjson::SUCCESS) {
    return grafana::Fail(std::string("not valid JSON: ") + simdjson::error_message(err));
  }
  return doc;
}

}  // namespace

// All three top-level keys are optional: {} gives the default data source and no calls.
// "datasource" and "grafanaConfig" may come in either order, since DataSourceFrom leaves
// grafana_config alone.
grafana::Result<RequestPlan> ParseRequestFile(std::string_view json) {
  simdjson::dom::parser parser;
  auto doc = ParseDocument(parser, json);
  if (!doc) return std::unexpected(doc.error());
  object root;
  if (doc->get_object().get(root) != simdjson::SUCCESS) return grafana::Fail("the request file must hold a JSON object");
  if (auto ok = CheckKeys(root, {"datasource", "grafanaConfig", "calls"}, "the request file"); !ok) {
    return std::unexpected(ok.error());
  }
  RequestPlan plan;
  for (auto [key, value] : root) {
    if (key == "datasource") {
      if (auto ok = DataSourceFrom(value, &plan.datasource); !ok) return std::unexpected(ok.error());
    } else if (key == "grafanaConfig") {
      auto m = StringMap(value, "grafanaConfig");
      if (!m) return std::unexpected(m.error());
      plan.datasource.grafana_config = std::move(*m);
    } else {
      // Only "calls" can reach this branch after CheckKeys. The calls keep their order in the
      // file.
      simdjson::dom::array calls;
      if (value.get_array().get(calls) != simdjson::SUCCESS) return grafana::Fail("\"calls\" must be an array");
      size_t i = 0;
      for (element c : calls) {
        auto call = CallFrom(c, i++);
        if (!call) return std::unexpected(call.error());
        plan.calls.push_back(std::move(*call));
      }
    }
  }
  return plan;
}

grafana::Status ParseDataSource(std::string_view json, DataSourceConfig* ds) {
  simdjson::dom::parser parser;
  auto doc = ParseDocument(parser, json);
  if (!doc) return std::unexpected(doc.error());
  return DataSourceFrom(*doc, ds);
}

// The label "the object" begins the error texts, as in "the object.clientSecret must be a string".
grafana::Result<std::map<std::string, std::string>> ParseStringMap(std::string_view json) {
  simdjson::dom::parser parser;
  auto doc = ParseDocument(parser, json);
  if (!doc) return std::unexpected(doc.error());
  return StringMap(*doc, "the object");
}

// Tries a plain number first, then "now" with an optional offset. With now_ms 1700000000000,
// "now-6h" takes off 6 * 3600000 = 21600000 and gives 1699978400000.
grafana::Result<int64_t> ResolveTime(std::string_view expression, int64_t now_ms) {
  // The whole text must be consumed, so "12x" fails although from_chars reads the 12.
  auto number = [](std::string_view s, int64_t* out) {
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
    return ec == std::errc() && end == s.data() + s.size() && !s.empty();
  };
  int64_t value = 0;
  if (number(expression, &value)) return value;
  std::string bad = "cannot read time \"" + std::string(expression) + "\" (use epoch ms, now, now-1h, now+15m)";
  if (!expression.starts_with("now")) return grafana::Fail(bad);
  std::string_view rest = expression.substr(3);
  if (rest.empty()) return now_ms;
  // The shortest offset is a sign, one digit and a unit, such as "-1h"; "now-h" stops here.
  if (rest.size() < 3 || (rest[0] != '-' && rest[0] != '+')) return grafana::Fail(bad);
  int64_t unit_ms = 0;
  // The last character is the unit; "m" means minutes.
  switch (rest.back()) {
    case 's': unit_ms = 1000; break;
    case 'm': unit_ms = 60'000; break;
    case 'h': unit_ms = 3'600'000; break;
    case 'd': unit_ms = 86'400'000; break;
    case 'w': unit_ms = 7 * 86'400'000LL; break;
    default: return grafana::Fail(bad);
  }
  int64_t count = 0;
  std::string_view digits = rest.substr(1, rest.size() - 2);
  // from_chars accepts a minus sign itself, so without this check "now--1h" would pass and mean
  // one hour ahead.
  if (digits.starts_with('-') || digits.starts_with('+') || !number(digits, &count)) return grafana::Fail(bad);
  return rest[0] == '-' ? now_ms - count * unit_ms : now_ms + count * unit_ms;
}

// Uses the same `now_ms` for the whole list, so "now" is the same instant in each query and
// "now-1h" to "now" spans exactly 3600000 ms. The planned queries are copied, not changed. One
// unreadable time fails the whole list.
grafana::Result<std::vector<QueryCall>> ResolveQueries(const std::vector<PlannedQuery>& queries, int64_t now_ms) {
  std::vector<QueryCall> out;
  for (const auto& q : queries) {
    QueryCall desc = q.desc;
    auto from = ResolveTime(q.from, now_ms);
    if (!from) return std::unexpected(from.error());
    auto to = ResolveTime(q.to, now_ms);
    if (!to) return std::unexpected(to.error());
    desc.from_ms = *from;
    desc.to_ms = *to;
    out.push_back(std::move(desc));
  }
  return out;
}

// Gives the same words that CallFrom accepts as "kind"; the views point at string literals, so
// they stay valid for the whole run.
std::string_view KindName(PlannedCall::Kind kind) {
  switch (kind) {
    case PlannedCall::Kind::kHealth: return "health";
    case PlannedCall::Kind::kQuery: return "query";
    case PlannedCall::Kind::kResource: return "resource";
    case PlannedCall::Kind::kMetrics: return "metrics";
  }
  // Reached only by a value outside the enum; the switch has no default, so compilers can warn
  // when a new kind is not handled.
  return "?";
}

}  // namespace plugin_host
