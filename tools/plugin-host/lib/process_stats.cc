/*
 * Samples one process through its /proc directory and formats the sample as a line of text. Read
 * opens status for memory and thread count, then stat for CPU ticks, then lists fd to count
 * descriptors. An error at one of these steps returns at once, so the caller gets a full sample or
 * none.
 */
#include "process_stats.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace plugin_host {

grafana::Result<ProcessStats> ProcessStats::Read(pid_t pid) {
  const std::string base = "/proc/" + std::to_string(pid);
  ProcessStats s;
  std::ifstream status(base + "/status");
  if (!status) return std::unexpected(grafana::Error("cannot read " + base + "/status"));
  for (std::string line; std::getline(status, line);) {
    // Parses what follows the colon: stoll skips the blanks and stops at the unit, so "VmRSS:
    // 14540 kB" gives 14540.
    auto number = [&] { return std::stoll(line.substr(line.find(':') + 1)); };
    if (line.starts_with("VmRSS:")) s.rss_kib = number();
    else if (line.starts_with("VmHWM:")) s.peak_rss_kib = number();
    else if (line.starts_with("Threads:")) s.threads = number();
  }

  // Fields 14 and 15 of stat (utime, stime) follow the parenthesised name,
  // which may itself hold spaces and parentheses.
  std::ifstream stat_file(base + "/stat");
  std::string stat((std::istreambuf_iterator<char>(stat_file)), std::istreambuf_iterator<char>());
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return std::unexpected(grafana::Error("cannot read " + base + "/stat"));
  // Skipping ") " leaves the text starting at field 3, the process state, which is why the loop
  // counts from 3.
  std::istringstream rest(stat.substr(close + 2));
  std::string field;
  long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoll(field);
    if (i == 15) stime = std::stoll(field);
  }
  // Clock ticks to milliseconds: 7 user and 3 system ticks at 100 per second give 10 * 1000 / 100
  // = 100 ms.
  s.cpu_ms = static_cast<double>(utime + stime) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));

  DIR* fds = opendir((base + "/fd").c_str());
  if (fds == nullptr) return std::unexpected(grafana::Error("cannot list " + base + "/fd"));
  while (dirent* e = readdir(fds)) {
    // Leaves out the "." and ".." entries.
    if (e->d_name[0] != '.') ++s.open_fds;
  }
  closedir(fds);
  return s;
}

std::string ProcessStats::ToString() const {
  char text[160];
  std::snprintf(text, sizeof text, "RSS %.1f MiB (peak %.1f MiB), %lld threads, %lld fds, CPU %.0f ms",
                static_cast<double>(rss_kib) / 1024, static_cast<double>(peak_rss_kib) / 1024,
                static_cast<long long>(threads), static_cast<long long>(open_fds), cpu_ms);
  return text;
}

}  // namespace plugin_host
