/*
 * Collects log lines through a sink while a LogCapture object lives, and answers queries about
 * them. Captures nest: each remembers the one that was innermost before it and, on destruction,
 * hands over its lines, so an outer capture can still list them through LinesWithNested(). The
 * other queries cover a capture's own lines only. Nested captures must end in reverse order of
 * creation, because the destructor restores the remembered one.
 */
#include "log_capture.h"

#include <simdjson.h>

#include <algorithm>

namespace testing_support {
namespace {

// A function-local static is created on first use, so captures work regardless of the order in
// which other statics are initialised.
std::mutex& NestingMutex() {
  static std::mutex mu;
  return mu;
}

// The capture that receives lines now; guarded by NestingMutex().
LogCapture*& Innermost() {
  static LogCapture* innermost = nullptr;
  return innermost;
}

// Compares raw text without parsing, so `message` must be given as it appears inside the JSON
// string, escapes included.
bool HasMessage(std::string_view line, std::string_view message) {
  const std::string needle = "\"@message\":\"" + std::string(message) + "\"";
  return line.find(needle) != std::string_view::npos;
}

// The first line whose "@message" is `message`, parsed; false when none.
bool FirstWithMessage(const std::vector<std::string>& lines, std::string_view message, simdjson::dom::parser& parser,
                      simdjson::dom::element* root) {
  for (const std::string& line : lines) {
    std::string_view msg;
    // Each parse overwrites what `root` refers to, and `root` lives in the parser's memory, so the
    // caller's parser must outlive it.
    if (parser.parse(line).get(*root) || (*root)["@message"].get(msg) || msg != message) continue;
    return true;
  }
  return false;
}

}  // namespace

LogCapture::LogCapture() {
  {
    std::lock_guard lock(NestingMutex());
    outer_ = Innermost();
    Innermost() = this;
  }
  // Installed last, after the nesting lock is released, so Take() never runs before this capture
  // is linked in.
  sink_.emplace([this](std::string_view line) { Take(line); });
}

LogCapture::~LogCapture() {
  sink_.reset();  // no line arrives after this
  std::lock_guard lock(NestingMutex());
  Innermost() = outer_;
  if (outer_ == nullptr) return;
  // Locks both captures in one step, which rules out a deadlock over their order.
  std::scoped_lock both(mu_, outer_->mu_);
  outer_->nested_.insert(outer_->nested_.end(), nested_.begin(), nested_.end());
  outer_->nested_.insert(outer_->nested_.end(), lines_.begin(), lines_.end());
}

// Copies the line, since the view need not outlive the call.
void LogCapture::Take(std::string_view line) {
  std::lock_guard lock(mu_);
  lines_.emplace_back(line);
}

std::vector<std::string> LogCapture::Lines() const {
  std::lock_guard lock(mu_);
  return lines_;
}

std::vector<std::string> LogCapture::LinesWithNested() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out = nested_;
  out.insert(out.end(), lines_.begin(), lines_.end());
  return out;
}

std::vector<std::string> LogCapture::WithMessage(std::string_view message) const {
  std::vector<std::string> out;
  for (std::string& line : Lines()) {
    if (HasMessage(line, message)) out.push_back(std::move(line));
  }
  return out;
}

bool LogCapture::AnyContains(std::string_view text) const {
  const auto lines = Lines();
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

// Returns the value as minified JSON, so a string keeps its quotes. Only the first line with the
// message counts, even if a later one has the key.
std::optional<std::string> LogCapture::Find(std::string_view message, std::string_view key) const {
  const auto lines = Lines();
  simdjson::dom::parser parser;
  simdjson::dom::element root, value;
  if (!FirstWithMessage(lines, message, parser, &root) || root[key].get(value)) return std::nullopt;
  return simdjson::minify(value);
}

// Like Find(), but gives the bare text, and nothing when the value isn't a string.
std::optional<std::string> LogCapture::FindString(std::string_view message, std::string_view key) const {
  const auto lines = Lines();
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  std::string_view value;
  if (!FirstWithMessage(lines, message, parser, &root) || root[key].get(value)) return std::nullopt;
  return std::string(value);
}

// {"@level":"info","@message":"m","n":1} becomes "info m n=1". Malformed lines are reported
// whatever the filter says.
std::vector<std::string> LogCapture::Summary(const std::vector<std::string>& messages) const {
  std::vector<std::string> out;
  for (const std::string& line : Lines()) {
    simdjson::dom::parser parser;
    simdjson::dom::object obj;
    if (parser.parse(line).get(obj)) {
      out.push_back("unparsable: " + line);
      continue;
    }
    std::string_view level, message;
    if (obj["@level"].get(level) || obj["@message"].get(message)) {
      out.push_back("no level or message: " + line);
      continue;
    }
    // An empty list lets all messages through.
    if (!messages.empty() && std::find(messages.begin(), messages.end(), message) == messages.end()) continue;
    std::string s = std::string(level) + " " + std::string(message);
    for (auto [key, value] : obj) {
      if (key.starts_with("@")) continue;
      s += " " + std::string(key) + "=" + simdjson::minify(value);
    }
    out.push_back(s);
  }
  return out;
}

}  // namespace testing_support
