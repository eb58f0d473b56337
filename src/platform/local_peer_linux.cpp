/*
 * Reads the peer's credentials with SO_PEERCRED and accepts only a user id equal to this process's
 * effective one.
 */
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/local_peer.h"
#include "platform/system_error_text.h"

namespace zv {

std::expected<void, std::string> check_local_peer(std::intptr_t native_socket) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(static_cast<int>(native_socket), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
        return std::unexpected("Cannot tell who is at the other end: " + system_error_text(errno));
    }
    // Root gets no exception: uid 0 is refused unless this process runs as root too.
    if (peer.uid != ::geteuid()) {
        return std::unexpected("the other end runs as another user (uid " +
                               std::to_string(peer.uid) + ")");
    }
    return {};
}

}  // namespace zv
