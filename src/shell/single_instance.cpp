#include "shell/single_instance.h"

#include <unistd.h>

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QString>
#include <cstdint>
#include <cstdlib>

#include "platform/file_lock.h"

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

bool ask_running_instance(const QString& socket_path) {
    QLocalSocket socket;
    socket.connectToServer(socket_path);
    if (!socket.waitForConnected(answer_wait_ms)) {
        return false;
    }
    socket.write(forward_request);
    if (!socket.waitForBytesWritten(answer_wait_ms)) {
        return false;
    }
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(answer_wait_ms)) {
            return false;
        }
    }
    return socket.readLine() == forward_answer;
}

}  // namespace

QString single_instance_socket_path(const std::string& db_path) {
    const QString name = QStringLiteral("zorvane-backup-desktop-%1")
                             .arg(stable_hash(db_path), 16, 16, QLatin1Char('0'));
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/') {
        return QDir(QString::fromLocal8Bit(runtime)).filePath(name);
    }
    return QDir(QDir::tempPath()).filePath(QStringLiteral("%1-%2").arg(name).arg(::getuid()));
}

SingleInstance::Claim SingleInstance::claim(const QString& socket_path,
                                            const std::string& lock_path,
                                            std::function<void()> come_forward) {
    // Held until this start has decided: a second start waits here and then
    // finds the first one listening.
    const auto lock = FileLock::acquire(lock_path);
    if (ask_running_instance(socket_path)) {
        return Claim{.role = Role::forwarded, .instance = nullptr};
    }
    auto instance = std::unique_ptr<SingleInstance>(new SingleInstance(std::move(come_forward)));
    // Nobody answered: whatever socket file is there was left by a process
    // that is gone.
    QLocalServer::removeServer(socket_path);
    instance->server_->setSocketOptions(QLocalServer::UserAccessOption);
    static_cast<void>(instance->server_->listen(socket_path));
    return Claim{.role = Role::first, .instance = std::move(instance)};
}

SingleInstance::SingleInstance(std::function<void()> come_forward)
    : come_forward_(std::move(come_forward)), server_(new QLocalServer(this)) {
    connect(server_, &QLocalServer::newConnection, this, &SingleInstance::answer_next);
}

SingleInstance::~SingleInstance() = default;

void SingleInstance::answer_next() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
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
