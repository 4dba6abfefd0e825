// Keeps a defect inside one host call from ending the process. A host call's
// body runs through RunCapturingPanics; an exception that escapes it is
// logged ("panic triggered" at Error level, keys "error" and "stack") and
// turned into the message the call fails with. Only C++ exceptions are
// caught: a crash such as a bad pointer still ends the process, and the host
// restarts it. Any thread may call these functions.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace grafana {

// Runs `body`. Returns nullopt when it returned normally, or
// "panic triggered: <description>" when an exception escaped it (after the
// Error line).
std::optional<std::string> RunCapturingPanics(const std::function<void()>& body);

// The calling thread's stack as text, one frame per line, innermost first:
// "object(function+offset) [address]". Functions of the executable itself
// are named only when it exports its symbols (linked with -rdynamic);
// otherwise the line holds the offset for addr2line.
std::string StackTrace();

}  // namespace grafana
