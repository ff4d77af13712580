#pragma once
// The process-wide progress facility on the GUI side: the counter's refresh of registered
// background bars, the simulated endless progress, and per-window overlays (the content of a
// progress window laid over a window's content, swallowing its clicks). The counter itself
// lives in the platform layer (platform/progress.h) so that kernels can feed it.
#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <atomic>
#include <functional>
#include <mutex>

#include "platform/progress.h"
#include "ui/GWProgressBars.h"
#include "ui/GWTopBar.h"

namespace gw {

// Posted by the parameter slider on every state change; object = the slider.
inline constexpr const char* GWSliderDidChangeStateNotification = "GWSliderDidChangeStateNotification";

// A title over a click-blocking background. Values may be set from any thread; the views
// follow on the GUI thread.
class GWProgressWindow : public QWidget {
    Q_OBJECT
public:
    static GWProgressWindow* progressWindowWithTitle(const QString& titleKey);
    explicit GWProgressWindow(QWidget* parent = nullptr);
    QString progressTitle() const;
    void setProgressTitle(const QString& key);
    bool showDisabledBackground() const { return showDisabledBackground_; }
    void setShowDisabledBackground(bool show);
    QLabel* titleTextField() const { return titleTextField_; }
    GWBlockingView* backgroundDisablingView() const { return blocking_; }

protected:
    void updateProgressTitle();
    void resizeEvent(QResizeEvent*) override;
    virtual void layoutContent();

    GWBlockingView* blocking_ = nullptr;
    QLabel* titleTextField_ = nullptr;

private:
    mutable std::mutex mutex_;
    QString progressTitle_;
    bool showDisabledBackground_ = false;
};

// Adds a line bar, the percentage and a cancel button (kept hidden).
class GWProgressWithPercentsWindow : public GWProgressWindow {
    Q_OBJECT
public:
    static GWProgressWithPercentsWindow* progressWindowWithTitle(const QString& titleKey);
    explicit GWProgressWithPercentsWindow(QWidget* parent = nullptr);
    double progress() const { return progress_.load(); }
    void setProgress(double p);
    bool showPercents() const { return showPercents_.load(); }
    void setShowPercents(bool show);
    void forceHangAnimation();
    void setCancelCompletion(std::function<void()> completion);
    void onCancelButton();
    QLabel* percentTextField() const { return percentTextField_; }
    GWLineProgressView* lineProgressView() const { return line_; }
    GWButton* cancelButton() const { return cancel_; }
    // "%.0f%%" of progress x 100.
    static QString percentText(double progress);

protected:
    void updateProgress();
    void layoutContent() override;

private:
    std::atomic<double> progress_{0};
    std::atomic<bool> showPercents_{true};
    std::function<void()> cancelCompletion_;
    QLabel* percentTextField_ = nullptr;
    GWLineProgressView* line_ = nullptr;
    GWButton* cancel_ = nullptr;
};

class GWProgress {
public:
    // Runs at once on the GUI thread, else queued to it.
    static void runBlock(std::function<void()> block);

    // Background bars (QObjects that derive from GWProgressBarProtocol), held weakly.
    static void registerBackgroundProgressBar(QObject* bar);
    static std::vector<GWProgressBarProtocol*> progressBars();
    static void beginBackgroundProgress();
    static void endBackgroundProgress();
    static void setBackgroundProgress(double p);
    static bool isBackgroundProgressActive();
    // The refresh: every bar gets the counter's fraction (0 while no maximum is set).
    static void timerFired();

    // Every bar gains a tenth of amount, then nine tenths of the step before, once every
    // intervalSeconds, until stopSimulativeBackgroundProgress; ending the background progress
    // does not stop it.
    static void setSimulativeEndlessBackgroundProgress(double amount, double intervalSeconds);
    static void prepareForSimulativeBackgroudProgress();
    static void stopSimulativeBackgroundProgress();

    // Per-window overlays (GUI thread).
    static void beginProgressForWindow(QWidget* window, const QString& title = {},
                                       std::function<void()> cancelCompletion = {});
    static void beginProgressWithPercentsForWindow(QWidget* window, const QString& title,
                                                   std::function<void()> cancelCompletion = {});
    static void beginProgressWindow(GWProgressWindow* progressWindow, QWidget* window);
    static void endProgressForWindow(QWidget* window);
    static bool isProgressActive(QWidget* window);
    static GWProgressWithPercentsWindow* progressWindowForWindow(QWidget* window);
    static void setProgressForWindow(double p, QWidget* window);
    static void setTitleForWindow(const QString& title, QWidget* window);
    static void setPercentsHiddenForWindow(bool hidden, QWidget* window);
    static void forceHangAnimationForWindow(QWidget* window);
};

}  // namespace gw
