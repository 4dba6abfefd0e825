// Decodes our frames with an independent Arrow implementation: the npm
// package apache-arrow, driven by tests/interop/check-frame.js under Node.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "grafana/arrow_writer.h"
#include "paths.h"
#include "sample_frames.h"

namespace {

namespace fs = std::filesystem;
using grafana::EncodeArrowFile;
using grafana::FieldType;
using grafana::Frame;

// The exit code stays -1 when the pipe or the fork fails or a signal ends the child. The tests
// expect exactly 0 or 1, so such a run cannot be taken for a verdict of the checker.
struct RunResult {
  int exit_code = -1;
  std::string out;
};

// Runs `argv` without a shell and returns its exit code and standard output;
// standard error goes to the test's own.
RunResult RunProcess(const std::vector<std::string>& argv) {
  RunResult result;
  int fds[2];
  if (pipe(fds) != 0) return result;
  const pid_t pid = fork();
  if (pid == 0) {
    // Standard output becomes the pipe's write end. Both original descriptors are then closed, so
    // the child's only hold on the pipe is its standard output and the pipe ends when that closes.
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    std::vector<char*> args;
    // execvp wants an array of non-const pointers ended by a null pointer, but does not change the
    // strings. They belong to `argv`, which the child has as its own copy after fork.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only when execvp fails, for example because node is not in PATH. _exit leaves
    // without running the test program's exit handlers or flushing its copied buffers; 127 is the
    // shell's code for a command that was not found.
    _exit(127);
  }
  // The parent must give up its write end before reading: while it is open, read() never reports
  // the end and the loop below would hang. After a failed fork this closes the last write end, so
  // the loop stops at once.
  close(fds[1]);
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n > 0) {
      // Reading to the end comes before waitpid, since a child that fills the pipe would block and
      // never exit if nobody read from it.
      result.out.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(fds[0]);
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  return result;
}

// Gives each test a temp folder of its own. A test encodes frames, stores them with Write() and
// passes the returned paths to Check(), which runs the checker on them and returns its verdict and
// report.
class ArrowInteropTest : public testing::Test {
 protected:
  void SetUp() override {
    interop_ = fs::path(testing_support::SourceDir()) / "tests" / "interop";
    if (!fs::exists(interop_ / "node_modules" / "apache-arrow")) {
      // It is the only independent Arrow decoder: where the suite must be
      // complete (scripts/test.sh), a missing reader is a failure.
      const char* required = std::getenv("QUARLO_REQUIRE_INTEROP");
      // Only the exact value "1" turns the skip into a failure; unset or anything else leaves it a
      // skip.
      if (required && std::string_view(required) == "1") {
        FAIL() << "apache-arrow is not installed in " << interop_.string()
               << "/node_modules; scripts/install-deps.sh installs it (npm ci there)";
      }
      // Like FAIL above, this returns from SetUp() and keeps the test body from running. dir_ is
      // still empty then, which TearDown() relies on.
      GTEST_SKIP() << "apache-arrow is not installed in " << interop_.string()
                   << "/node_modules; run scripts/install-deps.sh (npm ci there) to enable this test";
    }
    std::string tmpl = (fs::temp_directory_path() / "frames-interop-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs a writable buffer whose text ends in XXXXXX;
    // afterwards `tmpl` is the name of the new folder.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr) << std::strerror(errno);
    dir_ = tmpl;
  }
  void TearDown() override {
    // Without a folder there is nothing to remove. The error_code overload keeps a failed cleanup
    // from throwing out of the fixture.
    if (!dir_.empty()) {
      std::error_code ec;
      fs::remove_all(dir_, ec);
    }
  }

  // Writes `bytes` to a file of the temp folder; returns its path.
  std::string Write(const std::string& name, const std::string& bytes) {
    const fs::path path = dir_ / name;
    // The temporary stream is closed at the end of this statement, so the bytes are written out
    // before the checker opens the file. An existing file of that name is replaced.
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path.string();
  }

  // Runs one node process over the files in the given order; tests that compare the whole output
  // depend on that order.
  RunResult Check(const std::vector<std::string>& files) {
    std::vector<std::string> argv = {"node", (interop_ / "check-frame.js").string()};
    argv.insert(argv.end(), files.begin(), files.end());
    return RunProcess(argv);
  }

  fs::path interop_;
  fs::path dir_;
};

// The first two lines the checker prints for a file. The size is taken from the encoded bytes, so
// the expected text need not change when the encoding grows.
std::string Header(const std::string& name, const std::string& bytes, int batches) {
  return "file " + name + ": " + std::to_string(bytes.size()) + " bytes\nrecord batches: " + std::to_string(batches) +
         "\n";
}

TEST_F(ArrowInteropTest, DecodesNamesTypesMetadataAndValues) {
  // Four shapes are covered: no fields at all, fields without rows, the sample with its nulls, and
  // unusual numbers in values and configurations. The two frames without rows are expected to have
  // no record batch.
  const std::string empty = EncodeArrowFile(Frame("results", "A"));

  Frame no_rows("results", "B");
  no_rows.AddField("Time", FieldType::kTime);
  no_rows.AddField("count", FieldType::kFloat64).config() = grafana::FieldConfig{0, 100};
  const std::string zero_rows = EncodeArrowFile(no_rows);

  const std::string sample = EncodeArrowFile(frames_test::SampleFrame());

  Frame ranges("", "C");
  const double inf = std::numeric_limits<double>::infinity();
  // JSON has no NaN or infinity, so such limits must be left out. The first configuration keeps
  // only its maximum, {"max":1e+21}, and the second becomes {}.
  for (auto config : {grafana::FieldConfig{std::nan(""), 1e21}, grafana::FieldConfig{-inf, inf}}) {
    auto& f = ranges.AddField("n", FieldType::kFloat64);
    // Negative zero must keep its sign: the checker is expected to print "-0", not "0".
    f.AppendFloat64(-0.0);
    f.AppendFloat64(1e-7);
    f.config() = config;
  }
  const std::string config = EncodeArrowFile(ranges);

  const RunResult run = Check({Write("empty.arrow", empty), Write("zero_rows.arrow", zero_rows),
                               Write("sample.arrow", sample), Write("config.arrow", config)});
  ASSERT_EQ(run.exit_code, 0) << run.out;

  // Compared as one text, so a change in the encoder's metadata or in the checker's wording has to
  // be followed here. The times stay exact integers: 1704164645123456789 needs more digits than a
  // double can hold.
  const std::string want =
      Header("empty.arrow", empty, 0) +
      "schema metadata: {\"name\":\"results\",\"refId\":\"A\"}\n"
      "rows: 0\n"
      "OK\n" +
      Header("zero_rows.arrow", zero_rows, 0) +
      "schema metadata: {\"name\":\"results\",\"refId\":\"B\"}\n"
      "rows: 0\n"
      "field 0 \"Time\": Timestamp<NANOSECOND> unit=NANOSECOND tz=null nullable=true metadata={\"tstype\":\"time\"}\n"
      "  values: \n"
      "field 1 \"count\": Float64 precision=DOUBLE nullable=true "
      "metadata={\"config\":\"{\\\"min\\\":0,\\\"max\\\":100}\",\"tstype\":\"number\"}\n"
      "  values: \n"
      "OK\n" +
      Header("sample.arrow", sample, 1) +
      "schema metadata: {\"name\":\"results\",\"refId\":\"A\"}\n"
      "rows: 3\n"
      "field 0 \"time\": Timestamp<NANOSECOND> unit=NANOSECOND tz=null nullable=true metadata={\"tstype\":\"time\"}\n"
      "  values: 1704164645123456789 null -1500000000\n"
      "field 1 \"value\": Float64 precision=DOUBLE nullable=true "
      "metadata={\"config\":\"{\\\"min\\\":-0.25,\\\"max\\\":1.5}\",\"tstype\":\"number\"}\n"
      "  values: 1.5 null -0.25\n"
      "field 2 \"ok\": Bool nullable=true metadata={\"tstype\":\"boolean\"}\n"
      "  values: true false null\n"
      "field 3 \"msg\": Utf8 nullable=true metadata={\"tstype\":\"string\"}\n"
      "  values: \"ab\" null \"cdef\"\n"
      "field 4 \"msg\": Utf8 nullable=true metadata={\"tstype\":\"string\"}\n"
      "  values: \"\xC3\xA9\" \"<&>\" \"line\\n\"\n"
      "OK\n" +
      Header("config.arrow", config, 1) +
      "schema metadata: {\"name\":\"\",\"refId\":\"C\"}\n"
      "rows: 2\n"
      "field 0 \"n\": Float64 precision=DOUBLE nullable=true "
      "metadata={\"config\":\"{\\\"max\\\":1e+21}\",\"tstype\":\"number\"}\n"
      "  values: -0 1e-7\n"
      "field 1 \"n\": Float64 precision=DOUBLE nullable=true metadata={\"config\":\"{}\",\"tstype\":\"number\"}\n"
      "  values: -0 1e-7\n"
      "OK\n";
  EXPECT_EQ(run.out, want);
}

// The frame meta travels as the schema's "meta" key beside name and refId;
// the checker reads it as Grafana's decoder would and fails on what it rejects.
TEST_F(ArrowInteropTest, CarriesFrameMeta) {
  Frame logs = frames_test::SampleFrame();
  logs.meta() = grafana::FrameMeta{
      "logs", {{grafana::NoticeSeverity::kWarning, "Showing the first 10 000 of 25 000 events."}}, "error \"x\""};
  const std::string with_meta = EncodeArrowFile(logs);
  Frame empty_meta("results", "B");
  // A meta that is present but has nothing set is still written, as {"typeVersion":[0,0]}; the
  // empty members are left out.
  empty_meta.meta() = grafana::FrameMeta{};
  const std::string bare = EncodeArrowFile(empty_meta);

  const RunResult run = Check({Write("meta.arrow", with_meta), Write("bare.arrow", bare)});
  ASSERT_EQ(run.exit_code, 0) << run.out;
  // The meta is a JSON text inside a metadata string that is printed as JSON again, so quotes are
  // escaped twice: error "x" in the query shows up as error \\\"x\\\" in the output.
  const std::string meta_line =
      R"(schema metadata: {"meta":"{\"typeVersion\":[0,0],\"notices\":[{\"severity\":\"warning\",)"
      R"(\"text\":\"Showing the first 10 000 of 25 000 events.\"}],\"preferredVisualisationType\":)"
      R"(\"logs\",\"executedQueryString\":\"error \\\"x\\\"\"}","name":"results","refId":"A"})"
      "\n";
  // Only the metadata line is looked for, because the field lines of this sample are compared in
  // full by the test above.
  EXPECT_NE(run.out.find(meta_line), std::string::npos) << run.out;
  const std::string bare_want = Header("bare.arrow", bare, 0) +
                                R"(schema metadata: {"meta":"{\"typeVersion\":[0,0]}","name":"results","refId":"B"})"
                                "\nrows: 0\nOK\n";
  EXPECT_NE(run.out.find(bare_want), std::string::npos) << run.out;
}

// A meta Grafana cannot read is caught, so that the case above proves
// something. The writer cannot produce one, so its text is patched in place
// (same length, so the framing stays right).
TEST_F(ArrowInteropTest, CheckerRejectsUnreadableMeta) {
  Frame frame("results", "A");
  frame.meta() = grafana::FrameMeta{"", {{grafana::NoticeSeverity::kInfo, "x"}}, ""};
  const std::string good = EncodeArrowFile(frame);
  // Each entry holds the text to find, its replacement and the complaint expected. The spaces
  // after 7 make up the length: "x" with its quotes takes three bytes, and so does 7 with two
  // spaces.
  for (const auto& [from, to, problem] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {R"("severity":"info")", R"("severity":"INFO")", "unrecognized notice severity"},
           {R"("text":"x")", R"("text":7  )", "text is not a string"},
           {"[0,0]", "[0,0}", "frame meta is not JSON"}}) {
    std::string bytes = good;
    size_t patched = 0;
    // Going on from at + 1 cannot count a place twice, since no replacement contains the text it
    // replaces.
    for (size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + 1), ++patched) {
      bytes.replace(at, from.size(), to);
    }
    // Guards the patching itself: if the writer spelled the meta differently, nothing would be
    // replaced and the checker would be blamed for accepting an intact file.
    ASSERT_EQ(patched, 2u) << from;  // the stream's schema and the footer's
    const RunResult run = Check({Write("bad-meta.arrow", bytes)});
    EXPECT_EQ(run.exit_code, 1) << from << "\n" << run.out;
    EXPECT_NE(run.out.find(problem), std::string::npos) << from << "\n" << run.out;
  }
}

grafana::FrameMeta SeriesMeta() {
  grafana::FrameMeta meta;
  meta.type = "timeseries-multi";
  // The checker accepts [0,1] for this type; the cases further down show that it refuses [0,0] and
  // [0,2].
  meta.type_version = {0, 1};
  return meta;
}

// A series frame of the data-plane type "timeseries-multi": time, then one
// value with its labels and display name.
Frame SeriesFrame(std::vector<std::optional<int64_t>> times) {
  Frame frame("count {host=\"a\"}", "A");
  // `time` is still used after the second AddField(). Room for both fields is reserved first, so
  // that adding one does not move the other and leave the reference dangling.
  frame.fields().reserve(2);
  auto& time = frame.AddField("Time", FieldType::kTime);
  auto& value = frame.AddField("count", FieldType::kFloat64);
  for (size_t i = 0; i < times.size(); ++i) {
    if (times[i]) {
      time.AppendTime(*times[i]);
    } else {
      // Lets a caller build a series with a missing time, which the checker must refuse.
      time.AppendNull();
    }
    // The value is the row number, so two times give the values 0 and 1 in the expected output.
    value.AppendFloat64(static_cast<double>(i));
  }
  value.labels() = {{"host", "a"}};
  // The configuration is created with nothing but the display name, so no min or max appears in
  // its JSON.
  value.config().emplace().display_name_from_ds = "count {host=\"a\"}";
  frame.meta() = SeriesMeta();
  return frame;
}

// The typed frames the plugin sends for time series decode with their type,
// labels and display names, and the checker holds them to the contract
// Grafana's alerting reads them by.
TEST_F(ArrowInteropTest, ChecksTheTimeSeriesContract) {
  const std::string good = EncodeArrowFile(SeriesFrame({1000, 2000}));
  // A typed frame without any fields is how "no data" is sent, and the checker must accept it
  // although it lacks the time and value fields.
  Frame no_data("results", "A");
  no_data.meta() = SeriesMeta();
  const std::string empty = EncodeArrowFile(no_data);
  const RunResult run = Check({Write("series.arrow", good), Write("no-data.arrow", empty)});
  ASSERT_EQ(run.exit_code, 0) << run.out;
  const std::string want =
      Header("series.arrow", good, 1) +
      R"(schema metadata: {"meta":"{\"type\":\"timeseries-multi\",\"typeVersion\":[0,1]}",)"
      R"("name":"count {host=\"a\"}","refId":"A"})"
      "\nrows: 2\n"
      "field 0 \"Time\": Timestamp<NANOSECOND> unit=NANOSECOND tz=null nullable=true metadata={\"tstype\":\"time\"}\n"
      "  values: 1000 2000\n"
      R"(field 1 "count": Float64 precision=DOUBLE nullable=true metadata={"config":"{\"displayNameFromDS\":)"
      R"(\"count {host=\\\"a\\\"}\"}","labels":"{\"host\":\"a\"}","tstype":"number"})"
      "\n  values: 0 1\nOK\n" +
      Header("no-data.arrow", empty, 0) +
      R"(schema metadata: {"meta":"{\"type\":\"timeseries-multi\",\"typeVersion\":[0,1]}","name":"results",)"
      R"("refId":"A"})"
      "\nrows: 0\nOK\n";
  EXPECT_EQ(run.out, want);

  // Each frame below starts from a valid one-row series and breaks a single rule, so the complaint
  // can be tied to that change.
  Frame with_text = SeriesFrame({1000});
  // One row is appended to match the other fields, so the extra column is the only thing wrong.
  with_text.AddField("host", FieldType::kString).AppendString("a");
  Frame untyped_version = SeriesFrame({1000});
  untyped_version.meta()->type_version = {0, 0};
  Frame unknown_type = SeriesFrame({1000});
  unknown_type.meta()->type = "timeseries";
  Frame new_version = SeriesFrame({1000});
  new_version.meta()->type_version = {0, 2};
  for (const auto& [name, frame, problem] : std::vector<std::tuple<std::string, Frame, std::string>>{
           {"unsorted.arrow", SeriesFrame({2000, 1000}), "times are not strictly ascending at row 1"},
           {"repeated.arrow", SeriesFrame({1000, 1000}), "times are not strictly ascending at row 1"},
           {"null-time.arrow", SeriesFrame({1000, std::nullopt}), "time is null in row 1"},
           {"text.arrow", with_text, "is not a time field and one numeric field"},
           {"untyped.arrow", untyped_version, "without a typeVersion"},
           {"unknown.arrow", unknown_type, "type timeseries is not a data-plane type"},
           {"version.arrow", new_version, "typeVersion [0,2] is not [0,1]"}}) {
    // One run per frame, so that each gets its own exit code and a rejected frame cannot hide one
    // that was wrongly accepted.
    const RunResult bad = Check({Write(name, EncodeArrowFile(frame))});
    EXPECT_EQ(bad.exit_code, 1) << name << "\n" << bad.out;
    EXPECT_NE(bad.out.find(problem), std::string::npos) << name << "\n" << bad.out;
  }
}

// The checker must catch what Grafana's reader rejects even where the JS
// reader is lenient; otherwise a passing run above would prove little.
TEST_F(ArrowInteropTest, CheckerRejectsBrokenFraming) {
  const std::string good = EncodeArrowFile(frames_test::SampleFrame());
  int32_t footer_length, schema_m;
  // An Arrow file ends with a 4-byte footer length and the 6 bytes of ARROW1, hence 10 from the
  // end. It starts with ARROW1 and 2 padding bytes, then a 4-byte continuation marker, which puts
  // the schema's metadata length at 12. memcpy is used because these places need not be aligned
  // for an int32_t.
  std::memcpy(&footer_length, good.data() + good.size() - 10, 4);
  std::memcpy(&schema_m, good.data() + 12, 4);
  const size_t footer_at = good.size() - 10 - footer_length;

  // Block.metaDataLength without the 8 prefix bytes (JS reads it fine).
  std::string bad_block = good;
  // The schema message starts at 8, has 8 prefix bytes and no body, so the record batch follows at
  // 16 + schema_m.
  const int64_t batch_at = 16 + schema_m;
  // What lies between the start of the batch and the footer is its prefix and metadata, a body of
  // 144 bytes and the 8-byte end-of-stream marker. The body, padded to 8 bytes per buffer, is 32
  // for time, 32 for value, 16 for ok, 32 for the first msg and 32 for the second, which has no
  // validity buffer. Changing SampleFrame() means working out 144 again.
  const int32_t framed = static_cast<int32_t>(footer_at - 8 - 144 - batch_at);
  // Rebuilds the footer's 24-byte Block: an int64 offset, an int32 metadata length, 4 bytes of
  // padding and an int64 body length. The zero fill supplies the padding; copying native integers
  // assumes a little-endian host, as the file is.
  std::string block(24, '\0');
  std::memcpy(block.data(), &batch_at, 8);
  std::memcpy(block.data() + 8, &framed, 4);
  const int64_t body_length = 144;
  std::memcpy(block.data() + 16, &body_length, 8);
  // Searching from the footer on avoids a chance match in the batch. Finding the block also
  // confirms the offsets worked out above.
  const size_t at = bad_block.find(block, footer_at);
  ASSERT_NE(at, std::string::npos);
  const int32_t wrong = framed - 8;
  // Overwrites only the metadata length, which sits 8 bytes into the block.
  std::memcpy(bad_block.data() + at + 8, &wrong, 4);

  // The stream form: what the JS reader also accepts, Grafana does not.
  const std::string stream = good.substr(8, footer_at - 8);

  std::string bad_tail = good;
  // Turns the closing ARROW1 into ARROW0, with the rest of the file intact.
  bad_tail.back() = '0';

  for (const auto& [name, bytes, problem] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"block.arrow", bad_block, "footer block 0"},
           {"stream.arrow", stream, "not the IPC file format"},
           {"tail.arrow", bad_tail, "does not end with ARROW1"}}) {
    const RunResult run = Check({Write(name, bytes)});
    EXPECT_EQ(run.exit_code, 1) << name << "\n" << run.out;
    // The exit code alone could also come from a crash of the script; the PROBLEMS line and the
    // specific complaint show that the checker rejected the file for the expected reason.
    EXPECT_NE(run.out.find("PROBLEMS: "), std::string::npos) << name << "\n" << run.out;
    EXPECT_NE(run.out.find(problem), std::string::npos) << name << "\n" << run.out;
  }
}

}  // namespace
