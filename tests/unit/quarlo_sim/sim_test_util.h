// Shared pieces of the simulator's tests: a started simulator with a token,
// and small readers for the simulator's JSON answers.
#pragma once

#include <httplib.h>
#include <simdjson.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "sim_process.h"

namespace testing_support {

// Splits a page body at LF; a final LF adds no empty piece.
inline std::vector<std::string> PageLines(std::string_view body) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < body.size()) {
    size_t end = body.find('\n', start);
    if (end == std::string_view::npos) end = body.size();
    lines.emplace_back(body.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Parses `json` as a DOM document owned by the returned parser.
struct ParsedJson {
  std::unique_ptr<simdjson::dom::parser> parser = std::make_unique<simdjson::dom::parser>();
  simdjson::dom::element root;
  simdjson::error_code error = simdjson::SUCCESS;
};
inline ParsedJson ParseJson(std::string_view json) {
  ParsedJson p;
  p.error = p.parser->parse(simdjson::padded_string(json)).get(p.root);
  return p;
}

// A member's text, or a marker when it is missing or not a string.
inline std::string Text(simdjson::simdjson_result<simdjson::dom::element> e) {
  std::string_view s;
  if (e.get_string().get(s)) return "<not a string>";
  return std::string(s);
}
// A member's integer, or INT64_MIN when it is missing or not an integer.
inline int64_t Int(simdjson::simdjson_result<simdjson::dom::element> e) {
  int64_t v = 0;
  if (e.get_int64().get(v)) return INT64_MIN;
  return v;
}
// An array's elements; empty when `e` (an element or an element result) is not an array.
template <class Element>
std::vector<simdjson::dom::element> Elements(Element e) {
  std::vector<simdjson::dom::element> out;
  simdjson::dom::array array;
  if (e.get_array().get(array)) return out;
  for (auto item : array) out.push_back(item);
  return out;
}

// A simulator started per test with the given arguments, plus a client for it.
class SimFixture : public ::testing::Test {
 protected:
  void StartSim(SimOptions options) {
    auto sim = SimProcess::Start(options);
    ASSERT_TRUE(sim.has_value()) << sim.error().message();
    sim_ = std::move(*sim);
    client_ = std::make_unique<httplib::Client>(sim_->base_url());
    client_->enable_server_certificate_verification(false);
    client_->set_read_timeout(10, 0);
  }
  // Logs in and returns the headers that authorize service requests.
  httplib::Headers Authorized() {
    auto token = sim_->Login();
    EXPECT_TRUE(token.has_value()) << (token ? "" : token.error().message());
    return {{"Authorization", "Bearer " + token.value_or("")}};
  }

  std::unique_ptr<SimProcess> sim_;
  std::unique_ptr<httplib::Client> client_;
};

}  // namespace testing_support
