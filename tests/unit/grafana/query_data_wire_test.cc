/*
 * Compares the bytes QueryDataWire builds by hand with those protobuf writes for the same answers.
 * GeneratedBytes gives the expected bytes, and SentBytes flattens the gRPC slices so that both
 * ways out of the wire, ToString and ToByteBuffer, meet the same reference. Later tests parse the
 * bytes back to check which answers are replaced by errors when the size limit or an ended call
 * stops them. The last test covers ByteChain, which joins copied and borrowed bytes.
 */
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
  // Completing changes the answers in place, but only in this by-value copy. The caller's response
  // reaches QueryDataWire uncompleted, so the wire has to fill in the same defaults itself or the
  // bytes differ.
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
    // The inner scope matters: the stream grows `out` ahead of need, and only the destructor of
    // the coded stream gives the unused tail back. Read earlier, the string could be too long.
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
  // Rows 0, 7, 14 and so on are null, 715 of the 5000, so the string column mixes nulls with
  // values of different lengths.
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
    // Has to come before the wire is built, which moves the response out of the case.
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
    // The wire dies with this scope, before the slices are read. A small frame would prove little
    // here, since copied columns survive without their owner.
    const QueryDataWire wire(std::move(r));
    buffer = wire.ToByteBuffer();
  }
  EXPECT_EQ(SentBytes(buffer), expected);
}

// The size of one answer holding `frame` alone, as sent.
size_t AnswerBytes(const Frame& frame) {
  QueryDataResponse r;
  r.responses["X"].frames.push_back(frame);
  return GeneratedBytes(std::move(r)).size();
}

// Answers that would take the message past its limit become errors of their
// own; the others go out whole, and the message keeps to the limit.
TEST(QueryDataWireTest, AnswersPastTheSizeLimitFailAlone) {
  const size_t large = AnswerBytes(LargeFrame("X"));
  const size_t small = AnswerBytes(frames_test::SampleFrame());
  // The last case allows large / 2 bytes. With small below large / 4, the small answer fits there
  // and at least as much again is left for the refused answer's error text.
  ASSERT_GT(large, 4 * small);
  // Limits are set in units of a large answer. At 2.5 of them, A and B fit and C, the third, does
  // not. In the third case B would bring the total to two large answers, past 1.5 plus a small one
  // and 4096 bytes, while C still fits beside B's error.
  struct Case {
    const char* name;
    std::vector<bool> large_frames;  // answers A, B, C...: a large frame or a small one
    size_t max_bytes;
    std::vector<bool> kept;
  } cases[] = {
      {"all fit", {true, true, true}, kMaxAnswerBytes, {true, true, true}},
      {"the last one passes", {true, true, true}, 2 * large + large / 2, {true, true, false}},
      {"a small one after a refused one still goes", {true, true, false}, large + large / 2 + small + 4096,
       {true, false, true}},
      {"even the first passes", {true, false}, large / 2, {false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QueryDataResponse r;
    for (size_t i = 0; i < c.large_frames.size(); ++i) {
      const std::string ref(1, static_cast<char>('A' + i));
      r.responses[ref].frames.push_back(c.large_frames[i] ? LargeFrame(ref) : frames_test::SampleFrame());
    }
    const QueryDataWire wire(std::move(r), nullptr, c.max_bytes);
    // The errors that stand in for refused answers count towards the limit too.
    EXPECT_LE(wire.size(), c.max_bytes);
    pluginv2::QueryDataResponse sent;
    ASSERT_TRUE(sent.ParseFromString(wire.ToString()));
    ASSERT_EQ(sent.responses_size(), static_cast<int>(c.kept.size()));
    for (size_t i = 0; i < c.kept.size(); ++i) {
      const pluginv2::DataResponse& answer = sent.responses().at(std::string(1, static_cast<char>('A' + i)));
      if (c.kept[i]) {
        EXPECT_EQ(answer.frames_size(), 1) << i;
        EXPECT_EQ(answer.status(), 200) << i;
        EXPECT_EQ(answer.error(), "") << i;
      } else {
        EXPECT_EQ(answer.frames_size(), 0) << i;
        EXPECT_EQ(answer.status(), 400) << i;
        EXPECT_EQ(answer.errorsource(), "plugin") << i;
        const size_t bytes = c.large_frames[i] ? large : small;
        EXPECT_TRUE(answer.error().starts_with("the data response is too large: the frames of this query ("))
            << answer.error();
        EXPECT_NE(answer.error().find(" bytes) would take it past the " + std::to_string(c.max_bytes) +
                                      " bytes Grafana accepts in one response. Narrow the query, or send fewer "
                                      "queries in one request"),
                  std::string::npos)
            << answer.error();
        // The size named is the answer's own, not the message's.
        const size_t named = std::stoul(answer.error().substr(answer.error().find('(') + 1));
        // `bytes` was measured on a whole message with this one answer, so it includes some
        // wrapping. The named size may fall short by at most 63: for 50000 bytes, 49937 to 50000
        // pass.
        EXPECT_GT(named, bytes - 64) << i;
        EXPECT_LE(named, bytes) << i;
      }
    }
  }
}

// Once the call has ended, answers with frames are not encoded: they say why.
TEST(QueryDataWireTest, AnEndedCallSendsNoFrames) {
  ManualCallContext ctx;
  ctx.Cancel("context deadline exceeded");
  QueryDataResponse r;
  r.responses["A"].frames.push_back(LargeFrame("A"));
  r.responses["B"] = DataResponse{{}, "search failed", 400, "downstream"};
  const QueryDataWire wire(std::move(r), &ctx);
  pluginv2::QueryDataResponse sent;
  ASSERT_TRUE(sent.ParseFromString(wire.ToString()));
  const pluginv2::DataResponse& a = sent.responses().at("A");
  EXPECT_EQ(a.frames_size(), 0);
  EXPECT_EQ(a.error(), "context deadline exceeded");
  EXPECT_EQ(a.status(), 400);
  EXPECT_EQ(a.errorsource(), "downstream");
  // B has no frames to encode, so the ended call leaves its own error in place.
  EXPECT_EQ(sent.responses().at("B").error(), "search failed");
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
  // The length is given because a view made from the bare literal would stop at the first zero
  // byte.
  EXPECT_EQ(pieces[0], std::string_view("<ab\0\0", 5));
  // Equal contents would also pass for a copy; the same address proves that the column was
  // borrowed. It must therefore outlive both chains.
  EXPECT_EQ(pieces[1].data(), column.data());
  EXPECT_EQ(pieces[2], "cd>");
  // 5 + 1000 + 3: copied bytes and zeros merge even across Append, and the empty borrow adds no
  // piece that would split them.
  EXPECT_EQ(outer.size(), 1008u);
  EXPECT_EQ(outer.Join(), std::string("<ab\0\0", 5) + column + "cd>");
}

}  // namespace
}  // namespace grafana
