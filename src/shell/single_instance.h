#pragma once

#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QLocalServer;

namespace zv {

// One running program per user and data folder. The first start listens on a
// local socket; a later start finds it, asks it to come forward, and ends.
// GUI thread only.
//
// The socket and its lock lie in a folder only this user can reach
// (platform/runtime_folder.h), and each side checks that the other runs as
// this user before it trusts or obeys it: another user on the machine can
// neither send a start away nor make it wait. Nothing here waits without a
// time limit; where the guard cannot be trusted the program starts without it
// (one agent too many is better than none) and says why.
class SingleInstance final : public QObject {
  public:
    // What claim() found.
    enum class Role {
        // This process is the one: it runs, and (while `instance` lives)
        // comes forward whenever a later start asks.
        first,
        // Another process of this user runs and was asked to come forward:
        // end at once with 0.
        forwarded,
    };

    struct Claim {
        Role role = Role::first;
        // Set for Role::first when the socket could be listened on; listens
        // for as long as it lives.
        std::unique_ptr<SingleInstance> instance;
        // For standard error, one sentence each: why this start runs without
        // the guard or without waiting for it, or what it found and did not
        // obey. Empty when everything went as usual.
        std::vector<std::string> notes;
    };

    // How long a start waits for the lock that another start holds while it
    // decides (a start that hangs holds it for ever).
    static constexpr std::chrono::milliseconds lock_wait = std::chrono::seconds(5);

    // Claims the guard of the data folder holding `db_path`: the socket
    // "{package}-{hash of db_path}" in private_runtime_folder("{package}"),
    // and beside it the same name with ".lock", locked while a start decides
    // so that two starts at the same moment never both listen. A socket whose
    // owner does not answer (a killed process), or answers as another user,
    // is removed and taken over. `lock_limit` is how long to wait for the lock
    // (lock_wait outside tests).
    //
    // Notes, in the order they can arise:
    //   "{reason}; starting without the check for a running agent" (the
    //     folder cannot be used: private_runtime_folder's texts);
    //   "Another start has held {lock} for more than {limit}; starting without
    //     waiting for it" ({limit} as "5 seconds", or "250 ms");
    //   "{lock}: {FileLock's text}; starting without waiting for it";
    //   "{socket} is served by another user: {check_local_peer's text}; not
    //     obeyed, this start takes its place";
    //   "Cannot listen on {socket}: {Qt's text}; a later start will not find
    //     this one".
    [[nodiscard]] static Claim claim(const std::string& db_path, std::function<void()> come_forward,
                                     std::chrono::milliseconds lock_limit = lock_wait);

    ~SingleInstance() override;
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

  private:
    explicit SingleInstance(std::function<void()> come_forward);
    void answer_next();

    std::function<void()> come_forward_;
    QLocalServer* server_ = nullptr;  // child of this object
};

}  // namespace zv
