// SearchService answers the simulated service's own endpoints: the login and
// the two OAuth token endpoints, the result-page query, job cancellation and
// the saved-search list. Every endpoint but the token endpoints requires a
// bearer token that this service issued and that has not expired.
//
// Thread-safe: Handle may run on many threads at once; all shared state is
// in SimState.
#pragma once

#include <httplib.h>

#include <cstddef>
#include <string_view>

#include "sim_state.h"

namespace quarlo_sim {

class SearchService {
 public:
  explicit SearchService(SimState* state) : state_(state) {}

  // Answers one request for `path` (raw, without the query string); the
  // request is already recorded at `record_index` of the request log. With
  // `stream_pages` a result page is written as it is sent; without, it is
  // placed whole in res.body (for faults that alter the body).
  void Handle(const httplib::Request& req, std::string_view path, size_t record_index, bool stream_pages,
              httplib::Response& res);

  // Counts a request towards the statistics by its path; called on arrival,
  // before any fault, so that requests answered by a fault count too.
  static void Count(RequestLog* log, std::string_view path);

 private:
  void Login(const httplib::Request& req, size_t record_index, httplib::Response& res);
  void OAuthToken(const httplib::Request& req, bool form, size_t record_index, httplib::Response& res);
  void Query(const httplib::Request& req, bool stream_pages, httplib::Response& res);
  void Cancel(std::string_view job_id, httplib::Response& res);
  void Saved(httplib::Response& res);
  bool Authorized(const httplib::Request& req) const;

  SimState* state_;
};

}  // namespace quarlo_sim
