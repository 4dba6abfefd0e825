/*
 * Caps the bytes that callers declare, by counting them against a limit in one atomic counter; no
 * memory is allocated here. A reservation asks TryDraw() for bytes and returns them through
 * Give(), so its held_ mirrors its share of the counter. The process limit starts as text, from an
 * environment variable or the cgroup files, is turned into a figure by the parsers below and is
 * stored in config. Process() copies config into the budget when first called, so a limit has to
 * be configured before that.
 */
#include "grafana/memory_budget.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <mutex>
#include <sstream>
#include <utility>

#include "grafana/ascii.h"

namespace grafana {
namespace {

constexpr size_t kMiB = size_t{1} << 20;
constexpr size_t kMaxDefault = 512 * kMiB;
constexpr size_t kMinDefault = 64 * kMiB;
// cgroup v1 writes "no limit" as the largest page-aligned int64; anything
// this large is no limit either.
constexpr size_t kNoLimitFrom = size_t{1} << 60;

// Returns at most the first 4096 bytes. A shorter file makes read() fail at its end, so gcount()
// tells how much arrived. Callers take an empty result as unreadable.
std::string ReadSmallFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) return {};
  std::string text(4096, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  return text;
}

// The result points into the caller's text, which must outlive it; a text of blanks only gives an
// empty view.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && ascii::IsJsonSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && ascii::IsJsonSpace(s.back())) s.remove_suffix(1);
  return s;
}

// A limit file's figure; nothing for "max", a figure meaning no limit, or
// an unreadable text.
std::optional<size_t> LimitFigure(std::string_view text) {
  text = Trim(text);
  size_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be digits: "536870912\n" passes once trimmed, while "max" stops at its
  // first letter and a figure too big for size_t sets ec.
  if (ec != std::errc() || end != text.data() + text.size() || value == 0 || value >= kNoLimitFrom) {
    return std::nullopt;
  }
  return value;
}

std::optional<size_t> PhysicalMemory() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGE_SIZE);
  // sysconf reports failure as -1, which the casts below would turn into a huge size.
  if (pages <= 0 || page_size <= 0) return std::nullopt;
  return static_cast<size_t>(pages) * static_cast<size_t>(page_size);
}

std::mutex config_mu;
std::optional<ProcessBudgetChoice> config;  // guarded by config_mu; set before Process() first runs

ProcessBudgetChoice DefaultChoice() {
  const std::optional<size_t> cgroup = CgroupMemoryLimit(ReadSmallFile("/proc/self/cgroup"), "/sys/fs/cgroup");
  ProcessBudgetChoice choice;
  choice.limit = DefaultMemoryBudget(cgroup, PhysicalMemory());
  choice.source = cgroup ? "half the container's memory limit of " + FormatByteSize(*cgroup) : "the default";
  return choice;
}

}  // namespace

MemoryBudget::MemoryBudget(size_t limit_bytes, std::string source)
    : limit_(limit_bytes), source_(std::move(source)) {}

MemoryBudget& MemoryBudget::Process() {
  // Never destroyed: reservations may still be given back while the process ends.
  static MemoryBudget* const budget = [] {
    // ConfigureProcessMemoryBudget() takes this same mutex, so it must not hold it while calling
    // Process().
    std::lock_guard lock(config_mu);
    if (!config) config = DefaultChoice();
    return new MemoryBudget(config->limit, config->source);
  }();
  return *budget;
}

bool MemoryBudget::TryDraw(size_t n, size_t holder_total) {
  // With a limit of 512 MiB, a holder that would reach more than 64 MiB is capped at 448 MiB of
  // total use; smaller holders may fill all 512.
  const size_t cap = holder_total > limit_ / 8 ? limit_ - limit_ / 8 : limit_;
  size_t used = used_.load(std::memory_order_relaxed);
  do {
    // Testing n against cap first keeps cap - n from wrapping. A failed exchange reloads used, so
    // each retry checks the current total.
    if (n > cap || used > cap - n) return false;
  } while (!used_.compare_exchange_weak(used, used + n, std::memory_order_relaxed));
  return true;
}

// Giving back more than was drawn would wrap the unsigned counter, and TryDraw() would then refuse
// nearly everything.
void MemoryBudget::Give(size_t n) { used_.fetch_sub(n, std::memory_order_relaxed); }

std::string MemoryBudget::Describe() const { return FormatByteSize(limit_) + " (" + source_ + ")"; }

// The source is left holding zero, so its destructor doesn't give the same bytes back a second
// time.
MemoryReservation::MemoryReservation(MemoryReservation&& other) noexcept
    : budget_(other.budget_), held_(std::exchange(other.held_, 0)) {}

MemoryReservation& MemoryReservation::operator=(MemoryReservation&& other) noexcept {
  if (this != &other) {
    // Must come before budget_ changes, so that the old bytes return to the budget they were drawn
    // from.
    Release();
    budget_ = other.budget_;
    held_ = std::exchange(other.held_, 0);
  }
  return *this;
}

bool MemoryReservation::Cover(size_t bytes) {
  if (bytes <= held_) return true;
  const size_t need = bytes - held_;
  // A step at a time keeps the shared counter quiet; near the limit the
  // bare need may still fit.
  const size_t step = std::max(need, kDrawStep);
  if (budget_->TryDraw(step, held_ + step)) {
    held_ += step;
    return true;
  }
  // Rounding can also push a holder over the eighth: with a 512 MiB limit, going from 63.5 to 64
  // MiB fails as a 1 MiB step once 448 MiB are in use, but the bare half may still fit.
  if (step != need && budget_->TryDraw(need, bytes)) {
    held_ += need;
    return true;
  }
  return false;
}

bool MemoryReservation::Resize(size_t bytes) {
  if (!Cover(bytes)) return false;
  // The spare step stops small changes from drawing and giving in turn: holding 10 MiB, Resize to
  // 3 MiB keeps 4 and returns 6. Near the top of size_t the sum would wrap, so no step is added.
  const size_t keep = bytes > std::numeric_limits<size_t>::max() - kDrawStep ? bytes : bytes + kDrawStep;
  if (held_ > keep) {
    budget_->Give(held_ - keep);
    held_ = keep;
  }
  return true;
}

void MemoryReservation::Release() {
  if (held_ == 0) return;
  budget_->Give(held_);
  held_ = 0;
}

Result<size_t> ParseByteSize(std::string_view text) {
  const auto invalid = [&] {
    return Fail("invalid memory size \"" + std::string(text) +
                "\": use a number of bytes with an optional unit, such as 512MiB or 2GiB");
  };
  std::string_view s = Trim(text);
  size_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end == s.data()) return invalid();
  std::string unit;
  // What follows the digits is the unit: "2 GiB" leaves "gib" and a shift of 30, while "1.5GiB"
  // leaves ".5gib" and is refused.
  for (char c : Trim(std::string_view(end, static_cast<size_t>(s.data() + s.size() - end)))) {
    unit.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  int shift = 0;
  if (unit.empty() || unit == "b") {
    shift = 0;
  } else if (unit == "k" || unit == "kb" || unit == "kib") {
    shift = 10;
  } else if (unit == "m" || unit == "mb" || unit == "mib") {
    shift = 20;
  } else if (unit == "g" || unit == "gb" || unit == "gib") {
    shift = 30;
  } else if (unit == "t" || unit == "tb" || unit == "tib") {
    shift = 40;
  } else {
    return invalid();
  }
  // Comparing before shifting catches overflow, since the shift itself would silently drop high
  // bits.
  if (value == 0 || value > (std::numeric_limits<size_t>::max() >> shift)) return invalid();
  return value << shift;
}

std::string FormatByteSize(size_t bytes) {
  static constexpr const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  int unit = 0;
  double value = static_cast<double>(bytes);
  while (value >= 1024 && unit < 6) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  // Only exactly whole values lose the decimal: 1 GiB prints as "1 GiB", one byte more as "1.0
  // GiB".
  if (unit == 0 || value == static_cast<double>(static_cast<uint64_t>(value))) {
    std::snprintf(text, sizeof text, "%.0f %s", value, kUnits[unit]);
  } else {
    std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  }
  return text;
}

std::optional<size_t> CgroupMemoryLimit(std::string_view proc_self_cgroup, const std::string& cgroup_root) {
  // Lines read "id:controllers:path": "0::/path" for v2, "4:memory:/path"
  // for v1's memory controller. Inside a container the path is often "/";
  // where it is not mounted at its path, the root's own file is tried.
  std::istringstream lines{std::string(proc_self_cgroup)};
  std::string line;
  while (std::getline(lines, line)) {
    const size_t first = line.find(':');
    const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    // Only the first two colons separate fields, so a path may contain more.
    const std::string path = line.substr(second + 1);
    std::string dir, file;
    if (line.compare(0, first, "0") == 0 && controllers.empty()) {
      dir = cgroup_root;
      file = "memory.max";
    } else {
      bool memory = false;
      std::istringstream names(controllers);
      for (std::string name; std::getline(names, name, ',');) memory = memory || name == "memory";
      if (!memory) continue;
      dir = cgroup_root + "/memory";
      file = "memory.limit_in_bytes";
    }
    // Such a path could climb out of dir; the line is passed over, without trying the root's file.
    if (path.find("..") != std::string::npos) continue;
    // The group's own file decides when it can be read, "max" included.
    std::string text = ReadSmallFile(dir + path + "/" + file);
    if (text.empty()) text = ReadSmallFile(dir + "/" + file);
    // The first readable file ends the search, even when its figure means no limit.
    if (!text.empty()) return LimitFigure(text);
  }
  return std::nullopt;
}

size_t DefaultMemoryBudget(std::optional<size_t> cgroup_limit, std::optional<size_t> physical_memory) {
  size_t base = kMaxDefault * 2;
  if (physical_memory) base = std::min(base, *physical_memory);
  // Replacing base drops the 512 MiB ceiling: a 2 GiB container on a 16 GiB machine gets 1 GiB,
  // whereas the machine alone would give 512 MiB.
  if (cgroup_limit) base = physical_memory ? std::min(*cgroup_limit, *physical_memory) : *cgroup_limit;
  return std::max(base / 2, kMinDefault);
}

ProcessBudgetChoice ConfigureProcessMemoryBudget(std::string_view variable) {
  {
    std::lock_guard lock(config_mu);
    if (!config) {
      const std::string name(variable);
      const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
      std::optional<Error> ignored;
      // An empty value counts as unset, so no error is reported for it.
      if (value != nullptr && *value != '\0') {
        if (auto parsed = ParseByteSize(value)) {
          config = ProcessBudgetChoice{*parsed, "set by " + name, std::nullopt};
        } else {
          ignored = parsed.error();
        }
      }
      if (!config) {
        config = DefaultChoice();
        config->ignored = std::move(ignored);
      }
    }
  }
  // The inner scope has released config_mu by now; Process() locks it on first use and would
  // otherwise deadlock.
  const MemoryBudget& budget = MemoryBudget::Process();
  std::lock_guard lock(config_mu);
  return ProcessBudgetChoice{budget.limit(), budget.source(), config->ignored};
}

}  // namespace grafana
