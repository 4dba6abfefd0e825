// Captures the process logger's lines for one test and reads them back as
// JSON, so tests can check messages, levels and keys the way the plugin
// host will see them.
#pragma once

#include <simdjson.h>

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "grafana/logger.h"

namespace core_test {

class LogCapture {
 public:
  LogCapture() : sink_([this](std::string_view line) {
    std::lock_guard<std::mutex> lock(mu_);
    lines_.emplace_back(line);
  }) {}

  std::vector<std::string> Lines() const {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }

  // The raw JSON of `key` in the first line whose "@message" is `message`,
  // or nullopt when there is no such line or key.
  std::optional<std::string> Find(std::string_view message, std::string_view key) const {
    for (const std::string& line : Lines()) {
      simdjson::dom::parser parser;
      simdjson::dom::element root;
      if (parser.parse(line).get(root)) continue;
      std::string_view msg;
      if (root["@message"].get(msg) || msg != message) continue;
      simdjson::dom::element value;
      if (root[key].get(value)) return std::nullopt;
      return simdjson::minify(value);
    }
    return std::nullopt;
  }

  // The string value of `key` in the first line with `message`.
  std::optional<std::string> FindString(std::string_view message, std::string_view key) const {
    for (const std::string& line : Lines()) {
      simdjson::dom::parser parser;
      simdjson::dom::element root;
      if (parser.parse(line).get(root)) continue;
      std::string_view msg;
      if (root["@message"].get(msg) || msg != message) continue;
      std::string_view value;
      if (root[key].get(value)) return std::nullopt;
      return std::string(value);
    }
    return std::nullopt;
  }

  bool Has(std::string_view message) const {
    for (const std::string& line : Lines()) {
      if (line.find("\"@message\":\"" + std::string(message) + "\"") != std::string::npos) return true;
    }
    return false;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
  grafana::log::ScopedSink sink_;
};

}  // namespace core_test
