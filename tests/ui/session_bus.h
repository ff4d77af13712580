#pragma once
// A private session bus for the tests of this program: a dbus-daemon of its own, whose
// address becomes DBUS_SESSION_BUS_ADDRESS before anything connects, and a listener
// connection that records the signals of the host interface in the order they arrive.
#include <QAction>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <memory>
#include <vector>

namespace gw::uitest {

class SessionBus {
public:
    // Starts the daemon once for the process; empty when dbus-daemon cannot be started.
    static QString address();
    // Stops the daemon (at the end of the program).
    static void stop();

private:
    static pid_t daemon_;
    static QString address_;
};

class SignalRecorder {
public:
    // Listens on its own connection for the members of the interface at the path.
    SignalRecorder(const QString& path, const QString& interface, const QStringList& members);
    ~SignalRecorder();
    bool isListening() const { return listening_; }
    // Every signal the bus had routed to us before this call has been recorded afterwards.
    void sync();
    QStringList names;

private:
    QString connectionName_;
    bool listening_ = false;
    // A bus signal triggers its member's action (a slot that needs no code generator), and
    // the action records the member.
    std::vector<std::unique_ptr<QAction>> actions_;
};

}  // namespace gw::uitest
