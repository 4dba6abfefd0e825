// The frame "meta" object: its JSON form, and how the Arrow writer carries it
// in the schema metadata without touching anything else of the file.
#include "grafana/frame_meta.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "grafana/arrow_writer.h"
#include "grafana/frame.h"
#include "grafana_testing/arrow_reader.h"

namespace {

using grafana::FrameMeta;
using grafana::Notice;
using grafana::NoticeSeverity;

// One row of the table below. The want text is compared as a whole string, so key order, spacing
// and escapes all count, and the name tells which row failed.
struct JsonCase {
  std::string name;
  FrameMeta meta;
  std::string want;
};

TEST(FrameMetaTest, JsonHasGrafanasKeysInItsOrder) {
  const std::vector<JsonCase> cases = {
      {"empty", {}, R"({"typeVersion":[0,0]})"},
      {"visualisation", {"logs", {}, ""}, R"({"typeVersion":[0,0],"preferredVisualisationType":"logs"})"},
      {"executed query", {"", {}, "error\n// x"}, R"({"typeVersion":[0,0],"executedQueryString":"error\n// x"})"},
      {"all",
       {"table",
        {{NoticeSeverity::kWarning, "a <b> & \"c\""}, {NoticeSeverity::kInfo, "i"}, {NoticeSeverity::kError, "e"}},
        "q"},
       R"({"typeVersion":[0,0],"notices":[{"severity":"warning","text":"a \u003cb\u003e \u0026 \"c\""},)"
       R"({"severity":"info","text":"i"},{"severity":"error","text":"e"}],)"
       R"("preferredVisualisationType":"table","executedQueryString":"q"})"},
      {"data-plane type and custom",
       {"", {{NoticeSeverity::kInfo, "i"}}, "", "timeseries-multi", {0, 1}, R"({"limit":5,"words":["a"]})"},
       R"({"type":"timeseries-multi","typeVersion":[0,1],"custom":{"limit":5,"words":["a"]},)"
       R"("notices":[{"severity":"info","text":"i"}]})"},
  };
  for (const JsonCase& c : cases) EXPECT_EQ(grafana::FrameMetaJson(c.meta), c.want) << c.name;
}

grafana::Frame TwoRowFrame() {
  grafana::Frame frame("results", "A");
  // One null and two strings of unequal length give the validity and offset buffers something to
  // differ in when two files are compared.
  auto& time = frame.AddField("time", grafana::FieldType::kTime);
  time.AppendTime(1);
  time.AppendNull();
  auto& text = frame.AddField("msg", grafana::FieldType::kString);
  text.AppendString("x");
  text.AppendString("yz");
  return frame;
}

TEST(FrameMetaTest, WriterPutsMetaFirstAmongSchemaKeys) {
  grafana::Frame frame = TwoRowFrame();
  frame.meta() = FrameMeta{"logs", {{NoticeSeverity::kWarning, "w"}}, "search x"};
  auto file = grafana::ReadArrowFile(grafana::EncodeArrowFile(frame));
  ASSERT_TRUE(file.has_value()) << file.error().message();
  // The metadata is an ordered list, so a meta entry written after name or refId fails here even
  // if its text is right.
  const grafana::ArrowMetadata want = {
      {"meta", grafana::FrameMetaJson(*frame.meta())}, {"name", "results"}, {"refId", "A"}};
  EXPECT_EQ(file->schema_metadata, want);
}

// The meta changes the schema and nothing else: same fields, rows and body.
TEST(FrameMetaTest, MetaLeavesFieldsAndBodyAlone) {
  grafana::Frame plain = TwoRowFrame();
  grafana::Frame with_meta = TwoRowFrame();
  // A default FrameMeta is present though empty, which is not the same as no meta: it is still
  // written. This file therefore has three schema keys (meta, name, refId) against two in the
  // plain one.
  with_meta.meta() = FrameMeta{};
  auto a = grafana::ReadArrowFile(grafana::EncodeArrowFile(plain));
  auto b = grafana::ReadArrowFile(grafana::EncodeArrowFile(with_meta));
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_EQ(a->schema_metadata.size(), 2u);
  ASSERT_EQ(b->schema_metadata.size(), 3u);
  EXPECT_EQ(b->schema_metadata[0], (std::pair<std::string, std::string>("meta", R"({"typeVersion":[0,0]})")));
  EXPECT_EQ(a->fields, b->fields);
  EXPECT_EQ(a->nodes, b->nodes);
  EXPECT_EQ(a->buffers, b->buffers);
  EXPECT_EQ(a->body_length, b->body_length);
  EXPECT_EQ(a->record_batches, b->record_batches);
}

}  // namespace
