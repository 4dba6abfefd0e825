#include "grafana/query_data_wire.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "grafana/arrow_writer.h"
#include "grafana/grpc_convert.h"
#include "pluginv2.pb.h"
#include "sample_frames.h"

namespace grafana {
namespace {

// What protobuf's own serialiser writes for the same answer (map keys in
// order, as std::map holds them).
std::string GeneratedBytes(QueryDataResponse response) {
  pluginv2::QueryDataResponse message;
  for (auto& [ref_id, answer] : response.responses) {
    CompleteDataResponse(ref_id, answer);
    pluginv2::DataResponse& wire = (*message.mutable_responses())[ref_id];
    for (const Frame& frame : answer.frames) wire.add_frames(EncodeArrowFile(frame));
    if (answer.error) wire.set_error(*answer.error);
    wire.set_status(answer.status);
    wire.set_errorsource(answer.error_source);
  }
  std::string out;
  {
    google::protobuf::io::StringOutputStream stream(&out);
    google::protobuf::io::CodedOutputStream coded(&stream);
    coded.SetSerializationDeterministic(true);
    message.SerializeToCodedStream(&coded);
  }
  return out;
}

// The bytes gRPC would send from `buffer`.
std::string SentBytes(const grpc::ByteBuffer& buffer) {
  std::vector<grpc::Slice> slices;
  EXPECT_TRUE(buffer.Dump(&slices).ok());
  std::string sent;
  for (const grpc::Slice& s : slices) sent.append(reinterpret_cast<const char*>(s.begin()), s.size());
  return sent;
}

// Many rows, so that its column buffers are shared with gRPC, not copied.
Frame LargeFrame(std::string ref_id) {
  Frame frame("results", std::move(ref_id));
  frame.AddField("n", FieldType::kFloat64);
  frame.AddField("s", FieldType::kString);
  Field& n = frame.fields()[0];
  Field& s = frame.fields()[1];
  for (int i = 0; i < 5000; ++i) {
    n.AppendFloat64(i * 0.5);
    if (i % 7 == 0) {
      s.AppendNull();
    } else {
      s.AppendString("row " + std::to_string(i));
    }
  }
  return frame;
}

TEST(QueryDataWireTest, BytesAreWhatTheGeneratedMessageWrites) {
  struct Case {
    const char* name;
    QueryDataResponse response;
  };
  std::vector<Case> cases;
  cases.push_back({"no answers", {}});
  {
    QueryDataResponse r;
    r.responses["A"].frames.push_back(frames_test::SampleFrame());
    r.responses["A"].frames.push_back(Frame("results", ""));  // gets ref id A, no rows
    cases.push_back({"frames, completed", std::move(r)});
  }
  {
    QueryDataResponse r;
    r.responses["B"] = DataResponse{{}, "search failed: \xC3\xA9", 400, "downstream"};
    r.responses[""] = DataResponse{{}, std::string(), -2, ""};  // empty key and error, negative status
    r.responses["C"].frames.push_back(LargeFrame("C"));
    cases.push_back({"errors and a large frame", std::move(r)});
  }
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string expected = GeneratedBytes(c.response);
    const QueryDataWire wire(std::move(c.response));
    EXPECT_EQ(wire.size(), expected.size());
    EXPECT_EQ(wire.ToString(), expected);

    EXPECT_EQ(SentBytes(wire.ToByteBuffer()), expected);
  }
}

TEST(QueryDataWireTest, SlicesKeepTheAnswerAliveAfterTheWireIsGone) {
  QueryDataResponse r;
  r.responses["A"].frames.push_back(LargeFrame("A"));
  const std::string expected = GeneratedBytes(r);
  grpc::ByteBuffer buffer;
  {
    const QueryDataWire wire(std::move(r));
    buffer = wire.ToByteBuffer();
  }
  EXPECT_EQ(SentBytes(buffer), expected);
}

TEST(ByteChainTest, BorrowedBytesAreNotCopiedAndCopiedOnesShareAPiece) {
  const std::string column(1000, 'x');
  ByteChain chain;
  chain.Copy("ab");
  chain.Zeros(2);
  chain.Borrow(column);
  chain.Borrow("");
  chain.Copy("cd");
  ByteChain outer;
  outer.Copy("<");
  outer.Append(chain);
  outer.Copy(">");

  const auto pieces = outer.Pieces();
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0], std::string_view("<ab\0\0", 5));
  EXPECT_EQ(pieces[1].data(), column.data());
  EXPECT_EQ(pieces[2], "cd>");
  EXPECT_EQ(outer.size(), 1008u);
  EXPECT_EQ(outer.Join(), std::string("<ab\0\0", 5) + column + "cd>");
}

}  // namespace
}  // namespace grafana
