#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <string>

class QLocalServer;

namespace zv {

// One running program per user and data folder. The first start listens on a
// local socket; a later start finds it, asks it to come forward, and ends.
// GUI thread only.
class SingleInstance final : public QObject {
  public:
    // What claim() found.
    enum class Role {
        // This process is the one: it listens, and calls come_forward whenever
        // a later start asks.
        first,
        // Another process runs and was asked to come forward: end at once with 0.
        forwarded,
    };

    struct Claim {
        Role role = Role::first;
        // Set for Role::first; listens for as long as it lives.
        std::unique_ptr<SingleInstance> instance;
    };

    // `socket_path` names the socket (a file path); `lock_path` a file locked
    // while a start decides, so two starts at the same moment never both
    // listen. A socket left by a killed process (nobody answers) is removed and
    // taken over. When the socket cannot be made (its folder is missing, say),
    // the process runs as the first all the same: one agent too many is
    // better than none.
    [[nodiscard]] static Claim claim(const QString& socket_path, const std::string& lock_path,
                                     std::function<void()> come_forward);

    ~SingleInstance() override;
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

  private:
    explicit SingleInstance(std::function<void()> come_forward);
    void answer_next();

    std::function<void()> come_forward_;
    QLocalServer* server_ = nullptr;  // child of this object
};

// Where the guard of the data folder holding `db_path` lives: in
// $XDG_RUNTIME_DIR (the user's own) when set, else in the temporary folder
// with the user id in the name. Gives the socket path; the lock is the same
// path with ".lock" added.
[[nodiscard]] QString single_instance_socket_path(const std::string& db_path);

}  // namespace zv
