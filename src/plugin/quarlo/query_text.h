// The search a query names, checked and shaped before it is sent: whether
// the query can run at all (an ad-hoc text that is not blank, a saved search
// with its id), and the ad-hoc text in the form the service is sent.
// Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

#include "grafana/error.h"
#include "quarlo/quarlo_query.h"

namespace quarlo {

// Nothing when the query can run; otherwise why not: "query is empty",
// "saved search ID is missing" or "unsupported query type: %v".
grafana::Status CanRunQuery(const QuarloQuery& query);

// Whether `s` holds only Unicode white space (or nothing).
bool IsBlank(std::string_view s);

// The ad-hoc query text as sent: every run of CR, LF and TAB becomes one
// space, and "\n// Grafana plugin" is appended.
std::string PrepareQuery(std::string_view query);

}  // namespace quarlo
