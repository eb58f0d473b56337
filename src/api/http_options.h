#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "platform/stop_signal.h"

namespace zv {

// Time limits of the HTTP layer. There is deliberately no total time limit:
// a large backup may take hours to download.
//
// connect_timeout (default 30 s): how long establishing the connection (name
//   lookup, TCP and TLS handshakes) may take.
// stall_timeout (default 120 s): how long an exchange may go on receiving
//   nothing at all, whether it waits for the answer to start or for the next
//   bytes of its body. Applied in whole seconds (rounded up, at least 1). The
//   speed is averaged over a few seconds, so a stall that follows a burst of
//   data is noticed up to about five seconds later than the limit.
//
// A connect or stall time-out before the answer starts gives
// "Network error: error sending request for url (URL)"; one in the middle of a
// body gives the body's failure ("Download error: request or response body
// error" for a download).
//
// ca_file (default empty): a PEM file of the certificate authorities to trust
//   instead of the operating system's store, for a server whose certificate a
//   private authority signed (a test's own server on 127.0.0.1). Verification
//   stays on either way.
//
// total_timeout (default 0: none): how long a whole exchange may take, for a
//   short report that must never hold up its sender (the health ping). Its
//   end gives the same failures as a stall at that point.
//
// stop (default none): once requested, every exchange under way ends within
//   about a second (libcurl asks at least once a second, more often while
//   bytes arrive) and every later one ends before it connects, with the same
//   failures as a stall at that point: a body that broke off keeps what a
//   broken connection keeps.
struct HttpOptions {
    std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
    std::chrono::milliseconds stall_timeout{std::chrono::seconds(120)};
    std::string ca_file;
    std::chrono::milliseconds total_timeout{0};
    std::shared_ptr<StopSignal> stop{};
};

}  // namespace zv
