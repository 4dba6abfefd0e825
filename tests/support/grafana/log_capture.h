// LogCapture takes the process logger's lines for as long as it lives (it
// installs a grafana::log::ScopedSink), so tests can read messages, levels
// and keys as the plugin host would see them. Captures nest like the sinks
// they install: the innermost one receives the lines; when it ends, its
// lines are handed to the capture it shadowed, which keeps them apart from
// its own (Lines() stays "what reached this capture", LinesWithNested() is
// everything written while it lived). A fixture can so audit all the lines
// of a test even when the test captures some of them itself.
//
// Thread rules: lines may arrive from any thread; the readers may be called
// from any thread. Captures must be created and destroyed in nested order
// (as scoped objects are), like ScopedSink.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "grafana/logger.h"

namespace testing_support {

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The lines that reached this capture, in the order written.
  std::vector<std::string> Lines() const;
  // Lines() plus the lines of the captures that ended inside this one.
  std::vector<std::string> LinesWithNested() const;

  // Lines whose "@message" is exactly `message`.
  std::vector<std::string> WithMessage(std::string_view message) const;
  bool Has(std::string_view message) const { return !WithMessage(message).empty(); }
  // Whether any line holds `text` anywhere.
  bool AnyContains(std::string_view text) const;

  // The raw JSON of `key` in the first line whose "@message" is `message`,
  // or nullopt when there is no such line or key.
  std::optional<std::string> Find(std::string_view message, std::string_view key) const;
  // The same for a string value, unquoted; nullopt also when it is no string.
  std::optional<std::string> FindString(std::string_view message, std::string_view key) const;

  // Each line as "level message key=value ..." with values as raw JSON, in
  // the order written; when `messages` is not empty, only lines whose
  // message is one of them.
  std::vector<std::string> Summary(const std::vector<std::string>& messages = {}) const;

 private:
  void Take(std::string_view line);

  mutable std::mutex mu_;
  std::vector<std::string> lines_;   // guarded by mu_
  std::vector<std::string> nested_;  // guarded by mu_
  LogCapture* outer_ = nullptr;
  std::optional<grafana::log::ScopedSink> sink_;
};

}  // namespace testing_support
