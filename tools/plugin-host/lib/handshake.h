// The handshake line a go-plugin server prints on stdout once it listens,
// e.g. "1|2|unix|/tmp/plugin123/grpc.sock|grpc|", parsed the way a go-plugin
// host parses it: surrounding white space trimmed, split on every "|", core
// protocol version 1, an app protocol version the host offers (2), network
// "unix" or "tcp", the address, and the protocol, which must be "grpc" (a
// missing protocol field means the old "netrpc", which Grafana refuses).
// Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "grafana/error.h"

namespace plugin_host {

struct Handshake {
  int core_version = 0;
  int app_version = 0;
  std::string network;   // "unix" or "tcp"
  std::string address;   // socket path, or host:port
  std::string protocol;  // "grpc"
  std::string server_cert;  // field 6; empty without TLS
  size_t field_count = 0;

  // The gRPC target for this address: "unix:/path" or "ipv4:host:port".
  std::string GrpcTarget() const;
};

// Parses `line` (without its newline) for a host that accepts the app
// protocol versions in `host_versions`. Fails with the reason a go-plugin
// host would give.
grafana::Result<Handshake> ParseHandshake(std::string_view line, const std::vector<int>& host_versions = {2});

}  // namespace plugin_host
