/*
 * Walks the process's own descriptors in /proc/self/fd to find connected sockets, then shuts them
 * down without closing them. AbortConnection picks one, by its TLS descriptor or by its pair of
 * ports, and prepares a reset; ShutdownAllConnections takes each one found.
 */
#include "connections.h"

#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

namespace quarlo_sim {
namespace {

// Returns the port in host byte order, or -1 for other address families such as Unix sockets,
// which the caller skips.
int PortOf(const sockaddr_storage& addr) {
  if (addr.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(addr).sin_port);
  if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(addr).sin6_port);
  return -1;
}

// Calls `fn` with every connected (accepted) TCP socket of the process and
// its local and peer ports.
void ForEachConnection(const std::function<void(int fd, int local_port, int peer_port)>& fn) {
  // If the directory cannot be opened, `ec` takes the error and the loop has no entries.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    const int fd = std::atoi(entry.path().filename().c_str());
    int listening = 0;
    socklen_t len = sizeof(listening);
    // getsockopt also fails on descriptors that are not sockets, so files and pipes drop out here.
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) != 0 || listening) continue;
    sockaddr_storage local{}, peer{};
    socklen_t local_len = sizeof(local), peer_len = sizeof(peer);
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) != 0) continue;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0) continue;
    const int local_port = PortOf(local), peer_port = PortOf(peer);
    if (local_port < 0 || peer_port < 0) continue;
    fn(fd, local_port, peer_port);
  }
}

void ResetSocket(int fd) {
  // Linger 0 makes the library's close send a reset rather than a plain end.
  linger hard{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
  ::shutdown(fd, SHUT_RDWR);
}

}  // namespace

bool AbortConnection(const httplib::Request& req) {
  if (req.ssl) {
    const int fd = SSL_get_fd(req.ssl);
    if (fd < 0) return false;
    ResetSocket(fd);
    return true;
  }
  bool found = false;
  ForEachConnection([&](int fd, int local_port, int peer_port) {
    // Once a match was reset, the remaining sockets are passed over.
    if (found || local_port != req.local_port || peer_port != req.remote_port) return;
    ResetSocket(fd);
    found = true;
  });
  return found;
}

void ShutdownAllConnections() {
  ForEachConnection([](int fd, int, int) { ::shutdown(fd, SHUT_RDWR); });
}

}  // namespace quarlo_sim
