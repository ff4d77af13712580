/*
 * Shows progress in two ways: on background bars registered by other views, and on overlays that
 * cover a window. Both keep their lists in one shared State, and changes to the bars go through
 * runBlock, which runs them at once on the GUI thread and queues them there from other threads. An
 * overlay takes precedence: opening one ends running background progress, and new background
 * progress is refused while overlays are marked as open. A simulation can also creep the bars
 * forward in shrinking steps until its stop flag is set. Opening and closing overlays handles
 * widgets directly, so it belongs on the GUI thread.
 */
#include "ui/GWProgress.h"

#include <QCoreApplication>
#include <QThread>

#include <cmath>
#include <vector>

#include "ui/GWAnimation.h"
#include "ui/GWFonts.h"
#include "ui/GWMainQueueBinding.h"

namespace gw {

namespace {
// Without an application object this is false, so runBlock then takes the posting path.
bool isGuiThread() {
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}
}  // namespace

// A caller on the GUI thread finds the work done on return; one on another thread gets control
// back without that promise. Blocks must therefore hold what they need by value or by weak
// pointer. An empty block is ignored.
void GWProgress::runBlock(std::function<void()> block) {
    if (!block) return;
    if (isGuiThread()) return block();
    postToGuiThread(std::move(block));
}

// ---- progress windows ----

GWProgressWindow* GWProgressWindow::progressWindowWithTitle(const QString& titleKey) {
    auto* w = new GWProgressWindow;
    w->setProgressTitle(titleKey);
    return w;
}

// Leaves the title label raised above the blocking view, which fills the whole overlay.
GWProgressWindow::GWProgressWindow(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    blocking_ = new GWBlockingView(this);
    blocking_->setDimmWhileDisable(true);
    blocking_->setUserInteractionEnabled(true);
    titleTextField_ = new QLabel(this);
    titleTextField_->setFont(GWFonts::font(GWFonts::kDisplayHeavy, 18));
    titleTextField_->setAlignment(Qt::AlignCenter);
    QPalette pal = titleTextField_->palette();
    pal.setColor(QPalette::WindowText, Qt::white);
    titleTextField_->setPalette(pal);
    titleTextField_->raise();
    updateProgressTitle();
}

QString GWProgressWindow::progressTitle() const {
    std::lock_guard lock(mutex_);
    return progressTitle_;
}

void GWProgressWindow::setProgressTitle(const QString& key) {
    {
        // The lock ends with this scope because updateProgressTitle can run its block inline, and
        // that block reads the title through progressTitle, which takes the same mutex again.
        std::lock_guard lock(mutex_);
        progressTitle_ = GWSLocalization::localizedStringForKey(key, "");
    }
    updateProgressTitle();
}

void GWProgressWindow::updateProgressTitle() {
    // The block may run after the window has been destroyed, so it holds a weak pointer and checks
    // it first.
    QPointer<GWProgressWindow> self(this);
    GWProgress::runBlock([self] {
        if (!self) return;
        // Read when the block runs, not when it was queued, so after several quick changes the
        // label ends on the latest title.
        const QString title = self->progressTitle();
        self->titleTextField_->setText(title.isEmpty() ? GWSLocalization::localizedStringForKey("Loading...", "")
                                                       : title);
    });
}

void GWProgressWindow::setShowDisabledBackground(bool show) {
    if (show == showDisabledBackground_) return;
    showDisabledBackground_ = show;
    // The flag is inverted: showing the disabled background means switching the blocking view's
    // interaction off, the state for which the constructor asked it to dim.
    blocking_->setUserInteractionEnabled(!show);
}

void GWProgressWindow::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    layoutContent();
}

void GWProgressWindow::layoutContent() {
    blocking_->setGeometry(rect());
    // The title's bottom edge is 10 above the middle: at height 200 it covers 60 to 90, and the
    // percent overlay's bar starts at 100.
    titleTextField_->setGeometry(0, height() / 2 - 40, width(), 30);
}

GWProgressWithPercentsWindow* GWProgressWithPercentsWindow::progressWindowWithTitle(const QString& titleKey) {
    auto* w = new GWProgressWithPercentsWindow;
    w->setProgressTitle(titleKey);
    return w;
}

// Finishes with its own layoutContent call, since the base constructor cannot place children that
// are created here.
GWProgressWithPercentsWindow::GWProgressWithPercentsWindow(QWidget* parent) : GWProgressWindow(parent) {
    line_ = new GWLineProgressView(this);
    percentTextField_ = new QLabel(this);
    percentTextField_->setFont(GWFonts::font(GWFonts::kDisplayHeavy, 13));
    percentTextField_->setAlignment(Qt::AlignCenter);
    QPalette pal = percentTextField_->palette();
    pal.setColor(QPalette::WindowText, QColor(200, 200, 205));
    percentTextField_->setPalette(pal);
    cancel_ = new GWButton(this);
    cancel_->commonInit();
    cancel_->setTitle("Cancel");
    cancel_->setAction([this](GWAbstractButton*) { onCancelButton(); });
    cancel_->hide();
    layoutContent();
}

void GWProgressWithPercentsWindow::layoutContent() {
    GWProgressWindow::layoutContent();
    // line_ stands for all three children here; without them there is only the base layout to do.
    if (!line_) return;
    // Leaves 40 on either side, within 60 to 360. Width 600 gives 360 at x 120, width 300 gives
    // 220 at x 40, and width 100 gives the minimum 60 at x 20.
    const int barWidth = std::min(360, std::max(60, width() - 80));
    line_->setGeometry((width() - barWidth) / 2, height() / 2, barWidth, 6);
    percentTextField_->setGeometry(0, height() / 2 + 14, width(), 20);
    cancel_->setGeometry(width() / 2 - 40, height() / 2 + 40, 80, 24);
}

QString GWProgressWithPercentsWindow::percentText(double progress) {
    char text[64];
    // Takes a fraction and rounds to whole percents: 0.426 becomes "43%". The value is not
    // clamped, so 1.2 reads "120%".
    std::snprintf(text, sizeof text, "%.0f%%", progress * 100);
    return QString::fromLatin1(text);
}

void GWProgressWithPercentsWindow::setProgress(double p) {
    // Stored before the update is requested, because the queued block reads the member again
    // instead of carrying p. Updates that pile up from a worker thread thus all show the newest
    // value.
    progress_.store(p);
    updateProgress();
}

void GWProgressWithPercentsWindow::setShowPercents(bool show) {
    if (show == showPercents_.load()) return;
    showPercents_.store(show);
    updateProgress();
}

void GWProgressWithPercentsWindow::forceHangAnimation() {
    QPointer<GWProgressWithPercentsWindow> self(this);
    GWProgress::runBlock([self] {
        if (self) self->line_->forceHangAnimation();
    });
}

void GWProgressWithPercentsWindow::setCancelCompletion(std::function<void()> completion) {
    cancelCompletion_ = std::move(completion);
    // The overlay never offers the button: a cancel comes only through onCancelButton.
    cancel_->hide();
}

// Calls the completion and nothing else; the overlay stays up until endProgressForWindow is called
// for its window. An empty completion is allowed.
void GWProgressWithPercentsWindow::onCancelButton() {
    if (cancelCompletion_) cancelCompletion_();
}

void GWProgressWithPercentsWindow::updateProgress() {
    QPointer<GWProgressWithPercentsWindow> self(this);
    GWProgress::runBlock([self] {
        if (!self) return;
        self->percentTextField_->setVisible(self->showPercents());
        self->line_->setVisible(true);
        self->percentTextField_->setText(percentText(self->progress()));
        self->line_->setProgress(self->progress());
    });
}

// ---- background bars ----

namespace {
// Bars, windows and sheets are held weakly, so the lists never keep a closed view alive and users
// must check for null. The two atomic flags are tested on the caller's own thread before any block
// is posted.
struct State {
    std::vector<QPointer<QObject>> bars;
    bool progressStarted = false;
    std::atomic<bool> cancelSimulative{false};
    std::vector<QPointer<QWidget>> windows;
    std::vector<QPointer<GWProgressWindow>> sheets;
    std::atomic<bool> sheetStarted{false};
    bool hookInstalled = false;
};
State& state() {
    static State s;
    return s;
}
// The clock object the simulation's steps are scheduled on.
QObject* simulationOwner() {
    // The owner is a child of the application and goes with it; the weak pointer notices that and
    // a new owner is made on the next call.
    static QPointer<QObject> owner;
    if (!owner) owner = new QObject(QCoreApplication::instance());
    return owner;
}
// A cast across to the protocol, null when the object does not implement it. This is how
// registration rejects unsuitable objects.
GWProgressBarProtocol* asBar(QObject* o) { return dynamic_cast<GWProgressBarProtocol*>(o); }
}  // namespace

std::vector<GWProgressBarProtocol*> GWProgress::progressBars() {
    std::vector<GWProgressBarProtocol*> bars;
    for (auto& b : state().bars)
        if (auto* bar = b ? asBar(b.data()) : nullptr) bars.push_back(bar);
    return bars;
}

void GWProgress::registerBackgroundProgressBar(QObject* bar) {
    runBlock([weak = QPointer<QObject>(bar)] {
        // Running progress is ended before the new bar joins, so the bars already listed are
        // stopped and set to 0. This happens even if the new bar is then rejected.
        endBackgroundProgress();
        if (!weak || !asBar(weak.data())) return;
        State& s = state();
        std::erase_if(s.bars, [](const QPointer<QObject>& b) { return !b; });  // closed views go
        s.bars.push_back(weak);
        // The hooks are global, so the first accepted bar installs them and later ones skip this.
        if (!s.hookInstalled) {
            // The counter asks from any thread; the refresh is queued to the GUI thread, so
            // the updating thread never waits for it.
            setProgressRefreshHook([] { postToGuiThread([] { timerFired(); }); });
            // Renders below the GUI (the layer controller's) start and stop the bars.
            setBackgroundProgressHooks([] { beginBackgroundProgress(); }, [] { endBackgroundProgress(); });
            s.hookInstalled = true;
        }
    });
}

void GWProgress::beginBackgroundProgress() {
    if (state().sheetStarted.load()) return;
    runBlock([] {
        State& s = state();
        // Clears an earlier stop, so a simulation can be started again after this.
        s.cancelSimulative.store(false);
        for (GWProgressBarProtocol* bar : progressBars()) bar->startProgress();
        s.progressStarted = true;
    });
}

void GWProgress::endBackgroundProgress() {
    runBlock([] {
        State& s = state();
        // Bars that were not started here are left alone, which makes a repeated end harmless to
        // their values.
        if (!s.progressStarted) return;
        // A running simulation goes on (its stop is cleared too): only its own stop ends it.
        s.cancelSimulative.store(false);
        s.progressStarted = false;
        for (GWProgressBarProtocol* bar : progressBars()) {
            bar->stopProgress();
            bar->setProgress(0);
        }
    });
}

void GWProgress::setBackgroundProgress(double p) {
    runBlock([p] {
        // Values that arrive before the start or after the end are dropped. The test is inside the
        // block, so a late value queued by a worker cannot refill bars that were just reset.
        if (!state().progressStarted) return;
        for (GWProgressBarProtocol* bar : progressBars()) bar->setProgress(p);
    });
}

bool GWProgress::isBackgroundProgressActive() { return state().progressStarted; }

void GWProgress::timerFired() {
    runBlock([] {
        const int64_t max = GWProgressGetMax();
        // A maximum of zero or less shows as 0 and avoids the division; 30 of 120 gives 0.25.
        const double fraction = max > 0 ? double(GWProgressGet()) / double(max) : 0.0;
        for (GWProgressBarProtocol* bar : progressBars()) bar->setProgress(fraction);
    });
}

namespace {
// Each step adds a tenth of what is left and passes on the rest: an amount of 1.0 adds 0.1, then
// 0.09, then 0.081. The total approaches the amount without an end of its own, so the stop flag
// has to end the chain. Each bar advances from its own current value.
void simulationStep(double amount, double intervalSeconds) {
    if (state().cancelSimulative.load()) return;
    const double step = amount / 10;
    for (GWProgressBarProtocol* bar : GWProgress::progressBars()) bar->setProgress(bar->progress() + step);
    performAfterDelay(simulationOwner(), int(std::lround(intervalSeconds * 1000)),
                      [amount, step, intervalSeconds] { simulationStep(amount - step, intervalSeconds); });
}
}  // namespace

void GWProgress::setSimulativeEndlessBackgroundProgress(double amount, double intervalSeconds) {
    // After a stop this does nothing until the flag is cleared, so call
    // prepareForSimulativeBackgroudProgress first.
    if (state().cancelSimulative.load()) return;
    runBlock([amount, intervalSeconds] { simulationStep(amount, intervalSeconds); });
}

void GWProgress::prepareForSimulativeBackgroudProgress() {
    runBlock([] { state().cancelSimulative.store(false); });
}

void GWProgress::stopSimulativeBackgroundProgress() {
    // Cancels no timer: the step already scheduled still fires, sees the flag and returns without
    // scheduling another.
    runBlock([] { state().cancelSimulative.store(true); });
}

// ---- overlays ----

void GWProgress::beginProgressForWindow(QWidget* window, const QString& title, std::function<void()> cancelCompletion) {
    if (!window) return;
    auto* p = GWProgressWithPercentsWindow::progressWindowWithTitle(title);
    p->setCancelCompletion(std::move(cancelCompletion));
    p->setProgress(1.0);
    p->setShowPercents(false);
    // Comes last, after the calls that can push a plain progress value to the line.
    p->forceHangAnimation();
    beginProgressWindow(p, window);
}

void GWProgress::beginProgressWithPercentsForWindow(QWidget* window, const QString& title,
                                                    std::function<void()> cancelCompletion) {
    if (!window) return;
    auto* p = GWProgressWithPercentsWindow::progressWindowWithTitle(title);
    p->setCancelCompletion(std::move(cancelCompletion));
    p->setProgress(0.0);
    beginProgressWindow(p, window);
}

// Takes ownership of progressWindow: it is either deleted here or becomes a child of window.
// Callers must not use the pointer afterwards without looking it up again.
void GWProgress::beginProgressWindow(GWProgressWindow* progressWindow, QWidget* window) {
    State& s = state();
    std::erase_if(s.windows, [](const QPointer<QWidget>& w) { return !w; });
    const bool known = std::any_of(s.windows.begin(), s.windows.end(), [window](auto& w) { return w == window; });
    if (!progressWindow || !window || known) {
        delete progressWindow;  // one overlay per window: the new one is dropped
        return;
    }
    // Set before the bars are ended, so that from here on beginBackgroundProgress refuses to start
    // them again.
    s.sheetStarted.store(true);
    if (s.progressStarted) endBackgroundProgress();
    s.windows.push_back(window);
    s.sheets.push_back(progressWindow);
    progressWindow->setShowDisabledBackground(true);
    progressWindow->setParent(window);
    embedInContainer(progressWindow);
    // Needed even for a widget that was visible before, since setParent hides it.
    progressWindow->show();
    progressWindow->raise();
}

void GWProgress::endProgressForWindow(QWidget* window) {
    State& s = state();
    if (!window) return;
    for (size_t i = 0; i < s.windows.size(); ++i) {
        if (s.windows[i] != window) continue;
        if (GWProgressWindow* sheet = s.sheets[i]) {
            removeAllConstraints(sheet);
            sheet->hide();
            // Deletion waits for the event loop, so an overlay can be ended from a callback that
            // one of its own children is still running.
            sheet->deleteLater();
        }
        s.windows.erase(s.windows.begin() + std::ptrdiff_t(i));
        s.sheets.erase(s.sheets.begin() + std::ptrdiff_t(i));
        break;
    }
    if (s.windows.empty()) {
        // Background progress is allowed again once no window is left, but bars stopped by the
        // overlay are not restarted here.
        s.sheetStarted.store(false);
        s.sheets.clear();
    }
}

bool GWProgress::isProgressActive(QWidget* window) {
    if (!window) return false;
    for (auto& w : state().windows)
        if (w == window) return true;
    return false;
}

GWProgressWithPercentsWindow* GWProgress::progressWindowForWindow(QWidget* window) {
    State& s = state();
    // The cast gives null for a plain GWProgressWindow and for a sheet already destroyed. The
    // setters below then quietly do nothing, as they do for a window with no overlay.
    for (size_t i = 0; i < s.windows.size() && i < s.sheets.size(); ++i)
        if (window && s.windows[i] == window) return qobject_cast<GWProgressWithPercentsWindow*>(s.sheets[i].data());
    return nullptr;
}

void GWProgress::setProgressForWindow(double p, QWidget* window) {
    if (auto* w = progressWindowForWindow(window)) w->setProgress(p);
}
void GWProgress::setTitleForWindow(const QString& title, QWidget* window) {
    if (auto* w = progressWindowForWindow(window)) w->setProgressTitle(title);
}
void GWProgress::setPercentsHiddenForWindow(bool hidden, QWidget* window) {
    if (auto* w = progressWindowForWindow(window)) w->setShowPercents(!hidden);
}
void GWProgress::forceHangAnimationForWindow(QWidget* window) {
    if (auto* w = progressWindowForWindow(window)) w->forceHangAnimation();
}

}  // namespace gw
