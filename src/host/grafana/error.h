// Error is a failure carried as a value: a message text for people, a small
// code for callers that must tell failures apart, and optionally the lower
// failure it wraps. The code names the few kinds callers branch on (a
// cancellation: work given up because the call it served was cancelled or
// its deadline passed; an exchange with a peer that failed; the body of a
// peer's final response that broke while being read); every other failure
// is kOther. A failure also has a source: the plugin's own (the default) or
// downstream (a service the plugin depends on failed), which Grafana keeps
// apart in its error statistics. A wrapper keeps the code and the source of
// the failure it wraps, so IsCanceled() holds however deeply a cancellation
// is wrapped. A failure's texts can be rewritten (to remove a secret, say)
// without losing any of that: WithMessage and MapMessages keep the cause,
// the code and the source. Operations return Result<T> (std::expected)
// instead of throwing. Error is a plain value type; copies are independent
// and any thread may read a const Error.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace grafana {

// What kind of failure an Error is, for callers that act on it.
enum class ErrorCode {
  kOther,      // anything callers do not tell apart
  kCanceled,   // given up: its call was cancelled or its deadline passed
  kExchange,   // the exchange with a peer failed: connection, name
               // resolution, TLS, protocol, a refused redirect
  kReadBody,   // the body of the peer's final response broke while read
};

// Who caused a failure, as Grafana counts it.
enum class ErrorSource { kPlugin, kDownstream };

// "plugin" or "downstream": DataResponse.errorSource's wire text.
std::string_view ErrorSourceName(ErrorSource source);

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(ErrorCode code, std::string message) : message_(std::move(message)), code_(code) {}

  // An error whose text is `format` with the message of `cause` put in as
  // Format1 does; it has the code and the source of `cause`, which stays
  // reachable through cause().
  static Error Wrap(std::string_view format, const Error& cause);

  // A cancellation (kCanceled) whose text is `message`, e.g. `Get
  // "http://h/x": context canceled`.
  static Error Canceled(std::string message) { return Error(ErrorCode::kCanceled, std::move(message)); }

  // This failure with its source set to `source`.
  Error WithSource(ErrorSource source) const {
    Error e = *this;
    e.source_ = source;
    return e;
  }

  // This failure with the text `message`; cause, code and source stay.
  Error WithMessage(std::string message) const {
    Error e = *this;
    e.message_ = std::move(message);
    return e;
  }

  // This failure with `rewrite` applied to its text and to the text of every
  // failure it wraps, all the way down; everything else stays.
  Error MapMessages(const std::function<std::string(const std::string&)>& rewrite) const;

  const std::string& message() const { return message_; }
  ErrorCode code() const { return code_; }
  ErrorSource source() const { return source_; }
  // Whether this failure, or one it wraps, is a cancellation (kCanceled).
  bool IsCanceled() const;
  // The wrapped lower failure, or nullptr.
  const Error* cause() const { return cause_.get(); }

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
  ErrorCode code_ = ErrorCode::kOther;
  ErrorSource source_ = ErrorSource::kPlugin;
};

template <class T>
using Result = std::expected<T, Error>;

// Result of an operation that gives nothing on success.
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}
inline std::unexpected<Error> Fail(Error error) {
  return std::unexpected<Error>(std::move(error));
}

// `format` with its first marker replaced by `value`. The markers are the
// two-character texts "%v", "%s", "%d" and "%w", all alike; the first of
// them in `format` is replaced and any later one stays as written. Any
// other "%" is plain text, "%%" included: "100%% %v" gives "100%% " then
// `value`, and "%%v" gives "%" then `value`. Without a marker, `format` is
// returned unchanged.
std::string Format1(std::string_view format, std::string_view value);

}  // namespace grafana
