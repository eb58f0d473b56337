// zv-tray-watcher: a StatusNotifierWatcher (and host) of the tests' own on the
// session bus, so a test can see and drive the agent's tray icon the way a
// desktop's panel does, and a notification service (org.freedesktop.Notifications)
// that shows a test every desktop notification sent.
//
// Prints one JSON object per line on standard output:
//   {"ready":true}                      the watcher owns its bus names
//   {"notification":{"app":...,"summary":...,"body":...}}   a notification arrived
//   {"registered":"SERVICE PATH"}       an item registered itself
//   {"unregistered":"SERVICE"}          the item's bus name went away
//   answers to the commands below, or {"error":"..."}
// Reads one command per line on standard input:
//   tooltip        -> {"tooltip":{"title":...,"text":...}}
//   menu           -> {"menu":[{"id":N,"label":...,"enabled":B,"type":...,"visible":B},...]}
//   activate       -> {"activated":true}      (a left click on the icon)
//   click LABEL    -> {"clicked":"LABEL"}     (chooses the menu entry; a LABEL
//                                             ending in "*" chooses the first
//                                             entry that begins with the rest)
//   quit           ends the watcher
// Commands act on the most recently registered item.

#include <unistd.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QSocketNotifier>
#include <QTextStream>
#include <cstdio>

namespace {

const QString watcher_service = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString item_interface = QStringLiteral("org.kde.StatusNotifierItem");
const QString menu_interface = QStringLiteral("com.canonical.dbusmenu");
const QString properties_interface = QStringLiteral("org.freedesktop.DBus.Properties");

void print(const QJsonObject& object) {
    std::fputs(QJsonDocument(object).toJson(QJsonDocument::Compact).constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void print_error(const QString& text) {
    print({{"error", text}});
}

// The slots and signals below are D-Bus methods of the freedesktop interfaces,
// exported under these names; "public slots:" after "public:" is how moc sees them.
// NOLINTBEGIN(readability-identifier-naming, readability-redundant-access-specifiers)
class Watcher final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ host_registered)
    Q_PROPERTY(int ProtocolVersion READ protocol_version)

  public:
    explicit Watcher(QDBusConnection bus) : bus_(std::move(bus)), names_(this) {
        names_.setConnection(bus_);
        names_.setWatchMode(QDBusServiceWatcher::WatchForUnregistration);
        connect(&names_, &QDBusServiceWatcher::serviceUnregistered, this,
                [](const QString& service) {
                    print({{"unregistered", service}});
                });
    }

    [[nodiscard]] QStringList items() const { return items_; }
    [[nodiscard]] static bool host_registered() { return true; }
    [[nodiscard]] static int protocol_version() { return 0; }

    void command(const QString& line);

  public slots:
    void RegisterStatusNotifierItem(const QString& service_or_path, const QDBusMessage& message) {
        // An item names its bus name, or (some toolkits) only its object path.
        if (service_or_path.startsWith(QLatin1Char('/'))) {
            service_ = message.service();
            path_ = service_or_path;
        } else {
            service_ = service_or_path;
            path_ = QStringLiteral("/StatusNotifierItem");
        }
        items_.append(service_ + path_);
        names_.addWatchedService(service_);
        emit StatusNotifierItemRegistered(service_ + path_);
        print({{"registered", service_ + QLatin1Char(' ') + path_}});
    }
    void RegisterStatusNotifierHost(const QString&) {}

  signals:
    void StatusNotifierItemRegistered(const QString& item);
    void StatusNotifierItemUnregistered(const QString& item);
    void StatusNotifierHostRegistered();

  private:
    QDBusMessage call(const QString& path, const QString& interface, const QString& method,
                      const QVariantList& args) {
        QDBusMessage message = QDBusMessage::createMethodCall(service_, path, interface, method);
        message.setArguments(args);
        return bus_.call(message, QDBus::Block, 5000);
    }
    QVariant item_property(const QString& name) {
        const QDBusMessage reply =
            call(path_, properties_interface, QStringLiteral("Get"), {item_interface, name});
        if (reply.type() != QDBusMessage::ReplyMessage) {
            print_error(reply.errorMessage());
            return {};
        }
        return reply.arguments().value(0).value<QDBusVariant>().variant();
    }
    void print_tooltip();
    QJsonArray menu_entries(QString* menu_path);
    void print_menu();
    void activate();
    void click(const QString& label);

    QDBusConnection bus_;
    QDBusServiceWatcher names_;
    QStringList items_;
    QString service_;
    QString path_;
};

// The four methods of the session's org.freedesktop.Notifications service;
// a notification is printed, never shown.
class Notifications final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

  public:
    using QObject::QObject;

  public slots:
    uint Notify(const QString& app_name, uint /*replaces_id*/, const QString& /*app_icon*/,
                const QString& summary, const QString& body, const QStringList& /*actions*/,
                const QVariantMap& /*hints*/, int /*expire_timeout*/) {
        print({{"notification",
                QJsonObject{{"app", app_name}, {"summary", summary}, {"body", body}}}});
        return ++last_id_;
    }
    static QStringList GetCapabilities() { return {QStringLiteral("body")}; }
    static QString GetServerInformation(QString& vendor, QString& version, QString& spec_version) {
        vendor = QStringLiteral("zorvane-tests");
        version = QStringLiteral("1");
        spec_version = QStringLiteral("1.2");
        return QStringLiteral("zv-tray-watcher");
    }
    void CloseNotification(uint id) { emit NotificationClosed(id, 3); }

  signals:
    void NotificationClosed(uint id, uint reason);
    void ActionInvoked(uint id, const QString& action_key);

  private:
    uint last_id_ = 0;
};
// NOLINTEND(readability-identifier-naming, readability-redundant-access-specifiers)

void Watcher::print_tooltip() {
    const QVariant value = item_property(QStringLiteral("ToolTip"));
    if (!value.isValid()) {
        return;
    }
    // (sa(iiay)ss): icon name, icon pixmaps, title, text.
    const auto arg = value.value<QDBusArgument>();
    QString icon;
    QString title;
    QString text;
    arg.beginStructure();
    arg >> icon;
    arg.beginArray();
    while (!arg.atEnd()) {
        int width = 0;
        int height = 0;
        QByteArray pixels;
        arg.beginStructure();
        arg >> width >> height >> pixels;
        arg.endStructure();
    }
    arg.endArray();
    arg >> title >> text;
    arg.endStructure();
    print({{"tooltip", QJsonObject{{"title", title}, {"text", text}}}});
}

// One (ia{sv}av) layout node and its children, flattened in order.
void read_layout(const QDBusArgument& arg, QJsonArray& out, bool is_root) {
    int id = 0;
    QVariantMap properties;
    arg.beginStructure();
    arg >> id >> properties;
    if (!is_root) {
        out.append(QJsonObject{
            {"id", id},
            {"label", properties.value(QStringLiteral("label")).toString()},
            {"enabled", properties.value(QStringLiteral("enabled"), true).toBool()},
            {"visible", properties.value(QStringLiteral("visible"), true).toBool()},
            {"type",
             properties.value(QStringLiteral("type"), QStringLiteral("standard")).toString()},
        });
    }
    arg.beginArray();
    while (!arg.atEnd()) {
        QDBusVariant child;
        arg >> child;
        read_layout(child.variant().value<QDBusArgument>(), out, false);
    }
    arg.endArray();
    arg.endStructure();
}

QJsonArray Watcher::menu_entries(QString* menu_path) {
    const QVariant menu = item_property(QStringLiteral("Menu"));
    if (!menu.isValid()) {
        return {};
    }
    *menu_path = menu.value<QDBusObjectPath>().path();
    const QDBusMessage reply =
        call(*menu_path, menu_interface, QStringLiteral("GetLayout"), {0, -1, QStringList()});
    if (reply.type() != QDBusMessage::ReplyMessage) {
        print_error(reply.errorMessage());
        return {};
    }
    QJsonArray entries;
    read_layout(reply.arguments().value(1).value<QDBusArgument>(), entries, true);
    return entries;
}

void Watcher::print_menu() {
    QString menu_path;
    print({{"menu", menu_entries(&menu_path)}});
}

void Watcher::activate() {
    const QDBusMessage reply = call(path_, item_interface, QStringLiteral("Activate"), {0, 0});
    if (reply.type() == QDBusMessage::ErrorMessage) {
        print_error(reply.errorMessage());
        return;
    }
    print({{"activated", true}});
}

void Watcher::click(const QString& label) {
    QString menu_path;
    // A status line that changes while a run goes on is found by its beginning.
    const bool by_beginning = label.endsWith(QLatin1Char('*'));
    const QString wanted = by_beginning ? label.chopped(1) : label;
    for (const QJsonValue entry : menu_entries(&menu_path)) {
        const QString entry_label = entry[QStringLiteral("label")].toString();
        if (by_beginning ? !entry_label.startsWith(wanted) : entry_label != wanted) {
            continue;
        }
        const QVariantList args{entry[QStringLiteral("id")].toInt(), QStringLiteral("clicked"),
                                QVariant::fromValue(QDBusVariant(QVariant(0))), 0U};
        // Sent without waiting: choosing Quit ends the item's process.
        QDBusMessage message = QDBusMessage::createMethodCall(service_, menu_path, menu_interface,
                                                              QStringLiteral("Event"));
        message.setArguments(args);
        bus_.send(message);
        print({{"clicked", label}});
        return;
    }
    print_error(QStringLiteral("no menu entry ") + label);
}

void Watcher::command(const QString& line) {
    if (service_.isEmpty() && line != QLatin1String("quit")) {
        print_error(QStringLiteral("no item registered"));
    } else if (line == QLatin1String("tooltip")) {
        print_tooltip();
    } else if (line == QLatin1String("menu")) {
        print_menu();
    } else if (line == QLatin1String("activate")) {
        activate();
    } else if (line.startsWith(QLatin1String("click "))) {
        click(line.mid(6));
    } else if (line == QLatin1String("quit")) {
        QCoreApplication::quit();
    } else {
        print_error(QStringLiteral("unknown command ") + line);
    }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        print_error(QStringLiteral("no session bus"));
        return 1;
    }
    Watcher watcher(bus);
    if (!bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher,
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                                QDBusConnection::ExportAllProperties) ||
        !bus.registerService(watcher_service)) {
        print_error(QStringLiteral("cannot own ") + watcher_service);
        return 1;
    }
    Notifications notifications;
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &notifications,
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals) ||
        !bus.registerService(QStringLiteral("org.freedesktop.Notifications"))) {
        print_error(QStringLiteral("cannot own org.freedesktop.Notifications"));
        return 1;
    }
    print({{"ready", true}});

    const QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray buffered;
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char chunk[4096];
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n <= 0) {
            QCoreApplication::quit();
            return;
        }
        buffered.append(chunk, static_cast<qsizetype>(n));
        for (qsizetype end = buffered.indexOf('\n'); end >= 0; end = buffered.indexOf('\n')) {
            const QString line = QString::fromUtf8(buffered.left(end)).trimmed();
            buffered.remove(0, end + 1);
            if (!line.isEmpty()) {
                watcher.command(line);
            }
        }
    });
    return QCoreApplication::exec();
}

#include "tray_watcher.moc"
