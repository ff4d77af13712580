// The feedback window with a local stand-in for the product's feedback page (the site itself
// is not reachable here).
#include <QDialog>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "gw_config.h"
#include "screen_shots.h"
#include "screens/web/GWWebWindowController.h"

// The web engine's own code frees some objects with a sized delete of another type.
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libQt6WebEngineCore.so\nleak:libfontconfig.so\n";
}

namespace {

// Before the application exists: software rendering, no sandbox when run as root.
const bool prepared = [] {
    setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --no-sandbox", 0);
    gw::GWWebWindowController::prepareApplication();
    return true;
}();

class StandInFeedbackPage : public gw::GWFeedbackWebViewController {
public:
    QUrl webViewURL() const override {
        return QUrl::fromLocalFile(GW_SOURCE_RESOURCES_DIR "/../tests/data/web/bridge_page.html");
    }
};

// Runs the event loop until the signal's first emission or the limit.
template <class Sender, class Signal>
bool waitForSignal(Sender* sender, Signal signal, int limitMs) {
    QEventLoop loop;
    bool fired = false;
    QObject::connect(sender, signal, &loop, [&] {
        fired = true;
        loop.quit();
    });
    QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
    loop.exec();
    return fired;
}

}  // namespace

GW_SCREEN_SHOT(web_window_feedback) {
    gw::GWWebWindowController controller(std::make_unique<StandInFeedbackPage>());
    QDialog* window = controller.window();
    if (!controller.currentWebVC()->webView()) return;  // built without web windows
    window->show();
    if (!waitForSignal(controller.currentWebVC(), &gw::GWWebViewController::loadFinished, 120000)) {
        std::fprintf(stderr, "gwscreens: web window: the page did not load\n");
        return;
    }
    // The engine draws on its own schedule after the load: give it a moment of wall time.
    QEventLoop paint;
    QTimer::singleShot(1500, &paint, &QEventLoop::quit);
    paint.exec();
    ctx.write("web_window_feedback.png", window, 100);
}
