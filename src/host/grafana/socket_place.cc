/*
 * Chooses a base folder, makes a uniquely named folder in it for the plugin's socket, and later
 * removes both. Only the folder is created here; the socket file appears when a server binds to
 * the returned path.
 */
#include "grafana/socket_place.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace grafana {
namespace {

constexpr std::string_view kFolderTemplate = "/plugin-XXXXXX";
constexpr std::string_view kSocketName = "/plugin.sock";

std::string Resolve(const char* dir) {
  char resolved[PATH_MAX];
  if (realpath(dir, resolved) != nullptr) return resolved;
  return dir;  // creating the folder will report what is wrong with it
}

}  // namespace

std::string SocketBaseFolder(const char* socket_dir_env, const char* tmpdir_env) {
  if (socket_dir_env != nullptr && *socket_dir_env != '\0') return Resolve(socket_dir_env);
  if (tmpdir_env != nullptr && *tmpdir_env != '\0') return Resolve(tmpdir_env);
  return Resolve("/tmp");
}

Result<SocketPlace> CreateSocketPlace(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);  // "/" becomes ""
  std::string folder = std::string(base) + std::string(kFolderTemplate);
  // mkdtemp swaps the six X's for as many characters, so the length is final before anything is
  // created. The two suffixes take 14 and 12 bytes: "/tmp" gives 30, and a base may have at most
  // 81.
  const size_t length = folder.size() + kSocketName.size();
  if (length > kMaxUnixSocketPath) {
    return Fail("the plugin's socket path in \"" + std::string(base) + "\" would be " + std::to_string(length) +
                " bytes long, more than the " + std::to_string(kMaxUnixSocketPath) +
                " a Unix socket allows; set PLUGIN_UNIX_SOCKET_DIR or TMPDIR to a shorter folder");
  }
  // mkdtemp writes the chosen name into `folder` itself, which the returned paths then use.
  if (mkdtemp(folder.data()) == nullptr) {
    return Fail("cannot create the plugin's socket folder in \"" + std::string(base) + "\": " +
                std::strerror(errno));
  }
  return SocketPlace{folder, folder + std::string(kSocketName)};
}

void RemoveSocketPlace(const SocketPlace& place) {
  // The socket goes first because rmdir removes only an empty folder. Empty strings, as in a place
  // never created, are skipped.
  if (!place.path.empty()) unlink(place.path.c_str());
  if (!place.folder.empty()) rmdir(place.folder.c_str());
}

}  // namespace grafana
