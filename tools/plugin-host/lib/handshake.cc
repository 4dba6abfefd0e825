/*
 * Parses the line a go-plugin process prints on stdout to say where it listens, such as
 * 1|2|unix|/tmp/p|grpc. The line is trimmed and split at bars, then the fields are checked from
 * left to right, and the first one that does not fit ends the parse with its own message. A
 * Handshake that is returned therefore holds a version the host supports and an address GrpcTarget
 * can turn into a gRPC target.
 */
#include "handshake.h"

#include <algorithm>
#include <charconv>

namespace plugin_host {
namespace {

std::string_view Trim(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// Go's strconv.Atoi: optional sign, decimal digits, nothing else.
bool ParseInt(std::string_view s, int* out) {
  // from_chars accepts a leading minus but not a plus, so the plus is removed first.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
  // Comparing end with the end of the text refuses trailing characters, as in "1x".
  return ec == std::errc() && end == s.data() + s.size() && !s.empty();
}

}  // namespace

std::string Handshake::GrpcTarget() const {
  if (network == "unix") return "unix:" + address;
  return "ipv4:" + address;
}

grafana::Result<Handshake> ParseHandshake(std::string_view line, const std::vector<int>& host_versions) {
  std::string_view text = Trim(line);
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t bar = text.find('|', start);
    // Empty pieces are kept so that later fields hold their positions. An empty line gives one
    // empty piece and fails the count below.
    parts.push_back(text.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  if (parts.size() < 4) {
    return grafana::Fail("unrecognized remote plugin message: \"" + std::string(text) +
                         "\" (a plugin must print nothing on stdout before its handshake line)");
  }
  Handshake h;
  h.field_count = parts.size();
  if (!ParseInt(parts[0], &h.core_version)) {
    return grafana::Fail("error parsing core protocol version: \"" + std::string(parts[0]) + "\"");
  }
  if (h.core_version != 1) {
    return grafana::Fail("incompatible core API version with plugin: plugin version " + std::string(parts[0]) +
                         ", core version 1");
  }
  if (!ParseInt(parts[1], &h.app_version)) {
    return grafana::Fail("error parsing app protocol version: \"" + std::string(parts[1]) + "\"");
  }
  if (std::find(host_versions.begin(), host_versions.end(), h.app_version) == host_versions.end()) {
    return grafana::Fail("incompatible API version with plugin: plugin version " + std::to_string(h.app_version));
  }
  // The parts are views into the caller's line; copying them lets the result outlive it.
  h.network = std::string(parts[2]);
  h.address = std::string(parts[3]);
  if (h.network != "unix" && h.network != "tcp") return grafana::Fail("unknown address type: " + h.network);
  if (h.address.empty()) return grafana::Fail("empty plugin address");
  // A line with only four fields means the older netrpc protocol, which the next check refuses.
  h.protocol = parts.size() > 4 ? std::string(parts[4]) : "netrpc";
  if (h.protocol != "grpc") {
    return grafana::Fail("unsupported plugin protocol \"" + h.protocol + "\"; supported: grpc");
  }
  if (parts.size() > 5) h.server_cert = std::string(parts[5]);
  // go-plugin hosts take field 6 as a certificate only when it is this long.
  if (h.server_cert.size() > 50) {
    return grafana::Fail("the plugin offers TLS (a server certificate in the handshake); this host speaks plaintext only");
  }
  return h;
}

}  // namespace plugin_host
