/*
 * Keeps request records and counters behind one mutex and turns them into JSON text on demand. Add
 * returns the new record's position, which SetFields takes later to attach decoded fields to that
 * record. Each method holds the lock for its whole body, and the mutex is not recursive, so one
 * method must not call another.
 */
#include "request_log.h"

#include "json_text.h"

namespace quarlo_sim {

size_t RequestLog::Add(RecordedRequest request) {
  std::lock_guard lock(mu_);
  requests_.push_back(std::move(request));
  // Read under the same lock as the append, so two threads adding at once get different positions.
  return requests_.size() - 1;
}

void RequestLog::SetFields(size_t index, std::string fields_json) {
  std::lock_guard lock(mu_);
  // A reset may have emptied the record meanwhile.
  if (index < requests_.size()) requests_[index].fields_json = std::move(fields_json);
}

void RequestLog::CountLogin() {
  std::lock_guard lock(mu_);
  ++counters_.login_requests;
}
void RequestLog::CountOAuth() {
  std::lock_guard lock(mu_);
  ++counters_.oauth_requests;
}
void RequestLog::CountJob() {
  std::lock_guard lock(mu_);
  ++counters_.jobs_created;
}
void RequestLog::CountCancel() {
  std::lock_guard lock(mu_);
  ++counters_.cancels;
}

// Records and counters are reset under one lock, so no request or count can slip in between the
// two steps.
void RequestLog::Clear() {
  std::lock_guard lock(mu_);
  requests_.clear();
  counters_ = Counters{};
}

std::string RequestLog::RequestsJson() const {
  // Held while the text is built, because an Add meanwhile could reallocate the vector and leave r
  // dangling.
  std::lock_guard lock(mu_);
  std::string out = "[";
  for (size_t i = 0; i < requests_.size(); ++i) {
    const auto& r = requests_[i];
    if (i) out.push_back(',');
    out.append("{\"method\":");
    AppendJsonString(&out, r.method);
    out.append(",\"path\":");
    AppendJsonString(&out, r.path);
    out.append(",\"query\":");
    AppendJsonString(&out, r.query);
    out.append(",\"headers\":{");
    for (size_t h = 0; h < r.headers.size(); ++h) {
      if (h) out.push_back(',');
      AppendJsonString(&out, r.headers[h].first);
      out.push_back(':');
      AppendJsonString(&out, r.headers[h].second);
    }
    out.append("},\"body\":");
    AppendJsonString(&out, r.body);
    // Already JSON text, so it goes in as it stands; AppendJsonString would turn the object into a
    // quoted string.
    if (r.fields_json) out.append(",\"fields\":").append(*r.fields_json);
    out.push_back('}');
  }
  out.push_back(']');
  return out;
}

std::string RequestLog::StatsJson() const {
  std::lock_guard lock(mu_);
  const auto& c = counters_;
  std::string out = "{\"token_requests\":";
  // The total is worked out here rather than stored: 2 logins and 3 OAuth requests give 5.
  AppendInt(&out, static_cast<int64_t>(c.login_requests + c.oauth_requests));
  out.append(",\"login_requests\":");
  AppendInt(&out, static_cast<int64_t>(c.login_requests));
  out.append(",\"oauth_requests\":");
  AppendInt(&out, static_cast<int64_t>(c.oauth_requests));
  out.append(",\"jobs_created\":");
  AppendInt(&out, static_cast<int64_t>(c.jobs_created));
  out.append(",\"cancels\":");
  AppendInt(&out, static_cast<int64_t>(c.cancels));
  out.push_back('}');
  return out;
}

}  // namespace quarlo_sim
