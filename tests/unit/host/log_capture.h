// Captures the logger's lines for the life of the object (tests only).
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "grafana/logger.h"

namespace host_test {

class LogCapture {
 public:
  LogCapture()
      : sink_([this](std::string_view line) {
          std::lock_guard<std::mutex> lock(mu_);
          lines_.emplace_back(line);
        }) {}

  std::vector<std::string> Lines() const {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }

  // Lines whose "@message" is exactly `message`.
  std::vector<std::string> WithMessage(const std::string& message) const {
    std::vector<std::string> out;
    for (const auto& line : Lines()) {
      if (line.find("\"@message\":\"" + message + "\"") != std::string::npos) out.push_back(line);
    }
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
  grafana::log::ScopedSink sink_;
};

}  // namespace host_test
