/*
 * Sorts failures into silence, answers and neither, and marks the server as gone after enough
 * silence in a row.
 */
#include "sync/server_silence.h"

namespace zv {

void ServerSilence::failed(const Failure& failure) {
    switch (failure.kind) {
        case FailureKind::connection:
            // fetch_add returns the count before this failure, hence the + 1: with a limit of 3,
            // the third failure in a row sets gone_.
            if (unanswered_in_a_row_.fetch_add(1) + 1 >= limit_) {
                gone_.store(true);
            }
            return;
        case FailureKind::http_status:
        case FailureKind::unauthorized:
        case FailureKind::parse:
        case FailureKind::checksum:
            answered();
            return;
        default:
            return;
    }
}

}  // namespace zv
