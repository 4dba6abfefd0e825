#include "quarlo/logs_frame.h"

#include <algorithm>
#include <array>
#include <utility>

#include "quarlo/go_json.h"

namespace quarlo {
namespace {

constexpr std::string_view kLineField = "line";
constexpr std::string_view kLevelField = "level";

// A copy of `from` under another name, rows and display range kept.
grafana::Field Renamed(const grafana::Field& from, std::string name) {
  grafana::Field to(std::move(name), from.type());
  to.Reserve(from.size(), from.type() == grafana::FieldType::kString ? from.values().size() : 0);
  for (size_t row = 0; row < from.size(); ++row) {
    if (from.IsNull(row)) {
      to.AppendNull();
      continue;
    }
    switch (from.type()) {
      case grafana::FieldType::kBool: to.AppendBool(from.GetBool(row)); break;
      case grafana::FieldType::kFloat64: to.AppendFloat64(from.GetFloat64(row)); break;
      case grafana::FieldType::kString: to.AppendString(from.GetString(row)); break;
      case grafana::FieldType::kTime: to.AppendTime(from.GetTime(row)); break;
    }
  }
  to.config() = from.config();
  return to;
}

std::vector<grafana::Field>::iterator FindField(std::vector<grafana::Field>& fields, std::string_view name) {
  return std::find_if(fields.begin(), fields.end(), [name](const grafana::Field& f) { return f.name() == name; });
}

}  // namespace

grafana::Result<ResultFormat> DecodeResultFormat(std::string_view query_json) {
  std::string format;
  const std::array<gojson::Member, 1> members = {{{"format", &format}}};
  if (auto decoded = gojson::Decode(query_json, {"settings", "QuarloQuery"}, members); !decoded) {
    return std::unexpected(decoded.error());
  }
  if (format.empty() || format == "table") return ResultFormat::kTable;
  if (format == "logs") return ResultFormat::kLogs;
  return grafana::Fail("invalid query format \"" + format + "\": use \"table\" or \"logs\"");
}

grafana::Result<LogsSettings> DecodeLogsSettings(std::string_view json_data) {
  std::string message_field, level_field;
  const std::array<gojson::Member, 2> members = {{{"messageField", &message_field}, {"levelField", &level_field}}};
  if (auto decoded = gojson::Decode(json_data, {"settings", "PluginSettings"}, members); !decoded) {
    return std::unexpected(decoded.error());
  }
  LogsSettings settings;
  if (!message_field.empty()) settings.message_field = std::move(message_field);
  if (!level_field.empty()) settings.level_field = std::move(level_field);
  return settings;
}

bool EventLineCapture::WantEvents(const JsonValue& header) {
  taking_ = inner_->WantEvents(header);
  return taking_;
}

simdjson::error_code EventLineCapture::OnEvent(simdjson::ondemand::object& event) {
  if (!taking_) return inner_->OnEvent(event);
  std::string_view raw;
  if (auto error = event.raw_json().get(raw)) return error;
  // raw_json read the object to its end; the inner sink reads it again.
  if (auto error = event.reset().error()) return error;
  std::string line(raw.size(), '\0');
  size_t size = 0;
  if (auto error = simdjson::minify(raw.data(), raw.size(), line.data(), size)) return error;
  line.resize(size);
  // A line the inner sink refuses is not a row: the page either fails or
  // hands the line over again once repaired.
  if (auto error = inner_->OnEvent(event)) return error;
  if (meter_ != nullptr && !meter_->AddKeptText(2 * line.size())) return simdjson::CAPACITY;
  lines_.push_back(std::move(line));
  return simdjson::SUCCESS;
}

void EventLineCapture::OnEmptyEvent() {
  inner_->OnEmptyEvent();
  if (taking_) lines_.emplace_back("{}");
}

void EventLineCapture::DiscardEvent() { inner_->DiscardEvent(); }

void ShapeLogsFrame(grafana::Frame& frame, const LogsSettings& settings, const std::vector<std::string>& lines) {
  std::vector<grafana::Field>& fields = frame.fields();
  const size_t rows = frame.rows();

  if (settings.level_field != kLevelField) {
    auto level = FindField(fields, settings.level_field);
    if (level != fields.end()) {
      *level = Renamed(*level, std::string(kLevelField));
      // Grafana colours by the first "level" column: a member of that name
      // must not shadow the one asked for.
      auto shadow = FindField(fields, kLevelField);
      if (shadow < level) std::rotate(shadow, level, level + 1);
    }
  }

  auto message = FindField(fields, settings.message_field);
  if (message == fields.end() || message->type() != grafana::FieldType::kString) {
    grafana::Field line{std::string(kLineField), grafana::FieldType::kString};
    line.Reserve(rows);
    for (size_t row = 0; row < rows; ++row) {
      if (row < lines.size()) {
        line.AppendString(lines[row]);
      } else {
        line.AppendNull();
      }
    }
    fields.push_back(std::move(line));
    message = fields.end() - 1;
  }
  auto first_string = std::find_if(fields.begin(), fields.end(),
                                   [](const grafana::Field& f) { return f.type() == grafana::FieldType::kString; });
  // The message column is a string column, so first_string is at or before it.
  std::rotate(first_string, message, message + 1);

  if (!frame.meta()) frame.meta().emplace();
  frame.meta()->preferred_visualisation_type = "logs";
}

}  // namespace quarlo
