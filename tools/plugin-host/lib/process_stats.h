// What /proc tells about a running process: resident memory now and at its
// peak, threads, open file descriptors, and CPU time used so far. Used to
// report what an idle plugin costs and to spot leaks after a load.
//
// Read() may be called from any thread; it fails with a readable text when
// the process is gone or /proc cannot be read.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "grafana/error.h"

namespace plugin_host {

struct ProcessStats {
  int64_t rss_kib = 0;       // VmRSS
  int64_t peak_rss_kib = 0;  // VmHWM
  int64_t threads = 0;
  int64_t open_fds = 0;
  double cpu_ms = 0;  // user + system

  static grafana::Result<ProcessStats> Read(pid_t pid);
  // "RSS 14.2 MiB (peak 15.0 MiB), 9 threads, 12 fds, CPU 31 ms"
  std::string ToString() const;
};

}  // namespace plugin_host
