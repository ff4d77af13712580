// The only file that sees Qt WebEngine (GW_WEB_WINDOWS is defined for it alone).
#include "screens/web/GWWebWindowController.h"

#include <QCoreApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QScreen>
#include <QWidget>

#include <unistd.h>

#include <utility>

#include "app/GWGAHelper.h"
#include "app/GWGlintwellAlerts.h"
#include "platform/log.h"
#include "screens/GWMenuController.h"
#include "screens/web/GWGlintwellURL.h"
#include "screens/window/GWWindowManagerHints.h"
#include "ui/GWView.h"

#if GW_WEB_WINDOWS

#include <QFile>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineLoadingInfo>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>
#endif

namespace gw {
namespace {

// The smallest size a page may ask its window to take.
constexpr int kMinimumPageWindowSide = 100;

// An empty or invalid address is dropped without a word. The full encoding hands spaces and
// non-ASCII characters on as percent escapes.
void openInBrowser(const QUrl& url) {
    if (url.isValid() && !url.isEmpty()) GWMenuController::openAddress(url.toString(QUrl::FullyEncoded).toStdString());
}

// Scheme, host and port: what a page must share with the controller's own page to reach it.
QString originOf(const QUrl& url) {
    QString origin = url.scheme() + "://" + url.host();
    if (url.port() != -1) origin += ":" + QString::number(url.port());
    return origin;
}

}  // namespace

// ---- GWWebScriptBridge ----

GWWebScriptBridge::GWWebScriptBridge(GWWebViewController* controller) : QObject(controller), controller_(controller) {}

// The gate for every slot of the bridges: null means that the slot does nothing. The origin is
// tested on each call, not once, because the channel stays registered while the page navigates
// elsewhere.
GWWebViewController* GWWebScriptBridge::trustedController() const {
    if (!controller_) return nullptr;
    if (!controller_->isPageTrusted()) {
        GWLOG(kGWLogLevelError, "Script call from a page of another origin ignored: %s",
              qPrintable(controller_->currentURL().toString()));
        return nullptr;
    }
    return controller_;
}

void GWWebScriptBridge::windowSize(const QString& json) {
    if (auto* c = trustedController()) c->windowSize(json);
}

void GWWebScriptBridge::closePopup() {
    if (auto* c = trustedController()) c->closePopUp();
}

void GWFeedbackWebScriptBridge::sendFeedback(const QVariant& argument) {
    // qobject_cast turns null into null, so a refused call and a controller of another type both
    // end here quietly.
    if (auto* c = qobject_cast<GWFeedbackWebViewController*>(trustedController())) c->sendFeedback(argument);
}

// ---- GWWebViewController: what does not depend on the web engine ----

void GWWebViewController::performClosingWindow() {
    if (delegate_) delegate_->webViewControllerPerformClosingWindow(this);
}

void GWWebViewController::windowSize(const QString& json) {
    // The page is not ours: anything but a JSON object with two positive numbers is dropped,
    // and the size is kept between a small minimum and the screen.
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8(), &error);
    // This may run before the error test: a failed parse leaves a null document, whose object is
    // empty and whose values are undefined.
    const QJsonValue width = doc.object().value("width"), height = doc.object().value("height");
    // A string such as "300" is not a double and is dropped. Zero and negative numbers do pass,
    // and are raised to the minimum below.
    if (error.error != QJsonParseError::NoError || !doc.isObject() || !width.isDouble() || !height.isDouble()) {
        GWLOG(kGWLogLevelError, "Window size message ignored: %s", qPrintable(json.left(200)));
        return;
    }
    QSizeF size(static_cast<float>(width.toDouble()), static_cast<float>(height.toDouble()));
    // The minimum comes first and the screen last, so the screen wins if the two ever conflict. A
    // request for 50 x 400 becomes 100 x 400, then is cut to the available area.
    size = size.expandedTo(QSizeF(kMinimumPageWindowSide, kMinimumPageWindowSide));
    if (view_)
        if (QScreen* screen = view_->window()->screen()) size = size.boundedTo(screen->availableGeometry().size());
    updateWindowFrameWithSize(size);
}

// Resizes the window about its centre. A window at (100, 100) of 400 x 300 has its centre at (300,
// 250); at 600 x 500 its origin becomes (300 - 300, 250 - 250) = (0, 0).
void GWWebViewController::updateWindowFrameWithSize(QSizeF size) {
    if (!view_) return;
    QWidget* window = view_->window();
    const QRectF old = window->geometry();
    const QPointF origin = old.topLeft() + QPointF(old.width(), old.height()) / 2 - QPointF(size.width(), size.height()) / 2;
    const QSize newSize = size.toSize();
    // Both limits must move before setGeometry, which would otherwise clamp the new size to the
    // old fixed one.
    window->setMinimumSize(newSize);  // still fixed for the user, at the page's size
    window->setMaximumSize(newSize);
    window->setGeometry(QRect(origin.toPoint(), newSize));  // the content's place, whatever the frame
}

void GWWebViewController::closePopUp() { performClosingWindow(); }

void GWWebViewController::webViewDidFailLoad(const QString& why) {
    if (delegate_) delegate_->webViewControllerDidFailLoad(this, why);
}

// True lets the engine load the address. The order matters: the addresses meant for the browser
// are taken out first, then those the controller handles itself, and only what is left is judged
// by origin.
bool GWWebViewController::decidePolicyForNavigation(const QUrl& url, bool mainFrame) {
    const QString text = url.toString(QUrl::FullyEncoded);
    for (const QString& path : urlsOpenedInSafari()) {
        // A plain substring test on the whole encoded address, query included; the first entry of
        // the list that matches wins.
        if (!text.contains(path)) continue;
        handleURLOpenedWithPath(path);
        openInBrowser(url);
        return false;
    }
    if (handleRequestURL(url)) return false;
    const bool own = originOf(url) == originOf(webViewURL()) || (url.scheme() == "about" && url.path() == "blank");
    // With the sandbox running, pages of other origins may load in the window too; their calls to
    // the bridge are then stopped by isPageTrusted.
    if (own || !engineRunsWithoutSandbox()) return true;
    GWLOG(kGWLogLevelInfo, "The web engine runs without its sandbox: %s is not loaded in the window",
          qPrintable(url.toString()));
    // A foreign address in a subframe is only dropped. Sending it to the browser would open a
    // window for every embedded frame.
    if (mainFrame) openInBrowser(url);
    return false;
}

bool GWWebViewController::engineRunsWithoutSandbox() {
    // Worked out once, at the first call. The root test has to stand by itself: startEngineAsItCan
    // removes the environment variable again after the engine has started.
    static const bool without = geteuid() == 0 || qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX") ||
                                qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS").contains("--no-sandbox");
    return without;
}

bool GWWebViewController::isPageTrusted() const {
    const QUrl own = webViewURL();
    // Without the tests for an empty address, a controller with no address and no page would match
    // itself: both origins would come out as "://".
    return own.isValid() && !own.isEmpty() && originOf(currentURL()) == originOf(own);
}

void GWLocalizedWebViewController::webViewDidFinishLoad(bool ok) {
    // The base class goes first, so onWebViewLoaded has run before the page is told its language.
    // A failed load gets no script.
    GWWebViewController::webViewDidFinishLoad(ok);
    if (ok) evaluateScript(jsInitLocaleString());
}

QString GWLocalizedWebViewController::jsInitLocaleString() const {
    // For German the page is sent initLocale("de").
    return QString("initLocale(\"%1\")").arg(GWMultiversionedHelpers::localeLanguageCode());
}

QUrl GWFeedbackWebViewController::webViewURL() const {
    return QUrl(GWGlintwellURL::feedback());
}

QStringList GWFeedbackWebViewController::webScriptNames() const {
    // Each name becomes a method of the page's script object that calls the slot of the same name
    // on the bridge. A name added here therefore needs a slot in the class that makeScriptBridge
    // creates.
    return GWWebViewController::webScriptNames() << "sendFeedback";
}

// The page's argument is not read; the call alone triggers the report.
void GWFeedbackWebViewController::sendFeedback(const QVariant&) { GWGAHelper::sendSendFeedback(); }

GWWebScriptBridge* GWFeedbackWebViewController::makeScriptBridge() { return new GWFeedbackWebScriptBridge(this); }

// The bridge is a child of the controller and goes with it. An override must return a bridge that
// has all the slots named by webScriptNames.
GWWebScriptBridge* GWWebViewController::makeScriptBridge() { return new GWWebScriptBridge(this); }

// ---- GWWebWindowController ----

GWWebWindowController::GWWebWindowController() : GWWebWindowController(std::make_unique<GWWebViewController>()) {}

GWWebWindowController::GWWebWindowController(std::unique_ptr<GWWebViewController> webViewController)
    : currentWebVC_(std::move(webViewController)) {}

GWWebWindowController::~GWWebWindowController() {
    // The controller deletes its own view, so the view must leave the window's widget tree before
    // either is destroyed; otherwise the window would delete it as a child as well. Asking
    // isViewLoaded first keeps view() from building a page just to tear it down.
    if (currentWebVC_ && currentWebVC_->isViewLoaded()) {
        removeAllConstraints(currentWebVC_->view());
        currentWebVC_->view()->setParent(nullptr);
    }
    currentWebVC_.reset();
    delete window_;
}

QDialog* GWWebWindowController::window() {
    if (!window_) {
        // window_ is set before windowDidLoad, whose steps all work on it.
        window_ = new QDialog;
        windowDidLoad();
    }
    return window_;
}

void GWWebWindowController::windowDidLoad() {
    contentView_ = new QWidget(window_);
    configureWindow();
    embedInContainer(contentView_);
    configureViewController();
    // Whether the user closes the dialog or hide() does, it emits finished, so the cleanup and the
    // completion hang on this one signal.
    connect(window_, &QDialog::finished, this, [this] { windowWillClose(); });
}

void GWWebWindowController::configureWindow() {
    window_->setFixedSize(fixedSize());  // keeps the origin; an unmoved dialog is centred when shown
    window_->winId();  // the hint goes on the native window before it is first shown
    // windowHandle() is null until winId() has created the native window, so these two calls must
    // keep their order.
    setWindowManagerAllDesktops(window_->windowHandle());
}

void GWWebWindowController::configureViewController() {
    // The first call of view() builds the web view and starts the load, so creating the window is
    // what begins loading.
    QWidget* view = currentWebVC_->view();
    view->setParent(contentView_);
    embedInContainer(view);
    // setParent hides the widget it moves, hence the explicit show.
    view->show();
    currentWebVC_->setDelegate(this);
}

void GWWebWindowController::hide() {
    // Never creates the window. Closing it also ends the exec() that show() started.
    if (window_) window_->close();
}

void GWWebWindowController::webViewControllerPerformClosingWindow(GWWebViewController*) { hide(); }

void GWWebWindowController::webViewControllerDidFailLoad(GWWebViewController* controller, const QString& why) {
    const QUrl page = controller->webViewURL();
    GWLOG(kGWLogLevelError, "The page %s cannot be loaded: %s", qPrintable(page.toString()), qPrintable(why));
    // Only the first failure is reported, however many follow. The flag also tells a pending
    // show() not to bring up the window.
    if (std::exchange(pageFailed_, true)) return;
    hide();
    // After the window's modal run has ended; the controller may be gone by then.
    const std::string host = page.host().toStdString();
    // Queued on the application object rather than on this controller: a call queued on the
    // controller would be discarded if it were deleted first, and the user would see no notice.
    // The host is copied for the same reason.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [host] { GWGlintwellAlerts::showAlertPageCannotBeLoaded(host); },
        Qt::QueuedConnection);
}

// Reached from the dialog's finished signal, or straight from show() when the page failed before
// the window came up.
void GWWebWindowController::windowWillClose() {
    isShown_ = false;
    currentWebVC_->viewDidDisappear();
    // The completion is taken out of the member before it runs, so it runs once at most, even if
    // the window closes again from inside it.
    if (auto completion = std::exchange(completion_, nullptr)) completion();
}

GWFeedbackWebWindowController::GWFeedbackWebWindowController()
    : GWWebWindowController(std::make_unique<GWFeedbackWebViewController>()) {}

// The controller has no owner but its own completion. It must use deleteLater, since the
// completion is called from inside the controller's own methods, which still have to return.
void GWFeedbackWebWindowController::showNew() {
    auto* controller = new GWFeedbackWebWindowController;
    controller->show([controller] { controller->deleteLater(); });
}

#if GW_WEB_WINDOWS

namespace {

// Chromium never consults the navigation delegate for the page itself: every navigation,
// in any frame, goes through the controller.
class GWWebPage : public QWebEnginePage {
public:
    GWWebPage(GWWebViewController* controller, QObject* parent) : QWebEnginePage(parent), controller_(controller) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool mainFrame) override {
        // Once the controller is gone there is nobody to decide, so every navigation is refused.
        return controller_ ? controller_->decidePolicyForNavigation(url, mainFrame) : false;
    }

private:
    QPointer<GWWebViewController> controller_;
};

// The four editing shortcuts. Keys reach the engine's child widget, so it is watched too.
class GWWebView : public QWebEngineView {
public:
    explicit GWWebView(QWidget* parent) : QWebEngineView(parent) {}

    // Answers whether the key was used. Only Ctrl is tested, so further modifiers make no
    // difference: Ctrl+Shift+C copies just as Ctrl+C does.
    bool performKeyEquivalent(QKeyEvent* event) {
        if (!(event->modifiers() & Qt::ControlModifier)) return false;
        switch (event->key()) {
            case Qt::Key_A: triggerPageAction(QWebEnginePage::SelectAll); return true;
            case Qt::Key_C: triggerPageAction(QWebEnginePage::Copy); return true;
            case Qt::Key_V: triggerPageAction(QWebEnginePage::Paste); return true;
            case Qt::Key_X: triggerPageAction(QWebEnginePage::Cut); return true;
            default: return false;
        }
    }

protected:
    bool event(QEvent* e) override {
        // The engine adds its input widget after this view is constructed, so the filter is
        // installed as each child widget arrives.
        if (e->type() == QEvent::ChildAdded)
            if (auto* child = qobject_cast<QWidget*>(static_cast<QChildEvent*>(e)->child())) child->installEventFilter(this);
        if (handleKey(e)) return true;
        return QWebEngineView::event(e);
    }
    bool eventFilter(QObject* watched, QEvent* e) override {
        // Answering true keeps the key from the child; otherwise the page would handle the same
        // shortcut a second time.
        return handleKey(e) || QWebEngineView::eventFilter(watched, e);
    }

private:
    // A shortcut arrives in two steps. The ShortcutOverride is only claimed here and the action
    // runs on the KeyPress that follows; acting on both would paste twice for one Ctrl+V.
    bool handleKey(QEvent* e) {
        if (e->type() != QEvent::KeyPress && e->type() != QEvent::ShortcutOverride) return false;
        auto* key = static_cast<QKeyEvent*>(e);
        const bool ours = (key->modifiers() & Qt::ControlModifier) &&
                          (key->key() == Qt::Key_A || key->key() == Qt::Key_C || key->key() == Qt::Key_V ||
                           key->key() == Qt::Key_X);
        if (!ours) return false;
        if (e->type() == QEvent::ShortcutOverride) {
            e->accept();  // the key press comes to us, not to a window shortcut
            return true;
        }
        return performKeyEquivalent(key);
    }
};

// Page side of the script object: window.ObjCConnector exists from the start of the document
// with exactly the exposed methods, and queues calls until the channel is open. Pages of any
// other origin get nothing (the bridge checks the origin again on every call).
const char* const kConnectorScript = R"JS((function() {
  var config = @CONFIG@;
  if (location.protocol + '//' + location.host !== config.origin) return;
  @QWEBCHANNEL@
  var target = null, pending = [], connector = {};
  config.names.forEach(function(name) {
    connector[name] = function() {
      var args = Array.prototype.slice.call(arguments);
      if (target) target[name].apply(target, args); else pending.push([name, args]);
    };
  });
  Object.defineProperty(window, 'ObjCConnector', {value: Object.freeze(connector), enumerable: true});
  function open() {
    if (typeof qt === 'undefined' || !qt.webChannelTransport) {
      document.addEventListener('DOMContentLoaded', open, {once: true});
      return;
    }
    new QWebChannel(qt.webChannelTransport, function(channel) {
      target = channel.objects.ObjCConnector;
      pending.splice(0).forEach(function(call) { target[call[0]].apply(target, call[1]); });
    });
  }
  open();
})();)JS";

// The main frame does not scroll.
const char* const kNoScrollScript = R"JS((function() {
  var style = document.createElement('style');
  style.textContent = 'html, body { overflow: hidden !important; }';
  (document.head || document.documentElement).appendChild(style);
})();)JS";

// The engine's sandbox cannot start as root (in a container, say), and the engine then ends
// the whole process. As root it starts without one, by its documented switch, which it reads
// once as it starts; the switch is gone again before any other program could inherit it.
// Without the sandbox the window loads only its own pages (decidePolicyForNavigation).
void startEngineAsItCan() {
    static bool started = false;
    // The exchange stands first so that the first call is recorded whoever the user is; later
    // calls return at once.
    if (std::exchange(started, true) || geteuid() != 0) return;
    constexpr const char* kSwitch = "QTWEBENGINE_DISABLE_SANDBOX";
    // A switch that was already in the environment is left there afterwards; only one set here is
    // removed.
    const bool given = qEnvironmentVariableIsSet(kSwitch);
    if (!given) qputenv(kSwitch, "1");
    QWebEngineProfile::defaultProfile();  // the engine starts here
    if (!given) qunsetenv(kSwitch);
    GWLOG(kGWLogLevelInfo, "The web engine runs without its sandbox, as root");
}

QString channelLibrary() {
    QFile file(":/qtwebchannel/qwebchannel.js");
    if (!file.open(QIODevice::ReadOnly)) {
        GWLOG(kGWLogLevelError, "The web channel's script is missing: pages get no script object");
        return {};
    }
    return QString::fromUtf8(file.readAll());
}

QWebEngineScript pageScript(const QString& name, const QString& source, QWebEngineScript::InjectionPoint point) {
    QWebEngineScript script;
    script.setName(name);
    script.setSourceCode(source);
    script.setInjectionPoint(point);
    // The page's own scripts run in the main world, and the channel is opened there too. In
    // another world the page would not see the script object.
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    return script;
}

}  // namespace

// Both are guarded pointers, since viewDidDisappear deletes the objects while the controller lives
// on. The methods below test them and do nothing, or answer an empty value, once they are null.
struct GWWebViewController::Web {
    QPointer<GWWebView> webView;
    QPointer<GWWebPage> page;
};

GWWebViewController::GWWebViewController(QObject* parent) : QObject(parent), web_(std::make_unique<Web>()) {}

GWWebViewController::~GWWebViewController() {
    // The page is the controller's child, not the view's, so it needs its own delete. After
    // viewDidDisappear's deferred deletion has taken place the pointer is null and this does
    // nothing.
    delete web_->page;  // before its view
    delete view_;
}

// Builds everything on first use. The container must exist before configureWebView, which makes
// the web view its child, and the page must exist before reloadWebView can load into it.
QWidget* GWWebViewController::view() {
    if (!view_) {
        view_ = new QWidget;
        view_->resize(GWWebWindowController::fixedSize());
        configureWebView();
        reloadWebView();
    }
    return view_;
}

QWidget* GWWebViewController::webView() const { return web_->webView; }

void GWWebViewController::configureWebView() {
    // Must come before any other use of the web engine, because the first use starts it and it
    // reads its switches only then.
    startEngineAsItCan();
    auto* webView = new GWWebView(view_);
    embedInContainer(webView);
    webView->setContextMenuPolicy(Qt::NoContextMenu);
    // Parented to the controller, so that the destructor can delete the page before the view that
    // shows it.
    auto* page = new GWWebPage(this, this);
    page->setBackgroundColor(Qt::transparent);
    page->settings()->setAttribute(QWebEngineSettings::ShowScrollBars, false);

    auto* channel = new QWebChannel(page);
    // The name must match channel.objects.ObjCConnector in the connector script. The channel is
    // the page's child and dies with it.
    channel->registerObject("ObjCConnector", makeScriptBridge());
    page->setWebChannel(channel, QWebEngineScript::MainWorld);
    QJsonObject config;
    config["origin"] = originOf(webViewURL());
    config["names"] = QJsonArray::fromStringList(webScriptNames());
    QString connector = QString::fromUtf8(kConnectorScript);
    connector.replace("@CONFIG@", QString::fromUtf8(QJsonDocument(config).toJson(QJsonDocument::Compact)));
    connector.replace("@QWEBCHANNEL@", channelLibrary());
    // Injected at document creation, so the object is there before the page's own scripts look for
    // it. The style script waits until the document is ready, when there is an element to append
    // to.
    page->scripts().insert(pageScript("ObjCConnector", connector, QWebEngineScript::DocumentCreation));
    page->scripts().insert(pageScript("GWNoScroll", kNoScrollScript, QWebEngineScript::DocumentReady));

    connect(page, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
        // An answer of the server with an error status is still a page; an aborted load is
        // another navigation's doing. Pages of other origins are not the window's.
        if (info.status() != QWebEngineLoadingInfo::LoadFailedStatus ||
            info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain ||
            originOf(info.url()) != originOf(webViewURL()))
            return;
        webViewDidFailLoad(info.errorString());
    });
    // The controller's own work, such as the locale script, is started before the signal, so
    // listeners are told after it.
    connect(page, &QWebEnginePage::loadFinished, this, [this](bool ok) {
        webViewDidFinishLoad(ok);
        emit loadFinished(ok);
    });
    // The signals are connected before the page is attached, and the load starts only after this
    // method, so no early result is missed.
    webView->setPage(page);
    web_->webView = webView;
    web_->page = page;
}

void GWWebViewController::reloadWebView() {
    // Loads the controller's own address afresh rather than repeating the current one, so a page
    // that has navigated away comes back to its start.
    const QUrl url = webViewURL();
    GWLOG(kGWLogLevelInfo, "Will load web view: %s", qPrintable(url.toString()));
    if (web_->page) web_->page->load(url);
}

// Everything is deleted later, not at once: closePopup can lead here from a call made by the page
// itself, which must not vanish under its own callback. The container view_ stays, so view()
// answers it without building a new page.
void GWWebViewController::viewDidDisappear() {
    if (web_->page) web_->page->deleteLater();
    if (web_->webView) {
        removeAllConstraints(web_->webView);
        web_->webView->hide();
        web_->webView->deleteLater();
    }
}

void GWWebViewController::webViewDidFinishLoad(bool ok) {
    if (ok) onWebViewLoaded();
}

// With no page the address is empty, which isPageTrusted never accepts.
QUrl GWWebViewController::currentURL() const { return web_->page ? web_->page->url() : QUrl(); }

void GWWebViewController::evaluateScript(const QString& script, std::function<void(const QVariant&)> done) {
    // Without a page the script is dropped and done is never called, so a caller must not wait for
    // it.
    if (!web_->page) return;
    if (done)
        web_->page->runJavaScript(script, [done = std::move(done)](const QVariant& result) { done(result); });
    else
        web_->page->runJavaScript(script);
}

QString GWWebViewController::selectedText() const { return web_->page ? web_->page->selectedText() : QString(); }

bool GWWebViewController::drawsBackground() const {
    return web_->page && web_->page->backgroundColor().alpha() != 0;
}

bool GWWebViewController::showsScrollBars() const {
    return web_->page && web_->page->settings()->testAttribute(QWebEngineSettings::ShowScrollBars);
}

bool GWWebViewController::performKeyEquivalent(QKeyEvent* event) {
    return web_->webView && web_->webView->performKeyEquivalent(event);
}

// Qt needs this attribute set before the application object is created, so call it first in main.
void GWWebWindowController::prepareApplication() { QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts); }

void GWWebWindowController::show(std::function<void()> completion) {
    completion_ = std::move(completion);
    // Returns at once; the modal loop starts from the event loop. As this is the context object,
    // the call is discarded if the controller is deleted first. When the page has already failed,
    // windowWillClose still runs the completion, so a controller from showNew is freed without
    // ever showing a window.
    QMetaObject::invokeMethod(
        this,
        [this] {
            isShown_ = true;
            // A page that failed before its window came up: the notice alone shows.
            if (pageFailed_) windowWillClose();
            else window()->exec();
        },
        Qt::QueuedConnection);
}

#else  // built without web windows: the pages open in the user's browser

// Empty, but the member web_ needs a complete type in this build too.
struct GWWebViewController::Web {};

GWWebViewController::GWWebViewController(QObject* parent) : QObject(parent), web_(std::make_unique<Web>()) {}
GWWebViewController::~GWWebViewController() { delete view_; }

QWidget* GWWebViewController::view() {
    // A bare container: nothing is loaded into it.
    if (!view_) view_ = new QWidget;
    return view_;
}

QWidget* GWWebViewController::webView() const { return nullptr; }
void GWWebViewController::configureWebView() {}
void GWWebViewController::reloadWebView() {}
void GWWebViewController::viewDidDisappear() {}
void GWWebViewController::webViewDidFinishLoad(bool ok) {
    if (ok) onWebViewLoaded();
}
// Always empty here, so isPageTrusted is false and the bridge refuses every call.
QUrl GWWebViewController::currentURL() const { return {}; }
// The callback is not called in this build.
void GWWebViewController::evaluateScript(const QString&, std::function<void(const QVariant&)>) {}
QString GWWebViewController::selectedText() const { return {}; }
bool GWWebViewController::drawsBackground() const { return false; }
bool GWWebViewController::showsScrollBars() const { return false; }
bool GWWebViewController::performKeyEquivalent(QKeyEvent*) { return false; }

void GWWebWindowController::prepareApplication() {}

// No window is made, and the completion runs before this returns, not after a window closes.
// Callers must cope with both timings; showNew does, because its completion only schedules the
// deletion.
void GWWebWindowController::show(std::function<void()> completion) {
    openInBrowser(currentWebVC_->webViewURL());
    if (completion) completion();
}

#endif

}  // namespace gw
