/*
 * Encodes frames with EncodeArrowFile, reads the bytes back with ReadArrowFile and compares
 * schema, buffer layout and values with what went in. The rows of LayoutCases each build a frame
 * on demand, and one parameterized test runs them all through that path. Other tests look at raw
 * bytes at worked-out offsets, because a mistake shared by writer and reader would pass a round
 * trip unseen. Several expected numbers, such as the 144-byte body and the validity bits, follow
 * from frames_test::SampleFrame, so a change to that frame has to be carried into them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "grafana_testing/arrow_reader.h"
#include "grafana/arrow_writer.h"
#include "sample_frames.h"

namespace {

using grafana::ArrowFieldInfo;
using grafana::ArrowMetadata;
using grafana::EncodeArrowFile;
using grafana::FieldConfig;
using grafana::FieldType;
using grafana::Frame;
using grafana::ReadArrowFile;
using Pairs = std::vector<std::pair<int64_t, int64_t>>;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Marks the expected field as nullable even when its data has no nulls, so a field that comes back
// as not nullable fails the comparison of the whole field list.
ArrowFieldInfo Info(std::string name, FieldType type, ArrowMetadata metadata) {
  return ArrowFieldInfo{std::move(name), type, /*nullable=*/true, std::move(metadata), std::nullopt};
}

// Holds exactly one row without nulls, which is why the config cases share one batch and a body
// length of 8: the validity buffer is empty and the single double fills 8 bytes. Setting the
// config here also lets callers reach through config() afterwards to add links.
Frame OneNumberField(FieldConfig config) {
  Frame frame("results", "A");
  auto& f = frame.AddField("count", FieldType::kFloat64);
  f.AppendFloat64(1);
  f.config() = config;
  return frame;
}

ArrowFieldInfo NumberWithConfig(std::string config) {
  return Info("count", FieldType::kFloat64, {{"config", std::move(config)}, {"tstype", "number"}});
}

// One row of the table: how to build the frame, and what the reader must report for it. An empty
// nodes or buffers list in a case with a batch means "not checked", not "expected to be empty".
struct LayoutCase {
  std::string name;
  std::function<Frame()> make;
  ArrowMetadata schema_metadata;
  std::vector<ArrowFieldInfo> fields;
  size_t record_batches;
  Pairs nodes;    // checked when there is a batch
  Pairs buffers;  // checked when not empty
  // The padded total, not the end of the last buffer: in the sample frame the last buffer ends at
  // 128 + 10 = 138, which rounds up to 144.
  int64_t body_length;
};

// The table is built on the first call and lives until the program ends, so the reference stays
// valid while the suite is registered.
const std::vector<LayoutCase>& LayoutCases() {
  static const std::vector<LayoutCase> cases = {
      {"EmptyFrame", [] { return Frame("results", "A"); }, {{"name", "results"}, {"refId", "A"}}, {}, 0, {}, {}, 0},
      {"EmptyNameAndRefIdStillWritten", [] { return Frame(); }, {{"name", ""}, {"refId", ""}}, {}, 0, {}, {}, 0},
      {"FieldsWithoutRows",
       [] {
         // Fields are added but no rows, so the schema must list all three while the file holds no
         // record batch at all, rather than one batch of length 0.
         Frame frame("results", "A");
         frame.AddField("Time", FieldType::kTime);
         frame.AddField("host", FieldType::kString);
         frame.AddField("up", FieldType::kBool);
         return frame;
       },
       {{"name", "results"}, {"refId", "A"}},
       {Info("Time", FieldType::kTime, {{"tstype", "time"}}), Info("host", FieldType::kString, {{"tstype", "string"}}),
        Info("up", FieldType::kBool, {{"tstype", "boolean"}})},
       0,
       {},
       {},
       0},
      // Worked by hand: every buffer padded to 8, empty validity when a
      // field has no nulls, real lengths in the buffer list.
      {"ThreeRowsNullsInEveryTypeAndDuplicateName",
       frames_test::SampleFrame,
       {{"name", "results"}, {"refId", "A"}},
       {Info("time", FieldType::kTime, {{"tstype", "time"}}),
        Info("value", FieldType::kFloat64, {{"config", R"({"min":-0.25,"max":1.5})"}, {"tstype", "number"}}),
        Info("ok", FieldType::kBool, {{"tstype", "boolean"}}), Info("msg", FieldType::kString, {{"tstype", "string"}}),
        Info("msg", FieldType::kString, {{"tstype", "string"}})},
       1,
       {{3, 1}, {3, 1}, {3, 1}, {3, 1}, {3, 0}},
       {{0, 1}, {8, 24}, {32, 1}, {40, 24}, {64, 1}, {72, 1}, {80, 1}, {88, 16}, {104, 6}, {112, 0}, {112, 16},
        {128, 10}},
       144},
      {"EmptyFieldName",
       [] {
         // One row without nulls: the validity buffer has length 0 and takes no space, so the
         // value buffer also starts at offset 0. Its single bit needs 1 byte, which pads to a body
         // of 8.
         Frame frame("", "Q");
         frame.AddField("", FieldType::kBool).AppendBool(false);
         return frame;
       },
       {{"name", ""}, {"refId", "Q"}},
       {Info("", FieldType::kBool, {{"tstype", "boolean"}})},
       1,
       {{1, 0}},
       {{0, 0}, {0, 1}},
       8},
      {"ConfigMinMax", [] { return OneNumberField({0, 100}); }, {{"name", "results"}, {"refId", "A"}},
       {NumberWithConfig(R"({"min":0,"max":100})")}, 1, {{1, 0}}, {{0, 0}, {0, 8}}, 8},
      {"ConfigNumbersInShortestForm", [] { return OneNumberField({-0.5, 1e21}); },
       {{"name", "results"}, {"refId", "A"}}, {NumberWithConfig(R"({"min":-0.5,"max":1e+21})")}, 1, {}, {}, 8},
      {"ConfigSmallAndLargeNumbers", [] { return OneNumberField({1e-7, 1e6}); },
       {{"name", "results"}, {"refId", "A"}}, {NumberWithConfig(R"({"min":1e-7,"max":1000000})")}, 1, {}, {}, 8},
      {"NonFiniteMinLeftOut", [] { return OneNumberField({kNaN, 5}); }, {{"name", "results"}, {"refId", "A"}},
       {NumberWithConfig(R"({"max":5})")}, 1, {}, {}, 8},
      {"NonFiniteMaxLeftOut", [] { return OneNumberField({-3, kInf}); }, {{"name", "results"}, {"refId", "A"}},
       {NumberWithConfig(R"({"min":-3})")}, 1, {}, {}, 8},
      {"BothNonFiniteGiveEmptyConfig", [] { return OneNumberField({-kInf, kInf}); },
       {{"name", "results"}, {"refId", "A"}}, {NumberWithConfig("{}")}, 1, {}, {}, 8},
      {"UnsetMaxLeftOut", [] { return OneNumberField({7, std::nullopt}); }, {{"name", "results"}, {"refId", "A"}},
       {NumberWithConfig(R"({"min":7})")}, 1, {}, {}, 8},
      {"DisplayNameFirstInConfig", [] { return OneNumberField({std::nullopt, 2, "count \"x\""}); },
       {{"name", "results"}, {"refId", "A"}}, {NumberWithConfig(R"({"displayNameFromDS":"count \"x\"","max":2})")}, 1,
       {}, {}, 8},
      // Links follow the range; an internal link's query is written as it
      // is given, its name only when set.
      {"ConfigLinksAfterTheRange",
       [] {
         Frame frame = OneNumberField({1, 2, "c"});
         frame.fields()[0].config()->links = {
             {"Open \"trace\"", "https://x.example/t?id=${__value.raw}&a=<b>", true, std::nullopt},
             {"Trace", "", false, grafana::InternalDataLink{R"({"query":"${__value.raw}"})", "uid-1", ""}},
             {"Both", "", false, grafana::InternalDataLink{R"({"query":"id=1"})", "uid-2", "Traces"}},
         };
         return frame;
       },
       {{"name", "results"}, {"refId", "A"}},
       {NumberWithConfig(R"({"displayNameFromDS":"c","min":1,"max":2,"links":[)"
                         R"({"title":"Open \"trace\"","targetBlank":true,)"
                         R"("url":"https://x.example/t?id=${__value.raw}\u0026a=\u003cb\u003e"},)"
                         R"({"title":"Trace","url":"","internal":{"query":{"query":"${__value.raw}"},)"
                         R"("datasourceUid":"uid-1"}},)"
                         R"({"title":"Both","url":"","internal":{"query":{"query":"id=1"},)"
                         R"("datasourceUid":"uid-2","datasourceName":"Traces"}}]})")},
       1, {}, {}, 8},
      {"ConfigWithOnlyLinks",
       [] {
         // The config is present but has no name and no bounds, so "links" must be its first key,
         // without a stray comma before it.
         Frame frame = OneNumberField({});
         frame.fields()[0].config()->links = {{"l", "/d/x", false, std::nullopt}};
         return frame;
       },
       {{"name", "results"}, {"refId", "A"}}, {NumberWithConfig(R"({"links":[{"title":"l","url":"/d/x"}]})")}, 1, {},
       {}, 8},
      // Labels come after config and before tstype, as the SDK sorts keys.
      {"LabelsSortedObject",
       [] {
         Frame frame = OneNumberField({std::nullopt, std::nullopt, "c"});
         frame.fields()[0].labels() = {{"host", "a\"b"}, {"job", "<x>"}};
         return frame;
       },
       {{"name", "results"}, {"refId", "A"}},
       {Info("count", FieldType::kFloat64,
             {{"config", R"({"displayNameFromDS":"c"})"},
              {"labels", R"({"host":"a\"b","job":"\u003cx\u003e"})"},
              {"tstype", "number"}})},
       1, {}, {}, 8},
  };
  return cases;
}

class LayoutTest : public testing::TestWithParam<LayoutCase> {};

TEST_P(LayoutTest, DecodesToTheExpectedSchemaAndLayout) {
  const LayoutCase& c = GetParam();
  const Frame frame = c.make();
  const std::string bytes = EncodeArrowFile(frame);
  auto file = ReadArrowFile(bytes);
  // Stops here on a decoding failure, since the lines below dereference the result.
  ASSERT_TRUE(file.has_value()) << file.error().message();
  EXPECT_EQ(file->schema_metadata, c.schema_metadata);
  EXPECT_EQ(file->fields, c.fields);
  EXPECT_EQ(file->record_batches, c.record_batches);
  if (c.record_batches > 0) {
    if (!c.nodes.empty()) {
      EXPECT_EQ(file->nodes, c.nodes);
    }
    if (!c.buffers.empty()) {
      EXPECT_EQ(file->buffers, c.buffers);
    }
    EXPECT_EQ(file->body_length, c.body_length);
  } else {
    // Without a batch there is nothing that could carry field nodes, so the list must be empty
    // whatever the case says.
    EXPECT_TRUE(file->nodes.empty());
  }
  // Non-finite bounds are not written, so only the finite ones come back.
  Frame want = frame;
  for (auto& f : want.fields()) {
    // Only the bounds are cleared, not the config itself: a config that loses both is still
    // expected back as a present but empty one, matching the "{}" in its metadata.
    if (!f.config()) continue;
    for (auto* bound : {&f.config()->min, &f.config()->max}) {
      if (*bound && !std::isfinite(**bound)) bound->reset();
    }
  }
  frames_test::ExpectSameFrame(want, file->frame);
}

// The case name becomes part of the test name, so GoogleTest needs it to be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, LayoutTest, testing::ValuesIn(LayoutCases()),
                         [](const testing::TestParamInfo<LayoutCase>& info) { return info.param.name; });

// The empty frame, byte for byte where the layout is fixed: file head, the
// schema message's prefix, root offset, vtable and Message table, the EOS
// marker, the footer's vtable, footer length and trailing magic.
TEST(ArrowWriterTest, EmptyFrameBytes) {
  const std::string bytes = EncodeArrowFile(Frame("results", "A"));
  // The size adds up from the parts: 8 bytes of head, an 8-byte prefix, 0x90 bytes of schema
  // message, 8 of EOS marker, 0xA8 of footer, 4 of footer length and 6 of magic make 346.
  ASSERT_EQ(bytes.size(), 346u);
  const auto at = [&](size_t pos, std::vector<uint8_t> want) {
    // Keeps the iterators below inside the string. A failed ASSERT leaves only this lambda, so the
    // later at() calls still run and report their own positions.
    ASSERT_LE(pos + want.size(), bytes.size());
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + pos, bytes.begin() + pos + want.size()), want) << "at " << pos;
  };
  at(0x000, {0x41, 0x52, 0x52, 0x4F, 0x57, 0x31, 0x00, 0x00});
  at(0x008, {0xFF, 0xFF, 0xFF, 0xFF, 0x90, 0x00, 0x00, 0x00});
  at(0x010, {0x10, 0x00, 0x00, 0x00, 0x00, 0x00});
  at(0x016, {0x0A, 0x00, 0x0E, 0x00, 0x0C, 0x00, 0x0B, 0x00, 0x04, 0x00});
  at(0x020, {0x0A, 0x00, 0x00, 0x00, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x04, 0x00});
  at(0x0A0, {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00});
  // Footer: root offset, then its vtable (12 bytes: table 20 bytes; version
  // @18, schema @12, dictionaries @8, recordBatches @4).
  at(0x0A8, {0x10, 0x00, 0x00, 0x00});
  at(0x0AC, {0x0C, 0x00, 0x14, 0x00, 0x12, 0x00, 0x0C, 0x00, 0x08, 0x00, 0x04, 0x00});
  at(0x150, {0xA8, 0x00, 0x00, 0x00, 0x41, 0x52, 0x52, 0x4F, 0x57, 0x31});
  // The schema strings are in the stream message and again in the footer.
  for (const char* s : {"results", "refId", "name"}) {
    // The stream message ends at 0xA0 and the footer begins at 0xA8, so a first hit below the one
    // and another hit from the other onwards prove two separate copies.
    const size_t first = bytes.find(s);
    ASSERT_NE(first, std::string::npos) << s;
    EXPECT_LT(first, 0xA0u) << s;
    EXPECT_NE(bytes.find(s, 0xA8), std::string::npos) << s;
  }
}

// The SDK writes no "meta" key for a frame without meta, and no field "name"
// or "labels" keys; timestamps carry no time zone.
TEST(ArrowWriterTest, WritesNoOtherMetadata) {
  const std::string bytes = EncodeArrowFile(frames_test::SampleFrame());
  // The search covers the whole file, body included, so none of these words may occur in the
  // sample frame's names or string values.
  for (const char* absent : {"meta", "labels", "UTC"}) EXPECT_EQ(bytes.find(absent), std::string::npos) << absent;
  auto file = ReadArrowFile(bytes);
  ASSERT_TRUE(file.has_value()) << file.error().message();
  for (const auto& f : file->fields) EXPECT_FALSE(f.timezone.has_value()) << f.name;
}

TEST(ArrowWriterTest, BodyBytesOfTheSampleFrame) {
  const std::string bytes = EncodeArrowFile(frames_test::SampleFrame());
  auto file = ReadArrowFile(bytes);
  ASSERT_TRUE(file.has_value()) << file.error().message();
  // The body ends at the EOS marker, right before the footer.
  int32_t footer_length;
  std::memcpy(&footer_length, bytes.data() + bytes.size() - 10, 4);
  // Counts back from the end of the file: 10 bytes for footer length and magic, the footer itself,
  // 8 for the EOS marker, then the 144 bytes of body.
  const size_t body_at = bytes.size() - 10 - footer_length - 8 - 144;
  const std::string body = bytes.substr(body_at, 144);
  const auto i64 = [&](size_t pos) {
    int64_t v;
    // Copies the bytes out because the position inside the string need not be aligned for the
    // wider type. The same holds for i32.
    std::memcpy(&v, body.data() + pos, 8);
    return v;
  };
  const auto i32 = [&](size_t pos) {
    int32_t v;
    std::memcpy(&v, body.data() + pos, 4);
    return v;
  };
  // Row 0 is the lowest bit, so 0b101 means that rows 0 and 2 are set and row 1 is null.
  EXPECT_EQ(body[0], 0b101);  // time validity, then 7 zero padding bytes
  EXPECT_EQ(body.substr(1, 7), std::string(7, '\0'));
  EXPECT_EQ(i64(8), frames_test::kTimeA);
  EXPECT_EQ(i64(16), 0);  // null slot
  EXPECT_EQ(i64(24), frames_test::kTimeB);
  double d;
  std::memcpy(&d, body.data() + 40, 8);
  EXPECT_EQ(d, 1.5);
  EXPECT_EQ(body[64], 0b011);  // ok validity
  EXPECT_EQ(body[72], 0b001);  // ok values: true, false, null as 0
  EXPECT_EQ(body[80], 0b101);  // msg validity
  // Three rows need four offsets, 0, 2, 2 and 6: row 0 is bytes 0 to 2 ("ab"), the null row
  // repeats the offset and has no bytes, and row 2 is bytes 2 to 6 ("cdef").
  EXPECT_EQ(i32(88), 0);
  EXPECT_EQ(i32(92), 2);
  EXPECT_EQ(i32(96), 2);
  EXPECT_EQ(i32(100), 6);
  EXPECT_EQ(body.substr(104, 8), std::string("abcdef\0\0", 8));
  EXPECT_EQ(i32(124), 10);  // second msg's last offset
  // The explicit length keeps the zero bytes in the expected string. The text is 10 bytes, as é
  // takes two, and 6 bytes of padding bring it to 16.
  EXPECT_EQ(body.substr(128, 16), std::string("\xC3\xA9<&>line\n\0\0\0\0\0\0", 16));
}

TEST(ArrowWriterTest, BlockAndMessageLengthsAgree) {
  const std::string bytes = EncodeArrowFile(frames_test::SampleFrame());
  // The schema message starts at 8; its prefix holds M and 8 + M is a
  // multiple of 8. The record batch follows it directly.
  int32_t schema_m;
  std::memcpy(&schema_m, bytes.data() + 12, 4);
  EXPECT_EQ((8 + schema_m) % 8, 0);
  // 8 bytes of file head, 8 of message prefix, then the M bytes of the schema message.
  const size_t batch_at = 8 + 8 + schema_m;
  uint32_t marker;
  std::memcpy(&marker, bytes.data() + batch_at, 4);
  EXPECT_EQ(marker, 0xFFFFFFFFu);
  // The reader checks Block.offset == batch_at and metaDataLength == 8 + M.
  auto file = ReadArrowFile(bytes);
  ASSERT_TRUE(file.has_value()) << file.error().message();
  // The EOS marker begins with the same four bytes, so the marker above would also match in a file
  // without a batch; this count rules that out.
  EXPECT_EQ(file->record_batches, 1u);
}

TEST(ArrowWriterTest, ShortFieldsArePaddedWithNulls) {
  Frame frame("results", "A");
  auto& full = frame.AddField("full", FieldType::kFloat64);
  for (int i = 0; i < 10; ++i) full.AppendFloat64(i);
  frame.AddField("text", FieldType::kString).AppendString("x");
  frame.AddField("flag", FieldType::kBool).AppendBool(true);
  frame.AddField("empty", FieldType::kTime);

  Frame want = frame;
  // The longest field sets the row count of 10, so "text" and "flag" gain 9 nulls each, "empty"
  // gains 10 and "full" gains none. The encoder is given the uneven frame, not this one.
  for (auto& f : want.fields()) f.AppendNulls(10 - f.size());
  auto file = ReadArrowFile(EncodeArrowFile(frame));
  ASSERT_TRUE(file.has_value()) << file.error().message();
  frames_test::ExpectSameFrame(want, file->frame);
}

TEST(ArrowWriterTest, NonFiniteValuesAndEdgeTimesRoundTrip) {
  Frame frame("results", "A");
  auto& v = frame.AddField("v", FieldType::kFloat64);
  // NaN never equals itself and -0.0 equals 0.0, so how ExpectSameFrame compares doubles decides
  // what this proves. Both fields get six values, so no padding with nulls comes into play.
  for (double d : {kNaN, kInf, -kInf, -0.0, 5e-324, 1.7976931348623157e308}) v.AppendFloat64(d);
  auto& t = frame.AddField("t", FieldType::kTime);
  for (int64_t n : {std::numeric_limits<int64_t>::min(), int64_t{-1}, int64_t{0}, int64_t{1},
                    std::numeric_limits<int64_t>::max(), frames_test::kTimeA}) {
    t.AppendTime(n);
  }
  auto file = ReadArrowFile(EncodeArrowFile(frame));
  ASSERT_TRUE(file.has_value()) << file.error().message();
  frames_test::ExpectSameFrame(frame, file->frame);
}

TEST(ArrowWriterTest, LargeRandomFrameRoundTrips) {
  std::mt19937_64 rng(20240102);
  Frame frame("results", "Z");
  const size_t rows = 3000;
  for (int c = 0; c < 26; ++c) {
    // 26 fields share 20 names, so col0 to col5 occur twice. As 20 is a multiple of 4, both fields
    // of such a pair also have the same type, and only their position tells them apart.
    auto& f = frame.AddField("col" + std::to_string(c % 20), static_cast<FieldType>(c % 4));
    // Every fifth field gets no nulls, which covers the empty validity buffer among filled ones.
    // The others vary: c = 1 gives 7 percent, c = 9 gives 63 % 60 = 3.
    const unsigned null_percent = c % 5 == 0 ? 0 : (c * 7) % 60;
    for (size_t r = 0; r < rows; ++r) {
      if (rng() % 100 < null_percent) {
        f.AppendNull();
        continue;
      }
      switch (f.type()) {
        case FieldType::kBool: f.AppendBool(rng() & 1); break;
        case FieldType::kFloat64: f.AppendFloat64(static_cast<double>(static_cast<int64_t>(rng())) / 7.0); break;
        // Between 0 and 39 copies of one character from '!' to 'z', so empty strings occur next to
        // nulls and the two must stay distinct.
        case FieldType::kString: f.AppendString(std::string(rng() % 40, static_cast<char>('!' + rng() % 90))); break;
        case FieldType::kTime: f.AppendTime(static_cast<int64_t>(rng())); break;
      }
    }
    if (f.type() == FieldType::kFloat64) f.config() = FieldConfig{-1.0 * c, 1.0 * c};
  }
  auto file = ReadArrowFile(EncodeArrowFile(frame));
  ASSERT_TRUE(file.has_value()) << file.error().message();
  frames_test::ExpectSameFrame(frame, file->frame);
  EXPECT_EQ(file->record_batches, 1u);
  // 3000 rows make this count: a validity bitmap takes 375 bytes and string offsets 3001 * 4 =
  // 12004, neither a multiple of 8, so the next buffer is aligned only if padding was added.
  for (size_t i = 0; i < file->buffers.size(); ++i) EXPECT_EQ(file->buffers[i].first % 8, 0) << i;
}

}  // namespace
