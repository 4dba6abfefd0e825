/*
 * Runs a callback behind a catch-all handler and turns an escaping exception into a log line and a
 * returned message. The handler rethrows the exception to find its text, then renders the stack
 * with each symbol demangled. No state is kept between calls.
 */
#include "grafana/fault_capture.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <typeinfo>

#include "grafana/logger.h"

namespace grafana {
namespace {

std::string Demangle(const char* name) {
  int status = 0;
  // The demangler allocates its result with malloc, so it is released with free; on failure it
  // returns null.
  std::unique_ptr<char, decltype(&std::free)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                                  &std::free);
  // A name that is not mangled, such as "main", gives a nonzero status and comes back unchanged.
  return status == 0 && out ? std::string(out.get()) : std::string(name);
}

// One backtrace_symbols line, "binary(mangled+0x12) [0xaddr]", with the
// symbol demangled when there is one.
std::string DescribeFrame(const char* symbol) {
  std::string line(symbol);
  size_t open = line.find('(');
  size_t plus = line.find('+', open == std::string::npos ? 0 : open);
  // "app(_Z3foov+0x12)" has open 3 and plus 11, so seven characters are demangled, giving
  // "app(foo()+0x12)". "app(+0x12)" has no symbol and stays as it is.
  if (open == std::string::npos || plus == std::string::npos || plus == open + 1) return line;
  std::string mangled = line.substr(open + 1, plus - open - 1);
  return line.substr(0, open + 1) + Demangle(mangled.c_str()) + line.substr(plus);
}

// Text for the exception being handled; call only inside a catch block.
std::string DescribeCurrentException() {
  try {
    // Rethrowing with no exception in flight would call std::terminate.
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    // Reached for types outside std::exception: throw 42 gives "exception of type int".
    const std::type_info* type = abi::__cxa_current_exception_type();
    return type ? "exception of type " + Demangle(type->name()) : std::string("unknown exception");
  }
}

}  // namespace

std::string StackTrace() {
  void* frames[64];
  int n = backtrace(frames, 64);
  // All the strings live in one allocated block, so one free releases them; null makes each line
  // "?".
  std::unique_ptr<char*, decltype(&std::free)> symbols(backtrace_symbols(frames, n), &std::free);
  std::string out;
  // Frame 0 is this function itself.
  for (int i = 1; i < n; ++i) {
    out += symbols ? DescribeFrame(symbols.get()[i]) : std::string("?");
    out += '\n';
  }
  return out;
}

std::optional<std::string> RunCapturingPanics(const std::function<void()>& body) {
  try {
    body();
    return std::nullopt;
  } catch (...) {
    std::string what = DescribeCurrentException();
    log::Error("panic triggered", {{"error", what}, {"stack", StackTrace()}});
    return "panic triggered: " + what;
  }
}

}  // namespace grafana
