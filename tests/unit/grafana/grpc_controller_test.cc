/*
 * Runs the controller and broker services on an in-process gRPC server and calls them through
 * generated stubs. It checks that a shutdown request is answered and reaches the callback, and
 * that a broker stream lasts until the client finishes writing or CloseAll ends it.
 */
#include "grafana/grpc_broker.h"
#include "grafana/grpc_controller.h"

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <atomic>

namespace grafana {
namespace {

class ControllerTest : public ::testing::Test {
 protected:
  ControllerTest() : controller_([this] { ++shutdowns_; }) {
    grpc::ServerBuilder builder;
    builder.RegisterService(&controller_);
    builder.RegisterService(&broker_);
    server_ = builder.BuildAndStart();
    channel_ = server_->InProcessChannel(grpc::ChannelArguments());
  }
  // Shutdown waits for running handlers, so they are done before the services they use are
  // destroyed.
  ~ControllerTest() override { server_->Shutdown(); }

  // Declared before the controller, whose callback counts here from a server thread; hence the
  // atomic.
  std::atomic<int> shutdowns_{0};
  ControllerService controller_;
  BrokerService broker_;
  std::unique_ptr<grpc::Server> server_;
  std::shared_ptr<grpc::Channel> channel_;
};

TEST_F(ControllerTest, ShutdownAnswersAndSignals) {
  grpc::ClientContext ctx;
  plugin::Empty req, resp;
  ASSERT_TRUE(plugin::GRPCController::NewStub(channel_)->Shutdown(&ctx, req, &resp).ok());
  // Read without waiting: the callback must have run by the time the client has its reply.
  EXPECT_EQ(shutdowns_, 1);
}

TEST_F(ControllerTest, BrokerHoldsTheStreamUntilTheHostCloses) {
  auto stub = plugin::GRPCBroker::NewStub(channel_);
  grpc::ClientContext ctx;
  auto stream = stub->StartStream(&ctx);
  plugin::ConnInfo info;
  info.set_service_id(1);
  EXPECT_TRUE(stream->Write(info)) << "the stream stays open and takes messages";
  EXPECT_TRUE(stream->WritesDone());
  EXPECT_FALSE(stream->Read(&info));
  EXPECT_TRUE(stream->Finish().ok());
}

TEST_F(ControllerTest, CloseAllEndsOpenAndLaterStreams) {
  auto stub = plugin::GRPCBroker::NewStub(channel_);
  grpc::ClientContext open_ctx;
  auto open = stub->StartStream(&open_ctx);
  ASSERT_TRUE(open->Write(plugin::ConnInfo()));
  // Whether the handler has started yet or not, the stream must end: a
  // running one is cancelled, one that starts later is refused.
  broker_.CloseAll();
  plugin::ConnInfo info;
  EXPECT_FALSE(open->Read(&info));
  // The status is not checked, as it may depend on whether the handler had started.
  open->Finish();

  grpc::ClientContext later_ctx;
  auto later = stub->StartStream(&later_ctx);
  EXPECT_FALSE(later->Read(&info));
  EXPECT_TRUE(later->Finish().ok());
}

}  // namespace
}  // namespace grafana
