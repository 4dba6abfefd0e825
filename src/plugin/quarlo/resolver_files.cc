#include "quarlo/resolver_files.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <string>

namespace quarlo {

grafana::Status CheckResolverFiles(std::span<const std::string_view> paths) {
  for (std::string_view path : paths) {
    const std::string name(path);
    struct stat st{};
    // Missing or unreadable: the resolver reads nothing and uses its defaults.
    if (::stat(name.c_str(), &st) != 0) continue;
    if (S_ISREG(st.st_mode)) continue;
    // Some containers point these at /dev/null: read as empty, harmless.
    if (S_ISCHR(st.st_mode) && st.st_rdev == makedev(1, 3)) continue;
    return grafana::Fail("cannot use " + name + ": it is not a regular file");
  }
  return {};
}

}  // namespace quarlo
