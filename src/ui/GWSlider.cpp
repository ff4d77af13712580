/*
 * Builds the slider control around a single GWSliderView: the control keeps the range, default and
 * options, while the view keeps the value and the interaction state. Setters store their setting
 * here and then forward it or ask the view for a layout pass; they use the view without a null
 * check, so it has to be loaded first, which the constructor does. Each slider also enters itself
 * in a mutex-guarded set of live sliders, through which a sender's address is resolved to the
 * parameter its slider represents.
 */
#include "ui/GWSlider.h"

#include <QFontMetricsF>

#include <mutex>
#include <set>

#include "engine/GWLayerController.h"
#include "ui/GWLabel.h"
#include "ui/GWServices.h"

namespace gw {

namespace {
// The sliders alive, so that a layer controller can read the parameter of the slider that
// posted a state change (the notification names its sender only by address).
std::mutex& liveSlidersMutex() {
    static std::mutex m;
    return m;
}
std::set<const GWSlider*>& liveSliders() {
    static std::set<const GWSlider*> sliders;
    return sliders;
}
}  // namespace

GWSlider::GWSlider(QWidget* parent) : QWidget(parent) {
    // The static's initialiser installs the resolver once, with the first slider made. The lambda
    // captures nothing, so it does not depend on that slider staying alive.
    static const bool resolverInstalled = (GWLayerController::setSliderParameterResolver(
                                               [](const void* sender) -> GWParameterPtr {
                                                   std::lock_guard lock(liveSlidersMutex());
                                                   auto& live = liveSliders();
                                                   // The address is only compared until it is found in
                                                   // the set, so a sender that is gone yields null
                                                   // instead of being dereferenced. The parameter is
                                                   // copied out while the lock is held.
                                                   auto it = live.find(static_cast<const GWSlider*>(sender));
                                                   return it == live.end() ? nullptr : (*it)->representedObject();
                                               }),
                                           true);
    (void)resolverInstalled;
    {
        std::lock_guard lock(liveSlidersMutex());
        liveSliders().insert(this);
    }
    loadSliderView();
}

GWSlider::~GWSlider() {
    // A lookup in progress holds this mutex, so destruction waits here while the members are still
    // intact.
    std::lock_guard lock(liveSlidersMutex());
    liveSliders().erase(this);
}

void GWSlider::loadSliderView() {
    // On the first load the view does not exist yet; setSlidingCursor allows for that.
    setSlidingCursor(QCursor(Qt::ArrowCursor));
    textWidth_ = kMeasuredTextWidth;
    minValue_ = -100;
    maxValue_ = 100;
    defaultValue_ = 0;
    enabled_ = true;
    showsPlusSign_ = true;
    showGrade_ = false;
    // A repeated call keeps the existing view and puts the settings above back to their defaults.
    if (!sliderView_) sliderView_ = GWSliderView::loadFromNib();
    sliderView_->setValue(defaultValue_);
    sliderView_->setOwnerSlider(this);
    // Qt gives a new widget a non-zero size, so the width alone does not tell whether a host set
    // it; WA_Resized does. Without an explicit size the control takes the view's width. The height
    // is the view's in both cases.
    setGeometry(x(), y(), width() > 0 && testAttribute(Qt::WA_Resized) ? width() : sliderView_->width(),
                sliderView_->height());
    sliderView_->setParent(this);
    sliderView_->setGeometry(rect());
    // Needed because setParent leaves a widget hidden.
    sliderView_->show();
}

void GWSlider::resizeEvent(QResizeEvent*) {
    if (sliderView_) sliderView_->setGeometry(rect());
}

void GWSlider::setTarget(QObject* target, std::function<void(GWSlider*)> action) {
    target_ = target;
    action_ = std::move(action);
}

void GWSlider::sendEvent() {
    if (!action_) return;
    GWPerformSelector(target_, [this] { action_(this); });
}

void GWSlider::setDefaultValue(double d) {
    defaultValue_ = d;
    // Set the range before the default, since the middle is worked out only here: for -100 to 100
    // a default of 0 shows the notch, for 0 to 100 it does not.
    setShowsNotch(d == (minValue_ + maxValue_) * 0.5);
}

void GWSlider::setShowsNotch(bool on) {
    showsNotch_ = on;
    sliderView_->setShowsNotch(on);
}

void GWSlider::setEnabled(bool enabled) {
    // This is the control's own switch, not Qt's: the widget still receives events, and the view's
    // handlers check the switch themselves.
    enabled_ = enabled;
    sliderView_->setAlphaValue(enabled ? 1.0 : 0.4);
}

void GWSlider::setLabel(const QString& key) { sliderView_->setLabel(GWSLocalization::localizedStringForKey(key)); }

void GWSlider::setKeyForLocalizedLabel(const QString& key) {
    if (key == keyForLocalizedLabel_) return;
    keyForLocalizedLabel_ = key;
    // Keys are the English texts, so the English title is the key itself.
    const QFontMetricsF metrics(sliderView_->titleFont());
    const QString localized = GWSLocalization::localizedStringForKey(key);
    // With an English title 40 wide and a translation 55 wide this is 15, so a base width of 200
    // gives a hint of 215. A shorter translation gives a negative number and a narrower hint.
    additionalWidth_ = metrics.horizontalAdvance(localized) - metrics.horizontalAdvance(key);
    // Taken only once, so a later key is measured against the same base and not against a width
    // that has already grown.
    if (baseWidth_ < 0) baseWidth_ = width();
    sliderView_->setLabel(localized);
    updateGeometry();
}

QSize GWSlider::sizeHint() const {
    // Grown from the width the host gave, so that a layout that applies the hint does not
    // grow the slider again at its next pass.
    const double base = baseWidth_ >= 0 ? baseWidth_ : width();
    return {int(std::lround(base + additionalWidth_)), height()};
}

void GWSlider::setShowGrade(bool on) {
    showGrade_ = on;
    sliderView_->setNeedsLayout();
}

void GWSlider::setTextWidth(double w) {
    textWidth_ = w;
    sliderView_->setNeedsLayout();
}

void GWSlider::setShowsPlusSign(bool on) {
    showsPlusSign_ = on;
    sliderView_->setNeedsLayout();
}

void GWSlider::setShowOnlyBody(bool on) {
    showOnlyBody_ = on;
    sliderView_->setNeedsLayout();
}

void GWSlider::maximizeSliderRange() {
    sliderView_->setMaximizeSliderRange(true);
    sliderView_->setNeedsLayout();
}

void GWSlider::setSlidingCursor(std::optional<QCursor> cursor) {
    // Two empty options count as equal, and the shapes are compared only when both hold a cursor.
    const bool same = cursor.has_value() == slidingCursor_.has_value() &&
                      (!cursor || cursor->shape() == slidingCursor_->shape());
    if (same) return;
    slidingCursor_ = std::move(cursor);
    if (sliderView_) GWCommon::invalidateCursorRectsWindow(sliderView_->window(), sliderView_);
}

void GWSlider::setShowsValueWithColor(bool on) {
    showsValueWithColor_ = on;
    sliderView_->setShowsValueWithColor(on);
}

void GWSlider::setValueFormat(int64_t format) {
    valueFormat_ = format;
    sliderView_->setValueFormat(format);
}

}  // namespace gw
