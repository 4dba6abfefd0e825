// Where the built executables and the source tree are, for tests that run
// the plugin, the simulated service or the test host as processes.
#pragma once

#include <string>

namespace testing_support {

// The folder holding gpx_quarlo_search_linux_amd64, quarlo-sim and plugin-host.
std::string BinDir();
std::string PluginBinary();
std::string SimBinary();
std::string HostBinary();
std::string SourceDir();

}  // namespace testing_support
