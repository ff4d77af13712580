/*
 * Runs one dbus-daemon child for the process and records bus signals on connections of their own.
 * The first successful address() spawns the daemon, reads its address through a pipe and exports
 * it; while the child runs, later calls return the stored string. A recorder calls address()
 * itself, so creating one is enough to start the bus. A nonzero daemon_ marks a running child.
 */
#include "session_bus.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>

#include <csignal>
#include <cstdlib>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace gw::uitest {

pid_t SessionBus::daemon_ = 0;
QString SessionBus::address_;

QString SessionBus::address() {
    if (daemon_ != 0) return address_;
    int out[2];
    if (::pipe(out) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char program[] = "dbus-daemon", session[] = "--session", nofork[] = "--nofork", print[] = "--print-address";
    char* argv[] = {program, session, nofork, print, nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // The parent's write end must be closed before this loop: with it open, a daemon that exits
    // without printing would leave read() waiting instead of returning end of file.
    std::string line;
    char c = 0;
    while (spawned == 0 && ::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    if (spawned != 0 || line.empty()) {
        if (spawned == 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
        return {};
    }
    // Set only once an address has arrived, so a failed start leaves 0 and the next call tries
    // again.
    daemon_ = pid;
    address_ = QString::fromStdString(line);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", line.c_str(), 1);
    std::atexit(&SessionBus::stop);
    return address_;
}

void SessionBus::stop() {
    if (daemon_ == 0) return;
    ::kill(daemon_, SIGTERM);
    ::waitpid(daemon_, nullptr, 0);
    daemon_ = 0;
}

SignalRecorder::SignalRecorder(const QString& path, const QString& interface, const QStringList& members)
    : connectionName_(QStringLiteral("gw-test-listener-%1").arg(quintptr(this))) {
    const QString bus = SessionBus::address();
    if (bus.isEmpty()) return;
    QDBusConnection connection = QDBusConnection::connectToBus(bus, connectionName_);
    if (!connection.isConnected()) return;
    listening_ = true;
    for (const QString& member : members) {
        auto action = std::make_unique<QAction>();
        QObject::connect(action.get(), &QAction::triggered, [this, member] { names << member; });
        // connect() stands first in the && so that later members are still connected after one
        // fails; listening_ ends true only if all succeeded.
        listening_ = connection.connect(QString(), path, interface, member, action.get(), SLOT(trigger())) && listening_;
        actions_.push_back(std::move(action));
    }
}

SignalRecorder::~SignalRecorder() { QDBusConnection::disconnectFromBus(connectionName_); }

void SignalRecorder::sync() {
    QDBusConnection connection(connectionName_);
    // The bus answers on the same socket after the signals it routed to us before.
    connection.call(QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                   "org.freedesktop.DBus", "GetId"),
                    QDBus::Block, 5000);
    // Received signals reach the actions as queued events, so the loop has to turn before names is
    // complete.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
}

}  // namespace gw::uitest
