#include "screens/export/GWShowInFolder.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QUrl>

#include <filesystem>
#include <vector>

#include "app/GWGlintwellAlerts.h"
#include "platform/log.h"
#include "ui/GWDesktopProgram.h"
#include "ui/GWLocalPaths.h"

namespace gw {

std::vector<std::string> GWShowInFolder::fallbackCommand(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path p(path);
    const auto folder = std::filesystem::is_directory(p, ec) ? p : p.parent_path();
    return {"xdg-open", folder.string()};
}

void GWShowInFolder::showItem(const std::string& path, std::function<void(bool)> done) {
    auto fallback = [path, done] {
        // Nothing else would show, whether no file manager starts or the one started gives up:
        // the user hears why.
        startDesktopProgram(fallbackCommand(path), [path](const std::string& why) {
            GWLOG(kGWLogLevelError, "cannot show %s: %s", path.c_str(), why.c_str());
            GWGlintwellAlerts::showAlertFolderCannotBeShown(displayPath(path));
        });
        if (done) done(false);
    };
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return fallback();
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                       "org.freedesktop.FileManager1", "ShowItems");
    // The address of the path's bytes: a name that is not UTF-8 is percent-encoded as it is.
    call << QStringList{urlFromLocalPath(path).toString(QUrl::FullyEncoded)} << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, fallback, done](auto*) {
        watcher->deleteLater();
        if (watcher->isError()) return fallback();
        if (done) done(true);
    });
}

}  // namespace gw
