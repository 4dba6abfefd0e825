// Process entry: registers the plugin's counters, then hands the plugin id
// and the instance factory to the host layer, which serves until Grafana
// stops the plugin.
#include "grafana/build_info.h"
#include "grafana/serve.h"
#include "quarlo/datasource.h"
#include "quarlo/metrics.h"

int main(int argc, char** argv) {
  quarlo::RegisterCounters();
  grafana::ServeOptions options;
  options.plugin_id = "quarlocloud-search-datasource";
  options.factory = quarlo::NewDatasource;
  options.build_info = grafana::GetBuildInfo();
  options.memory_budget_variable = "QUARLO_MEMORY_BUDGET";
  return grafana::Serve(argc, argv, options);
}
