#include "quarlo/time_series_frame.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "quarlo/result_notices.h"

namespace quarlo {
namespace {

using grafana::Field;
using grafana::FieldType;
using grafana::Frame;

constexpr std::string_view kUnconvertedTime = "_time";

// The columns of the results frame by the part they play.
struct Columns {
  const Field* time = nullptr;
  std::vector<const Field*> values;
  std::vector<const Field*> labels;  // sorted by name, as labels are written
};

Columns Classify(const Frame& results) {
  Columns columns;
  for (const Field& field : results.fields()) {
    switch (field.type()) {
      case FieldType::kTime:
        if (columns.time == nullptr) columns.time = &field;
        break;
      case FieldType::kFloat64:
        columns.values.push_back(&field);
        break;
      case FieldType::kBool:
      case FieldType::kString:
        if (field.name() != kUnconvertedTime) columns.labels.push_back(&field);
        break;
    }
  }
  std::sort(columns.labels.begin(), columns.labels.end(),
            [](const Field* a, const Field* b) { return a->name() < b->name(); });
  return columns;
}

// A label column's value in `row` as label text; null is "".
std::string_view LabelText(const Field& field, size_t row) {
  if (field.IsNull(row)) return {};
  if (field.type() == FieldType::kBool) return field.GetBool(row) ? "true" : "false";
  return field.GetString(row);
}

// Row `row` of a time or number column, read from its Arrow buffer in place
// (Field's getters are out of line, and the sort calls this often).
template <class T>
T WordAt(const Field& field, size_t row) {
  T v;
  std::memcpy(&v, field.values().data() + row * 8, 8);
  return v;
}

struct KeyHash {
  using is_transparent = void;
  size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
};

// Rows (with a time) ordered by label set, then by time; each label set's
// rows are one range of `rows`, repeated times already removed.
struct Groups {
  std::vector<uint32_t> rows;
  std::vector<uint32_t> begin;      // group g is rows[begin[g], end[g])
  std::vector<uint32_t> end;
  std::vector<uint32_t> first_row;  // a row of the group, for its label values
  size_t timeless = 0;              // rows left out for want of a time
  size_t repeated = 0;              // rows left out for a repeated time
};

Groups GroupRows(const Columns& columns) {
  const Field& time = *columns.time;
  const size_t row_count = time.size();
  Groups groups;
  // The label texts of a row, each prefixed by its length, as the key of its
  // label set. Null and "" are one label value, so they are one key too.
  std::unordered_map<std::string, uint32_t, KeyHash, std::equal_to<>> ids;
  std::vector<uint32_t> group_of(row_count);
  std::string key;
  constexpr uint32_t kNoGroup = UINT32_MAX;
  for (size_t row = 0; row < row_count; ++row) {
    if (time.IsNull(row)) {
      group_of[row] = kNoGroup;
      ++groups.timeless;
      continue;
    }
    key.clear();
    for (const Field* label : columns.labels) {
      const std::string_view text = LabelText(*label, row);
      const auto size = static_cast<uint32_t>(text.size());
      key.append(reinterpret_cast<const char*>(&size), sizeof size);
      key.append(text);
    }
    auto found = ids.find(std::string_view(key));
    if (found == ids.end()) {
      found = ids.emplace(key, static_cast<uint32_t>(groups.first_row.size())).first;
      groups.first_row.push_back(static_cast<uint32_t>(row));
    }
    group_of[row] = found->second;
  }

  // A counting sort by group keeps each group's rows in event order, so that
  // the stable sort by time keeps the first event of a repeated time first.
  const size_t group_count = groups.first_row.size();
  std::vector<uint32_t> next(group_count + 1, 0);
  for (uint32_t g : group_of) {
    if (g != kNoGroup) ++next[g + 1];
  }
  for (size_t g = 0; g < group_count; ++g) next[g + 1] += next[g];
  groups.begin.assign(next.begin(), next.end() - 1);
  groups.rows.resize(next.back());
  for (size_t row = 0; row < row_count; ++row) {
    if (group_of[row] != kNoGroup) groups.rows[next[group_of[row]]++] = static_cast<uint32_t>(row);
  }

  groups.end.resize(group_count);
  const auto at = [&time](uint32_t row) { return WordAt<int64_t>(time, row); };
  const auto earlier = [&at](uint32_t a, uint32_t b) { return at(a) < at(b); };
  const auto same_time = [&at](uint32_t a, uint32_t b) { return at(a) == at(b); };
  const auto not_later = [&at](uint32_t a, uint32_t b) { return at(a) <= at(b); };
  for (size_t g = 0; g < group_count; ++g) {
    const auto first = groups.rows.begin() + groups.begin[g];
    const auto last = groups.rows.begin() + next[g];
    if (std::is_sorted(first, last, earlier)) {
      // Already oldest first.
    } else if (std::adjacent_find(first, last, not_later) == last) {
      // Strictly newest first, as the service sends results: no two times
      // are equal, so reversing keeps the sort stable.
      std::reverse(first, last);
    } else {
      std::stable_sort(first, last, earlier);
    }
    const auto kept = std::unique(first, last, same_time);
    groups.repeated += static_cast<size_t>(last - kept);
    groups.end[g] = static_cast<uint32_t>(kept - groups.rows.begin());
  }
  return groups;
}

struct Series {
  const Field* value;
  uint32_t group;
};

bool HasValue(const Field& value, const Groups& groups, uint32_t group) {
  for (uint32_t i = groups.begin[group]; i < groups.end[group]; ++i) {
    if (!value.IsNull(groups.rows[i])) return true;
  }
  return false;
}

// `name {k="v", k2="v2"}`, as Grafana shows a labelled series.
std::string LabelledName(const std::string& name, const grafana::FieldLabels& labels) {
  if (labels.empty()) return name;
  std::string out = name + " {";
  for (size_t i = 0; i < labels.size(); ++i) {
    if (i > 0) out += ", ";
    out += labels[i].first;
    out += "=\"";
    out += labels[i].second;
    out += '"';
  }
  out += '}';
  return out;
}

std::string EventCount(size_t n) {
  return GroupThousands(static_cast<int64_t>(n)) + (n == 1 ? " event" : " events");
}

grafana::FrameMeta TypedMeta(grafana::FrameMeta meta) {
  meta.type = std::string(kTimeSeriesFrameType);
  meta.type_version = {0, 1};
  return meta;
}

}  // namespace

grafana::Result<std::vector<Frame>> ToTimeSeriesFrames(const Frame& results, size_t max_series) {
  grafana::FrameMeta first_meta = TypedMeta(results.meta().value_or(grafana::FrameMeta{}));
  if (results.rows() == 0) {
    std::vector<Frame> no_data;
    no_data.emplace_back("results", results.ref_id()).meta() = std::move(first_meta);
    return no_data;
  }
  const Columns columns = Classify(results);
  if (columns.time == nullptr) return grafana::Fail(std::string(kNoTimeMessage));
  if (columns.values.empty()) return grafana::Fail(std::string(kNoNumbersMessage));

  const Groups groups = GroupRows(columns);
  std::vector<Series> series;
  for (uint32_t g = 0; g < groups.first_row.size(); ++g) {
    for (const Field* value : columns.values) {
      if (!HasValue(*value, groups, g)) continue;
      if (series.size() == max_series) {
        return grafana::Fail("the results are too large: more than " + std::to_string(max_series) +
                             " time series (one per label set and numeric field). Group by fewer fields, or "
                             "narrow the search or the time range");
      }
      series.push_back({value, g});
    }
  }
  // By value name, then by label values in label name order, as Grafana's
  // SDK orders the series of a wide frame: stable legends and alert instances.
  std::stable_sort(series.begin(), series.end(), [&](const Series& a, const Series& b) {
    if (a.value->name() != b.value->name()) return a.value->name() < b.value->name();
    for (const Field* label : columns.labels) {
      const std::string_view x = LabelText(*label, groups.first_row[a.group]);
      const std::string_view y = LabelText(*label, groups.first_row[b.group]);
      if (x != y) return x < y;
    }
    return false;
  });

  if (groups.timeless > 0) {
    first_meta.notices.push_back({grafana::NoticeSeverity::kWarning,
                                  "Left out " + EventCount(groups.timeless) + " without a time."});
  }
  if (groups.repeated > 0) {
    first_meta.notices.push_back(
        {grafana::NoticeSeverity::kWarning,
         "Left out " + EventCount(groups.repeated) +
             " whose time repeats an earlier event's time with the same labels: a series holds one point per "
             "time."});
  }

  // Each label set's times, built once and copied into each of its series.
  const Field& time = *columns.time;
  std::vector<std::optional<Field>> group_times(groups.first_row.size());
  std::vector<Frame> frames;
  frames.reserve(std::max<size_t>(series.size(), 1));
  for (const Series& s : series) {
    const uint32_t first_row = groups.first_row[s.group];
    const uint32_t begin = groups.begin[s.group], end = groups.end[s.group];
    std::optional<Field>& times = group_times[s.group];
    if (!times) {
      times.emplace(time.name(), FieldType::kTime);
      times->Reserve(end - begin);
      for (uint32_t i = begin; i < end; ++i) times->AppendTime(WordAt<int64_t>(time, groups.rows[i]));
    }
    grafana::FieldLabels labels;
    labels.reserve(columns.labels.size());
    for (const Field* label : columns.labels) {
      labels.emplace_back(label->name(), std::string(LabelText(*label, first_row)));
    }
    std::string display = series.size() == 1 ? s.value->name() : LabelledName(s.value->name(), labels);

    Frame& frame = frames.emplace_back(display, results.ref_id());
    frame.fields().reserve(2);
    frame.fields().push_back(*times);
    Field& values = frame.AddField(s.value->name(), FieldType::kFloat64);
    values.Reserve(end - begin);
    for (uint32_t i = begin; i < end; ++i) {
      const uint32_t row = groups.rows[i];
      if (s.value->IsNull(row)) {
        values.AppendNull();
      } else {
        values.AppendFloat64(WordAt<double>(*s.value, row));
      }
    }
    values.labels() = std::move(labels);
    // No display range: the table's range spans every group, and a panel
    // would pin its axis to it.
    values.config().emplace().display_name_from_ds = std::move(display);
    frame.meta() = TypedMeta({});
  }
  if (frames.empty()) {
    // Every value lay in an event without a time: no data, with the notice.
    frames.emplace_back("results", results.ref_id());
  }
  frames.front().meta() = std::move(first_meta);
  return frames;
}

}  // namespace quarlo
