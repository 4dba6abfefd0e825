// The place of the plugin's Unix socket, chosen as a plugin host expects:
// a fresh private folder (mode 0700) inside PLUGIN_UNIX_SOCKET_DIR, else
// TMPDIR, else /tmp (symbolic links resolved, so the announced path is
// absolute and canonical), holding the socket "plugin.sock". Unix sockets
// take at most 107 bytes of path, so a base folder that is too deep is a
// start failure with an explanation rather than a silent bind error.
// Functions only touch the file system; any thread.
#pragma once

#include <string>
#include <string_view>

#include "grafana/error.h"

namespace grafana {

struct SocketPlace {
  std::string folder;  // created by CreateSocketPlace
  std::string path;    // folder + "/plugin.sock"
};

inline constexpr size_t kMaxUnixSocketPath = 107;

// The base folder for the given environment values (nullptr or "" = unset).
std::string SocketBaseFolder(const char* socket_dir_env, const char* tmpdir_env);

// Creates the socket's folder in `base`. Fails without creating anything
// when the socket path would be too long, or with the system's reason when
// the folder cannot be made.
Result<SocketPlace> CreateSocketPlace(std::string_view base);

// Removes the socket (if there) and its folder; errors are ignored.
void RemoveSocketPlace(const SocketPlace& place);

}  // namespace grafana
