// What tests look at inside a SearchAPI and nothing in the product needs:
// the HTTP client it sends with and its cached token. Any thread, as
// SearchAPI's own methods: CachedToken takes the instance's lock.
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "quarlo/http/client.h"
#include "quarlo/search_api.h"
#include "quarlo/token_requests.h"

namespace quarlo {

class SearchAPITestPeer {
 public:
  static const std::shared_ptr<HttpClient>& Client(const SearchAPI& api) { return api.http_client_; }

  // A copy of the cached token, taken under the lock (nullopt before the
  // first token request).
  static std::optional<BearerToken> CachedToken(const SearchAPI& api) {
    std::lock_guard lock(api.mu_);
    return api.bearer_token_;
  }
};

}  // namespace quarlo
