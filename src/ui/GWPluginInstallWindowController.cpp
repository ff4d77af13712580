/*
 * Runs a modal window that shows the state of the plug-in installation, and a check made without
 * the window after an application update. The controller observes its installer; a change is
 * posted to the GUI thread, where updateLightroomPluginInstallStatus() reads the whole state again
 * and sets button and texts. startForWindow() places the window, calls awakeFromNib() and blocks
 * in exec() until Cancel or the close button ends the run. Both ways take the completion out
 * before calling it, so it runs at most once.
 */
#include "ui/GWPluginInstallWindowController.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QVariantAnimation>

#include <cmath>

#include "app/GWGlintwellAlerts.h"
#include "app/GWGlintwellPluginsInstaller.h"
#include "platform/user_defaults.h"
#include "ui/GWCommon.h"
#include "ui/GWFonts.h"
#include "ui/GWMainQueueBinding.h"
#include "ui/GWView.h"

namespace gw {
namespace {

// Layout of the window, top-left origin.
constexpr int kMargin = 30;
// The message ends at 120, just above the informative text, which ends at 194; the buttons begin
// at 300 - 30 - 32 = 238.
constexpr int kMessageTop = 70;
constexpr int kMessageHeight = 50;
constexpr int kInformativeTop = 124;
constexpr int kInformativeHeight = 70;
constexpr int kButtonWidth = 120;
constexpr int kButtonHeight = 32;
constexpr int kButtonSpacing = 12;
constexpr double kFadeInSeconds = 0.2;
const QColor kBackground(246, 246, 246);
const QColor kInformativeColor(96, 96, 96);

QString localized(const std::string& key) { return GWSLocalization::localizedStringForKey(QString::fromStdString(key)); }

}  // namespace

GWPluginInstallWindow::GWPluginInstallWindow(QWidget* parent) : QDialog(parent) {
    // CustomizeWindowHint drops the default title bar buttons, so only the hints named here count.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFixedSize(kWidth, kHeight);
}

GWPluginInstallWindowController::GWPluginInstallWindowController(const std::string& applicationName,
                                                                 const std::string& pluginAppName,
                                                                 const std::string& applicationUUID,
                                                                 GWSPluginsInstaller* installer)
    : applicationName_(applicationName),
      pluginAppName_(pluginAppName),
      applicationUUID_(applicationUUID),
      installer_(installer ? installer : &GWGlintwellPluginsInstaller::sharedInstaller()) {
    // The window must exist first: the observer below keeps a guarded pointer to it.
    loadWindow();
    // Installer changes come on its queue; the window (gone with this controller) is checked
    // on the main thread.
    QPointer<GWPluginInstallWindow> window = window_;
    // The pause flag and the key are tested on the installer's queue, hence the atomic. On the GUI
    // thread this is used only while the guarded window pointer is set, since the destructor
    // deletes the window.
    observerToken_ = installer_->addObserver([this, window](const std::string& keyPath) {
        if (pausePluginInstallerObserving_.load() || keyPath == "currentOperationName") return;
        postToGuiThread([this, window] {
            if (window) updateLightroomPluginInstallStatus();
        });
    });
    installer_->setApplicationName(applicationName_);
    installer_->setPluginAppName(pluginAppName_);
    installer_->setApplicationUUID(applicationUUID_);
}

GWPluginInstallWindowController::GWPluginInstallWindowController()
    : GWPluginInstallWindowController("Application Name", "PluginName", "UUID") {}

GWPluginInstallWindowController::GWPluginInstallWindowController(const std::string& applicationUUID)
    : GWPluginInstallWindowController(GWCommon::applicationName().toStdString(),
                                      GWCommon::applicationName().remove(' ').toStdString(), applicationUUID) {}

GWPluginInstallWindowController::~GWPluginInstallWindowController() {
    // The order matters: with the observer removed first, no new update is asked for; deleting the
    // window then clears the guarded pointers in updates already posted, which do nothing when
    // they run. The installer is not owned and must outlive the controller.
    installer_->removeObserver(observerToken_);
    delete window_.data();
}

GWPluginInstallWindowController& GWPluginInstallWindowController::sharedPane() {
    // Never destroyed: a window deleted after the application object at exit would crash.
    static auto* pane = new GWPluginInstallWindowController();
    return *pane;
}

void GWPluginInstallWindowController::loadWindow() {
    // No parent, so the destructor deletes it; the views made below are its descendants and go
    // with it.
    window_ = new GWPluginInstallWindow;
    window_->setWindowTitle(QString::fromStdString(applicationName_));
    contentView_ = new GWView(window_);
    contentView_->setGeometry(0, 0, GWPluginInstallWindow::kWidth, GWPluginInstallWindow::kHeight);
    contentView_->setBackgroundColor(kBackground);

    const int textWidth = GWPluginInstallWindow::kWidth - 2 * kMargin;
    messageTextLabel_ = new GWLocalizedTextField(contentView_);
    messageTextLabel_->setGeometry(kMargin, kMessageTop, textWidth, kMessageHeight);
    messageTextLabel_->setFont(GWFonts::font(GWFonts::kDisplayHeavy, 17));
    messageTextLabel_->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
    messageTextLabel_->setWordWrap(true);

    informativeTextLabel_ = new GWLocalizedTextField(contentView_);
    informativeTextLabel_->setGeometry(kMargin, kInformativeTop, textWidth, kInformativeHeight);
    QFont informativeFont = informativeTextLabel_->font();
    informativeFont.setPointSizeF(12);
    informativeTextLabel_->setFont(informativeFont);
    informativeTextLabel_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    informativeTextLabel_->setWordWrap(true);
    QPalette palette = informativeTextLabel_->palette();
    palette.setColor(QPalette::WindowText, kInformativeColor);
    informativeTextLabel_->setPalette(palette);

    const int buttonTop = GWPluginInstallWindow::kHeight - kMargin - kButtonHeight;
    installButton_ = new QPushButton(contentView_);
    // From the right: install at 451 - 30 - 120 = 301, cancel at 301 - 12 - 120 = 169.
    installButton_->setGeometry(GWPluginInstallWindow::kWidth - kMargin - kButtonWidth, buttonTop, kButtonWidth,
                                kButtonHeight);
    installButton_->setDefault(true);
    cancelButton_ = new QPushButton(contentView_);
    cancelButton_->setGeometry(installButton_->x() - kButtonSpacing - kButtonWidth, buttonTop, kButtonWidth,
                               kButtonHeight);
    QObject::connect(installButton_, &QPushButton::clicked, [this] { onInstallButton(); });
    QObject::connect(cancelButton_, &QPushButton::clicked, [this] { onCancelButton(); });
    // The close button ends the run as Cancel does.
    QObject::connect(window_, &QDialog::rejected, [this] {
        // Emptied before the call, so a completion that starts another run keeps its new block.
        // done(Accepted) in stopModal() does not emit rejected, so this is not reached from
        // Cancel.
        if (modalCompletionBlock_) std::exchange(modalCompletionBlock_, nullptr)();
    });
}

void GWPluginInstallWindowController::awakeFromNib() {
    // Clear before exec() shows the window; the fade then advances in the dialog's event loop.
    contentView_->setAlphaValue(0);
    auto* fade = new QVariantAnimation(contentView_);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    fade->setDuration(int(kFadeInSeconds * 1000));
    QObject::connect(fade, &QVariantAnimation::valueChanged,
                     [view = contentView_](const QVariant& v) { view->setAlphaValue(v.toDouble()); });
    fade->start(QAbstractAnimation::DeleteWhenStopped);
    // Show the state known now; what the two checks change later comes in through the observer.
    updateUI();
    installer_->checkAndUpdatePluginsAsync();
    installer_->validateLightroomInstallStatusAsync();
    cancelButton_->setText(localized("Cancel"));
}

QPoint GWPluginInstallWindowController::windowOriginForParent(const QRect& parent, const QSize& window) {
    // A parent at x 100, 1000 wide, and a window of 451: 549 / 2 = 274.5 rounds to 275, so x is
    // 375. A narrower parent gives a negative difference and the window overhangs both sides.
    return {parent.x() + int(std::lround((parent.width() - window.width()) / 2.0)),
            parent.y() + int(std::lround((parent.height() - window.height()) / 2.0))};
}

QPointF GWPluginInstallWindowController::windowOriginOnScreen(const QRectF& screen, const QSize& window) {
    // On a screen 1920 wide the x is 960 - 225.5 = 734.5; startForWindow() rounds it.
    return {screen.x() + screen.width() / 2 - window.width() / 2.0,
            screen.y() + screen.height() / 2 - window.height() / 2.0};
}

int GWPluginInstallWindowController::startForWindow(QWidget* parent, std::function<void()> completion) {
    modalCompletionBlock_ = std::move(completion);
    if (parent) {
        window_->move(windowOriginForParent(parent->frameGeometry(), window_->size()));
    } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
        window_->move(windowOriginOnScreen(screen->geometry(), window_->size()).toPoint());
    }
    awakeFromNib();
    const int result = window_->exec();
    // Recorded whatever the result: chekAndReinstallPluginsIfNeedsForWindow() then skips this
    // version.
    UserDefaults::standard().setString(kLastCheckedVersionKey, GWSPluginsInstaller::versionForBundle());
    return result;
}

void GWPluginInstallWindowController::stopModal() {
    // The completion runs while the window is still open. Cancel comes here too, so exec() answers
    // Accepted for it and Rejected for the close button.
    if (modalCompletionBlock_) std::exchange(modalCompletionBlock_, nullptr)();
    window_->done(QDialog::Accepted);
}

void GWPluginInstallWindowController::onInstallButton() { installer_->installLightroomPlugin(); }

void GWPluginInstallWindowController::onCancelButton() { stopModal(); }

void GWPluginInstallWindowController::updateUI() { updateLightroomPluginInstallStatus(); }

void GWPluginInstallWindowController::updateLightroomPluginInstallStatus() {
    const GWPluginInstallStatus status =
        pluginInstallStatus(installer_->isLightroomInstalled(), installer_->isLightroomInstallationExecuting(),
                            installer_->isLightroomPluginInstalled());
    installButton_->setText(localized(status.buttonTitle));
    installButton_->setEnabled(status.buttonEnabled);
    messageTextLabel_->setStringValue(localized(status.message));
    // With no informative text the previous one stays.
    if (!status.informativeText.empty()) informativeTextLabel_->setStringValue(localized(status.informativeText));
}

bool GWPluginInstallWindowController::pluginsNeedUpdate() const { return installer_->isLightroomPluginNeedUpdate(); }

void GWPluginInstallWindowController::adjustInstallerStatus() { (void)installer_->currentOperationName(); }

void GWPluginInstallWindowController::chekAndReinstallPluginsIfNeedsForWindow(QWidget*) {
    const std::string version = GWSPluginsInstaller::versionForBundle();
    if (version == UserDefaults::standard().stringForKey(kLastCheckedVersionKey)) return;
    // Changes reported while pluginsNeedUpdate() runs are dropped, not kept for later.
    pausePluginInstallerObserving_.store(true);
    if (pluginsNeedUpdate()) {
        // Resume before the alert and the update, so the window follows their changes.
        pausePluginInstallerObserving_.store(false);
        GWGlintwellAlerts::showAlertReinstalPluginForApp(applicationName_);
        installer_->checkAndUpdatePluginsAsync();
    }
    pausePluginInstallerObserving_.store(false);
    // Stored whether or not an update was needed, so one version is checked once.
    UserDefaults::standard().setString(kLastCheckedVersionKey, version);
}

void GWPluginInstallWindowController::checkIfNeedsForApplicationWithName(const std::string& applicationName,
                                                                         const std::string& pluginAppName,
                                                                         const std::string& applicationUUID,
                                                                         QWidget* window, GWSPluginsInstaller* installer) {
    // Lives for this call only and its window is never shown; making it already gives the
    // installer the names, even when only the first-time alert follows.
    GWPluginInstallWindowController controller(applicationName, pluginAppName, applicationUUID, installer);
    auto& defaults = UserDefaults::standard();
    if (defaults.boolForKey(kNotFirstCheckKey)) {
        controller.chekAndReinstallPluginsIfNeedsForWindow(window);
        return;
    }
    GWGlintwellAlerts::showAlertInstallPluginNeedLocateApp(applicationName);
    // This path does not store the version, so the next call goes on to compare it.
    defaults.setBool(kNotFirstCheckKey, true);
    defaults.synchronize();
}

}  // namespace gw
