// The plugin's two process-wide counters, labelled by query type:
// grafana_plugin_quarlo_search_queries_total (queries that passed validation)
// and grafana_plugin_quarlo_search_results_total (events taken into results
// frames). Registered once, before serving; increments are thread-safe.
#pragma once

#include <string_view>

namespace quarlo {

// Registers both counters in the host's default registry. Idempotent.
void RegisterCounters();

void IncrementQueries(std::string_view query_type);
// Adds `n` result events for `query_type`.
void AddResults(std::string_view query_type, double n);

}  // namespace quarlo
