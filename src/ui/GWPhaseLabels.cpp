/*
 * Steps a label through its data source's texts on a timer, and learns how many seconds a
 * megapixel takes. restart() notes the start time, reloads texts and image size and shows the
 * first text; updatePhaseWithIdx() shows a text and schedules updatePhase(), which moves to the
 * next. The measured time of a run goes into an estimate in the user defaults, which sets the pace
 * of later runs.
 */
#include "ui/GWPhaseLabels.h"

#include <chrono>
#include <cmath>

#include "platform/user_defaults.h"
#include "ui/GWAnimation.h"
#include "ui/GWFonts.h"
#include "ui/GWRandom.h"

namespace gw {

const GWPhaseLabelRules GWLoadingLabelView::kRules = {"kGWApproxTimeForProcessingMPX", 2.33f, 1.0f / 3.0f, 40, 0.0f,
                                                      true, false};
// With jitter 0..59 and the offset of -1 a phase gets its even share less 1.10 to 0.51 s. The
// timer stops short of the last text, which showLastPhase() puts up.
const GWPhaseLabelRules GWExportingLabelView::kRules = {
    "kGWApproxTimeForExportingProcessingMPX", 5.33f, 0.5f, 60, -1.0f, false, true};

namespace {
double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::function<double()>& nowSource() {
    static std::function<double()> now = steadySeconds;
    return now;
}

template <class T>
T* makeLabel(QWidget* parent) {
    auto* label = new T(parent);
    label->setAttribute(Qt::WA_TranslucentBackground);
    label->setStringValue("");
    label->setFont(GWFonts::font(GWFonts::kDisplayHeavy, 15));
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, Qt::white);
    label->setPalette(pal);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    label->adjustSize();
    return label;
}
}  // namespace

void GWPhaseLabelView::setNowSource(std::function<double()> now) {
    nowSource() = now ? std::move(now) : std::function<double()>(steadySeconds);
}

GWLoadingLabelView* GWLoadingLabelView::loadingLabelView(QWidget* parent) { return makeLabel<GWLoadingLabelView>(parent); }
GWExportingLabelView* GWExportingLabelView::exportingLabelView(QWidget* parent) {
    return makeLabel<GWExportingLabelView>(parent);
}

GWPhaseLabelView::GWPhaseLabelView(const GWPhaseLabelRules& rules, QWidget* parent)
    : GWLocalizedTextField(parent), rules_(rules) {}

double GWPhaseLabelView::approxTimeForMPX() const {
    const Value stored = UserDefaults::standard().objectForKey(rules_.key);
    const double v = stored.isNumber() ? stored.toDouble() : NAN;
    // A stored estimate that is not a positive number reads as the default.
    return std::isfinite(v) && v > 0 ? v : double(rules_.defaultMPX);
}

// Moves the estimate towards the measurement by the rule's weight: 2.33 stored, 5.33 measured and
// weight 1/3 give 3.33.
void GWPhaseLabelView::updateApproxTimeForMPX(double m) const {
    if (!std::isfinite(m) || m <= 0) return;
    const double e = approxTimeForMPX();
    const float next = float(e + (m - e) * double(rules_.weight));
    if (!std::isfinite(next) || next <= 0) return;
    // Called on the GUI thread as a photo's processing ends: the file is written off it.
    UserDefaults::standard().setObjectInBackground(rules_.key, Value(next));
}

void GWPhaseLabelView::updateApproxTimeWithTimeInterval(double t) {
    if (t < 1) return;
    const double mp = megaPixelsInImage();
    if (!std::isfinite(mp) || mp <= 0) return;  // no image size: nothing to learn from
    updateApproxTimeForMPX(double(float(t) / float(mp)));
}

// Needs at least one phase, which updatePhaseWithIdx() checks first. 24 megapixels at 2.33 s over
// 4 phases give 13.98 s each, before offset and jitter.
double GWPhaseLabelView::approxTimeForIteration() const {
    const float total = float(approxTimeForProcessing());
    const float n = float(phasesCount());
    const float k = float(GWRandom::next() % rules_.jitterSteps);
    return double(total / n + rules_.shareOffset + (k / 100.0f - 0.1f));
}

void GWPhaseLabelView::reload() {
    auto* source = dynamic_cast<GWPhaseLabelDataSource*>(dataSource_.data());
    if (!source) return;
    phases_ = source->phaseDescriptions(this);
    size_ = source->processingImageSize(this);
}

void GWPhaseLabelView::restart() {
    // Learn before reload() replaces size_: the elapsed time belongs to the previous image.
    if (rules_.learnsOnRestart && startProcDate_) {
        const double elapsed = std::trunc(nowSource()() - *startProcDate_);
        if (elapsed > 0) updateApproxTimeWithTimeInterval(elapsed);
    }
    startProcDate_ = nowSource()();
    reload();
    updatePhaseWithIdx(0);
}

void GWPhaseLabelView::stop() {
    if (!startProcDate_) return;
    // Whole seconds: a run under 1 s counts as 0 and teaches nothing.
    updateApproxTimeWithTimeInterval(std::trunc(nowSource()() - *startProcDate_));
    startProcDate_.reset();
}

void GWPhaseLabelView::updatePhaseWithIdx(qsizetype i) {
    if (phasesCount() == 0) return;
    // Past the end the chain simply ends. With timerShowsLastPhase false, 4 texts are stepped
    // through as 0, 1 and 2.
    if (i < 0 || (rules_.timerShowsLastPhase ? i > lastPhaseIdx() : i >= lastPhaseIdx())) return;
    setStringValue(phases_[i]);
    const double delay = approxTimeForIteration();
    performAfterDelay(this, int(std::lround(delay * 1000)), [this] { updatePhase(); }, "phase");
}

void GWPhaseLabelView::updatePhase() {
    // The shown text is the only record of the place, so the texts must differ from each other; an
    // unknown one ends the chain.
    const qsizetype i = phases_.indexOf(stringValue());
    if (i >= 0) updatePhaseWithIdx(i + 1);
}

void GWPhaseLabelView::showLastPhase() {
    cancelDelayedCalls(this, "phase");
    if (rules_.timerShowsLastPhase) updatePhaseWithIdx(lastPhaseIdx());
    else if (phasesCount() > 0) setStringValue(phases_.last());
}

}  // namespace gw
