// RequestLog records every request that reaches the simulated service (the
// control API excepted), in arrival order, and counts token requests, job
// creations and cancellations, so tests can check what a client sent. It is
// kept in memory only and served by the control API; nothing of it is
// written to the log output, since it holds tokens and client secrets.
//
// Thread-safe: all methods may be called from any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quarlo_sim {

struct RecordedRequest {
  std::string method;
  std::string path;   // as sent, not decoded
  std::string query;  // the raw query string, without "?"
  std::vector<std::pair<std::string, std::string>> headers;  // lower-case names
  std::string body;
  // Token requests: the body's fields after JSON or form decoding, as a JSON object.
  std::optional<std::string> fields_json;
};

struct Counters {
  uint64_t login_requests = 0;
  uint64_t oauth_requests = 0;
  uint64_t jobs_created = 0;
  uint64_t cancels = 0;
};

class RequestLog {
 public:
  // Appends the request; returns its index.
  size_t Add(RecordedRequest request);
  // Sets the decoded body fields of the request at `index`.
  void SetFields(size_t index, std::string fields_json);
  void CountLogin();
  void CountOAuth();
  void CountJob();
  void CountCancel();
  void Clear();

  // The records as a JSON array of {"method","path","query","headers","body"[,"fields"]}.
  std::string RequestsJson() const;
  // {"token_requests","login_requests","oauth_requests","jobs_created","cancels"}.
  std::string StatsJson() const;

 private:
  mutable std::mutex mu_;
  std::vector<RecordedRequest> requests_;  // guarded by mu_
  Counters counters_;                      // guarded by mu_
};

}  // namespace quarlo_sim
