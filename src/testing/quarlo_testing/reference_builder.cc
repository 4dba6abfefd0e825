/*
 * Turns parsed JSON events into rows of a frame, using only the frame, a running total of text
 * bytes and the row number. Each event becomes a list of uniquely named items, is measured against
 * the budget, and only then written, so a refused event leaves no column or cell behind while the
 * rows before it stay. Columns are made by the first value that has a type and are padded with
 * nulls when next written, not after each event.
 */
#include "quarlo_testing/reference_builder.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "quarlo/time_convert.h"

namespace quarlo_testing {

using quarlo::JsonValue;

namespace {

// One member of an event as the rules see it once "_time" is converted and
// nested values are flattened: either an instant or a JSON value.
struct Item {
  std::string name;
  JsonValue value;
  // Set only when "_time" could be converted. The item is then called "Time", and `value`, which
  // still holds the original, is ignored for type, text size and display range.
  std::optional<int64_t> time;
};

// A null, bool, object or array gives no time, so ItemsOf keeps such a member as an ordinary
// "_time" item.
std::optional<int64_t> EventTime(const JsonValue& value) {
  if (value.is_number()) return quarlo::QuarloTimeToGrafanaTime(value.as_number());
  if (value.is_string()) return quarlo::QuarloTimeToGrafanaTime(std::string_view(value.as_string()));
  return std::nullopt;
}

// The event's members in order; a name met again replaces the earlier item,
// which is how "Time" and a converted "_time" share their column.
std::vector<Item> ItemsOf(const JsonValue& event) {
  std::vector<Item> items;
  // An event without members yields no items but still takes up a row in AppendEventsToFrame.
  if (!event.is_object()) return items;
  for (const JsonValue::Member& member : event.as_object()) {
    Item item{member.name, FlattenNestedObjectToString(member.value), std::nullopt};
    if (member.name == "_time") {
      item.time = EventTime(member.value);
      if (item.time) item.name = "Time";
    }
    // The later item goes to the end instead of taking the earlier one's place, which decides
    // column order: members Time, a, _time (converted) leave a, Time.
    std::erase_if(items, [&](const Item& earlier) { return earlier.name == item.name; });
    items.push_back(std::move(item));
  }
  return items;
}

// The column type an item's value gives; none for a null.
std::optional<grafana::FieldType> TypeOf(const Item& item) {
  if (item.time) return grafana::FieldType::kTime;
  switch (item.value.type()) {
    case JsonValue::Type::kBool: return grafana::FieldType::kBool;
    case JsonValue::Type::kNumber: return grafana::FieldType::kFloat64;
    case JsonValue::Type::kString: return grafana::FieldType::kString;
    default: return std::nullopt;
  }
}

// AppendEventsToFrame looks the column up afresh for each item, so no pointer is held across an
// AddField.
grafana::Field* FindColumn(grafana::Frame& frame, std::string_view name) {
  for (grafana::Field& field : frame.fields()) {
    if (field.name() == name) return &field;
  }
  return nullptr;
}

size_t TextBytes(const grafana::Frame& frame) {
  size_t bytes = 0;
  for (const grafana::Field& field : frame.fields()) {
    if (field.type() != grafana::FieldType::kString) continue;
    for (size_t row = 0; row < field.size(); ++row) {
      if (!field.IsNull(row)) bytes += field.GetString(row).size();
    }
  }
  return bytes;
}

// Bytes of the column names the frame has after the event's items.
size_t NameBytes(grafana::Frame& frame, const std::vector<Item>& items) {
  size_t bytes = 0;
  for (const grafana::Field& field : frame.fields()) bytes += field.name().size();
  for (const Item& item : items) {
    // Relies on the unique names ItemsOf gives; a repeated new name would be counted twice.
    if (FindColumn(frame, item.name) == nullptr && TypeOf(item)) bytes += item.name.size();
  }
  return bytes;
}

void AppendItem(grafana::Field& field, const Item& item) {
  // The first typed value fixes a column's type: after a 5, a later "x" is stored as null. A null
  // item has no type and so lands here too.
  if (TypeOf(item) != field.type()) {
    field.AppendNull();
  } else if (item.time) {
    field.AppendTime(*item.time);
  } else if (item.value.is_bool()) {
    field.AppendBool(item.value.as_bool());
  } else if (item.value.is_number()) {
    field.AppendFloat64(item.value.as_number());
  } else {
    field.AppendString(item.value.as_string());
  }
  // Every number moves the display range, even one stored as null.
  if (!item.time && item.value.is_number()) {
    const double x = item.value.as_number();
    std::optional<grafana::FieldConfig>& config = field.config();
    // The first number sets both ends; 5, then 2, then 9 ends as min 2, max 9.
    if (!config) config = grafana::FieldConfig{x, x};
    if (!config->min || x < *config->min) config->min = x;
    if (!config->max || x > *config->max) config->max = x;
  }
}

std::string FieldLine(std::string_view level_and_message, const std::string& name) {
  return std::string(level_and_message) + " fieldName=" + JsonValue::String(name).ToJson();
}

}  // namespace

grafana::Result<int64_t> AppendEventsToFrame(grafana::Frame& frame, const std::vector<JsonValue>& events,
                                             int64_t offset, std::vector<std::string>* lines,
                                             quarlo::FrameBudget budget) {
  // Counted from the frame itself, so text from earlier pages uses up the same budget.
  size_t text_bytes = TextBytes(frame);
  int64_t row = offset;
  for (const JsonValue& event : events) {
    const std::vector<Item> items = ItemsOf(event);
    // The budget holds for the frame as it stands after the event.
    size_t columns = frame.fields().size();
    size_t event_text_bytes = 0;
    for (const Item& item : items) {
      const grafana::Field* field = FindColumn(frame, item.name);
      if (field == nullptr && TypeOf(item)) ++columns;
      // A string bound for an existing column of another type will be stored as null, so it costs
      // no text bytes.
      const bool stored_as_text = field == nullptr || field->type() == grafana::FieldType::kString;
      if (stored_as_text && !item.time && item.value.is_string()) event_text_bytes += item.value.as_string().size();
    }
    // With a budget of 100 and 90 bytes used, an event with 10 more passes and one with 11 fails.
    if (event_text_bytes > budget.text_bytes - text_bytes) {
      return grafana::Fail("the results are too large: more than " + std::to_string(budget.text_bytes) +
                           " bytes of text. Narrow the search or the time range");
    }
    const auto rows = static_cast<size_t>(row) + 1;
    // Dividing avoids an overflow in columns * rows. With 100 cells and 3 rows the limit is 33
    // columns; 34 would need 102 cells.
    if (columns > budget.cells / rows) {
      return grafana::Fail("the results are too large: more than " + std::to_string(budget.cells) +
                           " cells (events times fields), since the events carry too many different fields. "
                           "Narrow the search or the time range");
    }
    // Checked only when the event adds columns, which also spares the walk over the names for the
    // other events.
    if (columns > frame.fields().size() &&
        (columns > budget.fields || NameBytes(frame, items) > budget.name_bytes)) {
      return grafana::Fail(quarlo::TooManyFields(budget));
    }
    text_bytes += event_text_bytes;

    for (const Item& item : items) {
      grafana::Field* field = FindColumn(frame, item.name);
      if (field == nullptr) {
        const std::optional<grafana::FieldType> type = TypeOf(item);
        if (!type) {
          if (lines) lines->push_back(FieldLine("warn unable to add field", item.name) +
                                      " reason=\"unsupported type: <nil> (<nil>)\"");
          // No column is made for a null under a new name; a later typed value makes it, and the
          // padding below covers this row.
          continue;
        }
        field = &frame.AddField(item.name, *type);
        if (lines) lines->push_back(FieldLine("debug adding field", item.name));
      }
      // Fills the rows the column missed: last written at row 3 it has size 4, so at row 6 it gets
      // two nulls. The size never passes `row` through this loop, as an event appends at most once
      // to a column.
      field->AppendNulls(static_cast<size_t>(row) - field->size());
      AppendItem(*field, item);
    }
    ++row;
  }
  // Columns absent from the last events are not padded here and stay shorter than this count.
  return row;
}

JsonValue FlattenNestedObjectToString(const JsonValue& value) {
  if (value.is_object() || value.is_array()) return JsonValue::String(value.ToJson());
  return value;
}

}  // namespace quarlo_testing
