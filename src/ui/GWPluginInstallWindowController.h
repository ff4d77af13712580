#pragma once
// The host plug-in install window: a modal window that shows whether Glintwell is installed
// as a host photo manager's external editor and offers Install/Uninstall and Cancel. The work
// is the installer's (GWGlintwellPluginsInstaller); the window follows its state as it changes,
// carried to the main thread.
#include <QDialog>
#include <QPointer>
#include <QPushButton>

#include <atomic>
#include <functional>
#include <string>

#include "platform/services/GWSPluginsInstaller.h"
#include "ui/GWServices.h"

namespace gw {

class GWView;

// The application identifier the installer writes into the host's preset.
inline constexpr const char* kGWPluginApplicationUUID = "4f0b6a52-9c1e-4e7d-8a3b-2d95c7e1f608";

// The install window: a title and a close button, no minimise or zoom button.
class GWPluginInstallWindow : public QDialog {
public:
    static constexpr int kWidth = 451;
    static constexpr int kHeight = 300;
    explicit GWPluginInstallWindow(QWidget* parent = nullptr);
};

class GWPluginInstallWindowController {
public:
    // installer: the one to show; null takes the application's shared installer.
    GWPluginInstallWindowController(const std::string& applicationName, const std::string& pluginAppName,
                                    const std::string& applicationUUID, GWSPluginsInstaller* installer = nullptr);
    // The placeholders "Application Name", "PluginName", "UUID".
    GWPluginInstallWindowController();
    // The application's own name, that name without spaces as the plug-in name, and the UUID.
    explicit GWPluginInstallWindowController(const std::string& applicationUUID);
    ~GWPluginInstallWindowController();
    GWPluginInstallWindowController(const GWPluginInstallWindowController&) = delete;
    GWPluginInstallWindowController& operator=(const GWPluginInstallWindowController&) = delete;
    // One controller with the placeholders, made on first use and kept for the process.
    static GWPluginInstallWindowController& sharedPane();

    // Centred over a parent: half the difference of the extents, rounded half away from zero.
    static QPoint windowOriginForParent(const QRect& parent, const QSize& window);
    // Centred on a screen, not rounded.
    static QPointF windowOriginOnScreen(const QRectF& screen, const QSize& window);

    // Runs the window modally (centred over parent, or on the primary screen without one);
    // the completion is called when the run is stopped. Answers the dialog's result.
    int startForWindow(QWidget* parent, std::function<void()> completion = {});
    void stopModal();
    // The window's set-up when it is loaded for a run: fade-in, state, installer checks.
    void awakeFromNib();
    void onInstallButton();
    void onCancelButton();
    void updateUI();
    // The button and the two text lines from the installer's state.
    void updateLightroomPluginInstallStatus();
    bool pluginsNeedUpdate() const;
    // Reads the installer's running step; the window shows nothing of it.
    void adjustInstallerStatus();
    // After an update of the application: reinstalls an outdated installation, with the alert.
    void chekAndReinstallPluginsIfNeedsForWindow(QWidget* window);
    // The first check of a run: the first time ever, the alert that asks to locate the host;
    // afterwards the update check above. installer: null takes the shared one.
    static void checkIfNeedsForApplicationWithName(const std::string& applicationName, const std::string& pluginAppName,
                                                   const std::string& applicationUUID, QWidget* window,
                                                   GWSPluginsInstaller* installer = nullptr);

    GWPluginInstallWindow* window() const { return window_; }
    GWSPluginsInstaller& pluginsInstaller() const { return *installer_; }
    GWLocalizedTextField* messageTextLabel() const { return messageTextLabel_; }
    GWLocalizedTextField* informativeTextLabel() const { return informativeTextLabel_; }
    QPushButton* installButton() const { return installButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }
    GWView* contentView() const { return contentView_; }

private:
    void loadWindow();
    void installerDidChange(const std::string& keyPath);

    std::string applicationName_, pluginAppName_, applicationUUID_;
    GWSPluginsInstaller* installer_ = nullptr;
    int observerToken_ = 0;
    std::function<void()> modalCompletionBlock_;
    std::atomic<bool> pausePluginInstallerObserving_{false};
    QPointer<GWPluginInstallWindow> window_;
    GWView* contentView_ = nullptr;
    GWLocalizedTextField* messageTextLabel_ = nullptr;
    GWLocalizedTextField* informativeTextLabel_ = nullptr;
    QPushButton* installButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
};

}  // namespace gw
