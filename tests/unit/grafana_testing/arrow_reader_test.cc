/*
 * Damages encoded Arrow files in known places and checks that ReadArrowFile refuses them with a
 * fitting message. SampleFile encodes one sample frame and works out where its parts lie; the
 * corruptions in the table use those positions to change a copy, which the parameterised test then
 * reads. Further tests cover config bounds, changes to single bytes and truncation. The positions
 * depend on the layout of the sample frame, so a change to that frame or to the writer can move
 * them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "grafana_testing/arrow_reader.h"
#include "grafana/arrow_writer.h"
#include "sample_frames.h"

namespace {

using grafana::EncodeArrowFile;
using grafana::ReadArrowFile;

// Positions inside the encoded sample frame.
struct SampleFile {
  // Initialised before the constructor body runs, which reads the positions out of these bytes.
  std::string bytes = EncodeArrowFile(frames_test::SampleFrame());
  size_t footer_at = 0;
  size_t batch_at = 0;
  size_t body_at = 0;

  SampleFile() {
    int32_t footer_length, schema_m;
    // The file ends with a four-byte footer length and the six bytes "ARROW1", so the length
    // starts 10 bytes before the end.
    std::memcpy(&footer_length, bytes.data() + bytes.size() - 10, 4);
    // The file starts with 8 bytes of padded magic, then a 4-byte continuation marker and the
    // schema's metadata length at 12. The metadata follows at 16, and the record batch comes right
    // after it.
    std::memcpy(&schema_m, bytes.data() + 12, 4);
    footer_at = bytes.size() - 10 - footer_length;
    batch_at = 16 + schema_m;
    // 8 is the size of the end-of-stream marker and 144 the body length of the sample's one record
    // batch. Both must be kept in step with the sample frame.
    body_at = footer_at - 8 - 144;  // the body ends at the EOS marker
  }
};

// Overwrites sizeof(T) bytes in the host's byte order. memcpy is used because pos need not be
// aligned for T. The caller's T sets the width, hence the explicit Put<int32_t> and Put<int64_t>
// calls.
template <class T>
void Put(std::string& s, size_t pos, T v) {
  std::memcpy(s.data() + pos, &v, sizeof v);
}

// The footer's Block for the record batch, as bytes.
std::string BlockBytes(const SampleFile& f) {
  // A Block is 24 bytes: the offset at 0, the metadata length at 8, four bytes of padding and the
  // body length at 16. Starting from zeros fills the padding, which has to match too when these
  // bytes are searched for.
  std::string block(24, '\0');
  Put<int64_t>(block, 0, f.batch_at);
  Put<int32_t>(block, 8, f.body_at - f.batch_at);
  Put<int64_t>(block, 16, 144);
  return block;
}

// The config text stands in the stream's schema and again in the footer's. Both must change alike,
// or the reader would complain that the two differ before it looked at the config. Equal lengths
// keep all offsets and length fields in the file right.
void ReplaceAll(std::string& s, const std::string& from, const std::string& to) {
  ASSERT_EQ(from.size(), to.size());
  size_t n = 0;
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + 1), ++n) s.replace(at, from.size(), to);
  // Without a hit the file would stay intact and the caller would test nothing.
  ASSERT_GT(n, 0u) << from;
}

// One way to damage the file. The name becomes part of the test's name, so it must be made of
// letters and digits. apply gets the intact sample for its positions and changes the separate
// copy.
struct Corruption {
  std::string name;
  std::function<void(const SampleFile&, std::string&)> apply;
  std::string error;  // a part of the expected message
};

// The footer is found by counting back from the end, so cases that erase or insert bytes ahead of
// it leave it findable, and the reader gets as far as the check they are meant for.
const std::vector<Corruption>& Corruptions() {
  static const std::vector<Corruption> cases = {
      {"Empty", [](const SampleFile&, std::string& s) { s.clear(); }, "too short"},
      {"NoLeadingMagic", [](const SampleFile&, std::string& s) { s[0] = 'X'; }, "leading"},
      {"DamagedTrailingMagic", [](const SampleFile&, std::string& s) { s.back() = '2'; }, "trailing"},
      {"FooterLengthTooLarge", [](const SampleFile&, std::string& s) { Put<int32_t>(s, s.size() - 10, s.size()); },
       "footer length"},
      {"FooterLengthZero", [](const SampleFile&, std::string& s) { Put<int32_t>(s, s.size() - 10, 0); },
       "footer length"},
      {"FooterLengthNegative", [](const SampleFile&, std::string& s) { Put<int32_t>(s, s.size() - 10, -8); },
       "footer length"},
      {"StreamFormInsteadOfFile",
       [](const SampleFile& f, std::string& s) { s = s.substr(8, f.footer_at - 8); }, "leading"},
      {"BlockMetaDataLengthWithoutPrefix",
       [](const SampleFile& f, std::string& s) {
         // The search begins at the footer, so equal bytes earlier in the file cannot be taken for
         // the Block.
         const size_t at = s.find(BlockBytes(f), f.footer_at);
         ASSERT_NE(at, std::string::npos);
         // The metadata length in a Block includes the 8 bytes of continuation marker and length
         // prefix. Leaving them out is the mistake imitated here.
         Put<int32_t>(s, at + 8, f.body_at - f.batch_at - 8);
       },
       "does not match its record batch"},
      {"BlockOffsetNotMultipleOf8",
       [](const SampleFile& f, std::string& s) {
         const size_t at = s.find(BlockBytes(f), f.footer_at);
         ASSERT_NE(at, std::string::npos);
         // Only the offset field changes; adding 4 to a multiple of 8 breaks the alignment rule.
         Put<int64_t>(s, at, f.batch_at + 4);
       },
       "multiples of 8"},
      {"NoContinuationMarker", [](const SampleFile& f, std::string& s) { s[f.batch_at] = 0; }, "continuation"},
      {"NoEndOfStreamMarker", [](const SampleFile& f, std::string& s) { s.erase(f.footer_at - 8, 8); },
       "end-of-stream"},
      {"BytesBetweenEndOfStreamAndFooter",
       [](const SampleFile& f, std::string& s) { s.insert(f.footer_at, std::string(8, '\0')); }, "between"},
      {"ValidityDisagreesWithNullCount", [](const SampleFile& f, std::string& s) { s[f.body_at] = 0x07; },
       "null count does not match"},
      {"StringOffsetPastTheData", [](const SampleFile& f, std::string& s) { Put<int32_t>(s, f.body_at + 100, 100); },
       "past the data"},
      {"StringOffsetsDecreasing", [](const SampleFile& f, std::string& s) { Put<int32_t>(s, f.body_at + 92, 5); },
       "out of order"},
      {"StreamSchemaDiffersFromFooter",
       [](const SampleFile&, std::string& s) { s.replace(s.find("value"), 5, "valuf"); }, "differs"},
      {"ConfigNotAnObject",
       [](const SampleFile&, std::string& s) {
         // The original config is 23 characters long, and so is each replacement. Shorter ones are
         // filled up with blanks after the closing brace, which JSON allows.
         ReplaceAll(s, R"({"min":-0.25,"max":1.5})", R"(["min",-0.25,"max",1.5])");
       },
       "not a JSON object"},
      {"ConfigMinNotANumber",
       [](const SampleFile&, std::string& s) {
         ReplaceAll(s, R"({"min":-0.25,"max":1.5})", R"({"min":"-.2","max":1.5})");
       },
       "not a number"},
      {"ConfigLinksNotAnArray",
       [](const SampleFile&, std::string& s) {
         ReplaceAll(s, R"({"min":-0.25,"max":1.5})", R"({"links":{"a":1}}      )");
       },
       "links are not an array"},
      {"ConfigLinkTitleNotText",
       [](const SampleFile&, std::string& s) {
         ReplaceAll(s, R"({"min":-0.25,"max":1.5})", R"({"links":[{"title":1}]})");
       },
       "title is not a string"},
      {"ConfigLinkUrlNotText",
       [](const SampleFile&, std::string& s) {
         ReplaceAll(s, R"({"min":-0.25,"max":1.5})", R"({"links":[{"url":[]}]} )");
       },
       "url is not a string"},
      // Malformed in a member the reader has no use for.
      {"ConfigMalformedMember",
       [](const SampleFile&, std::string& s) {
         ReplaceAll(s, R"({"min":-0.25,"max":1.5})", R"({"a":"b":1}}           )");
       },
       "not a JSON object"},
  };
  return cases;
}

class ReaderRejectsTest : public testing::TestWithParam<Corruption> {};

TEST_P(ReaderRejectsTest, FailsWithAReason) {
  const SampleFile f;
  // The intact file has to decode first, so that a later failure can be put down to the
  // corruption.
  ASSERT_TRUE(ReadArrowFile(f.bytes).has_value());
  std::string bytes = f.bytes;
  GetParam().apply(f, bytes);
  auto file = ReadArrowFile(bytes);
  ASSERT_FALSE(file.has_value());
  EXPECT_NE(file.error().message().find(GetParam().error), std::string::npos) << file.error().message();
}

INSTANTIATE_TEST_SUITE_P(Corruptions, ReaderRejectsTest, testing::ValuesIn(Corruptions()),
                         [](const testing::TestParamInfo<Corruption>& info) { return info.param.name; });

TEST(ArrowReaderTest, NullConfigBoundsReadAsUnset) {
  SampleFile f;
  // null is one character shorter than -0.25, so 1.5 is written as 1.50 to keep the length.
  ReplaceAll(f.bytes, R"({"min":-0.25,"max":1.5})", R"({"min":null,"max":1.50})");
  auto file = ReadArrowFile(f.bytes);
  ASSERT_TRUE(file.has_value()) << file.error().message();
  const auto& config = file->frame.fields()[1].config();
  ASSERT_TRUE(config.has_value());
  EXPECT_FALSE(config->min.has_value());
  EXPECT_EQ(config->max, 1.5);
}

// The writer prints bounds from 2^64 on as integers of 20 digits or more.
TEST(ArrowReaderTest, ConfigBoundsPastSixtyFourBitsReadBack) {
  // 2^64 is about 1.8447e19. 2e19 lies a little above it, the negative value is -2^64 itself, and
  // 1e300 takes 301 digits.
  for (double bound : {2e19, 1e20, -1.8446744073709552e19, 1e300}) {
    grafana::Frame frame("results", "A");
    grafana::Field& field = frame.AddField("bytes", grafana::FieldType::kFloat64);
    field.AppendFloat64(bound);
    field.config() = grafana::FieldConfig{bound, bound};
    auto file = ReadArrowFile(EncodeArrowFile(frame));
    ASSERT_TRUE(file.has_value()) << bound << ": " << file.error().message();
    const auto& config = file->frame.fields()[0].config();
    ASSERT_TRUE(config.has_value());
    EXPECT_EQ(config->min, bound);
    EXPECT_EQ(config->max, bound);
  }
}

// Every single-byte change either still decodes to a frame of the same shape
// (a value, a padding byte or an unused slot changed) or is reported as an
// error; it never crashes or reads out of bounds (run under sanitizers).
TEST(ArrowReaderTest, SingleByteCorruptionsAreHandled) {
  const SampleFile f;
  const auto original = ReadArrowFile(f.bytes);
  ASSERT_TRUE(original.has_value());
  size_t rejected = 0;
  for (size_t pos = 0; pos < f.bytes.size(); ++pos) {
    // The masks flip the lowest bit, the highest bit and all eight bits of the byte.
    for (uint8_t x : {0x01, 0x80, 0xFF}) {
      std::string bytes = f.bytes;
      bytes[pos] = static_cast<char>(bytes[pos] ^ x);
      const auto file = ReadArrowFile(bytes);
      if (!file) {
        // rfind with position 0 can match only at the start, so this checks that the message
        // begins with "arrow: ".
        EXPECT_EQ(file.error().message().rfind("arrow: ", 0), 0u) << file.error().message();
        ++rejected;
        continue;
      }
      // Counts are compared but not the values, since a changed value byte may decode without an
      // error.
      ASSERT_EQ(file->fields.size(), original->fields.size()) << "byte " << pos;
      EXPECT_EQ(file->frame.rows(), original->frame.rows()) << "byte " << pos;
    }
  }
  // The flatbuffers and the framing make up most of the file.
  EXPECT_GT(rejected, f.bytes.size());
}

TEST(ArrowReaderTest, EveryTruncationIsRejected) {
  const SampleFile f;
  for (size_t n = 0; n < f.bytes.size(); ++n) {
    // Keep the tail so that the magic is found and the footer is what breaks.
    const std::string cut = f.bytes.substr(0, n / 2) + f.bytes.substr(f.bytes.size() - (n - n / 2));
    EXPECT_FALSE(ReadArrowFile(cut).has_value()) << n;
    EXPECT_FALSE(ReadArrowFile(f.bytes.substr(0, n)).has_value()) << n;
  }
}

}  // namespace
