#pragma once

#include <atomic>
#include <cstdint>

#include "platform/failure.h"

namespace zv {

// Whether the server a run talks to has stopped answering: once `limit`
// requests in a row found no server (failures of kind connection) with no
// answer in between, it is taken as gone for the rest of the run, so that the
// run stops sending it requests that can only fail the same way, one by one.
// Any answer (a success, a refusal, a bad or mismatching content) starts the
// count again; a body that broke off, or a failure on this machine's side,
// tells nothing either way. Once gone, it stays gone.
//
// Thread-safe (the run's listing thread and its download workers tell it).
class ServerSilence {
  public:
    // REQUIRES: limit >= 1.
    explicit ServerSilence(std::int64_t limit) : limit_(limit) {}

    // A request was answered.
    void answered() { unanswered_in_a_row_.store(0); }
    // A request ended with `failure`: counts when it found no server, starts
    // the count again when the server answered it (see above).
    void failed(const Failure& failure);

    [[nodiscard]] bool gone() const { return gone_.load(); }

  private:
    const std::int64_t limit_;
    std::atomic<std::int64_t> unanswered_in_a_row_{0};
    std::atomic<bool> gone_{false};
};

}  // namespace zv
