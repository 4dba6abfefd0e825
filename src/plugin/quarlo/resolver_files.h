// The files that name resolution reads on every lookup (or every new
// resolver), checked before a request is handed to curl: a FIFO, a socket
// or a device other than /dev/null in place of /etc/resolv.conf or
// /etc/hosts would make the reader wait forever (or read forever), holding
// the calling thread, so the request fails at once instead, e.g. with
// "cannot use /etc/resolv.conf: it is not a regular file". A file that does
// not exist (or cannot be looked at) is left to the resolver, which has
// defaults for it. Only a stat() per file
// and request, no reading. Pure; any thread.
#pragma once

#include <array>
#include <span>
#include <string_view>

#include "grafana/error.h"

namespace quarlo {

inline constexpr std::array<std::string_view, 2> kResolverFiles = {"/etc/resolv.conf", "/etc/hosts"};

// Fails for the first of `paths` that exists and is neither a regular file
// nor /dev/null (symbolic links followed).
grafana::Status CheckResolverFiles(std::span<const std::string_view> paths = kResolverFiles);

}  // namespace quarlo
