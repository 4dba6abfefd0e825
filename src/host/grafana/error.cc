/*
 * Builds and rewrites chains of failures; each Error shares its cause as a const object, so a
 * change produces new objects instead of editing the chain.
 */
#include "grafana/error.h"

namespace grafana {

std::string Format1(std::string_view format, std::string_view value) {
  // Written as i + 1 < size() because size() - 1 would wrap around for an empty format.
  for (size_t i = 0; i + 1 < format.size(); ++i) {
    if (format[i] == '%' && (format[i + 1] == 'v' || format[i + 1] == 's' || format[i + 1] == 'd' ||
                             format[i + 1] == 'w')) {
      std::string out;
      out.reserve(format.size() + value.size());
      out.append(format.substr(0, i));
      out.append(value);
      out.append(format.substr(i + 2));
      return out;
    }
  }
  return std::string(format);
}

Error Error::Wrap(std::string_view format, const Error& cause) {
  Error e(Format1(format, cause.message()));
  // The cause is copied to the heap, so the wrapper does not depend on the caller's object.
  e.cause_ = std::make_shared<const Error>(cause);
  e.code_ = cause.code_;
  e.source_ = cause.source_;
  return e;
}

Error Error::MapMessages(const std::function<std::string(const std::string&)>& rewrite) const {
  Error e = WithMessage(rewrite(message_));
  // Recursion rebuilds every lower failure, as other errors may share the existing ones.
  if (cause_) e.cause_ = std::make_shared<const Error>(cause_->MapMessages(rewrite));
  return e;
}

std::string_view ErrorSourceName(ErrorSource source) {
  return source == ErrorSource::kDownstream ? "downstream" : "plugin";
}

bool Error::IsCanceled() const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->code_ == ErrorCode::kCanceled) return true;
  }
  return false;
}

}  // namespace grafana
