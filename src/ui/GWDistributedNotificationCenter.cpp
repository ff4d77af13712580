#include "ui/GWDistributedNotificationCenter.h"

#include <cctype>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>

#include "platform/log.h"
#include "ui/GWCommon.h"
#include "ui/GWPluginInstallWindowController.h"

namespace gw {
namespace {

constexpr int kBusRoundTripTimeoutMs = 5000;

bool isMemberName(const std::string& name) {
    if (name.empty() || name.size() > 255 || std::isdigit(static_cast<unsigned char>(name[0]))) return false;
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
    return true;
}

}  // namespace

bool GWDistributedNotificationCenter::postNotificationName(const std::string& name) {
    if (!isMemberName(name)) {
        GWLOG(kGWLogLevelError, "distributed notification %s: not a member name", name.c_str());
        return false;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        GWLOG(kGWLogLevelError, "distributed notification %s not sent: no session bus (%s)", name.c_str(),
              bus.lastError().message().toUtf8().constData());
        return false;
    }
    const QDBusMessage signal = QDBusMessage::createSignal(
        kGWDistributedNotificationPath, kGWDistributedNotificationInterface, QString::fromStdString(name));
    if (!bus.send(signal)) {
        GWLOG(kGWLogLevelError, "distributed notification %s not sent: %s", name.c_str(),
              bus.lastError().message().toUtf8().constData());
        return false;
    }
    // Messages on one connection keep their order: once the bus answers a call sent after the
    // signal, it has the signal, and a quit that follows cannot lose it.
    const QDBusMessage ping = QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                             "org.freedesktop.DBus", "GetId");
    const QDBusMessage reply = bus.call(ping, QDBus::Block, kBusRoundTripTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage)
        GWLOG(kGWLogLevelError, "distributed notification %s: the bus did not confirm it (%s)", name.c_str(),
              reply.errorMessage().toUtf8().constData());
    return true;
}

GWPluginController::Environment qtPluginControllerEnvironment() {
    GWPluginController::Environment environment;
    environment.postDistributedNotification = &GWDistributedNotificationCenter::postNotificationName;
    // exit, not quit: a quit asks the windows first, and in plug-in mode the main window turns
    // a close into Cancel and stays, so the program would never end and the host would wait.
    environment.terminateApplication = [] { QCoreApplication::exit(0); };
    environment.installPlugins = [] {
        GWPluginInstallWindowController controller(GWCommon::applicationName().toStdString(), "Glintwell",
                                                   kGWPluginApplicationUUID);
        controller.startForWindow(nullptr, [] {});
    };
    return environment;
}

}  // namespace gw
