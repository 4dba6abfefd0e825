// Faults on demand and the record of requests.
#include <chrono>
#include <string>

#include "sim_test_util.h"

namespace testing_support {
namespace {

constexpr char kSaved[] = "/api/v1/m/default_search/search/saved";

class SimFaultsTest : public SimFixture {
 protected:
  void SetUp() override { StartSim({.args = {"--events", "4", "--saved", "a"}}); }
};

TEST_F(SimFaultsTest, StatusFaultAppliesAsOftenAsAskedThenServiceAnswersAgain) {
  const httplib::Headers auth = Authorized();
  ASSERT_TRUE(sim_->AddFault(R"({"path":"/api/v1/m/default_search/search/saved","method":"GET","times":2,)"
                             R"("status":502,"body":"<html>bad gateway</html>","content_type":"text/html"})")
                  .has_value());
  // A fault for another method must not apply to GET.
  ASSERT_TRUE(sim_->AddFault(R"({"path":"/api/v1/m/default_search/search/saved","method":"POST","status":500})")
                  .has_value());
  for (int i = 0; i < 2; ++i) {
    auto res = client_->Get(kSaved, auth);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 502);
    EXPECT_EQ(res->body, "<html>bad gateway</html>");
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/html");
  }
  auto normal = client_->Get(kSaved, auth);
  ASSERT_TRUE(normal);
  EXPECT_EQ(normal->status, 200);
  EXPECT_EQ(normal->body, R"({"items":[{"id":"a","name":"Saved search a"}]})");
}

TEST_F(SimFaultsTest, ConnectionFaultsLeaveTheClientWithoutAnAnswer) {
  const httplib::Headers auth = Authorized();
  const char* faults[] = {
      R"({"path":"/api/v1/m/default_search/search/saved","times":1,"reset":true})",
      R"({"path":"/api/v1/m/default_search/search/saved","times":1,"reset":true,"partial_body":5})",
  };
  for (const char* fault : faults) {
    ASSERT_TRUE(sim_->AddFault(fault).has_value()) << fault;
    httplib::Client fresh(sim_->base_url());
    auto res = fresh.Get(kSaved, auth);
    EXPECT_FALSE(res) << fault << " answered " << (res ? res->status : 0);
  }
  ASSERT_FALSE(sim_->AddFault(R"({"path":"/x","redirect":"http://a\r\nSet-Cookie: x"})").has_value());
  ASSERT_FALSE(sim_->AddFault(R"({"path":"/x","stauts":500})").has_value());
}

TEST_F(SimFaultsTest, EndlessDripSendsTheBodyThenSpacesWithoutEnd) {
  const httplib::Headers auth = Authorized();
  ASSERT_TRUE(sim_->AddFault(R"({"path":"/api/v1/m/default_search/search/saved","drip_bytes_per_s":400,)"
                             R"("endless":" "})")
                  .has_value());
  const std::string body = R"({"items":[{"id":"a","name":"Saved search a"}]})";
  std::string received;
  const auto start = std::chrono::steady_clock::now();
  // Reads for 600 ms (about 240 bytes at the rate), then gives up on the answer.
  auto res = client_->Get(kSaved, auth, [&](const char* data, size_t n) {
    received.append(data, n);
    return std::chrono::steady_clock::now() - start < std::chrono::milliseconds(600);
  });
  EXPECT_FALSE(res) << "the answer ended";
  ASSERT_GT(received.size(), body.size() + 20) << received;
  EXPECT_EQ(received.substr(0, body.size()), body);
  EXPECT_EQ(received.find_first_not_of(' ', body.size()), std::string::npos) << received;
  // An endless answer names its text, and cannot also be cut.
  EXPECT_FALSE(sim_->AddFault(R"({"path":"/x","endless":true})").has_value());
  EXPECT_FALSE(sim_->AddFault(R"({"path":"/x","endless":""})").has_value());
  EXPECT_FALSE(sim_->AddFault(R"({"path":"/x","endless":" ","drip_bytes_per_s":10,"reset":true})").has_value());
}

TEST_F(SimFaultsTest, EchoHeaderQuotesARequestHeaderBack) {
  const httplib::Headers auth = Authorized();
  const std::string token = auth.begin()->second;  // "Bearer ..."
  struct {
    std::string fault;
    int status;
    std::string want;
  } cases[] = {
      {R"("echo_header":"authorization")", 200, token},
      {R"("echo_header":"Authorization","status":401,"body":"{\"message\":\"bad {header}; {header}\"}")", 401,
       "{\"message\":\"bad " + token + "; " + token + "\"}"},
      {R"("echo_header":"x-absent","body":"[{header}]")", 200, "[]"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(sim_->AddFault(R"({"path":"/api/v1/m/default_search/search/saved","times":1,)" + c.fault + "}")
                    .has_value())
        << c.fault;
    auto res = client_->Get(kSaved, auth);
    ASSERT_TRUE(res) << c.fault;
    EXPECT_EQ(res->status, c.status) << c.fault;
    EXPECT_EQ(res->body, c.want) << c.fault;
  }
  for (const char* bad : {R"({"path":"/x","echo_header":""})", R"({"path":"/x","echo_header":true})",
                          R"({"path":"/x","echo_header":"authorization","echo_body":true})"}) {
    EXPECT_FALSE(sim_->AddFault(bad).has_value()) << bad;
  }
}

TEST_F(SimFaultsTest, RecordsEveryServiceRequestInArrivalOrder) {
  const httplib::Headers auth = Authorized();
  auto page = client_->Get("/api/v1/m/default_search/search/query?limit=10000&offset=0&query=level%3DERROR%7Chead", auth);
  ASSERT_TRUE(page);
  auto cancel = client_->Post("/api/v1/m/default_search/search/jobs/job-1/cancel", auth, "{}", "application/json");
  ASSERT_TRUE(cancel);
  ASSERT_TRUE(sim_->Stats().has_value());  // control calls are not recorded

  auto requests = sim_->Requests();
  ASSERT_TRUE(requests.has_value());
  auto parsed = ParseJson(*requests);
  ASSERT_EQ(parsed.error, simdjson::SUCCESS) << *requests;
  auto list = Elements(parsed.root);
  ASSERT_EQ(list.size(), 3u) << *requests;
  EXPECT_EQ(Text(list[0]["path"]), "/api/v1/auth/login");
  EXPECT_EQ(Text(list[0]["body"]), R"({"password":"sim-secret","username":"sim-client"})");
  EXPECT_EQ(Text(list[1]["method"]), "GET");
  EXPECT_EQ(Text(list[1]["path"]), "/api/v1/m/default_search/search/query");
  EXPECT_EQ(Text(list[1]["query"]), "limit=10000&offset=0&query=level%3DERROR%7Chead");
  EXPECT_EQ(Text(list[1]["headers"]["authorization"]), auth.begin()->second);
  EXPECT_EQ(Text(list[2]["method"]), "POST");
  EXPECT_EQ(Text(list[2]["body"]), "{}");
  EXPECT_EQ(Text(list[2]["headers"]["content-type"]), "application/json");

  ASSERT_TRUE(sim_->Reset().has_value());
  auto cleared = sim_->Requests();
  ASSERT_TRUE(cleared.has_value());
  EXPECT_EQ(*cleared, "[]");
}

}  // namespace
}  // namespace testing_support
