// The simulator's command line. Parse() reads argv into Options and fails
// with a readable text (and the usage) on unknown or malformed arguments.
// Options is a plain value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "grafana/error.h"

namespace quarlo_sim {

struct Options {
  std::string host = "127.0.0.1";
  int port = 0;
  bool https = false;
  std::string cert_file;
  std::string key_file;
  bool https_self_signed = false;
  std::optional<int64_t> events;
  uint64_t seed = 1;
  std::string events_file;
  std::optional<std::vector<std::string>> saved;
  std::optional<int64_t> job_delay_ms;
  std::optional<int64_t> token_lifetime_s;
  std::optional<std::string> client_id;
  std::optional<std::string> client_secret;
  bool demo = false;
  bool exit_with_parent = false;
  bool verbose = false;
  bool help = false;

  static grafana::Result<Options> Parse(int argc, char** argv);
};

// The usage text printed by --help and after an argument error.
const char* Usage();

}  // namespace quarlo_sim
