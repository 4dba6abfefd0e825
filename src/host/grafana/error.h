// Error is a failure carried as a value: a message text, and optionally the
// lower failure it wraps. A failure may be marked as a cancellation (work
// given up because the call it served was cancelled or its deadline passed),
// so that callers can tell it from a failure of the work itself, however
// deeply it is wrapped. A failure also has a source: the plugin's own
// (the default) or downstream (a service the plugin depends on failed), which
// Grafana keeps apart in its error statistics; a wrapper keeps the source of
// the failure it wraps. A failure's texts can be rewritten (to remove a
// secret, say) without losing any of that: WithMessage and MapMessages keep
// the cause, the cancelled mark and the source. Operations return Result<T>
// (std::expected) instead of throwing. Error is a plain value type; copies are independent and any
// thread may read a const Error.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace grafana {

// Who caused a failure, as Grafana counts it.
enum class ErrorSource { kPlugin, kDownstream };

// "plugin" or "downstream": DataResponse.errorSource's wire text.
std::string_view ErrorSourceName(ErrorSource source);

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}

  // An error whose text is `format` with its first "%v" replaced by the
  // message of `cause`; `cause` stays reachable through cause().
  static Error Wrap(std::string_view format, const Error& cause);

  // A cancellation whose text is `message`, e.g. `Get "http://h/x": context
  // canceled`.
  static Error Canceled(std::string message);

  // This failure with its source set to `source`.
  Error WithSource(ErrorSource source) const {
    Error e = *this;
    e.source_ = source;
    return e;
  }

  // This failure with the text `message`; cause, cancelled mark and source stay.
  Error WithMessage(std::string message) const {
    Error e = *this;
    e.message_ = std::move(message);
    return e;
  }

  // This failure with `rewrite` applied to its text and to the text of every
  // failure it wraps, all the way down; everything else stays.
  Error MapMessages(const std::function<std::string(const std::string&)>& rewrite) const;

  const std::string& message() const { return message_; }
  ErrorSource source() const { return source_; }
  // Whether this failure, or one it wraps, is a cancellation.
  bool IsCanceled() const;
  // The wrapped lower failure, or nullptr.
  const Error* cause() const { return cause_.get(); }

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
  bool canceled_ = false;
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

// Replaces the first "%v" (or "%s", "%d", whichever comes first) in `format` with `value`.
std::string Format1(std::string_view format, std::string_view value);

}  // namespace grafana
