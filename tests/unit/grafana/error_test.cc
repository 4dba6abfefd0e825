#include <gtest/gtest.h>

#include "grafana/error.h"

namespace {

using grafana::Error;
using grafana::ErrorSource;

TEST(ErrorSourceTest, PluginByDefaultAndKeptThroughWrapping) {
  const Error plain("x");
  EXPECT_EQ(plain.source(), ErrorSource::kPlugin);
  EXPECT_EQ(Error::Wrap("a: %v", plain).source(), ErrorSource::kPlugin);

  const Error service = Error("down").WithSource(ErrorSource::kDownstream);
  EXPECT_EQ(service.source(), ErrorSource::kDownstream);
  EXPECT_EQ(service.message(), "down");
  const Error wrapped = Error::Wrap("b: %v", Error::Wrap("a: %v", service));
  EXPECT_EQ(wrapped.source(), ErrorSource::kDownstream);
  EXPECT_EQ(wrapped.message(), "b: a: down");
  EXPECT_EQ(wrapped.WithSource(ErrorSource::kPlugin).source(), ErrorSource::kPlugin);
}

TEST(ErrorSourceTest, WireNames) {
  EXPECT_EQ(grafana::ErrorSourceName(ErrorSource::kPlugin), "plugin");
  EXPECT_EQ(grafana::ErrorSourceName(ErrorSource::kDownstream), "downstream");
}

// Rewriting the texts of a failure (as redaction does) keeps what callers
// branch on: the cancelled mark, the source and the chain of causes.
TEST(ErrorRewriteTest, KeepsEverythingButTheText) {
  const Error canceled = Error::Wrap("GET request failed: %v", Error::Canceled("Get \"http://h/search\": context canceled"));
  const Error downstream = Error::Wrap("outer: %v", Error("inner search").WithSource(ErrorSource::kDownstream));
  auto hide = [](const std::string& text) {
    std::string out = text;
    for (size_t at = out.find("search"); at != std::string::npos; at = out.find("search", at + 5)) {
      out.replace(at, 6, "xxxxx");
    }
    return out;
  };
  struct Case {
    const char* name;
    Error error;
    std::string message, cause_message;
    bool canceled;
    ErrorSource source;
  } cases[] = {
      {"cancellation", canceled, "GET request failed: Get \"http://h/xxxxx\": context canceled",
       "Get \"http://h/xxxxx\": context canceled", true, ErrorSource::kPlugin},
      {"downstream", downstream, "outer: inner xxxxx", "inner xxxxx", false, ErrorSource::kDownstream},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Error mapped = c.error.MapMessages(hide);
    EXPECT_EQ(mapped.message(), c.message);
    ASSERT_NE(mapped.cause(), nullptr);
    EXPECT_EQ(mapped.cause()->message(), c.cause_message);
    EXPECT_EQ(mapped.IsCanceled(), c.canceled);
    EXPECT_EQ(mapped.source(), c.source);
    EXPECT_EQ(mapped.cause()->source(), c.source);
    // The original is untouched.
    EXPECT_NE(c.error.message(), mapped.message());
  }

  const Error renamed = canceled.WithSource(ErrorSource::kDownstream).WithMessage("new text");
  EXPECT_EQ(renamed.message(), "new text");
  EXPECT_TRUE(renamed.IsCanceled());
  EXPECT_EQ(renamed.source(), ErrorSource::kDownstream);
  ASSERT_NE(renamed.cause(), nullptr);
  EXPECT_EQ(renamed.cause()->message(), canceled.cause()->message());
}

}  // namespace
