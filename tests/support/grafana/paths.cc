#include "paths.h"

#include <cstdlib>

namespace testing_support {

std::string BinDir() {
  // Overridable so the same tests can run against another build (a sanitizer build, say).
  if (const char* dir = std::getenv("QUARLO_BIN_DIR"); dir && *dir) return dir;
  return QUARLO_BIN_DIR;
}
std::string PluginBinary() { return BinDir() + "/gpx_quarlo_search_linux_amd64"; }
std::string SimBinary() { return BinDir() + "/quarlo-sim"; }
std::string HostBinary() { return BinDir() + "/plugin-host"; }
std::string SourceDir() { return QUARLO_SOURCE_DIR; }

}  // namespace testing_support
