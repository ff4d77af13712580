#include "ui/GWAppInstance.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QMetaObject>

#include <dbus/dbus.h>
#include <unistd.h>

#include <filesystem>

#include "platform/log.h"

namespace gw {

namespace {
// A running program answers at once (the files are only queued); a longer wait means it hangs.
constexpr int kHandOverTimeoutMs = 10000;

bool requestName(QDBusConnection& bus) {
    QDBusConnectionInterface* daemon = bus.interface();
    if (!daemon) return false;
    const auto reply = daemon->registerService(kGWAppInstanceBusName, QDBusConnectionInterface::DontQueueService,
                                               QDBusConnectionInterface::DontAllowReplacement);
    return reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered;
}

}  // namespace

bool GWAppInstance::handOverBeforeStart(const std::vector<std::string>& files) {
    DBusError error;
    dbus_error_init(&error);
    // A private connection: the toolkit's own connection to the bus comes later and is its own.
    DBusConnection* bus = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
    if (!bus) {
        dbus_error_free(&error);
        return false;
    }
    dbus_connection_set_exit_on_disconnect(bus, false);
    const bool open = !files.empty();
    DBusMessage* call = dbus_message_new_method_call(kGWAppInstanceBusName, kGWAppInstancePath,
                                                     kGWAppInstanceInterface, open ? "Open" : "Activate");
    bool built = call != nullptr;
    if (built) {
        // Nothing is started for the name: without a running program the call fails at once.
        dbus_message_set_auto_start(call, false);
        if (open) {
            std::vector<const char*> paths;
            for (const auto& f : files) {
                if (!dbus_validate_utf8(f.c_str(), nullptr)) built = false;  // the bus carries UTF-8 only
                paths.push_back(f.c_str());
            }
            const char** array = paths.data();
            built = built && dbus_message_append_args(call, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING, &array, int(paths.size()),
                                                      DBUS_TYPE_INVALID);
        }
    }
    DBusMessage* reply =
        built ? dbus_connection_send_with_reply_and_block(bus, call, kHandOverTimeoutMs, &error) : nullptr;
    const bool taken = reply && dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_METHOD_RETURN;
    if (reply) dbus_message_unref(reply);
    if (call) dbus_message_unref(call);
    dbus_error_free(&error);
    dbus_connection_close(bus);
    dbus_connection_unref(bus);
    return taken;
}

GWAppInstance::Start GWAppInstance::claimOrHandOver(const std::vector<std::string>& files,
                                                    std::unique_ptr<GWAppInstance>* owner) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        GWLOG(kGWLogLevelInfo, "No session bus (%s): later starts open a window of their own",
              bus.lastError().message().toUtf8().constData());
        return Start::Alone;
    }
    std::unique_ptr<GWAppInstance> instance(new GWAppInstance());
    instance->registered_ = bus.registerObject(kGWAppInstancePath, instance.get(), QDBusConnection::ExportAllSlots);
    // Twice: a program that was quitting may have let the name go meanwhile.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (instance->registered_ && requestName(bus)) {
            if (owner) *owner = std::move(instance);
            return Start::First;
        }
        if (handOverBeforeStart(files)) return Start::HandedOver;
        GWLOG(kGWLogLevelError, "The running Glintwell did not take the files");
    }
    return Start::Alone;
}

GWAppInstance::~GWAppInstance() {
    if (!registered_) return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.unregisterObject(kGWAppInstancePath);
    if (QDBusConnectionInterface* daemon = bus.interface()) daemon->unregisterService(kGWAppInstanceBusName);
}

void GWAppInstance::setHandlers(OpenHandler open, ActivateHandler activate) {
    open_ = std::move(open);
    activate_ = std::move(activate);
}

std::vector<std::string> GWAppInstance::openablePaths(const QStringList& paths) {
    std::vector<std::string> out;
    for (const QString& p : paths) {
        const std::filesystem::path path(p.toStdString());
        std::error_code ec;
        if (path.is_absolute() && std::filesystem::is_regular_file(path, ec)) out.push_back(path.lexically_normal().string());
        else GWLOG(kGWLogLevelError, "Not opened (not an existing file by its full path): %s", p.toUtf8().constData());
    }
    return out;
}

bool GWAppInstance::callerIsThisUser() {
    if (!calledFromDBus()) return true;
    QDBusConnectionInterface* daemon = connection().interface();
    const auto uid = daemon ? daemon->serviceUid(message().service()) : QDBusReply<uint>();
    if (uid.isValid() && uid.value() == ::getuid()) return true;
    sendErrorReply(QDBusError::AccessDenied, QStringLiteral("Only the same user may hand files over"));
    return false;
}

void GWAppInstance::Open(const QStringList& paths) {
    if (!callerIsThisUser()) return;
    GWLOG(kGWLogLevelInfo, "A later start handed over %lld paths", static_cast<long long>(paths.size()));
    const auto files = openablePaths(paths);
    // The caller waits for the answer: the window takes the files after it has gone out.
    QMetaObject::invokeMethod(
        this,
        [this, files] {
            if (files.empty()) {
                if (activate_) activate_();
            } else if (open_) {
                open_(files);
            }
        },
        Qt::QueuedConnection);
}

void GWAppInstance::Activate() {
    if (!callerIsThisUser()) return;
    GWLOG(kGWLogLevelInfo, "A later start asked for the window");
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (activate_) activate_();
        },
        Qt::QueuedConnection);
}

}  // namespace gw
