// Datasource is one data source instance: its settings, its search service
// client and its resource router. The host layer calls its three host
// operations from many threads at once; the only state they share and change
// is the token cache inside SearchAPI, which guards itself.
#pragma once

#include <memory>

#include "grafana/backend.h"

namespace quarlo {

// The instance factory: decodes the settings and builds the instance. Makes
// no network traffic. Fails with LoadPluginSettings' error.
grafana::Result<std::shared_ptr<grafana::Instance>> NewDatasource(
    const grafana::DataSourceInstanceSettings& settings);

}  // namespace quarlo
