#include "grafana/metrics.h"

#include <prometheus/text_serializer.h>

namespace grafana::metrics {

prometheus::Registry& DefaultRegistry() {
  // Never destroyed: counters may be touched by host-call threads that are
  // still finishing while the process exits.
  static auto* registry = new prometheus::Registry();
  return *registry;
}

std::string GatherText() {
  return prometheus::TextSerializer().Serialize(DefaultRegistry().Collect());
}

}  // namespace grafana::metrics
