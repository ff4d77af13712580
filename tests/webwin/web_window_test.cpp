// The web windows with the real web engine (software rendering, offscreen) on a local page
// that stands in for the product's feedback page.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QKeyEvent>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "app/app_test_support.h"
#include "platform/log.h"
#include "platform/services/GWAnalytics.h"
#include "screens/program_test_support.h"
#include "screens/GWMenuController.h"
#include "screens/web/GWGlintwellURL.h"
#include "screens/web/GWWebWindowController.h"
#include "ui/ui_test_support.h"

// The web engine's own code, not ours: it frees some objects with a sized delete of another
// type, and keeps objects and font caches until the process ends. Leak checking stays on for
// everything else.
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libQt6WebEngineCore.so\nleak:libfontconfig.so\n";
}

namespace {

using gw::GWFeedbackWebViewController;
using gw::GWWebViewController;
using gw::GWWebWindowController;

// Every wait below ends on a signal of the engine; the limit is only a guard for a broken run
// on a loaded machine.
constexpr int kLimitMs = 120000;

// The folder of the stand-in xdg-open, which opens nothing and writes each address it is
// given to the file "opened" beside it.
QString stubFolder() {
    static QTemporaryDir bin;
    return bin.path();
}

// Before the application exists: software rendering, no sandbox (CI runs as root), the shared
// GL contexts the engine asks for, and the stand-in xdg-open first on the path.
const bool prepared = [] {
    setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --no-sandbox", 0);
    setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    GWWebWindowController::prepareApplication();
    QFile script(stubFolder() + "/xdg-open");
    if (script.open(QIODevice::WriteOnly))
        script.write("#!/bin/sh\necho \"$1\" >> \"$(dirname \"$0\")/opened\"\nexit 0\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    setenv("PATH", (stubFolder() + ":" + qgetenv("PATH")).toUtf8().constData(), 1);
    return true;
}();

QUrl fixturePage(const QString& fragment = {}) {
    QUrl url = QUrl::fromLocalFile(GW_TEST_DATA_DIR "/web/bridge_page.html");
    if (!fragment.isEmpty()) url.setFragment(fragment);
    return url;
}

// The page controllers of the product with the local page in place of the product's site.
class FixtureController : public GWWebViewController {
public:
    QUrl webViewURL() const override { return fixturePage(); }
};
class FixtureFeedbackController : public GWFeedbackWebViewController {
public:
    explicit FixtureFeedbackController(QString fragment = {}) : fragment_(std::move(fragment)) {}
    QUrl webViewURL() const override { return fixturePage(fragment_); }

private:
    QString fragment_;
};

// Waits for the next page load of the controller (started by view() or by the page).
class LoadWaiter {
public:
    explicit LoadWaiter(GWWebViewController* c) : spy_(c, &GWWebViewController::loadFinished) {}
    bool wait() { return (!spy_.isEmpty() || spy_.wait(kLimitMs)) && spy_.takeFirst().front().toBool(); }

private:
    QSignalSpy spy_;
};

QVariant evaluate(GWWebViewController* c, const QString& script) {
    QEventLoop loop;
    QVariant result;
    bool done = false;
    c->evaluateScript(script, [&](const QVariant& r) {
        result = r;
        done = true;
        loop.quit();
    });
    QTimer::singleShot(kLimitMs, &loop, &QEventLoop::quit);
    if (!done) loop.exec();
    return result;
}

// A window controller whose page has loaded, its window at (100, 100) and shown modeless.
struct LoadedWindow {
    explicit LoadedWindow(std::unique_ptr<GWWebViewController> vc) : page(vc.get()) {
        LoadWaiter waiter(page);
        controller = std::make_unique<GWWebWindowController>(std::move(vc));
        controller->window()->setGeometry(100, 100, 768, 462);
        controller->window()->show();
        loaded = waiter.wait();
    }
    GWWebViewController* page;
    std::unique_ptr<GWWebWindowController> controller;
    bool loaded = false;
};

// Runs the window modally until it closes (the guard closes it if the page never does).
int runModal(GWWebWindowController& controller) {
    int completions = 0;
    QEventLoop loop;
    controller.show([&] {
        ++completions;
        loop.quit();
    });
    QTimer::singleShot(kLimitMs, controller.window(), [&] { controller.hide(); });
    loop.exec();
    return completions;
}

TEST(WebWindow, EveryCallOfThePageReachesTheProgram) {
    QTemporaryDir logDir;
    gw::setLogOutputPath((logDir.path() + "/Log.log").toStdString());
    gw::GWAnalytics::logEvents(true);

    // The page calls windowSize, sendFeedback and closePopup as soon as its document exists.
    GWWebWindowController controller(std::make_unique<FixtureFeedbackController>("calls"));
    controller.window()->setGeometry(100, 100, 768, 462);
    EXPECT_EQ(runModal(controller), 1);

    EXPECT_FALSE(controller.isShown());
    EXPECT_EQ(controller.window()->geometry(), QRect(234, 181, 500, 300));  // the centre stayed
    QFile log(logDir.path() + "/Log.log");
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray text = log.readAll();
    EXPECT_TRUE(text.contains("Will load web view: file://")) << text.constData();
    EXPECT_EQ(text.count(gw::kGWAnalyticsLogPrefix), 1) << text.constData();
    EXPECT_TRUE(text.contains("\"send_feedback\"")) << text.constData();
    gw::GWAnalytics::logEvents(false);
    gw::setLogOutputPath("");
}

TEST(WebWindow, ClosingEndsTheModalRunAndRunsTheCompletionOnce) {
    auto page = std::make_unique<FixtureController>();
    GWWebViewController* vc = page.get();
    GWWebWindowController controller(std::move(page));
    bool shownWhileLoaded = false;
    QObject::connect(vc, &GWWebViewController::loadFinished, &controller, [&] {
        shownWhileLoaded = controller.isShown() && controller.window()->isModal() && controller.window()->isVisible();
        controller.hide();
        controller.hide();  // a second close finds the window closed
    });
    EXPECT_EQ(runModal(controller), 1);
    EXPECT_TRUE(shownWhileLoaded);
    EXPECT_FALSE(controller.isShown());
    EXPECT_FALSE(controller.window()->isVisible());
}

TEST(WebWindow, FixedSizeTransparentAndWithoutScrollBars) {
    LoadedWindow w(std::make_unique<FixtureController>());
    ASSERT_TRUE(w.loaded);
    EXPECT_EQ(w.controller->window()->size(), QSize(768, 462));
    EXPECT_EQ(w.controller->window()->minimumSize(), w.controller->window()->maximumSize());
    ASSERT_NE(w.page->webView(), nullptr);
    EXPECT_EQ(w.page->webView()->size(), QSize(768, 462));

    // The page is far taller than the window, yet no scroll bar takes any width.
    const QVariantList sizes =
        evaluate(w.page, "[document.documentElement.clientWidth, window.innerWidth, "
                         "document.documentElement.scrollHeight, window.innerHeight, "
                         "getComputedStyle(document.documentElement).overflowY]")
            .toList();
    ASSERT_EQ(sizes.size(), 5);
    EXPECT_EQ(sizes[0].toInt(), 768);
    EXPECT_EQ(sizes[1].toInt(), 768);
    EXPECT_GT(sizes[2].toInt(), sizes[3].toInt());
    EXPECT_EQ(sizes[4].toString(), "hidden");  // the wheel does not scroll it either
    EXPECT_FALSE(w.page->showsScrollBars());
    EXPECT_FALSE(w.page->drawsBackground());
}

TEST(WebWindow, PageLearnsTheUserLanguageAfterEachLoad) {
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    LoadedWindow w(std::make_unique<FixtureFeedbackController>());
    ASSERT_TRUE(w.loaded);
    EXPECT_EQ(evaluate(w.page, "document.title").toString(), "locale:de");

    LoadWaiter again(w.page);
    w.page->reload();
    ASSERT_TRUE(again.wait());
    EXPECT_EQ(evaluate(w.page, "document.title").toString(), "locale:de");
    QLocale::setDefault(saved);
}

TEST(WebWindow, PageSeesOnlyTheListedMethods) {
    struct Case {
        std::unique_ptr<GWWebViewController> page;
        const char* methods;
    };
    Case cases[] = {{std::make_unique<FixtureController>(), "windowSize,closePopup"},
                    {std::make_unique<FixtureFeedbackController>(), "windowSize,closePopup,sendFeedback"}};
    for (Case& c : cases) {
        LoadedWindow w(std::move(c.page));
        ASSERT_TRUE(w.loaded);
        EXPECT_EQ(evaluate(w.page, "Object.keys(ObjCConnector).join(',')").toString(), c.methods);
        for (const char* hidden : {"deleteLater", "destroyed", "objectName", "foo", "sendSendFeedback"}) {
            const QString probe = QString("ObjCConnector.%1 = 1; typeof ObjCConnector.%1").arg(hidden);
            EXPECT_EQ(evaluate(w.page, probe).toString(), "undefined") << hidden;
        }
    }
}

TEST(WebWindow, PageOfAnotherOriginGetsNoBridge) {
    LoadedWindow w(std::make_unique<FixtureFeedbackController>());
    ASSERT_TRUE(w.loaded);
    EXPECT_TRUE(w.page->isPageTrusted());
    auto* bridge = w.page->findChild<gw::GWFeedbackWebScriptBridge*>();
    ASSERT_NE(bridge, nullptr);

    LoadWaiter waiter(w.page);
    evaluate(w.page, "location.href = 'about:blank#elsewhere'");
    ASSERT_TRUE(waiter.wait());
    EXPECT_EQ(w.page->currentURL().scheme(), "about");
    EXPECT_FALSE(w.page->isPageTrusted());
    EXPECT_EQ(evaluate(w.page, "typeof window.ObjCConnector").toString(), "undefined");

    // Even a call that reaches the object through the channel itself changes nothing.
    const QRect before = w.controller->window()->geometry();
    bridge->windowSize(R"({"width":500,"height":300})");
    bridge->closePopup();
    EXPECT_EQ(w.controller->window()->geometry(), before);
    EXPECT_TRUE(w.controller->window()->isVisible());
}

TEST(WebWindow, SizeMessagesKeepTheCentreAndOnlySizesCount) {
    LoadedWindow w(std::make_unique<FixtureController>());
    QWidget* window = w.controller->window();
    const QSize screen = window->screen()->availableGeometry().size();
    const QPoint centre(100 + 384, 100 + 231);
    struct Case {
        const char* message;
        QSize size;  // empty: the window stays as it was
    };
    const Case cases[] = {
        {R"({"width":500,"height":300})", {500, 300}},
        {R"({"height":300.4,"width":500.6})", {501, 300}},
        {R"({"width":10,"height":20})", {100, 100}},               // a small minimum
        {R"({"width":100000,"height":100000})", screen},           // no larger than the screen
        {"not json", {}},
        {R"({"width":500})", {}},
        {R"({"width":"500","height":300})", {}},
        {"[500,300]", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        window->setFixedSize(GWWebWindowController::fixedSize());
        window->setGeometry(100, 100, 768, 462);
        w.page->windowSize(c.message);
        const QSize expected = c.size.isEmpty() ? GWWebWindowController::fixedSize() : c.size;
        EXPECT_EQ(window->size(), expected) << c.message;
        EXPECT_EQ(window->geometry().topLeft(), centre - QPoint(expected.width() / 2, expected.height() / 2))
            << c.message;
    }
}

TEST(WebWindow, EditingShortcutsGoToThePageAndOtherKeysToTheView) {
    LoadedWindow w(std::make_unique<FixtureController>());
    ASSERT_TRUE(w.loaded);
    QWidget* target = w.page->webView()->focusProxy() ? w.page->webView()->focusProxy() : w.page->webView();
    QKeyEvent selectAll(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier, "a");
    QCoreApplication::sendEvent(target, &selectAll);
    EXPECT_TRUE(selectAll.isAccepted());
    QString selected;
    for (int i = 0; i < 100 && selected.isEmpty(); ++i) selected = evaluate(w.page, "String(getSelection())").toString();
    EXPECT_TRUE(selected.contains("Tell us what you think")) << selected.toStdString();

    for (const auto& [key, modifiers] : {std::pair{Qt::Key_Z, Qt::ControlModifier}, std::pair{Qt::Key_A, Qt::NoModifier}}) {
        QKeyEvent other(QEvent::KeyPress, key, modifiers);
        EXPECT_FALSE(w.page->performKeyEquivalent(&other)) << key;
    }
}

// The product's own site, whose pages load in the view.
class SiteController : public GWWebViewController {
public:
    QUrl webViewURL() const override { return QUrl("https://api.glintwell.com/views/feedback?os=linux"); }
};

TEST(WebWindow, NavigationsLoadInTheViewUnlessAHookTakesThem) {
    class Hooked : public SiteController {
    public:
        QStringList urlsOpenedInSafari() const override { return {"/rd/", "mailto:"}; }
        void handleURLOpenedWithPath(const QString& path) override { opened << path; }
        bool handleRequestURL(const QUrl& url) override { return url.host() == "handled.example"; }
        mutable QStringList opened;
    };
    SiteController base;
    Hooked hooked;
    struct Case {
        const char* url;
        bool loadsInBase, loadsInHooked;
        const char* openedPath;
    };
    // Other origins stay out of the base's view: this engine runs without its sandbox.
    const Case cases[] = {
        {"https://api.glintwell.com/views/feedback?os=mac", true, true, nullptr},
        {"https://api.glintwell.com/rd/support", true, false, "/rd/"},
        {"mailto:support@glintwell.com", false, false, "mailto:"},
        {"https://handled.example/page", false, false, nullptr},
    };
    for (const Case& c : cases) {
        hooked.opened.clear();
        EXPECT_EQ(base.decidePolicyForNavigation(QUrl(c.url)), c.loadsInBase) << c.url;
        EXPECT_EQ(hooked.decidePolicyForNavigation(QUrl(c.url)), c.loadsInHooked) << c.url;
        EXPECT_EQ(hooked.opened, c.openedPath ? QStringList{c.openedPath} : QStringList{}) << c.url;
    }
}

// As root the engine starts without its sandbox, and the window then shows only its own pages:
// another page the user goes to opens in the browser, another origin's frame loads nowhere.
TEST(WebWindow, WithoutTheSandboxOnlyTheOwnPagesLoadAndOthersGoToTheBrowser) {
    ASSERT_TRUE(GWWebViewController::engineRunsWithoutSandbox());  // the switch is set above
    QFile opened(stubFolder() + "/opened");
    opened.remove();
    SiteController site;
    struct Case {
        const char* url;
        bool mainFrame, loads;
    };
    const Case cases[] = {
        {"https://api.glintwell.com/views/feedback?os=mac", true, true},
        {"https://api.glintwell.com/views/terms", false, true},
        {"about:blank", true, true},
        {"about:blank#elsewhere", false, true},
        {"http://api.glintwell.com/views/feedback", true, false},   // another scheme
        {"https://api.glintwell.com:8443/views/feedback", true, false},  // another port
        {"https://ads.example/frame", false, false},
        {"file:///etc/passwd", false, false},
        {"https://elsewhere.example/page", true, false},
    };
    for (const Case& c : cases) EXPECT_EQ(site.decidePolicyForNavigation(QUrl(c.url), c.mainFrame), c.loads) << c.url;

    // The browser is asked for each refused page of a main frame, and for nothing else. The
    // stand-in writes the addresses as it is started (other tests' too); the wait ends on the file.
    auto openedOnceThere = [&opened](const QStringList& wanted) {
        QStringList lines;
        for (int waited = 0; waited < kLimitMs; waited += 20) {
            if (opened.open(QIODevice::ReadOnly)) {
                lines = QString::fromUtf8(opened.readAll()).split('\n', Qt::SkipEmptyParts);
                opened.close();
            }
            if (std::all_of(wanted.begin(), wanted.end(), [&](const QString& w) { return lines.contains(w); })) break;
            QEventLoop loop;
            QTimer::singleShot(20, &loop, &QEventLoop::quit);
            loop.exec();
        }
        return lines;
    };
    const QStringList refused{"http://api.glintwell.com/views/feedback", "https://api.glintwell.com:8443/views/feedback",
                              "https://elsewhere.example/page"};
    const QStringList lines = openedOnceThere(refused);
    for (const Case& c : cases) {
        const bool asked = lines.contains(QUrl(c.url).toString(QUrl::FullyEncoded));
        EXPECT_EQ(asked, !c.loads && c.mainFrame) << c.url;
    }

    // A page of the window that goes elsewhere stays as it was, and the browser has the address.
    LoadedWindow w(std::make_unique<FixtureController>());
    ASSERT_TRUE(w.loaded);
    const QUrl before = w.page->currentURL();
    QSignalSpy loads(w.page, &GWWebViewController::loadFinished);
    evaluate(w.page, "location.href = 'https://elsewhere.example/away'");
    EXPECT_TRUE(openedOnceThere({"https://elsewhere.example/away"}).contains("https://elsewhere.example/away"));
    EXPECT_EQ(w.page->currentURL(), before);
    EXPECT_EQ(evaluate(w.page, "location.href").toString(), before.toString(QUrl::FullyEncoded));
    for (const auto& load : loads) EXPECT_FALSE(load.front().toBool()) << "a page of elsewhere loaded";
}

TEST(WebWindow, ClosePopupClosesTheWindowThroughTheDelegate) {
    struct Delegate : gw::GWWebViewControllerDelegate {
        int closes = 0;
        void webViewControllerPerformClosingWindow(GWWebViewController*) override { ++closes; }
    } delegate;
    FixtureController page;
    page.closePopUp();  // no delegate: nothing happens
    page.setDelegate(&delegate);
    page.closePopUp();
    EXPECT_EQ(delegate.closes, 1);
}

// No network: the page cannot be reached (here a local port that refuses). The window does not
// stay empty: it closes by itself and the user is told that the page cannot be loaded.
TEST(WebWindow, APageThatCannotBeReachedClosesItsWindowAndSaysSo) {
    const int port = gw::programtest::refusingLocalPort();
    ASSERT_GT(port, 0);
    class Unreachable : public GWFeedbackWebViewController {
    public:
        explicit Unreachable(int port) : port_(port) {}
        QUrl webViewURL() const override { return QUrl(QString("http://127.0.0.1:%1/views/feedback").arg(port_)); }

    private:
        int port_;
    };
    gw::testing::PresenterScope presenter;
    gw::testing::LogCapture log;
    GWWebWindowController controller(std::make_unique<Unreachable>(port));
    EXPECT_EQ(runModal(controller), 1);
    EXPECT_FALSE(controller.isShown());
    EXPECT_FALSE(controller.window()->isVisible());
    // The notice comes once the window's modal run has ended.
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!presenter.presenter->alerts.empty()) loop.quit();
    });
    poll.start(10);
    QTimer::singleShot(kLimitMs, &loop, &QEventLoop::quit);
    loop.exec();
    ASSERT_EQ(presenter.presenter->alerts.size(), 1u);
    const gw::GWAlertDescription& alert = presenter.presenter->alerts.front();
    EXPECT_EQ(alert.messageText, "The page cannot be loaded");
    EXPECT_NE(alert.informativeText.find("\u201c127.0.0.1\u201d could not be reached"), std::string::npos)
        << alert.informativeText;
    EXPECT_EQ(alert.buttons, std::vector<std::string>{"OK"});
    EXPECT_EQ(log.alerts(), std::vector<std::string>{"The page cannot be loaded | " + alert.informativeText});
}

TEST(WebWindow, FeedbackItemOpensANewFeedbackWindowThatGoesAwayWhenClosed) {
    QObject owner;
    QAction* item = gw::GWMenuController::itemWithTitle("Send Feedback", "onHelpMenuItem", nullptr, &owner, {},
                                                        gw::kGWHelpFeedbackTag);
    gw::GWMenuController::helpMenuActionForItem(item);

    // The window runs modally from the next turn of the event loop; this runs inside that run.
    QPointer<QDialog> dialog;
    QSize size;
    QEventLoop loop;
    QTimer::singleShot(0, [&] {
        dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (dialog) {
            size = dialog->size();
            dialog->close();
        }
        loop.quit();
    });
    loop.exec();
    ASSERT_FALSE(dialog.isNull());
    EXPECT_EQ(size, QSize(768, 462));
    EXPECT_FALSE(dialog->isVisible());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(dialog.isNull());  // the window controller let go of it once closed

    // Its page is the service's feedback page.
    EXPECT_EQ(GWFeedbackWebViewController().webViewURL(), QUrl(gw::GWGlintwellURL::feedback()));
}

}  // namespace
