// A separate process that makes one coordinated sync run, for the tests that need
// a second process on the same local.db (lock contention, a process killed mid-run).
// Usage: sync_test_child DB_PATH DEFAULT_SYNC_PATH. Exit 0 when the run counted no error.

#include <iostream>

#include "sync/sync_coordinator.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: sync_test_child DB_PATH DEFAULT_SYNC_PATH\n";
        return 2;
    }
    zv::SyncEnvironment env;
    env.db_path = argv[1];
    env.default_sync_path = argv[2];
    zv::SyncCoordinator coordinator(env);
    const zv::SyncResult result = coordinator.run();
    std::cout << result.message << "\n";
    return result.errors == 0 ? 0 : 1;
}
