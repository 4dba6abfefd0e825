// TokenStore issues the bearer tokens the simulated service accepts and
// checks the tokens that requests present. Login tokens are JSON Web Tokens
// (HS256 over {"exp","sub"}, signed with a key drawn at start); OAuth access
// tokens are opaque random texts. A token is accepted only if this store
// issued it and its expiry (whole seconds) lies in the future.
//
// Thread-safe: all methods may be called from any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quarlo_sim {

class TokenStore {
 public:
  TokenStore();

  // A JWT for `subject` expiring `lifetime_s` seconds from now.
  std::string IssueJwt(std::string_view subject, int64_t lifetime_s);
  // An opaque access token expiring `lifetime_s` seconds from now.
  std::string IssueOpaque(int64_t lifetime_s);

  // True when `token` was issued here and has not expired.
  bool Valid(std::string_view token) const;

  // The tokens issued so far, in no particular order (tokens that lapsed may
  // be forgotten once more than 4096 are held).
  std::vector<std::string> Issued() const;

 private:
  void Remember(const std::string& token, int64_t expires_at_ms);

  std::string key_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, int64_t> expiry_ms_;  // guarded by mu_
};

// base64url without padding, as JSON Web Tokens use it.
std::string Base64Url(std::string_view bytes);

// Milliseconds since the Unix epoch.
int64_t NowUnixMillis();

}  // namespace quarlo_sim
