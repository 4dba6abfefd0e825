// Faults on demand and the record of requests.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "sim_test_util.h"

namespace testing_support {
namespace {

// Makes a simulator misbehave on request and checks what an HTTP client then sees. AddFault takes
// a JSON rule that names a path, and optionally a method and a number of uses; matching requests
// get the altered answer until the uses run out. Rules with unknown, malformed or conflicting
// members are refused when they are added, which several tests check at their end. Each test
// starts its own simulator in SetUp, so faults and recorded requests do not carry over from one
// test to another.
constexpr char kSaved[] = "/api/v1/m/default_search/search/saved";

class SimFaultsTest : public SimFixture {
 protected:
  // The single saved search gives kSaved a short, known answer, which the tests compare with the
  // altered ones.
  void SetUp() override { StartSim({.args = {"--events", "4", "--saved", "a"}}); }
};

TEST_F(SimFaultsTest, StatusFaultAppliesAsOftenAsAskedThenServiceAnswersAgain) {
  const httplib::Headers auth = Authorized();
  // Two matching requests use up this rule, so the third one below reaches the service's own
  // answer.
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
    // A client of its own for each fault keeps connection state left by the first reset out of the
    // second attempt.
    httplib::Client fresh(sim_->base_url());
    auto res = fresh.Get(kSaved, auth);
    // The result converts to false when no complete answer arrived, so its status may be read only
    // in the other case. The second fault lets part of the body through and must still count as no
    // answer.
    EXPECT_FALSE(res) << fault << " answered " << (res ? res->status : 0);
  }
  // A line break in the redirect target would start another header line in the answer, so the rule
  // is refused. The misspelt stauts below is refused as well; otherwise a typo would pass as a
  // rule without the status asked for.
  ASSERT_FALSE(sim_->AddFault(R"({"path":"/x","redirect":"http://a\r\nSet-Cookie: x"})").has_value());
  ASSERT_FALSE(sim_->AddFault(R"({"path":"/x","stauts":500})").has_value());
}

TEST_F(SimFaultsTest, EndlessDripSendsTheBodyThenSpacesWithoutEnd) {
  const httplib::Headers auth = Authorized();
  // At 400 bytes a second the 46 bytes of the normal body take about 0.12 s, which leaves most of
  // the 600 ms reading time for the filler spaces.
  ASSERT_TRUE(sim_->AddFault(R"({"path":"/api/v1/m/default_search/search/saved","drip_bytes_per_s":400,)"
                             R"("endless":" "})")
                  .has_value());
  const std::string body = R"({"items":[{"id":"a","name":"Saved search a"}]})";
  std::string received;
  const auto start = std::chrono::steady_clock::now();
  // Reads for 600 ms (about 240 bytes at the rate), then gives up on the answer.
  auto res = client_->Get(kSaved, auth, [&](const char* data, size_t n) {
    // Returning false makes the client drop the transfer, so res is false below. Had the simulator
    // ended the answer before that, res would hold it and the test would fail.
    received.append(data, n);
    return std::chrono::steady_clock::now() - start < std::chrono::milliseconds(600);
  });
  EXPECT_FALSE(res) << "the answer ended";
  // Asking for 20 bytes beyond the body, far fewer than the rate allows, leaves room for a slow
  // machine.
  ASSERT_GT(received.size(), body.size() + 20) << received;
  EXPECT_EQ(received.substr(0, body.size()), body);
  EXPECT_EQ(received.find_first_not_of(' ', body.size()), std::string::npos) << received;
  // An endless answer names its text, and cannot also be cut.
  EXPECT_FALSE(sim_->AddFault(R"({"path":"/x","endless":true})").has_value());
  EXPECT_FALSE(sim_->AddFault(R"({"path":"/x","endless":""})").has_value());
  EXPECT_FALSE(sim_->AddFault(R"({"path":"/x","endless":" ","drip_bytes_per_s":10,"reset":true})").has_value());
}

TEST_F(SimFaultsTest, WideEventsAnswerAGeneratedPage) {
  const httplib::Headers auth = Authorized();
  constexpr char kQuery[] = "/api/v1/m/default_search/search/query";
  // Both rules match the same path for one use each and are applied in the order they were added,
  // so the rows of cases must keep that order.
  ASSERT_TRUE(sim_->AddFault(R"({"path":"/api/v1/m/default_search/search/query","times":1,)"
                             R"("wide_events":{"events":3,"members":4,"value_bytes":2}})")
                  .has_value());
  ASSERT_TRUE(sim_->AddFault(R"({"path":"/api/v1/m/default_search/search/query","times":1,)"
                             R"("wide_events":{"events":2,"members":3}})")
                  .has_value());
  // The total in the header equals the events asked for. With value_bytes 2 each member holds two
  // v characters; without it member m2 holds the number 2.
  struct Case {
    std::string header, line;
    int events;
  } cases[] = {
      {R"({"job":{"id":"job-wide","status":"completed"},"isFinished":true,"totalEventCount":3})",
       R"({"m0":"vv","m1":"vv","m2":"vv","m3":"vv"})", 3},
      {R"({"job":{"id":"job-wide","status":"completed"},"isFinished":true,"totalEventCount":2})",
       R"({"m0":0,"m1":1,"m2":2})", 2},
  };
  for (const Case& c : cases) {
    auto res = client_->Get(std::string(kQuery) + "?query=x", auth);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/x-ndjson");
    std::string want = c.header + "\n";
    // Each event is the same line, and the last one ends in a line feed too: three events make
    // four lines with the header.
    for (int i = 0; i < c.events; ++i) want += c.line + "\n";
    EXPECT_EQ(res->body, want);
  }
  // Refused are a count of zero, an unknown member, a wrong type, a plain number in place of the
  // object, and a page combined with body or endless, which also decide what is sent.
  for (const char* bad : {R"({"path":"/x","wide_events":{"events":0}})", R"({"path":"/x","wide_events":{"rows":2}})",
                          R"({"path":"/x","wide_events":{"members":"many"}})", R"({"path":"/x","wide_events":3})",
                          R"({"path":"/x","wide_events":{"events":1},"body":"{}"})",
                          R"({"path":"/x","wide_events":{"events":1},"endless":" "})"}) {
    EXPECT_FALSE(sim_->AddFault(bad).has_value()) << bad;
  }
}

TEST_F(SimFaultsTest, EchoHeaderQuotesARequestHeaderBack) {
  const httplib::Headers auth = Authorized();
  // Authorized() returns a single header, so the first entry is the one with the token.
  const std::string token = auth.begin()->second;  // "Bearer ..."
  // Without a body the header's value is the whole answer; with one, every {header} in it is
  // replaced. The name is matched in any letter case, and a header the request lacks gives empty
  // text, so [{header}] becomes [].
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
    // The row's members are pasted in after a comma, so c.fault must not be empty.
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
  // The login made by Authorized() is recorded too, so the list holds the login, the query and the
  // cancel.
  ASSERT_EQ(list.size(), 3u) << *requests;
  EXPECT_EQ(Text(list[0]["path"]), "/api/v1/auth/login");
  EXPECT_EQ(Text(list[0]["body"]), R"({"password":"sim-secret","username":"sim-client"})");
  EXPECT_EQ(Text(list[1]["method"]), "GET");
  EXPECT_EQ(Text(list[1]["path"]), "/api/v1/m/default_search/search/query");
  // The query is recorded still percent-encoded, so %3D and %7C are not turned into = and | here.
  EXPECT_EQ(Text(list[1]["query"]), "limit=10000&offset=0&query=level%3DERROR%7Chead");
  // Header names are recorded in lower case, although the client sent Authorization.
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

namespace testing_support {
namespace {

constexpr char kQuery[] = "/api/v1/m/default_search/search/query";

class SimAnswerEditsTest : public SimFixture {
 protected:
  // Without a job delay the first answer already reports a completed job, and two events plus the
  // header make the three lines expected below.
  void SetUp() override { StartSim({.args = {"--events", "2", "--job-delay-ms", "0"}}); }
};

TEST_F(SimAnswerEditsTest, HeaderEditsChangeOnlyTheHeaderLine) {
  // The rows share one simulator and each query starts a job, so the second row sees job-2. Its id
  // is that name filled up with x to the length asked for; moving the row would change the number.
  const httplib::Headers auth = Authorized();
  struct Case {
    const char* name;
    std::string fault;  // members beside the path
    std::string header;  // the first line expected, "" to check by the lambda
    size_t min_size = 0;
  } cases[] = {
      {"id and status", R"("job_id":"abc\"d","job_status":"failed")",
       R"({"job":{"id":"abc\"d","status":"failed"},"isFinished":true,"totalEventCount":2})"},
      {"a long id", R"("job_id_bytes":40)",
       R"({"job":{"id":"job-2xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx","status":"completed"},"isFinished":true,"totalEventCount":2})"},
      {"padding", R"("header_padding_bytes":2000)", "", 2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(sim_->AddFault(R"({"path":")" + std::string(kQuery) + R"(","times":1,)" + c.fault + "}").has_value());
    auto res = client_->Get(std::string(kQuery) + "?query=x", auth);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    const auto lines = PageLines(res->body);
    ASSERT_EQ(lines.size(), 3u) << res->body.substr(0, 300);
    if (!c.header.empty()) {
      EXPECT_EQ(lines[0], c.header);
    } else {
      // The padding's text is not fixed, so only its bounds are checked: a line of 2000 to 2199
      // bytes whose array has more than 2000 / 3 = 666 elements, which means many small values and
      // not one long string.
      auto parsed = ParseJson(lines[0]);
      ASSERT_EQ(parsed.error, simdjson::SUCCESS);
      EXPECT_GE(lines[0].size(), c.min_size);
      EXPECT_LT(lines[0].size(), c.min_size + 200);
      EXPECT_EQ(Text(parsed.root["job"]["status"]), "completed");
      EXPECT_GT(Elements(parsed.root["padding"]).size(), c.min_size / 3);
    }
    // The edit must leave the event lines readable.
    EXPECT_EQ(ParseJson(lines[1]).error, simdjson::SUCCESS);
  }
}

TEST_F(SimAnswerEditsTest, EchoAsAJsonStringEscapesTheBodyOnceMore) {
  // The request body becomes the text of a JSON string, so each quote and backslash in it gains a
  // backslash: the \" inside the password comes back as \\\".
  ASSERT_TRUE(sim_->AddFault(R"({"path":"/api/v1/auth/login","status":401,"echo_body_as_string":true})").has_value());
  auto res = client_->Post("/api/v1/auth/login", R"({"password":"a\"b"})", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 401);
  EXPECT_EQ(res->body, R"({"error":"{\"password\":\"a\\\"b\"}"})");
  EXPECT_FALSE(sim_->AddFault(R"({"path":"/x","echo_body":true,"echo_body_as_string":true})").has_value());
}

TEST_F(SimAnswerEditsTest, EndlessTrailersFollowTheLastChunk) {
  ASSERT_TRUE(sim_->AddFault(R"({"path":"/api/v1/m/default_search/search/saved","endless_trailers":true})").has_value());
  const httplib::Headers auth = Authorized();
  // Read raw: a client library would wait for the trailers to end.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(sim_->port()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  std::string request = "GET /api/v1/m/default_search/search/saved HTTP/1.1\r\nHost: x\r\n";
  // The request is written by hand, so the login header has to be copied in before the blank line
  // that ends the head.
  for (const auto& [name, value] : auth) request += name + ": " + value + "\r\n";
  request += "\r\n";
  ASSERT_EQ(send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  std::string received;
  char buffer[16384];
  // The answer has no end, so reading stops at 300 KiB. A closed or failed connection leaves the
  // loop early, and the size check below then reports it.
  while (received.size() < (size_t{300} << 10)) {
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    received.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  ASSERT_GE(received.size(), size_t{300} << 10) << "the answer ended: " << received.substr(0, 500);
  EXPECT_NE(received.find("Transfer-Encoding: chunked\r\n"), std::string::npos);
  const std::string body = R"({"items":[]})";
  const size_t at = received.find("\r\n\r\n");
  ASSERT_NE(at, std::string::npos);
  // No saved searches were configured, so the body is 12 bytes long and its chunk starts with c,
  // 12 in hexadecimal. The 5 counts that digit and the two line ends around the body.
  EXPECT_EQ(received.substr(at + 4, 5 + body.size()), "c\r\n" + body + "\r\n");
  // The zero-length chunk ends the body and trailer fields follow at once: 3 bytes for 0 and its
  // line end, 10 for the field name, colon and space.
  EXPECT_EQ(received.substr(at + 4 + 5 + body.size(), 13), "0\r\nX-Filler: ");
  EXPECT_FALSE(sim_->AddFault(R"({"path":"/x","endless_trailers":true,"endless":" "})").has_value());
  EXPECT_FALSE(sim_->AddFault(R"({"path":"/x","header_padding_bytes":-1})").has_value());
}

}  // namespace
}  // namespace testing_support
