/*
 * Counts queries and result events per query type in two Prometheus counter families. Both are
 * registered on the first call to Get, whichever function makes it.
 */
#include "quarlo/metrics.h"

#include <prometheus/counter.h>

#include <mutex>
#include <string>

#include "grafana/metrics.h"

namespace quarlo {
namespace {

struct Counters {
  prometheus::Family<prometheus::Counter>* queries = nullptr;
  prometheus::Family<prometheus::Counter>* results = nullptr;
};

Counters& Get() {
  // A function-local static is initialised exactly once even when threads race, so the families
  // are not registered twice.
  static Counters counters = [] {
    auto& registry = grafana::metrics::DefaultRegistry();
    Counters c;
    c.queries = &prometheus::BuildCounter()
                     .Name("grafana_plugin_quarlo_search_queries_total")
                     .Help("Total number of queries.")
                     .Register(registry);
    c.results = &prometheus::BuildCounter()
                     .Name("grafana_plugin_quarlo_search_results_total")
                     .Help("Total number of events in results.")
                     .Register(registry);
    return c;
  }();
  return counters;
}

}  // namespace

void RegisterCounters() { Get(); }

void IncrementQueries(std::string_view query_type) {
  // Add returns the existing counter when these labels were used before.
  Get().queries->Add({{"query_type", std::string(query_type)}}).Increment();
}

void AddResults(std::string_view query_type, double n) {
  // Counters cannot go down, and returning here also avoids creating a series for zero events.
  if (n <= 0) return;
  Get().results->Add({{"query_type", std::string(query_type)}}).Increment(n);
}

}  // namespace quarlo
