#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace zv {

// Whether the process at the other end of a connected local socket runs as
// this process's user. The answer is the kernel's record of the peer, made
// when the connection was made (a Unix domain socket's peer credentials; a
// named pipe's client or server process on Windows), so the peer cannot claim
// another identity. Each side of a local channel asks it before it trusts or
// obeys the other.
//
// `native_socket`: the connected socket's descriptor (for example
// QLocalSocket::socketDescriptor()); not taken over, not closed.
// Failure texts: "the other end runs as another user (uid {n})";
// "Cannot tell who is at the other end: " + the system's description.
// Stateless; thread-safe.
[[nodiscard]] std::expected<void, std::string> check_local_peer(std::intptr_t native_socket);

}  // namespace zv
