/*
 * Drives the data, diagnostics and resource services through gRPC stubs and checks how requests,
 * answers, errors, exceptions and cancellation cross between the wire and an instance. A call goes
 * from the stub to the service, which asks the InstanceManager for an instance; the fixture's
 * factory supplies one, and its scripted function gives the answer. Tests set that function before
 * they call. The factory counts its runs in created_, which shows whether an instance was reused,
 * made again or not needed at all. One test calls CompleteDataResponse directly, without a server.
 */
#include "grafana/grpc_services.h"

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <prometheus/counter.h>

#include <atomic>
#include <future>
#include <thread>

#include "grafana/arrow_writer.h"
#include "grafana/grpc_convert.h"
#include "grafana/metrics.h"
#include "grafana/resource_router.h"
#include "log_capture.h"

namespace grafana {
namespace {

// An instance whose operations the test sets.
class ScriptedInstance : public Instance {
 public:
  // An empty std::function throws when called, so a test has to set the one behind each operation
  // it expects to reach the instance. They are read on server threads without a lock, so replace
  // one only while no call that uses it is running.
  std::function<Result<QueryDataResponse>(const CallContext&, const QueryDataRequest&)> query;
  std::function<CheckHealthResult(const CallContext&)> health;
  std::function<Status(const CallContext&, const CallResourceRequest&, CallResourceResponseSender&)> resource;

  Result<QueryDataResponse> QueryData(const CallContext& ctx, const QueryDataRequest& req) override {
    return query(ctx, req);
  }
  CheckHealthResult CheckHealth(const CallContext& ctx, const CheckHealthRequest&) override { return health(ctx); }
  Status CallResource(const CallContext& ctx, const CallResourceRequest& req,
                      CallResourceResponseSender& sender) override {
    return resource(ctx, req, sender);
  }
};

// Serves both as the answer of an instance and, with the ref id filled in, as the expected frame,
// so the two differ in nothing but the ref id.
Frame ResultsFrame(std::string ref_id) {
  Frame f("results", std::move(ref_id));
  f.AddField("n", FieldType::kFloat64).AppendFloat64(1.5);
  return f;
}

// The services on an in-process gRPC server (no socket).
class ServicesTest : public ::testing::Test {
 protected:
  ServicesTest()
      : manager_([this](const DataSourceInstanceSettings&) -> Result<std::shared_ptr<Instance>> {
          // Counted before the error check, so failed attempts are included. Each success hands
          // out the same ScriptedInstance, so even instances the manager keeps apart run the same
          // scripted functions.
          ++created_;
          if (factory_error_) return Fail(*factory_error_);
          return instance_;
        }),
        data_(manager_, nullptr, &stop_),
        diagnostics_(manager_, nullptr, &stop_),
        resource_(manager_, nullptr, &stop_) {
    // The builder takes plain pointers and owns none of the services. They are members declared
    // before server_, so they outlive it.
    grpc::ServerBuilder builder;
    builder.RegisterService(&data_);
    builder.RegisterService(&diagnostics_);
    builder.RegisterService(&resource_);
    server_ = builder.BuildAndStart();
    auto channel = server_->InProcessChannel(grpc::ChannelArguments());
    data_stub_ = pluginv2::Data::NewStub(channel);
    diagnostics_stub_ = pluginv2::Diagnostics::NewStub(channel);
    resource_stub_ = pluginv2::Resource::NewStub(channel);
  }
  // Waits for running handlers to return before any member they use is destroyed. A handler that
  // never returns would hang the test here.
  ~ServicesTest() override { server_->Shutdown(); }

  // The update time is fixed, so repeated calls with one id describe unchanged settings and can
  // share an instance. Tests that expect created_ to stay at 1 depend on this.
  static pluginv2::PluginContext WireContext(int64_t id = 1) {
    pluginv2::PluginContext c;
    c.set_pluginid("test-datasource");
    c.mutable_datasourceinstancesettings()->set_id(id);
    c.mutable_datasourceinstancesettings()->set_lastupdatedms(10);
    return c;
  }

  grpc::Status Query(const std::vector<std::string>& ref_ids, pluginv2::QueryDataResponse* out,
                     grpc::ClientContext* ctx = nullptr) {
    pluginv2::QueryDataRequest req;
    *req.mutable_plugincontext() = WireContext();
    for (const auto& id : ref_ids) req.add_queries()->set_refid(id);
    // A ClientContext serves a single call, so a new one is made each time unless the caller
    // passes its own to set a deadline or to cancel.
    grpc::ClientContext own;
    return data_stub_->QueryData(ctx ? ctx : &own, req, out);
  }

  grpc::Status Health(pluginv2::CheckHealthResponse* out) {
    pluginv2::CheckHealthRequest req;
    *req.mutable_plugincontext() = WireContext();
    grpc::ClientContext ctx;
    return diagnostics_stub_->CheckHealth(&ctx, req, out);
  }

  grpc::Status Resource(const std::string& path, std::vector<pluginv2::CallResourceResponse>* out) {
    pluginv2::CallResourceRequest req;
    *req.mutable_plugincontext() = WireContext();
    // Path and URL are the same, so a call made through this helper has no query string unless the
    // path contains one.
    req.set_path(path);
    req.set_url(path);
    req.set_method("GET");
    grpc::ClientContext ctx;
    // Messages are read until the stream ends, and only then does Finish give the final status.
    // They are added to whatever out already holds, so a caller that reuses the vector must clear
    // it first.
    auto reader = resource_stub_->CallResource(&ctx, req);
    pluginv2::CallResourceResponse msg;
    while (reader->Read(&msg)) out->push_back(msg);
    return reader->Finish();
  }

  std::shared_ptr<ScriptedInstance> instance_ = std::make_shared<ScriptedInstance>();
  // While set, each run of the factory fails with this text; resetting it lets the next run
  // succeed.
  std::optional<std::string> factory_error_;
  std::atomic<int> created_{0};
  // The manager and the stop signal come before the services because those take a reference and a
  // pointer to them in the constructor, and members are destroyed in reverse order.
  InstanceManager manager_;
  StopSignal stop_;
  DataService data_;
  DiagnosticsService diagnostics_;
  ResourceService resource_;
  std::unique_ptr<grpc::Server> server_;
  std::unique_ptr<pluginv2::Data::Stub> data_stub_;
  std::unique_ptr<pluginv2::Diagnostics::Stub> diagnostics_stub_;
  std::unique_ptr<pluginv2::Resource::Stub> resource_stub_;
};

TEST(CompleteDataResponseTest, FillsRefIdAndSuccessStatus) {
  struct Case {
    const char* name;
    DataResponse in;
    int32_t status;
    std::vector<std::string> frame_ref_ids;
  };
  std::vector<Case> cases;
  {
    DataResponse r;
    r.frames.push_back(ResultsFrame(""));
    r.frames.push_back(ResultsFrame("own"));
    // The frame with an empty ref id takes on the query's "A", while the one that already has
    // "own" keeps it.
    cases.push_back({"frames, no error, status 0", std::move(r), 200, {"A", "own"}});
  }
  cases.push_back({"empty success", DataResponse{}, 200, {}});
  // The braces fill frames, error, status and error source in that order. Status 0 turns into 200
  // only if there is no error: the next row has an error with status 0 and must keep the 0, so
  // that a failure is not reported as a success.
  cases.push_back({"error keeps its status", DataResponse{{}, "bad query", 400, "downstream"}, 400, {}});
  cases.push_back({"error without status stays 0", DataResponse{{}, "bad query", 0, ""}, 0, {}});
  cases.push_back({"explicit status kept", DataResponse{{}, std::nullopt, 206, ""}, 206, {}});
  // Not const, because CompleteDataResponse changes the response in place.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    CompleteDataResponse("A", c.in);
    EXPECT_EQ(c.in.status, c.status);
    std::vector<std::string> ref_ids;
    for (const auto& f : c.in.frames) ref_ids.push_back(f.ref_id());
    EXPECT_EQ(ref_ids, c.frame_ref_ids);
  }
}

TEST_F(ServicesTest, QueryDataCompletesAndEncodesEachResponse) {
  instance_->query = [](const CallContext&, const QueryDataRequest& req) -> Result<QueryDataResponse> {
    QueryDataResponse out;
    for (const auto& q : req.queries) {
      if (q.ref_id == "B") {
        // An error inside one response belongs to that query alone: the call as a whole still
        // succeeds, and A still gets its frame.
        out.responses[q.ref_id] = DataResponse{{}, "search failed", 400, "downstream"};
      } else {
        out.responses[q.ref_id].frames.push_back(ResultsFrame(""));
      }
    }
    return out;
  };
  pluginv2::QueryDataResponse out;
  ASSERT_TRUE(Query({"A", "B"}, &out).ok());
  ASSERT_EQ(out.responses().size(), 2u);

  const auto& a = out.responses().at("A");
  EXPECT_EQ(a.status(), 200);
  EXPECT_EQ(a.error(), "");
  ASSERT_EQ(a.frames_size(), 1);
  // The instance left the ref id empty, yet the expected bytes come from a frame with "A". The
  // response must therefore be completed before it is encoded.
  EXPECT_EQ(a.frames(0), EncodeArrowFile(ResultsFrame("A")));

  const auto& b = out.responses().at("B");
  EXPECT_EQ(b.status(), 400);
  EXPECT_EQ(b.error(), "search failed");
  EXPECT_EQ(b.errorsource(), "downstream");
  EXPECT_EQ(b.frames_size(), 0);
}

TEST_F(ServicesTest, QueryDataDecodesTheRequest) {
  QueryDataRequest seen;
  instance_->query = [&](const CallContext&, const QueryDataRequest& req) -> Result<QueryDataResponse> {
    // Copied so that the request can be examined after the handler has returned. The call below
    // blocks until the reply is there, so no lock is needed.
    seen = req;
    return QueryDataResponse{};
  };
  pluginv2::QueryDataRequest req;
  *req.mutable_plugincontext() = WireContext(42);
  (*req.mutable_plugincontext()->mutable_grafanaconfig())["GF_APP_URL"] = "http://g";
  (*req.mutable_headers())["http_X"] = "y";
  auto* q = req.add_queries();
  q->set_refid("A");
  q->set_json(R"({"type":"search"})");
  q->mutable_timerange()->set_fromepochms(1000);
  q->mutable_timerange()->set_toepochms(2000);
  // The numbers all differ, so two fields swapped in the conversion would not go unnoticed.
  q->set_intervalms(5);
  q->set_maxdatapoints(7);
  q->set_querytype("t");
  grpc::ClientContext ctx;
  pluginv2::QueryDataResponse out;
  ASSERT_TRUE(data_stub_->QueryData(&ctx, req, &out).ok());
  // The instance answered nothing for query A, and no response is made up for it.
  EXPECT_EQ(out.responses().size(), 0u);
  ASSERT_TRUE(seen.context.data_source);
  EXPECT_EQ(seen.context.data_source->id, 42);
  EXPECT_EQ(seen.context.data_source->last_updated_ms, 10);
  EXPECT_EQ(seen.context.plugin_id, "test-datasource");
  EXPECT_EQ(seen.context.grafana_config.at("GF_APP_URL"), "http://g");
  EXPECT_EQ(seen.headers.at("http_X"), "y");
  ASSERT_EQ(seen.queries.size(), 1u);
  EXPECT_EQ(seen.queries[0].ref_id, "A");
  EXPECT_EQ(seen.queries[0].json, R"({"type":"search"})");
  EXPECT_EQ(seen.queries[0].time_range.from_ms, 1000);
  EXPECT_EQ(seen.queries[0].time_range.to_ms, 2000);
  EXPECT_EQ(seen.queries[0].interval_ms, 5);
  EXPECT_EQ(seen.queries[0].max_data_points, 7);
  EXPECT_EQ(seen.queries[0].query_type, "t");
}

TEST_F(ServicesTest, QueryDataErrorFailsTheCall) {
  instance_->query = [](const CallContext&, const QueryDataRequest&) -> Result<QueryDataResponse> {
    // A failed Result, unlike an error within one response, fails the whole gRPC call: the client
    // gets UNKNOWN with the text unchanged.
    return Fail("whole request failed");
  };
  pluginv2::QueryDataResponse out;
  auto status = Query({"A"}, &out);
  EXPECT_EQ(status.error_code(), grpc::StatusCode::UNKNOWN);
  EXPECT_EQ(status.error_message(), "whole request failed");
}

TEST_F(ServicesTest, FactoryFailureSurfacesPerCall) {
  factory_error_ = "could not unmarshal PluginSettings json: unexpected end";
  pluginv2::QueryDataResponse query_out;
  auto query = Query({"A"}, &query_out);
  EXPECT_EQ(query.error_code(), grpc::StatusCode::UNKNOWN);
  EXPECT_EQ(query.error_message(), *factory_error_);

  pluginv2::CheckHealthResponse health_out;
  // The health check reports the same failure in another way: the call itself succeeds, and the
  // reply carries the ERROR status and the message. Query and resource calls fail with UNKNOWN
  // instead.
  ASSERT_TRUE(Health(&health_out).ok());
  EXPECT_EQ(health_out.status(), pluginv2::CheckHealthResponse::ERROR);
  EXPECT_EQ(health_out.message(), *factory_error_);

  std::vector<pluginv2::CallResourceResponse> resource_out;
  auto resource = Resource("x", &resource_out);
  EXPECT_EQ(resource.error_code(), grpc::StatusCode::UNKNOWN);
  EXPECT_EQ(resource.error_message(), *factory_error_);
  EXPECT_TRUE(resource_out.empty());

  // Fixed settings: the next call creates the instance.
  factory_error_.reset();
  instance_->health = [](const CallContext&) { return CheckHealthResult{HealthStatus::kOk, "fine", "{}"}; };
  ASSERT_TRUE(Health(&health_out).ok());
  EXPECT_EQ(health_out.status(), pluginv2::CheckHealthResponse::OK);
  EXPECT_EQ(health_out.message(), "fine");
  EXPECT_EQ(health_out.jsondetails(), "{}");
  // Three failed attempts, by query, health and resource, plus the one that succeeded. A failure
  // is not remembered, so corrected settings work on the next call.
  EXPECT_EQ(created_, 4);
}

TEST_F(ServicesTest, RaisedStopSignalCancelsEveryCall) {
  // A call in flight learns of the stop at once, as later calls do.
  std::promise<void> entered;
  instance_->query = [&](const CallContext& ctx, const QueryDataRequest&) -> Result<QueryDataResponse> {
    // Tells the test that the handler is running, so the stop is raised during the call and not
    // before it. A promise can be set once, so this function serves a single query.
    entered.set_value();
    // Would block for an hour if the stop did not wake it; the two-second limit below turns that
    // into a failure. If it returned without a reason, the reply would read "not cancelled".
    const auto reason = ctx.WaitFor(std::chrono::hours(1));
    QueryDataResponse out;
    out.responses["A"] = DataResponse{{}, reason.value_or("not cancelled"), 400, ""};
    return out;
  };
  instance_->health = [](const CallContext& ctx) {
    return CheckHealthResult{HealthStatus::kOk, ctx.CancelReason().value_or("not cancelled"), ""};
  };
  pluginv2::QueryDataResponse query_out;
  // Runs on a thread of its own because the call blocks until the stop is raised further down.
  auto query = std::async(std::launch::async, [&] { return Query({"A"}, &query_out); });
  entered.get_future().wait();
  stop_.Raise();
  ASSERT_EQ(query.wait_for(std::chrono::seconds(2)), std::future_status::ready) << "the call ignored the stop";
  ASSERT_TRUE(query.get().ok());
  EXPECT_EQ(query_out.responses().at("A").error(), "context canceled");
  pluginv2::CheckHealthResponse health_out;
  // This call starts after the stop, so its context must report the reason from the beginning,
  // with no wait.
  ASSERT_TRUE(Health(&health_out).ok());
  EXPECT_EQ(health_out.message(), "context canceled");
}

TEST_F(ServicesTest, MissingSettingsFailTheCall) {
  pluginv2::QueryDataRequest req;
  req.mutable_plugincontext()->set_pluginid("test-datasource");
  req.add_queries()->set_refid("A");
  grpc::ClientContext ctx;
  pluginv2::QueryDataResponse out;
  auto status = data_stub_->QueryData(&ctx, req, &out);
  EXPECT_EQ(status.error_code(), grpc::StatusCode::UNKNOWN);
  EXPECT_EQ(status.error_message(), "data source instance settings cannot be nil");
  // The request is turned down before the factory is reached, since there are no settings to make
  // an instance from.
  EXPECT_EQ(created_, 0);
}

TEST_F(ServicesTest, PanicFailsOnlyThatCall) {
  testing_support::LogCapture log;
  // Captured by reference, so clearing it later makes the same three functions answer normally
  // without being replaced.
  bool explode = true;
  instance_->query = [&](const CallContext&, const QueryDataRequest&) -> Result<QueryDataResponse> {
    if (explode) throw std::out_of_range("index out of range [3] with length 2");
    QueryDataResponse out;
    out.responses["A"] = DataResponse{};
    return out;
  };
  instance_->health = [&](const CallContext&) -> CheckHealthResult {
    // Not derived from std::exception, so it has no what() text, and the message names the thrown
    // type instead. The health call fails as a whole here, unlike with a factory error, which is
    // sent inside a reply.
    if (explode) throw 42;
    return {HealthStatus::kOk, "ok", ""};
  };
  instance_->resource = [&](const CallContext&, const CallResourceRequest&, CallResourceResponseSender& s) -> Status {
    if (explode) throw std::runtime_error("resource boom");
    return s.Send(CallResourceResponse{200, {}, "fine"});
  };

  pluginv2::QueryDataResponse query_out;
  auto query = Query({"A"}, &query_out);
  EXPECT_EQ(query.error_code(), grpc::StatusCode::UNKNOWN);
  EXPECT_EQ(query.error_message(), "panic triggered: index out of range [3] with length 2");

  pluginv2::CheckHealthResponse health_out;
  auto health = Health(&health_out);
  EXPECT_EQ(health.error_code(), grpc::StatusCode::UNKNOWN);
  EXPECT_EQ(health.error_message(), "panic triggered: exception of type int");

  std::vector<pluginv2::CallResourceResponse> resource_out;
  auto resource = Resource("r", &resource_out);
  EXPECT_EQ(resource.error_code(), grpc::StatusCode::UNKNOWN);
  EXPECT_EQ(resource.error_message(), "panic triggered: resource boom");
  EXPECT_TRUE(resource_out.empty());

  auto lines = log.WithMessage("panic triggered");
  // One log line for each of the three calls. The count is asserted because lines[0] is read next.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("\"@level\":\"error\""), std::string::npos);
  EXPECT_NE(lines[0].find("\"error\":\"index out of range [3] with length 2\""), std::string::npos) << lines[0];
  // This finds the key and the next check rules out an empty value; together they require a stack
  // with some content.
  EXPECT_NE(lines[0].find("\"stack\":\""), std::string::npos);
  EXPECT_EQ(lines[0].find("\"stack\":\"\""), std::string::npos) << "the stack must not be empty";

  // The same instance goes on serving.
  explode = false;
  ASSERT_TRUE(Query({"A"}, &query_out).ok());
  EXPECT_EQ(query_out.responses().at("A").status(), 200);
  ASSERT_TRUE(Health(&health_out).ok());
  EXPECT_EQ(health_out.status(), pluginv2::CheckHealthResponse::OK);
  // Resource adds to the vector, so it is emptied to keep the count below to this call alone.
  resource_out.clear();
  ASSERT_TRUE(Resource("r", &resource_out).ok());
  ASSERT_EQ(resource_out.size(), 1u);
  EXPECT_EQ(resource_out[0].body(), "fine");
  // The exceptions did not make the manager drop the instance: six calls were served by one.
  EXPECT_EQ(created_, 1);
}

TEST_F(ServicesTest, CallResourceThroughTheAdapter) {
  auto mux = std::make_shared<ServeMux>();
  // The route starts with a slash while the request path below does not, so the adapter has to add
  // it for the two to match.
  mux->Handle("/savedSearchIds", [](ResponseWriter& w, const HttpRequest& r) {
    w.Header()["content-type"] = {"application/json"};
    w.WriteHeader(202);
    // The query comes from the URL and not from the path: "savedSearchIds?q=1" leaves "q=1", and
    // the body becomes ["q=1"].
    w.Write("[\"" + r.raw_query + "\"]");
  });
  instance_->resource = [mux](const CallContext& ctx, const CallResourceRequest& req,
                              CallResourceResponseSender& sender) { return ServeResourceCall(*mux, ctx, req, sender); };

  pluginv2::CallResourceRequest req;
  *req.mutable_plugincontext() = WireContext();
  req.set_path("savedSearchIds");
  req.set_url("savedSearchIds?q=1");
  req.set_method("POST");
  (*req.mutable_headers())["Accept"].add_values("application/json");
  grpc::ClientContext ctx;
  auto reader = resource_stub_->CallResource(&ctx, req);
  std::vector<pluginv2::CallResourceResponse> got;
  pluginv2::CallResourceResponse msg;
  while (reader->Read(&msg)) got.push_back(msg);
  ASSERT_TRUE(reader->Finish().ok());
  // Status, headers and body arrive together in one message. The handler wrote "content-type" in
  // lower case, and the reply must carry it as "Content-Type".
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].code(), 202);
  EXPECT_EQ(got[0].body(), "[\"q=1\"]");
  ASSERT_EQ(got[0].headers().count("Content-Type"), 1u);
  EXPECT_EQ(got[0].headers().at("Content-Type").values(0), "application/json");

  got.clear();
  // The trailing slash makes this a different path that no route matches. The 404 is an ordinary
  // answer, so the gRPC call itself still succeeds.
  ASSERT_TRUE(Resource("savedSearchIds/", &got).ok());
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].code(), 404);
  EXPECT_EQ(got[0].body(), "404 page not found\n");
}

TEST_F(ServicesTest, TenantFromMetadataSelectsTheInstance) {
  std::vector<std::string> tenants;
  std::mutex mu;
  instance_->health = [&](const CallContext& ctx) {
    // The function runs on server threads, hence the lock. The calls follow one another, so the
    // order of the list is still fixed.
    std::lock_guard<std::mutex> lock(mu);
    tenants.push_back(ctx.Tenant());
    return CheckHealthResult{HealthStatus::kOk, "", ""};
  };
  for (const char* tenant : {"", "t1", "t2", "t1"}) {
    pluginv2::CheckHealthRequest req;
    *req.mutable_plugincontext() = WireContext();
    grpc::ClientContext ctx;
    // For the empty tenant no metadata is sent at all, and the context must then report an empty
    // string.
    if (*tenant) ctx.AddMetadata("tenantid", tenant);
    pluginv2::CheckHealthResponse out;
    ASSERT_TRUE(diagnostics_stub_->CheckHealth(&ctx, req, &out).ok());
  }
  EXPECT_EQ(tenants, (std::vector<std::string>{"", "t1", "t2", "t1"}));
  // One instance each for no tenant, "t1" and "t2"; the second "t1" call finds the first one's
  // instance. The settings are the same throughout, so the tenant alone keeps them apart.
  EXPECT_EQ(created_, 3);
}

TEST_F(ServicesTest, CancellationReachesTheCallContext) {
  struct Case {
    const char* name;
    bool deadline;  // else the client cancels
    grpc::StatusCode code;
    const char* reason;
  } cases[] = {
      {"deadline", true, grpc::StatusCode::DEADLINE_EXCEEDED, "context deadline exceeded"},
      {"client cancel", false, grpc::StatusCode::CANCELLED, "context canceled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both promises are new in each round, as a promise can be set only once. The function below
    // refers to them and is replaced in each round too.
    std::promise<void> waiting;
    std::promise<std::optional<std::string>> reason;
    instance_->query = [&](const CallContext& ctx, const QueryDataRequest&) -> Result<QueryDataResponse> {
      // At the start nothing is cancelled yet, so the reason found later must have come up during
      // the wait.
      EXPECT_EQ(ctx.CancelReason(), std::nullopt);
      waiting.set_value();
      reason.set_value(ctx.WaitFor(std::chrono::minutes(5)));
      return QueryDataResponse{};
    };
    grpc::ClientContext ctx;
    if (c.deadline) ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::milliseconds(300));
    auto call = std::async(std::launch::async, [&] {
      pluginv2::QueryDataResponse out;
      return Query({"A"}, &out, &ctx);
    });
    // Waits until the handler has begun, so that the cancel meets a running call and not one that
    // has yet to reach the server.
    waiting.get_future().wait();
    if (!c.deadline) ctx.TryCancel();
    EXPECT_EQ(reason.get_future().get(), c.reason);
    // At a deadline the handler's answer and the client's own timer race;
    // which one the client sees first is not the server's to decide.
    const grpc::StatusCode code = call.get().error_code();
    // OK is accepted in the deadline case only. Any other code there must be DEADLINE_EXCEEDED,
    // and a client cancel must always give CANCELLED.
    if (!c.deadline || code != grpc::StatusCode::OK) {
      EXPECT_EQ(code, c.code);
    }
  }
}

TEST_F(ServicesTest, CollectMetricsReturnsTheRegistryAsText) {
  prometheus::BuildCounter()
      .Name("host_test_calls_total")
      .Help("Calls seen by the host test.")
      .Register(metrics::DefaultRegistry())
      .Add({{"kind", "unit"}})
      .Increment(3);
  grpc::ClientContext ctx;
  pluginv2::CollectMetricsRequest req;
  pluginv2::CollectMetricsResponse out;
  ASSERT_TRUE(diagnostics_stub_->CollectMetrics(&ctx, req, &out).ok());
  // Searched by substring, since the registry may hold other metrics too. The counter was raised
  // by 3 with one label, which gives the sample line {kind="unit"} 3.
  const std::string& text = out.metrics().prometheus();
  EXPECT_NE(text.find("# TYPE host_test_calls_total counter"), std::string::npos) << text;
  EXPECT_NE(text.find("host_test_calls_total{kind=\"unit\"} 3"), std::string::npos) << text;
  EXPECT_EQ(created_, 0) << "metrics need no instance";
}

TEST_F(ServicesTest, ConcurrentResourceCallsAndHealthChecksGetTheirOwnAnswers) {
  auto mux = std::make_shared<ServeMux>();
  for (int i = 0; i < 4; ++i) {
    std::string path = "/r" + std::to_string(i);
    // The path is captured by value because the variable ends with each round of the loop, while
    // the handler lives as long as the mux.
    mux->Handle(path, [path](ResponseWriter& w, const HttpRequest&) { w.Write("answer of " + path); });
  }
  instance_->resource = [mux](const CallContext& ctx, const CallResourceRequest& req,
                              CallResourceResponseSender& sender) { return ServeResourceCall(*mux, ctx, req, sender); };
  std::atomic<int> health_calls{0};
  instance_->health = [&](const CallContext&) {
    // The number depends on how the threads interleave, so callers check just the "healthy "
    // prefix, and the total is compared at the end.
    return CheckHealthResult{HealthStatus::kOk, "healthy " + std::to_string(++health_calls), ""};
  };

  std::atomic<int> wrong{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 8; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        if (t % 2 == 0) {
          // Callers start at different routes and move on with each call, so different paths are
          // requested side by side: thread 2 asks for r2, r3, r0, r1 and so on. An answer that
          // went to the wrong caller would name another path.
          const std::string path = "r" + std::to_string((t + i) % 4);
          std::vector<pluginv2::CallResourceResponse> out;
          if (!Resource(path, &out).ok() || out.size() != 1 || out[0].body() != "answer of /" + path) ++wrong;
        } else {
          pluginv2::CheckHealthResponse out;
          if (!Health(&out).ok() || out.status() != pluginv2::CheckHealthResponse::OK ||
              !out.message().starts_with("healthy ")) {
            ++wrong;
          }
        }
      }
    });
  }
  for (auto& c : callers) c.join();
  EXPECT_EQ(wrong.load(), 0);
  // Threads 1, 3, 5 and 7 make 40 health checks each, so 160 must have reached the instance, none
  // lost and none run twice.
  EXPECT_EQ(health_calls.load(), 4 * 40);
  // Several threads may ask for the instance before it exists, and the factory must still run just
  // once.
  EXPECT_EQ(created_, 1);
}

}  // namespace
}  // namespace grafana
