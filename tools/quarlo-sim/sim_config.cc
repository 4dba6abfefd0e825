/*
 * Applies a JSON object of settings to a SimConfig, as a whole or not at all. Members are read in
 * document order into a copy, which replaces the object only after the last one was accepted.
 * Values that are later written out as JSON, such as events and listed searches, are kept as
 * compact text rather than parsed. Saved searches are held twice: saved_items has the texts to
 * list, saved_ids the ids that can be queried, and code that changes one must keep the other in
 * step.
 */
#include "sim_config.h"

#include <simdjson.h>

#include "json_text.h"

namespace quarlo_sim {
namespace {

// The value's JSON text without insignificant white space, so that even a
// pretty-printed event fits on one line of a page.
grafana::Result<std::string> Compact(simdjson::ondemand::value value) {
  // Reading the raw text uses up the on-demand value, so a caller must not read the same value
  // again afterwards.
  std::string_view raw;
  if (simdjson::to_json_string(value).get(raw)) return grafana::Fail("malformed JSON value");
  // Minifying does not lengthen the text, so a buffer of the raw size is enough and is then cut to
  // the length written. For example { "a": 1 } shrinks from 10 to 7 characters. White space inside
  // strings stays.
  std::string out(raw.size(), '\0');
  size_t len = 0;
  if (simdjson::minify(raw.data(), raw.size(), out.data(), len)) return grafana::Fail("malformed JSON value");
  out.resize(len);
  return out;
}

// An empty name is replaced by one made from the id: id "7" is listed as "Saved search 7".
std::string ItemForId(std::string_view id, std::string_view name) {
  std::string item = "{\"id\":";
  AppendJsonString(&item, id);
  item.append(",\"name\":");
  AppendJsonString(&item, name.empty() ? "Saved search " + std::string(id) : std::string(name));
  item.push_back('}');
  return item;
}

}  // namespace

// Replaces the whole list instead of adding to it, and fills both members from the same pairs so
// that every listed id can be queried.
void SimConfig::SetSavedIds(const std::vector<std::pair<std::string, std::string>>& ids_and_names) {
  saved_items.clear();
  saved_ids.clear();
  for (const auto& [id, name] : ids_and_names) {
    saved_items.push_back(ItemForId(id, name));
    saved_ids.insert(id);
  }
}

grafana::Status SimConfig::Apply(std::string_view json) {
  // The on-demand reader does not look past what is asked for; check the whole text first.
  if (!IsValidJson(json)) return grafana::Fail("config must be valid JSON");
  simdjson::ondemand::parser parser;
  simdjson::padded_string padded(json);
  simdjson::ondemand::document doc;
  simdjson::ondemand::object obj;
  if (parser.iterate(padded).get(doc) || doc.get_object().get(obj)) {
    return grafana::Fail("config must be a JSON object");
  }
  // Everything below writes to this copy, so an early return leaves the current config untouched
  // even if earlier members were fine. Since members apply in order, a later one overrides an
  // earlier one for the same setting; "events", "events_ndjson" and "generate" all set
  // next.events, and the last of them wins.
  SimConfig next = *this;
  for (auto field : obj) {
    std::string_view key;
    if (field.unescaped_key().get(key)) return grafana::Fail("config: malformed JSON");
    // Copied because the error lambda and the comparisons below use the name after the parser has
    // moved on to the value.
    const std::string name(key);
    simdjson::ondemand::value value;
    if (field.value().get(value)) return grafana::Fail("config: malformed JSON");
    auto bad = [&](std::string_view want) {
      return grafana::Fail("config: \"" + name + "\" must be " + std::string(want));
    };
    // A value that is not null is left unread, so the branch can still fetch it with its proper
    // type. A read error counts as not null and surfaces in that later fetch.
    auto is_null = [&]() {
      bool null = false;
      return !value.is_null().get(null) && null;
    };
    if (name == "job_delay_ms") {
      if (value.get_int64().get(next.job_delay_ms) || next.job_delay_ms < 0) return bad("a non-negative integer");
    } else if (name == "first_page_limit" || name == "page_limit") {
      // One branch serves both limits through a reference. A negative number does get written, but
      // into the copy that is dropped on failure.
      int64_t& limit = name == "page_limit" ? next.page_limit : next.first_page_limit;
      if (value.get_int64().get(limit) || limit < 0) return bad("a non-negative integer");
    } else if (name == "token_lifetime_s") {
      // Unlike the delay and the limits, this number has no sign check, so zero and negative
      // lifetimes are accepted.
      if (value.get_int64().get(next.token_lifetime_s)) return bad("an integer");
    } else if (name == "client_id" || name == "client_secret" || name == "job_status") {
      std::string_view s;
      if (value.get_string().get(s)) return bad("a string");
      (name == "client_id" ? next.client_id : name == "client_secret" ? next.client_secret : next.job_status) =
          std::string(s);
    } else if (name == "total_event_count") {
      if (is_null()) {
        next.total_event_count.reset();
      } else {
        // Any JSON value is allowed, not just a number, and is kept as its text; a string keeps
        // its quotes.
        auto raw = Compact(value);
        if (!raw) return bad("a JSON value");
        next.total_event_count = std::move(*raw);
      }
    } else if (name == "saved") {
      // Cleared first, so the member replaces the earlier list, and null leaves it empty.
      next.saved_items.clear();
      next.saved_ids.clear();
      if (is_null()) continue;
      simdjson::ondemand::array items;
      if (value.get_array().get(items)) return bad("an array");
      for (auto element : items) {
        simdjson::ondemand::value item;
        if (element.get(item)) return bad("an array of JSON values");
        // Asking for the type does not use up the value, so it can still be read as a string or
        // compacted below.
        simdjson::ondemand::json_type type;
        if (item.type().get(type)) return bad("an array of JSON values");
        if (type == simdjson::ondemand::json_type::string) {
          std::string_view id;
          if (item.get_string().get(id)) return bad("an array of JSON values");
          next.saved_items.push_back(ItemForId(id, ""));
          next.saved_ids.insert(std::string(id));
          continue;
        }
        // Anything else is listed verbatim; an object's string "id" can still be queried.
        auto raw = Compact(item);
        if (!raw) return bad("an array of JSON values");
        // Compact has used up the item, so the id is looked up in a second parse of the compacted
        // text. An item that is no object, or has no string "id", is still listed but does not
        // become queryable.
        simdjson::ondemand::parser item_parser;
        simdjson::padded_string item_text(*raw);
        simdjson::ondemand::document item_doc;
        std::string_view id;
        if (type == simdjson::ondemand::json_type::object && !item_parser.iterate(item_text).get(item_doc) &&
            !item_doc["id"].get_string().get(id)) {
          next.saved_ids.insert(std::string(id));
        }
        next.saved_items.push_back(std::move(*raw));
      }
    } else if (name == "events") {
      simdjson::ondemand::array events;
      if (value.get_array().get(events)) return bad("an array");
      // The texts are compacted one by one, so an event spread over several lines in the request
      // takes up one line here.
      std::vector<std::string> lines;
      for (auto element : events) {
        simdjson::ondemand::value event;
        if (element.get(event)) return bad("an array of JSON values");
        auto raw = Compact(event);
        if (!raw) return bad("an array of JSON values");
        lines.push_back(std::move(*raw));
      }
      next.events = EventSet::FromLines(std::move(lines));
    } else if (name == "events_ndjson") {
      std::string_view text;
      if (value.get_string().get(text)) return bad("a string");
      next.events = EventSet::FromNdjson(text);
    } else if (name == "generate") {
      simdjson::ondemand::object gen;
      if (value.get_object().get(gen)) return bad("an object {\"count\":n,\"seed\":s}");
      // The count starts at -1 so that leaving it out fails the range check below: {"seed":5} is
      // refused, while {"count":5} runs with seed 1.
      int64_t count = -1, seed = 1;
      for (auto member : gen) {
        std::string_view k;
        if (member.unescaped_key().get(k)) return bad("an object {\"count\":n,\"seed\":s}");
        int64_t v;
        if (member.value().get_int64().get(v)) return bad("an object {\"count\":n,\"seed\":s}");
        if (k == "count") count = v;
        else if (k == "seed") seed = v;
        else return bad("an object {\"count\":n,\"seed\":s}");
      }
      if (count < 0 || count > 10'000'000) return bad("an object with a count from 0 to 10000000");
      // The range check makes the count fit size_t. A negative seed is allowed and wraps modulo
      // 2^64, so -1 becomes 18446744073709551615.
      next.events = EventSet::Generate(static_cast<size_t>(count), static_cast<uint64_t>(seed));
    } else if (name == "header_extra") {
      next.header_extra.clear();
      if (is_null()) continue;
      simdjson::ondemand::object extra;
      if (value.get_object().get(extra)) return bad("an object");
      for (auto member : extra) {
        std::string_view k;
        simdjson::ondemand::value v;
        if (member.unescaped_key().get(k) || member.value().get(v)) return bad("an object");
        std::string member_name(k);
        auto raw = Compact(v);
        if (!raw) return bad("an object");
        // A repeated name keeps its last value and moves to the end of the list.
        std::erase_if(next.header_extra, [&](const auto& p) { return p.first == member_name; });
        next.header_extra.emplace_back(std::move(member_name), std::move(*raw));
      }
    } else if (name == "header_override") {
      if (is_null()) {
        next.header_override.reset();
      } else {
        std::string_view text;
        if (value.get_string().get(text)) return bad("a string or null");
        // Pages are newline-delimited, so a line break in here would split the header into two
        // lines. An empty string passes and differs from null, which removes the override.
        if (text.find('\n') != std::string_view::npos) return bad("a single line");
        next.header_override = std::string(text);
      }
    } else {
      // An unknown name fails the whole call, so a misspelt setting is reported and the members
      // before it are not applied.
      return grafana::Fail("config: unknown member \"" + name + "\"");
    }
  }
  *this = std::move(next);
  return {};
}

}  // namespace quarlo_sim
