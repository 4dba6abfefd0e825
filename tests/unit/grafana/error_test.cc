/*
 * Checks that an error keeps its code, cancelled mark, source and chain of causes while its text
 * is wrapped, replaced or rewritten, and that Format1 fills in a single marker. Callers branch on
 * those properties rather than on the text, so losing one on the way up would change behaviour
 * without any visible message change. Most tests walk a table of cases, and the derived errors are
 * compared with the error they were built from.
 */
#include <gtest/gtest.h>

#include "grafana/error.h"

namespace {

using grafana::Error;
using grafana::ErrorCode;
using grafana::ErrorSource;

// A wrapper, however deep, keeps the code, the cancelled mark and the source
// of the failure it wraps; only its text is its own.
TEST(ErrorCodeTest, WrappingKeepsCodeCancelledMarkAndSource) {
  struct Case {
    const char* name;
    Error inner;
    ErrorCode code;
    bool canceled;
    ErrorSource source;
  } cases[] = {
      {"plain", Error("x"), ErrorCode::kOther, false, ErrorSource::kPlugin},
      {"cancellation", Error::Canceled("context canceled"), ErrorCode::kCanceled, true, ErrorSource::kPlugin},
      {"exchange", Error(ErrorCode::kExchange, "connection refused").WithSource(ErrorSource::kDownstream),
       ErrorCode::kExchange, false, ErrorSource::kDownstream},
      {"body", Error(ErrorCode::kReadBody, "transfer closed").WithSource(ErrorSource::kDownstream),
       ErrorCode::kReadBody, false, ErrorSource::kDownstream},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.inner.code(), c.code);
    const Error once = Error::Wrap("a: %v", c.inner);
    const Error twice = Error::Wrap("b: %v", once);
    // Two levels are checked because a wrapper that looked only at a plain inner error could pass
    // the first and lose the properties at the second.
    for (const Error* e : {&once, &twice}) {
      EXPECT_EQ(e->code(), c.code);
      EXPECT_EQ(e->IsCanceled(), c.canceled);
      EXPECT_EQ(e->source(), c.source);
    }
    EXPECT_EQ(twice.message(), "b: a: " + c.inner.message());
    // Both links are asserted before the next line follows them, as cause() gives a pointer that
    // can be null.
    ASSERT_NE(twice.cause(), nullptr);
    ASSERT_NE(twice.cause()->cause(), nullptr);
    EXPECT_EQ(twice.cause()->cause()->message(), c.inner.message());
    const Error renamed = twice.WithMessage("other");
    EXPECT_EQ(renamed.code(), c.code);
    EXPECT_EQ(renamed.IsCanceled(), c.canceled);
  }
}

TEST(ErrorCodeTest, OtherByDefault) {
  EXPECT_EQ(Error().code(), ErrorCode::kOther);
  EXPECT_EQ(Error("x").code(), ErrorCode::kOther);
  EXPECT_FALSE(Error("x").IsCanceled());
  // A failure with another code is not a cancellation, even though it too was built with an
  // explicit code.
  EXPECT_FALSE(Error(ErrorCode::kExchange, "x").IsCanceled());
}

// The markers are %v, %s, %d and %w; other uses of % stay as they are. "%%" is not an escape: in
// "%%v" the first % is followed by no marker letter and is kept, then the second forms "%v",
// giving "%X". Likewise "100%% %v" keeps both signs and becomes "100%% X".
TEST(Format1Test, ReplacesTheFirstMarkerOnly) {
  struct Case {
    const char* format;
    const char* want;
  } cases[] = {
      {"a: %v", "a: X"},
      {"a: %s", "a: X"},
      {"a: %d", "a: X"},
      {"a: %w", "a: X"},
      {"%v and %v", "X and %v"},
      {"%s then %v", "X then %v"},
      {"100%% %v", "100%% X"},
      {"%%v", "%X"},
      {"50% off", "50% off"},
      {"ends in %", "ends in %"},
      {"%x %v", "%x X"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(grafana::Format1(c.format, "X"), c.want) << c.format;
  }
}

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
  // An explicit source on the outer error wins over the one taken from the wrapped failure.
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
  const Error downstream =
      Error::Wrap("outer: %v", Error(ErrorCode::kExchange, "inner search").WithSource(ErrorSource::kDownstream));
  auto hide = [](const std::string& text) {
    std::string out = text;
    // The search resumes 5 characters on, just past the replacement, which is one shorter than the
    // word. In "inner search" the hit is at 6, the text becomes "inner xxxxx" and the next search
    // starts at its end, 11.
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
    // The function is applied to the causes as well as to the outer text; otherwise the hidden
    // word could still be read through cause().
    const Error mapped = c.error.MapMessages(hide);
    EXPECT_EQ(mapped.message(), c.message);
    ASSERT_NE(mapped.cause(), nullptr);
    EXPECT_EQ(mapped.cause()->message(), c.cause_message);
    EXPECT_EQ(mapped.IsCanceled(), c.canceled);
    EXPECT_EQ(mapped.code(), c.error.code());
    EXPECT_EQ(mapped.cause()->code(), c.error.cause()->code());
    EXPECT_EQ(mapped.source(), c.source);
    EXPECT_EQ(mapped.cause()->source(), c.source);
    // The original is untouched.
    EXPECT_NE(c.error.message(), mapped.message());
  }

  // Each call returns a new error, so canceled keeps its own source and text. WithMessage replaces
  // the outer text alone, and the cause still has its old message.
  const Error renamed = canceled.WithSource(ErrorSource::kDownstream).WithMessage("new text");
  EXPECT_EQ(renamed.message(), "new text");
  EXPECT_TRUE(renamed.IsCanceled());
  EXPECT_EQ(renamed.code(), ErrorCode::kCanceled);
  EXPECT_EQ(renamed.source(), ErrorSource::kDownstream);
  ASSERT_NE(renamed.cause(), nullptr);
  EXPECT_EQ(renamed.cause()->message(), canceled.cause()->message());
}

}  // namespace
