#pragma once

// httplib 0.11 lets a worker sit in an idle keep-alive connection until the
// keep-alive time-out (5 s) even after Server::stop(), and offers no handle on
// the sockets it accepted. A client that outlives its server would make every
// stop wait that long, so stop() ends those connections itself.

namespace zv::devserver {

// Shuts down (both directions) every connected TCP socket of this process whose
// local port is `port`: the connections accepted on that port. Client sockets
// of the same process never qualify, as their local port is an ephemeral one.
// Linux: walks /proc/self/fd. Call after the listening socket is closed.
void shut_down_accepted_connections(int port);

}  // namespace zv::devserver
