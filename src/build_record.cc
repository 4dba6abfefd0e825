// The build record of this executable. scripts/build.sh passes the build time;
// a build without it (tests, development) carries no record.
#include "grafana/build_info.h"

namespace grafana {

const BuildInfo& GetBuildInfo() {
#ifdef QUARLO_BUILD_TIME_MS
  static const BuildInfo info{QUARLO_BUILD_TIME_MS, QUARLO_PLUGIN_ID, QUARLO_VERSION};
#else
  static const BuildInfo info{};
#endif
  return info;
}

}  // namespace grafana
