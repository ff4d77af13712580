#pragma once
// Web windows: a page of the product's site in a modal window of fixed size, talking back to
// the program through the script object "ObjCConnector". Qt WebEngine stays inside
// GWWebWindowController.cpp, so nothing else pays for its headers. Built without it
// (GW_WEB_WINDOWS off), showing a window opens its page in the user's browser instead.
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <functional>
#include <memory>

class QDialog;
class QKeyEvent;
class QWidget;

namespace gw {

class GWWebViewController;

class GWWebViewControllerDelegate {
public:
    virtual ~GWWebViewControllerDelegate() = default;
    virtual void webViewControllerPerformClosingWindow(GWWebViewController* controller) {}
    // The controller's own page could not be loaded (no network, say); why is the engine's text.
    virtual void webViewControllerDidFailLoad(GWWebViewController* controller, const QString& why) {}
};

// The object published to the page. Its slots are all the page can reach; each one answers
// only while the page comes from the controller's own origin.
class GWWebScriptBridge : public QObject {
    Q_OBJECT
public:
    explicit GWWebScriptBridge(GWWebViewController* controller);

public slots:
    void windowSize(const QString& json);
    void closePopup();

protected:
    // Null once the controller is gone or the page is from another origin.
    GWWebViewController* trustedController() const;

private:
    QPointer<GWWebViewController> controller_;
};

class GWFeedbackWebScriptBridge : public GWWebScriptBridge {
    Q_OBJECT
public:
    using GWWebScriptBridge::GWWebScriptBridge;

public slots:
    void sendFeedback(const QVariant& argument);
};

// A view around a web view: loads webViewURL(), gives the page its script object, answers the
// page's calls and decides which navigations stay inside the view. The hooks are virtual.
class GWWebViewController : public QObject {
    Q_OBJECT
public:
    explicit GWWebViewController(QObject* parent = nullptr);
    ~GWWebViewController() override;

    // The controller's view, made (and its page loaded) on first use.
    QWidget* view();
    bool isViewLoaded() const { return view_ != nullptr; }
    // The web view inside view(); null before view() or without web windows.
    QWidget* webView() const;

    GWWebViewControllerDelegate* delegate() const { return delegate_; }
    void setDelegate(GWWebViewControllerDelegate* delegate) { delegate_ = delegate; }
    QString webViewURLStr;  // nothing reads it

    void configureWebView();
    void reloadWebView();
    void reload() { reloadWebView(); }
    // The web view leaves the view (the window is going away).
    void viewDidDisappear();

    // Hooks.
    virtual void performClosingWindow();
    virtual QUrl webViewURL() const { return {}; }
    virtual QStringList urlsOpenedInSafari() const { return {}; }
    virtual void handleURLOpenedWithPath(const QString& path) {}
    virtual void onWebViewLoaded() {}
    // Whether the controller handled the navigation itself (it then stays out of the view).
    virtual bool handleRequestURL(const QUrl& url) { return false; }

    // The page's calls, by their script names.
    virtual QStringList webScriptNames() const { return {"windowSize", "closePopup"}; }
    // A JSON text with numeric "width" and "height": the window takes that size about its centre.
    void windowSize(const QString& json);
    void closePopUp();
    // Whether the page now shown comes from the origin of webViewURL().
    bool isPageTrusted() const;

    // The web view's callbacks.
    virtual void webViewDidFinishLoad(bool ok);
    // The own page failed before the server answered: the delegate hears of it.
    virtual void webViewDidFailLoad(const QString& why);
    // true: the navigation loads in the view. Where the engine runs without its sandbox (as
    // root), only the own page's origin and a blank page load; another page the user goes to
    // opens in the browser, and another origin's frame does not load.
    bool decidePolicyForNavigation(const QUrl& url, bool mainFrame = true);
    // Whether the engine runs, or will start, without its sandbox.
    static bool engineRunsWithoutSandbox();

    // The page as it is now (tests and shots).
    QUrl currentURL() const;
    void evaluateScript(const QString& script, std::function<void(const QVariant&)> done = {});
    QString selectedText() const;
    bool drawsBackground() const;
    bool showsScrollBars() const;
    // The web view's Ctrl+A/C/V/X; false for any other key.
    bool performKeyEquivalent(QKeyEvent* event);

    // The window the view sits in takes size about its centre.
    void updateWindowFrameWithSize(QSizeF size);

signals:
    void loadFinished(bool ok);

protected:
    virtual GWWebScriptBridge* makeScriptBridge();

private:
    struct Web;
    std::unique_ptr<Web> web_;
    QPointer<QWidget> view_;
    GWWebViewControllerDelegate* delegate_ = nullptr;
};

// Tells every loaded page the user's language.
class GWLocalizedWebViewController : public GWWebViewController {
    Q_OBJECT
public:
    using GWWebViewController::GWWebViewController;
    void webViewDidFinishLoad(bool ok) override;
    QString jsInitLocaleString() const;
};

class GWFeedbackWebViewController : public GWLocalizedWebViewController {
    Q_OBJECT
public:
    using GWLocalizedWebViewController::GWLocalizedWebViewController;
    QUrl webViewURL() const override;
    QStringList webScriptNames() const override;
    void sendFeedback(const QVariant& argument);

protected:
    GWWebScriptBridge* makeScriptBridge() override;
};

// A modal window of fixed size hosting one page controller; runs a completion when it closes.
class GWWebWindowController : public QObject, public GWWebViewControllerDelegate {
    Q_OBJECT
public:
    static QSize fixedSize() { return {768, 462}; }
    // Call before the QApplication is made: web views share the toolkit's GL contexts.
    static void prepareApplication();

    GWWebWindowController();
    explicit GWWebWindowController(std::unique_ptr<GWWebViewController> webViewController);
    ~GWWebWindowController() override;

    // Made on first use: keeps its origin, takes fixedSize(), embeds the page controller's view.
    QDialog* window();
    GWWebViewController* currentWebVC() const { return currentWebVC_.get(); }
    QWidget* contentView() const { return contentView_; }
    bool isShown() const { return isShown_; }

    void show() { show(nullptr); }
    // Returns at once; the modal run starts on the next turn of the event loop and lasts
    // until the window closes. Without web windows the page opens in the browser instead.
    void show(std::function<void()> completion);
    void hide();
    void webViewControllerPerformClosingWindow(GWWebViewController* controller) override;
    // The window closes and the user is told that the page cannot be loaded, rather than
    // being left with an empty window.
    void webViewControllerDidFailLoad(GWWebViewController* controller, const QString& why) override;

private:
    void windowDidLoad();
    void configureWindow();
    void configureViewController();
    void windowWillClose();

    std::unique_ptr<GWWebViewController> currentWebVC_;
    QPointer<QDialog> window_;
    QPointer<QWidget> contentView_;
    std::function<void()> completion_;
    bool isShown_ = false;
    bool pageFailed_ = false;
};

class GWFeedbackWebWindowController : public GWWebWindowController {
    Q_OBJECT
public:
    GWFeedbackWebWindowController();
    // The help menu's feedback item: a new window each time, gone once closed.
    static void showNew();
};

}  // namespace gw
