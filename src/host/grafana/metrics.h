// The process-wide metrics registry (prometheus-cpp), exposed to Grafana
// through CollectMetrics in the Prometheus text exposition format. Counters
// are registered once at start, before serving; registering and
// incrementing are thread-safe.
#pragma once

#include <prometheus/registry.h>

#include <string>

namespace grafana::metrics {

prometheus::Registry& DefaultRegistry();

// The registry's current state in the Prometheus text format.
std::string GatherText();

}  // namespace grafana::metrics
