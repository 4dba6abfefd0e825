/*
 * Reads argv from left to right into an Options value, then checks the flags against each other. A
 * flag with a value takes the next argument through a lambda that moves the loop index, and
 * numbers go on to a range-checked integer parser. The first problem ends the parse with an error,
 * so the caller gets no half-filled Options. The cross-checks run after the loop, which makes them
 * independent of flag order.
 */
#include "options.h"

#include <charconv>
#include <string_view>

namespace quarlo_sim {
namespace {

// Accepts the text only if the number spans it completely and lies within min and max, both
// included. For "80x" from_chars reads 80 but stops at the x, so r.ptr is short of the end and the
// text is refused. Empty text and values beyond int64_t come back as an error code in r.ec.
grafana::Result<int64_t> ParseInt(std::string_view flag, std::string_view text, int64_t min, int64_t max) {
  int64_t v = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size() || v < min || v > max) {
    return grafana::Fail(std::string(flag) + ": expected an integer from " + std::to_string(min) + " to " +
                         std::to_string(max) + ", got \"" + std::string(text) + "\"");
  }
  return v;
}

// Drops empty pieces, so "a,,b," gives a and b, and an empty text gives an empty list. The loop
// ends because start moves to one past the text's size after the last piece.
std::vector<std::string> SplitComma(std::string_view text) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) parts.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

}  // namespace

const char* Usage() {
  return "usage: quarlo-sim [--host 127.0.0.1] [--port 0]\n"
         "                  [--https --cert FILE --key FILE | --https-self-signed]\n"
         "                  [--events N [--seed S] | --events-file NDJSON] [--saved ID,ID,...]\n"
         "                  [--job-delay-ms N] [--token-lifetime-s N]\n"
         "                  [--client-id ID --client-secret SECRET] [--demo] [--verbose]\n"
         "                  [--exit-with-parent]\n"
         "See tools/quarlo-sim/README.md for the endpoints, the control API and the faults.\n";
}

grafana::Result<Options> Options::Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    // Moves i onto the value, so the loop's own ++i then steps past it. The next argument is taken
    // whatever it looks like: "--host --demo" sets the host to "--demo".
    auto value = [&]() -> grafana::Result<std::string_view> {
      if (i + 1 >= argc) return grafana::Fail(std::string(flag) + " needs a value");
      return std::string_view(argv[++i]);
    };
    auto int_value = [&](int64_t min, int64_t max) -> grafana::Result<int64_t> {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      return ParseInt(flag, *v, min, max);
    };
    if (flag == "--help" || flag == "-h") {
      o.help = true;
    } else if (flag == "--https") {
      o.https = true;
    } else if (flag == "--https-self-signed") {
      o.https_self_signed = true;
    } else if (flag == "--demo") {
      o.demo = true;
    } else if (flag == "--verbose") {
      o.verbose = true;
    } else if (flag == "--exit-with-parent") {
      o.exit_with_parent = true;
    } else if (flag == "--host" || flag == "--cert" || flag == "--key" || flag == "--events-file" ||
               flag == "--saved" || flag == "--client-id" || flag == "--client-secret") {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      std::string text(*v);
      if (flag == "--host") o.host = text;
      else if (flag == "--cert") o.cert_file = text;
      else if (flag == "--key") o.key_file = text;
      else if (flag == "--events-file") o.events_file = text;
      else if (flag == "--saved") o.saved = SplitComma(text);
      else if (flag == "--client-id") o.client_id = text;
      else o.client_secret = text;
    } else if (flag == "--port") {
      auto v = int_value(0, 65535);
      if (!v) return std::unexpected(v.error());
      o.port = static_cast<int>(*v);
    } else if (flag == "--events") {
      auto v = int_value(0, 10'000'000);
      if (!v) return std::unexpected(v.error());
      o.events = *v;
    } else if (flag == "--seed") {
      auto v = int_value(0, INT64_MAX);
      if (!v) return std::unexpected(v.error());
      // The lower bound of 0 makes the change to unsigned keep the value.
      o.seed = static_cast<uint64_t>(*v);
    } else if (flag == "--job-delay-ms") {
      auto v = int_value(0, 3'600'000);
      if (!v) return std::unexpected(v.error());
      o.job_delay_ms = *v;
    } else if (flag == "--token-lifetime-s") {
      auto v = int_value(0, 10 * 365 * 86400LL);
      if (!v) return std::unexpected(v.error());
      o.token_lifetime_s = *v;
    } else {
      return grafana::Fail("unknown argument \"" + std::string(flag) + "\"");
    }
  }
  // An empty file name counts as a missing one here.
  if (o.https && (o.cert_file.empty() || o.key_file.empty())) {
    return grafana::Fail("--https needs --cert FILE and --key FILE");
  }
  if (o.https && o.https_self_signed) return grafana::Fail("--https and --https-self-signed exclude each other");
  // This also turns down --cert or --key together with --https-self-signed.
  if (!o.https && (!o.cert_file.empty() || !o.key_file.empty())) {
    return grafana::Fail("--cert and --key need --https");
  }
  // Tests whether --events was given, not its number, so "--events 0" with an events file is
  // refused too.
  if (o.events && !o.events_file.empty()) return grafana::Fail("--events and --events-file exclude each other");
  return o;
}

}  // namespace quarlo_sim
