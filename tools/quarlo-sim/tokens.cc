/*
 * Makes signed and random tokens and keeps the expiry of each in a map under one lock. Valid
 * decides from that map and the clock alone, without parsing the token. The issuing methods build
 * the text unlocked and then call Remember, which takes the lock itself and so must not be called
 * with it held.
 */
#include "tokens.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <chrono>

#include "grafana/ascii.h"
#include "json_text.h"

namespace quarlo_sim {
namespace {

std::string RandomBytes(size_t n) {
  std::string bytes(n, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(n));
  return bytes;
}

std::string Hex(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(grafana::ascii::kHexLower[c >> 4]);
    out.push_back(grafana::ascii::kHexLower[c & 0xF]);
  }
  return out;
}

}  // namespace

// Three bytes become four 6-bit digits; one leftover byte gives two digits, and two give three.
// For example "M" (77) gives 19 and 16, so "TQ".
std::string Base64Url(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  size_t i = 0;
  // Without the unsigned cast a byte from 0x80 up could sign-extend and set the bits of its
  // neighbours.
  auto at = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    out.push_back(kAlphabet[v >> 18 & 63]);
    out.push_back(kAlphabet[v >> 12 & 63]);
    out.push_back(kAlphabet[v >> 6 & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  if (bytes.size() - i == 1) {
    uint32_t v = at(i) << 16;
    out.push_back(kAlphabet[v >> 18 & 63]);
    out.push_back(kAlphabet[v >> 12 & 63]);
  } else if (bytes.size() - i == 2) {
    uint32_t v = at(i) << 16 | at(i + 1) << 8;
    out.push_back(kAlphabet[v >> 18 & 63]);
    out.push_back(kAlphabet[v >> 12 & 63]);
    out.push_back(kAlphabet[v >> 6 & 63]);
  }
  return out;
}

int64_t NowUnixMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TokenStore::TokenStore() : key_(RandomBytes(32)) {}

std::string TokenStore::IssueJwt(std::string_view subject, int64_t lifetime_s) {
  // The division drops the fraction: issued at 5,900 ms for 60 s, the token lapses at 65,000 ms,
  // in the claim and the map alike.
  const int64_t exp = NowUnixMillis() / 1000 + lifetime_s;
  std::string claims = "{\"exp\":";
  AppendInt(&claims, exp);
  claims.append(",\"sub\":");
  AppendJsonString(&claims, subject);
  claims.push_back('}');
  std::string token = Base64Url(R"({"alg":"HS256","typ":"JWT"})") + "." + Base64Url(claims);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int mac_len = 0;
  // Signs the two encoded parts with the dot between them, so it must run before the signature is
  // appended.
  HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()),
       reinterpret_cast<const unsigned char*>(token.data()), token.size(), mac, &mac_len);
  token += "." + Base64Url(std::string_view(reinterpret_cast<const char*>(mac), mac_len));
  Remember(token, exp * 1000);
  return token;
}

std::string TokenStore::IssueOpaque(int64_t lifetime_s) {
  std::string token = "sim-at-" + Hex(RandomBytes(16));
  Remember(token, NowUnixMillis() + lifetime_s * 1000);
  return token;
}

bool TokenStore::Valid(std::string_view token) const {
  std::lock_guard lock(mu_);
  auto it = expiry_ms_.find(std::string(token));
  // The expiry instant itself is already too late, so a lifetime of 0 gives a lapsed token.
  return it != expiry_ms_.end() && NowUnixMillis() < it->second;
}

std::vector<std::string> TokenStore::Issued() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  out.reserve(expiry_ms_.size());
  for (const auto& entry : expiry_ms_) out.push_back(entry.first);
  return out;
}

void TokenStore::Remember(const std::string& token, int64_t expires_at_ms) {
  std::lock_guard lock(mu_);
  // Drop lapsed tokens now and then so a long demo does not grow without bound.
  if (expiry_ms_.size() > 4096) {
    const int64_t now = NowUnixMillis();
    std::erase_if(expiry_ms_, [now](const auto& e) { return e.second <= now; });
  }
  // The same subject and expiry second yield the same JWT text, which overwrites its entry with an
  // equal expiry.
  expiry_ms_[token] = expires_at_ms;
}

}  // namespace quarlo_sim
