#include "quarlo/event_line_capture.h"

#include <string_view>
#include <utility>

namespace quarlo {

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

}  // namespace quarlo
