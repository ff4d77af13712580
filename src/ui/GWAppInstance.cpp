/*
 * Settles at start whether this process answers the session bus, passes its paths to a running
 * program or runs unconnected, and then serves the calls of later starts. The sending side talks
 * to the bus through libdbus alone, so it needs no toolkit objects. On the receiving side a bus
 * call is checked for its caller and turned into a function that yields paths; a worker queue runs
 * it, and the result goes back to the GUI thread, where the handlers are called. Requests that
 * arrive there before setHandlers has run have no effect.
 */
#include "ui/GWAppInstance.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QMetaObject>

#include <dbus/dbus.h>
#include <unistd.h>

#include <filesystem>

#include "platform/log.h"
#include "platform/queue.h"
#include "ui/GWMainQueueBinding.h"

namespace gw {

namespace {
// A running program answers at once (the files are only queued); a longer wait means it hangs.
constexpr int kHandOverTimeoutMs = 10000;

// True only when the daemon grants the name at once. Without queueing, a name held elsewhere is an
// immediate refusal, which is what sends claimOrHandOver on to the hand-over; in a queue this
// process could become the owner later without noticing.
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
    // libdbus ends the process by default when a connection got from dbus_bus_get_private drops;
    // losing the bus here must only make the hand-over fail.
    dbus_connection_set_exit_on_disconnect(bus, false);
    const bool open = !files.empty();
    // A path's bytes as they are ("ay" each): a name need not be UTF-8, which "as" requires.
    DBusMessage* call = dbus_message_new_method_call(kGWAppInstanceBusName, kGWAppInstancePath,
                                                     kGWAppInstanceInterface, open ? "OpenPaths" : "Activate");
    bool built = call != nullptr;
    if (built) {
        // Nothing is started for the name: without a running program the call fails at once.
        dbus_message_set_auto_start(call, false);
        DBusMessageIter args, array;
        // Activate takes no arguments, so with an empty list the body stays empty. Two files give
        // one outer array with two inner byte arrays, signature "aay".
        dbus_message_iter_init_append(call, &args);
        if (open && dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "ay", &array)) {
            for (const auto& f : files) {
                DBusMessageIter bytes;
                const char* data = f.data();
                built = built && dbus_message_iter_open_container(&array, DBUS_TYPE_ARRAY, "y", &bytes) &&
                        dbus_message_iter_append_fixed_array(&bytes, DBUS_TYPE_BYTE, &data, int(f.size())) &&
                        dbus_message_iter_close_container(&array, &bytes);
                if (!built) break;
            }
            built = dbus_message_iter_close_container(&args, &array) && built;
        } else if (open) {
            built = false;
        }
    }
    DBusMessage* reply =
        built ? dbus_connection_send_with_reply_and_block(bus, call, kHandOverTimeoutMs, &error) : nullptr;
    // An error answer, a timeout and a missing owner of the name all come back from the blocking
    // call as null with error filled in, so they count as not taken.
    const bool taken = reply && dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_METHOD_RETURN;
    if (reply) dbus_message_unref(reply);
    if (call) dbus_message_unref(call);
    dbus_error_free(&error);
    // A private connection belongs to its creator: libdbus requires it to be closed before the
    // last reference is dropped.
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
    qDBusRegisterMetaType<QList<QByteArray>>();
    std::unique_ptr<GWAppInstance> instance(new GWAppInstance());
    // The object goes on the bus before the name is requested, so whoever finds the name owned
    // also finds an object behind it. If this registration fails, the name is not requested and
    // only the hand-over is tried.
    instance->registered_ = bus.registerObject(kGWAppInstancePath, instance.get(), QDBusConnection::ExportAllSlots);
    // Twice: a program that was quitting may have let the name go meanwhile.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (instance->registered_ && requestName(bus)) {
            // The caller has to keep *owner alive: with a null owner the instance dies on return,
            // and its destructor gives the name up again.
            if (owner) *owner = std::move(instance);
            return Start::First;
        }
        if (handOverBeforeStart(files)) return Start::HandedOver;
        GWLOG(kGWLogLevelError, "The running Glintwell did not take the files");
    }
    return Start::Alone;
}

// Also runs for an instance that lost the race for the name in claimOrHandOver. The bus releases a
// name only for its owner, so the running program keeps it then.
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

std::vector<std::string> GWAppInstance::openablePaths(const std::vector<std::string>& paths) {
    std::vector<std::string> out;
    out.reserve(paths.size());
    size_t dropped = 0;
    for (const std::string& p : paths) {
        const std::filesystem::path path(p);
        // Purely textual, without touching the disk or following links: {"/a/../b.jpg", "c.jpg"}
        // gives {"/b.jpg"} and one dropped path.
        if (path.is_absolute()) out.push_back(path.lexically_normal().string());
        else ++dropped;
    }
    if (dropped)
        GWLOG(kGWLogLevelError, "Not opened: %zu of %zu handed-over paths are not full paths", dropped, paths.size());
    return out;
}

// On false the error reply has already been sent, so a slot must return without doing anything
// more. Direct calls from within the program pass, as there is no sender to ask about; otherwise
// the daemon, not the caller, supplies the user id.
bool GWAppInstance::callerIsThisUser() {
    if (!calledFromDBus()) return true;
    QDBusConnectionInterface* daemon = connection().interface();
    const auto uid = daemon ? daemon->serviceUid(message().service()) : QDBusReply<uint>();
    if (uid.isValid() && uid.value() == ::getuid()) return true;
    sendErrorReply(QDBusError::AccessDenied, QStringLiteral("Only the same user may hand files over"));
    return false;
}

void GWAppInstance::OpenPaths(const QDBusMessage& message) {
    // The slot takes the raw message, so the toolkit does not match the argument types for it.
    // This check guarantees the single argument that constFirst() and the array reading below rely
    // on.
    if (message.signature() != QLatin1String("aay")) {
        sendErrorReply(QDBusError::InvalidSignature, QStringLiteral("OpenPaths takes an array of byte arrays"));
        return;
    }
    if (!callerIsThisUser()) return;
    const QDBusArgument paths = message.arguments().constFirst().value<QDBusArgument>();
    openLater(
        [paths] {
            std::vector<std::string> out;
            paths.beginArray();
            while (!paths.atEnd()) {
                QByteArray p;
                paths >> p;
                out.emplace_back(p.constData(), size_t(p.size()));
            }
            paths.endArray();
            return out;
        });
}

void GWAppInstance::Open(const QStringList& paths) {
    if (!callerIsThisUser()) return;
    openLater(
        [paths] {
            std::vector<std::string> out;
            out.reserve(size_t(paths.size()));
            for (const QString& p : paths) out.push_back(p.toStdString());
            return out;
        });
}

// The caller waits for the answer only: the paths are read on a queue of their own and the
// window takes them (a drop's check tells of each refusal) when they reach the GUI thread.
void GWAppInstance::openLater(std::function<std::vector<std::string>()> paths) {
    auto open = onGuiThread(this, [this](std::vector<std::string> files) {
        // Empty also when every path was dropped as relative: the user still sees the window come
        // forward.
        if (files.empty()) {
            if (activate_) activate_();
        } else if (open_) {
            open_(std::move(files));
        }
    });
    static auto* queue = new SerialQueue("Handed-over paths");  // lives as long as the process
    queue->async([paths = std::move(paths), open] {
        const auto handed = paths();
        GWLOG(kGWLogLevelInfo, "A later start handed over %zu paths", handed.size());
        open(openablePaths(handed));
    });
}

void GWAppInstance::Activate() {
    if (!callerIsThisUser()) return;
    GWLOG(kGWLogLevelInfo, "A later start asked for the window");
    // Queued even on the same thread, so the slot returns and the caller gets its answer before
    // the window is raised. Qt discards the call if this object is destroyed first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (activate_) activate_();
        },
        Qt::QueuedConnection);
}

}  // namespace gw
