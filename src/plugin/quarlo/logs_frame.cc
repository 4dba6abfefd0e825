/*
 * Rewrites a finished results frame in place so that Grafana's logs view finds its line, level and
 * row key. ShapeLogsFrame runs the level step, then the line step, then the id step; the order
 * matters because fallback ids hash the first string column, which the line step has just put in
 * place. The steps share nothing but the frame. Each looks its columns up afresh, since adding or
 * rotating fields leaves older pointers stale.
 */
#include "quarlo/logs_frame.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <unordered_map>
#include <utility>

#include "quarlo/json_value.h"
#include "quarlo/result_notices.h"

namespace quarlo {
namespace {

using grafana::Field;
using grafana::FieldType;

constexpr std::string_view kLineField = "line";
constexpr std::string_view kLevelField = "level";
constexpr std::string_view kIdField = "id";
// Where a member of the events goes when the logs form needs its name.
constexpr std::string_view kEventPrefix = "event.";

// Returns the first match as a pointer into the frame's own vector, so it must not be used after a
// field is added or the fields are reordered.
Field* FindField(grafana::Frame& frame, std::string_view name) {
  for (Field& f : frame.fields()) {
    if (f.name() == name) return &f;
  }
  return nullptr;
}

// `field` must point into this frame's field vector, as the index is plain pointer arithmetic.
size_t IndexOf(const grafana::Frame& frame, const Field* field) {
  return static_cast<size_t>(field - frame.fields().data());
}

// Moves the event's own member `name`, if any, out of the way.
void MoveAside(grafana::Frame& frame, std::string_view name) {
  // The new name is chosen while the field still has its old one. If the event also has a member
  // "event.id", its "id" becomes "event.id_2".
  if (Field* own = FindField(frame, name)) own->set_name(FreeFieldName(frame, std::string(kEventPrefix) + std::string(name)));
}

void AddNotice(grafana::Frame& frame, std::string text) {
  if (!frame.meta()) frame.meta().emplace();
  frame.meta()->notices.push_back({grafana::NoticeSeverity::kWarning, std::move(text)});
}

// The column the level setting names becomes "level"; rows it leaves empty
// take the event's own level, kept beside it as "event.level".
void ShapeLevel(grafana::Frame& frame, std::string_view level_field) {
  // The column already has the name Grafana reads, and there is no second column to fill gaps
  // from.
  if (level_field == kLevelField) return;
  Field* chosen = FindField(frame, level_field);
  // The time member converts into the column "Time"; either name means it.
  const bool names_time = level_field == "_time" || (chosen != nullptr && chosen->type() == FieldType::kTime);
  if (names_time) {
    AddNotice(frame, "The level field \"" + std::string(level_field) +
                         "\" is the event time, so it does not colour the rows. Choose another member in the data "
                         "source settings.");
    return;
  }
  // No event has the configured member, so a "level" column of the events' own stays where it is
  // and still colours the rows.
  if (chosen == nullptr) return;
  const size_t chosen_at = IndexOf(frame, chosen);
  MoveAside(frame, kLevelField);
  chosen = &frame.fields()[chosen_at];
  // Merging needs two string columns, a gap in the chosen one and at least one value in the other;
  // otherwise a rename is enough. For example, chosen values "error", null, null beside own values
  // "info", "warn", null give "error", "warn", null.
  if (const Field* own = FindField(frame, std::string(kEventPrefix) + std::string(kLevelField));
      own != nullptr && own->type() == FieldType::kString && chosen->type() == FieldType::kString &&
      chosen->null_count() > 0 && own->null_count() < own->size()) {
    Field merged(std::string(kLevelField), FieldType::kString);
    merged.Reserve(chosen->size());
    for (size_t row = 0; row < chosen->size(); ++row) {
      if (!chosen->IsNull(row)) {
        merged.AppendString(chosen->GetString(row));
      } else if (!own->IsNull(row)) {
        merged.AppendString(own->GetString(row));
      } else {
        merged.AppendNull();
      }
    }
    *chosen = std::move(merged);
    return;
  }
  // Reached only after MoveAside has freed the name, so the frame does not end up with two "level"
  // columns.
  chosen->set_name(std::string(kLevelField));
}

// The line column as described in the header; `lines` are the events' texts.
void ShapeLine(grafana::Frame& frame, std::string_view message_field, const std::vector<std::string>& lines) {
  std::vector<Field>& fields = frame.fields();
  const size_t rows = frame.rows();
  Field* message = FindField(frame, message_field);
  size_t at;
  // A single null is enough to refuse the column as the line, because that row would show up
  // empty.
  if (message != nullptr && message->type() == FieldType::kString && message->null_count() == 0) {
    at = IndexOf(frame, message);
  } else {
    Field line{FreeFieldName(frame, kLineField), FieldType::kString};
    line.Reserve(rows);
    for (size_t row = 0; row < rows; ++row) {
      // Per row the column's text comes first, then a string found by parsing the event again,
      // then the whole event. With the member "_raw", the event {"_raw":"a"} gives a, while
      // {"_raw":5} is shown in full.
      if (message != nullptr && message->type() == FieldType::kString && !message->IsNull(row)) {
        line.AppendString(message->GetString(row));
      } else if (row >= lines.size()) {
        line.AppendString("{}");
      } else if (auto text = MessageOf(lines[row], message_field)) {
        line.AppendString(*text);
      } else {
        line.AppendString(lines[row]);
      }
    }
    // May reallocate the vector, which leaves `message` dangling; only the index is used from here
    // on.
    fields.push_back(std::move(line));
    at = fields.size() - 1;
  }
  // Rotating moves one column forward and keeps the others in order: time, host, count, _raw
  // becomes time, _raw, host, count.
  auto first_string =
      std::find_if(fields.begin(), fields.end(), [](const Field& f) { return f.type() == FieldType::kString; });
  // The line column is a string column, so first_string is at or before it.
  std::rotate(first_string, fields.begin() + static_cast<std::ptrdiff_t>(at),
              fields.begin() + static_cast<std::ptrdiff_t>(at) + 1);
}

// The text form of a row's value, for comparing keys.
std::string KeyText(const Field& f, size_t row) {
  switch (f.type()) {
    case FieldType::kBool: return f.GetBool(row) ? "true" : "false";
    case FieldType::kFloat64: {
      char buf[40];
      // 17 significant digits tell any two different finite doubles apart, so close numeric ids
      // are not mistaken for repeats.
      std::snprintf(buf, sizeof buf, "%.17g", f.GetFloat64(row));
      return buf;
    }
    case FieldType::kString: return std::string(f.GetString(row));
    case FieldType::kTime: return std::to_string(f.GetTime(row));
  }
  return {};
}

// 64-bit FNV-1a, which relies on unsigned wraparound. It depends on the bytes alone, so the same
// line hashes alike in every query. Reading bytes as unsigned char keeps those above 127 from
// being sign-extended.
uint64_t Fnv1a(std::string_view text, uint64_t h = 14695981039346656037ull) {
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// When the events' ids are not usable row keys, they move to "event.id" and
// "id" holds a key made from the row's time and line, numbered on a repeat.
void ShapeId(grafana::Frame& frame) {
  Field* id = FindField(frame, kIdField);
  if (id == nullptr) return;
  bool usable = id->null_count() == 0;
  if (usable) {
    std::unordered_map<std::string, size_t> seen;
    // emplace reports false for a text already seen, which ends the loop at the first repeat.
    for (size_t row = 0; row < id->size() && usable; ++row) usable = seen.emplace(KeyText(*id, row), row).second;
  }
  if (usable) return;
  MoveAside(frame, kIdField);
  const size_t rows = frame.rows();
  const Field* time = nullptr;
  const Field* line = nullptr;
  for (const Field& f : frame.fields()) {
    if (time == nullptr && f.type() == FieldType::kTime) time = &f;
    // The first string column is the line, even when the events' own id is a string too, because
    // ShapeLine has moved the line ahead of it.
    if (line == nullptr && f.type() == FieldType::kString) line = &f;
  }
  Field keys(std::string(kIdField), FieldType::kString);
  keys.Reserve(rows, rows * 24);
  std::unordered_map<std::string, size_t> repeats;
  for (size_t row = 0; row < rows; ++row) {
    const std::string when = time != nullptr && !time->IsNull(row) ? std::to_string(time->GetTime(row)) : "-";
    const uint64_t hash = Fnv1a(line != nullptr && !line->IsNull(row) ? line->GetString(row) : std::string_view());
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s_%016" PRIx64, when.c_str(), hash);
    std::string key = buf;
    // Counts earlier rows with the same time and hash, so three identical events get K, K_1 and
    // K_2. Two different lines whose hashes collide are told apart the same way.
    const size_t n = repeats[key]++;
    if (n > 0) key += "_" + std::to_string(n);
    keys.AppendString(key);
  }
  // `time` and `line` point into this vector and may dangle after the push, so it has to come
  // after the loop.
  frame.fields().push_back(std::move(keys));
}

}  // namespace

// The name is not reserved: a caller must use it before asking for another. With "line" and
// "line_2" taken, the result is "line_3".
std::string FreeFieldName(const grafana::Frame& frame, std::string_view base) {
  const auto taken = [&frame](std::string_view name) {
    return std::any_of(frame.fields().begin(), frame.fields().end(),
                       [name](const Field& f) { return f.name() == name; });
  };
  if (!taken(base)) return std::string(base);
  for (size_t n = 2;; ++n) {
    std::string name = std::string(base) + "_" + std::to_string(n);
    if (!taken(name)) return name;
  }
}

std::optional<std::string> MessageOf(std::string_view line, std::string_view key) {
  auto event = ParseJson(line);
  if (!event || !event->is_object()) return std::nullopt;
  const JsonValue* found = nullptr;
  for (const auto& member : event->as_object()) {
    // No break here, so a repeated name ends with its last value.
    if (member.name == key) found = &member.value;
  }
  if (found == nullptr || !found->is_string()) return std::nullopt;
  return found->as_string();
}

std::string NoTimeNotice() {
  return "None of these events has a time (a \"_time\" member holding seconds since 1970), so they are shown as a "
         "table: the logs view needs a time on every line.";
}

std::string SomeUntimedNotice(size_t untimed, size_t rows) {
  return GroupThousands(static_cast<int64_t>(untimed)) + " of " + GroupThousands(static_cast<int64_t>(rows)) +
         " events have no time (no \"_time\" member holding seconds since 1970); the logs view shows them as "
         "\"Invalid date\".";
}



void ShapeLogsFrame(grafana::Frame& frame, const LogsSettings& settings, const std::vector<std::string>& lines) {
  ShapeLevel(frame, settings.level_field);
  ShapeLine(frame, settings.message_field, lines);
  ShapeId(frame);

  // Searched only after the three steps, since they add and move fields and would invalidate an
  // earlier iterator.
  const auto time = std::find_if(frame.fields().begin(), frame.fields().end(),
                                 [](const Field& f) { return f.type() == FieldType::kTime; });
  if (!frame.meta()) frame.meta().emplace();
  if (time == frame.fields().end() && frame.rows() > 0) {
    // Explore drops a logs frame without a time; as a table it is seen.
    AddNotice(frame, NoTimeNotice());
    return;
  }
  if (time == frame.fields().end()) {
    frame.meta()->preferred_visualisation_type = "logs";  // no events: the logs view says so
    return;
  }
  // The notice changes only the meta, so `time` remains valid. A partly timed frame still goes to
  // the logs view.
  if (time->null_count() > 0) AddNotice(frame, SomeUntimedNotice(time->null_count(), time->size()));
  frame.meta()->preferred_visualisation_type = "logs";
}

}  // namespace quarlo
