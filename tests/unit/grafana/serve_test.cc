/*
 * Runs Serve inside the test process for cases where it returns instead of serving: the two
 * information flags, a missing or wrong cookie, and failures to start. ServeWith builds the
 * argument list, captures both output streams and the log, and returns them with the status.
 * ScopedEnv sets up the environment Serve reads and restores it afterwards, so one case does not
 * affect the next.
 */
#include "grafana/serve.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "log_capture.h"

namespace grafana {
namespace {

// Runs Serve with the given arguments; returns its status and what it wrote.
struct ServeRun {
  int status;
  std::string out;
  std::string err;
  std::vector<std::string> log;
};

ServeRun ServeWith(std::vector<std::string> args, const BuildInfo& info) {
  std::vector<char*> argv;
  // The program name goes in before any pointer is taken, because inserting moves the strings. The
  // closing null below is not counted in the argc passed to Serve, as for main.
  args.insert(args.begin(), "plugin");
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ServeOptions options;
  options.plugin_id = "test-datasource";
  options.factory = [](const DataSourceInstanceSettings&) -> Result<std::shared_ptr<Instance>> {
    return Fail("not used");
  };
  options.build_info = info;
  testing_support::LogCapture log;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  int status = Serve(static_cast<int>(args.size()), argv.data(), options);
  ServeRun r{status, testing::internal::GetCapturedStdout(), testing::internal::GetCapturedStderr(), log.Lines()};
  return r;
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // Copied into a string, since a later setenv may invalidate what getenv returned. An unset
    // variable leaves `old_` empty, which differs from one set to "" and is restored by unsetting.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; string literals do.
  const char* name_;
  std::optional<std::string> old_;
};

const BuildInfo kRecord{1718000000000, "test-datasource", "1.2.3"};

TEST(ServeFlagsTest, AnsweredBeforeTheCookieCheck) {
  // With the cookie unset, a Serve that checked it first would return 1 here.
  ScopedEnv no_cookie("grafana_plugin_type", nullptr);
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"-buildinfo"}, R"({"time":1718000000000,"pluginID":"test-datasource","version":"1.2.3"})"
                       "\n"},
      {{"--buildinfo"}, R"({"time":1718000000000,"pluginID":"test-datasource","version":"1.2.3"})"
                        "\n"},
      {{"-version"}, "1.2.3\n"},
      {{"--version=true"}, "1.2.3\n"},
      {{"-version", "-buildinfo"}, R"({"time":1718000000000,"pluginID":"test-datasource","version":"1.2.3"})"
                                   "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    ServeRun r = ServeWith(c.args, kRecord);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_TRUE(r.log.empty());
  }
}

TEST(ServeFlagsTest, WithoutBuildRecordFail) {
  for (const char* flag : {"-buildinfo", "-version"}) {
    ServeRun r = ServeWith({flag}, BuildInfo{});
    EXPECT_EQ(r.status, 1) << flag;
    EXPECT_EQ(r.out, "") << flag;
    ASSERT_EQ(r.log.size(), 1u) << flag;
    EXPECT_NE(r.log[0].find("\"@level\":\"error\""), std::string::npos);
  }
}

TEST(ServeTest, WithoutCookieExplainsAndFails) {
  // The cast gives the list one element type; a bare nullptr beside string literals would not
  // compile. Null means unset, which must fail just like a wrong or an empty value.
  for (const char* cookie : {static_cast<const char*>(nullptr), "app", ""}) {
    ScopedEnv env("grafana_plugin_type", cookie);
    ServeRun r = ServeWith({}, kRecord);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Grafana backend plugin"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

TEST(ServeTest, StartFailuresLogOneErrorLine) {
  ScopedEnv cookie("grafana_plugin_type", "datasource");
  {
    ScopedEnv cert("PLUGIN_CLIENT_CERT", "-----BEGIN CERTIFICATE-----");
    ServeRun r = ServeWith({}, kRecord);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    ASSERT_EQ(r.log.size(), 1u);
    EXPECT_NE(r.log[0].find("\"@level\":\"error\""), std::string::npos);
  }
  {
    // The directory alone takes 105 characters. Linux allows 107 plus the terminator for a socket
    // path, so a slash and a file name no longer fit.
    const std::string deep = "/tmp/" + std::string(100, 'd');
    ScopedEnv dir("PLUGIN_UNIX_SOCKET_DIR", deep.c_str());
    ServeRun r = ServeWith({}, kRecord);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "") << "nothing but the handshake may reach stdout";
    ASSERT_EQ(r.log.size(), 1u);
    EXPECT_NE(r.log[0].find("a Unix socket allows"), std::string::npos) << r.log[0];
  }
}

TEST(BuildInfoJsonTest, KeysInOrderAndEmptyOnesLeftOut) {
  EXPECT_EQ(BuildInfoJson(kRecord), R"({"time":1718000000000,"pluginID":"test-datasource","version":"1.2.3"})");
  // A time of 0 counts as empty and is left out, like an empty string.
  EXPECT_EQ(BuildInfoJson(BuildInfo{0, "", "1.0.0"}), R"({"version":"1.0.0"})");
  EXPECT_EQ(BuildInfoJson(BuildInfo{5, "a\"b", ""}), R"({"time":5,"pluginID":"a\"b"})");
  EXPECT_EQ(BuildInfoJson(BuildInfo{}), "{}");
}

}  // namespace
}  // namespace grafana
