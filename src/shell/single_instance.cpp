#include "shell/single_instance.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QString>
#include <cstdint>
#include <optional>

#include "platform/file_lock.h"
#include "platform/local_peer.h"
#include "platform/runtime_folder.h"
#include "shell/app_context.h"

namespace zv {
namespace {

// How long a later start waits for the running one to answer; a process that
// hangs longer is treated as gone.
constexpr int answer_wait_ms = 3000;
constexpr const char* forward_request = "forward\n";
constexpr const char* forward_answer = "ok\n";

// A stable name for the data folder (FNV-1a): the same folder gives the same
// socket in every process and build.
std::uint64_t stable_hash(const std::string& text) {
    std::uint64_t hash = 14695981039346656037ULL;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ULL;
    }
    return hash;
}

// "5 seconds", "1 second", or "250 ms" for a limit that is no whole second.
std::string duration_text(std::chrono::milliseconds duration) {
    const auto ms = duration.count();
    if (ms % 1000 != 0) {
        return std::to_string(ms) + " ms";
    }
    return std::to_string(ms / 1000) + (ms == 1000 ? " second" : " seconds");
}

// What asking the socket found.
struct Asked {
    enum class Outcome {
        forwarded,  // this user's program answered and comes forward
        nobody,     // no socket, or nobody answered in time
        stranger,   // a process of another user holds the socket: never obeyed
    };
    Outcome outcome = Outcome::nobody;
    // For a stranger: check_local_peer's text.
    std::string detail;
};

Asked ask_running_instance(const QString& socket_path) {
    QLocalSocket socket;
    socket.connectToServer(socket_path);
    if (!socket.waitForConnected(answer_wait_ms)) {
        return {};
    }
    // Before a byte is sent or read: whatever another user's process answers
    // proves nothing about this user's agent.
    if (auto same_user = check_local_peer(socket.socketDescriptor()); !same_user) {
        return {Asked::Outcome::stranger, std::move(same_user.error())};
    }
    socket.write(forward_request);
    if (!socket.waitForBytesWritten(answer_wait_ms)) {
        return {};
    }
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(answer_wait_ms)) {
            return {};
        }
    }
    if (socket.readLine() != forward_answer) {
        return {};
    }
    return {Asked::Outcome::forwarded, {}};
}

}  // namespace

SingleInstance::Claim SingleInstance::claim(const std::string& db_path,
                                            std::function<void()> come_forward,
                                            std::chrono::milliseconds lock_limit) {
    Claim claim;
    const std::string program(application_context().product.package_name);
    const auto folder = private_runtime_folder(program);
    if (!folder) {
        claim.notes.push_back(folder.error() + "; starting without the check for a running agent");
        return claim;
    }
    const QString socket_path =
        QDir(QString::fromStdString(*folder))
            .filePath(QStringLiteral("%1-%2")
                          .arg(QString::fromStdString(program))
                          .arg(stable_hash(db_path), 16, 16, QLatin1Char('0')));
    const std::string lock_path = (socket_path + QStringLiteral(".lock")).toStdString();

    // Held until this start has decided: a second start waits here and then
    // finds the first one listening. A start that hangs while it holds the
    // lock must not keep every later one from starting.
    const auto lock = FileLock::acquire_within(lock_path, lock_limit);
    if (!lock) {
        claim.notes.push_back(lock_path + ": " + lock.error() +
                              "; starting without waiting for it");
    } else if (!lock->has_value()) {
        claim.notes.push_back("Another start has held " + lock_path + " for more than " +
                              duration_text(lock_limit) + "; starting without waiting for it");
    }
    const Asked asked = ask_running_instance(socket_path);
    if (asked.outcome == Asked::Outcome::forwarded) {
        claim.role = Role::forwarded;
        return claim;
    }
    if (asked.outcome == Asked::Outcome::stranger) {
        claim.notes.push_back(socket_path.toStdString() + " is served by another user: " +
                              asked.detail + "; not obeyed, this start takes its place");
    }
    auto instance = std::unique_ptr<SingleInstance>(new SingleInstance(std::move(come_forward)));
    // Nobody of this user answered: whatever socket file is there was left by
    // a process that is gone, or is another user's and not to be obeyed.
    QLocalServer::removeServer(socket_path);
    instance->server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!instance->server_->listen(socket_path)) {
        claim.notes.push_back("Cannot listen on " + socket_path.toStdString() + ": " +
                              instance->server_->errorString().toStdString() +
                              "; a later start will not find this one");
        return claim;
    }
    claim.instance = std::move(instance);
    return claim;
}

SingleInstance::SingleInstance(std::function<void()> come_forward)
    : come_forward_(std::move(come_forward)), server_(new QLocalServer(this)) {
    connect(server_, &QLocalServer::newConnection, this, &SingleInstance::answer_next);
}

SingleInstance::~SingleInstance() = default;

void SingleInstance::answer_next() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // Only this user's own later starts may bring the window forward.
        if (!check_local_peer(socket->socketDescriptor())) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine()) {
                return;
            }
            if (socket->readLine() == forward_request) {
                come_forward_();
                socket->write(forward_answer);
                socket->flush();
            }
            socket->disconnectFromServer();
        });
    }
}

}  // namespace zv
