// The slider view's pointer, keys and in-place editing.
#include <QApplication>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTextEdit>

#include <algorithm>
#include <cmath>

#include "ui/GWCommon.h"
#include "ui/GWNumberFormatters.h"
#include "ui/GWSlider.h"

namespace gw {
namespace {

constexpr double kTrackEndSnap = 0.02;  // clicks this close to an end take the end
constexpr double kKeyStep = 0.025;      // of the range per key press

// The seams are function-local statics, so they exist from first use whatever the order in which
// other static objects are initialised. An empty function means the real pointer is used.
std::function<QPoint()>& pointerPositionSeam() {
    static std::function<QPoint()> seam;
    return seam;
}
std::function<void(QPoint)>& pointerMoveSeam() {
    static std::function<void(QPoint)> seam;
    return seam;
}

enum class StepKey { None, Up, Down };
StepKey stepKey(const QKeyEvent* e) {
    const QString k = keyEquivalent(e);
    // "=" counts as up too, so the key works without Shift on layouts where it shares a key with
    // "+".
    if (k == "+" || k == "=") return StepKey::Up;
    if (k == "-") return StepKey::Down;
    return StepKey::None;
}

}  // namespace

QPoint GWPointer::position() { return pointerPositionSeam() ? pointerPositionSeam()() : QCursor::pos(); }

void GWPointer::moveTo(QPoint global) {
    if (pointerMoveSeam()) pointerMoveSeam()(global);
    else QCursor::setPos(global);
}

void GWPointer::setSeam(std::function<QPoint()> position, std::function<void(QPoint)> move) {
    pointerPositionSeam() = std::move(position);
    pointerMoveSeam() = std::move(move);
}

// ---- Hit tests and helpers

bool GWSliderView::isEventInView(QPointF p, const QWidget* view, QSizeF apron) const {
    if (!view) return false;
    // The thumb is tested at thumbX_ because a widget's own geometry holds whole numbers only.
    // With thumbX_ 20.5, a width of 10 and an apron of 1, x counts from 19.5 up to but not
    // including 31.5.
    QRectF f = view == thumbView_ ? QRectF(thumbX_, view->y(), view->width(), view->height()) : QRectF(view->geometry());
    f.adjust(-apron.width(), -apron.height(), apron.width(), apron.height());
    return p.x() >= f.left() && p.x() < f.right() && p.y() >= f.top() && p.y() < f.bottom();
}

// The thumb's highlight doubles as the drag flag: a press on the thumb or the track sets it and
// the release clears it.
bool GWSliderView::dragging() const { return thumbView_->highlighted() && ownerEnabled(); }

std::pair<double, double> GWSliderView::thumbTravelLimits() const {
    // The limits are for the thumb's left edge. For a thumb 11 wide and a track starting at 50
    // with a width of 100, half is 5 and the limits are 45 and 144, which puts the thumb's middle
    // on 50 and 149, the first and last points of the track.
    const double half = std::floor(thumbView_->width() * 0.5);
    const QRectF r = bodyView_->workFrame();
    return {r.x() - half, r.x() + r.width() - (half + 1)};
}

void GWSliderView::roundPositionToValue() {
    const double lo = minValue(), hi = maxValue();
    // Maps the thumb's position linearly onto the range: 0.337 in -100 to 100 gives -32.6, which
    // becomes -33 when the format shows whole numbers. Storing the number read back from the text
    // keeps the value and its display in step.
    const double v = sliderValue() * (hi - lo) + lo;
    // Whole numbers or quarters, read back as the text shows them.
    const auto text = formatterForValueFormat(valueFormat_)->stringForObjectValue(QVariant(v));
    if (!text) return;
    // Written directly and not through setValue, which would ignore very small changes. The body,
    // the text and the owner therefore have to be told here.
    value_ = text->toFloat();
    validateBodyValue();
    setLabelValue(float(value_));
    sendOwnerEvent();
}

void GWSliderView::hidePointer() {
    // Qt keeps override cursors on a stack, so each one set needs exactly one restore; the flag
    // keeps the two calls paired.
    if (pointerHidden_) return;
    pointerHidden_ = true;
    QGuiApplication::setOverrideCursor(QCursor(Qt::BlankCursor));
}

void GWSliderView::showPointer() {
    if (!pointerHidden_) return;
    pointerHidden_ = false;
    QGuiApplication::restoreOverrideCursor();
}

// ---- Pointer

void GWSliderView::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
    mouseDown(e, 1);
}

void GWSliderView::mouseDoubleClickEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return QWidget::mouseDoubleClickEvent(e);
    // Qt delivers the second press of a double-click here instead of to mousePressEvent. The count
    // is kept for the release, whose event does not carry one.
    mouseDown(e, 2);
}

void GWSliderView::mouseMoveEvent(QMouseEvent* e) {
    if (e->buttons() & Qt::LeftButton) return mouseDragged(e);
    applyCursorAt(e->position());
}

void GWSliderView::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(e);
    mouseUp(e, pressClickCount_);
}

void GWSliderView::mouseDown(QMouseEvent* e, int clickCount) {
    pressClickCount_ = clickCount;
    if (!ownerEnabled()) return;
    const QPointF p = e->position();
    // Starting point for the first fine-tuning delta.
    lastGlobalX_ = e->globalPosition().x();
    // The thumb is tested before the track it sits on, so grabbing it does not make the value
    // jump.
    if (isEventInView(p, thumbView_, {1, 1})) {
        lastDragLocation_ = p;
        thumbView_->setHighlighted(true);
        consequetiveThumbClicks_ += 1;
        setState(kGWSliderStateThumbPressed);
        sendOwnerEvent();
    } else if (isEventInView(p, bodyView_, {0, double(height() - bodyView_->height())})) {
        // The apron in the test above makes up the height the body lacks, so clicks above and
        // below the track count as well.
        const QRectF r = bodyView_->workFrame();
        // With the track at 50 and 100 wide, a click at 61.7 gives floor(11.7) / 100 = 0.11, which
        // is -78 in a range of -100 to 100. A result of 0.99 snaps to 1 and so to the maximum.
        double t = std::floor(p.x() - r.x()) / r.width();
        if (t < kTrackEndSnap) t = 0;
        if (t > 1 - kTrackEndSnap) t = 1;
        const double v = (maxValue() - minValue()) * t + minValue();
        if (v != value_) {
            setValue(v);
            setState(kGWSliderStateChangeStarted);
            sendOwnerEvent();
        }
        lastDragLocation_ = p;
        thumbView_->setHighlighted(true);  // a drag may follow the click
        // A press on the track breaks the run of thumb presses. If the second press of a
        // double-click then lands on the thumb it counts as 1, short of the 2 that a reset needs.
        consequetiveThumbClicks_ = 0;
    }
    // With fine tuning on, a press on the value text may be the start of a drag, so editing waits
    // for the release in mouseUp; otherwise it starts at once.
    if (fineTuneEnabled_) fineTuning_ = false;
    else if (isEventInView(p, enabledValueLabel_, {0, 0})) beginTextEditing();
}

void GWSliderView::mouseDragged(QMouseEvent* e) {
    if (!ownerEnabled()) return;
    const QPointF p = e->position();
    if (thumbView_->highlighted()) {
        // The first move after a press on the thumb is reported as the start of a change, later
        // moves as its continuation.
        setState(state_ == kGWSliderStateThumbPressed ? kGWSliderStateChangeStarted : kGWSliderStateChangeContinuing);
        // Relative movement keeps the spot where the thumb was grabbed under the pointer: from 100
        // to 103.5 a thumb at 40 goes to 43.5.
        const double desired = p.x() - lastDragLocation_.x() + thumbX_;
        const auto [lo, hi] = thumbTravelLimits();
        // On a track too narrow for the thumb the upper limit can fall below the lower one, which
        // std::clamp does not allow; the thumb then stays at the lower limit.
        const double c = std::clamp(desired, lo, std::max(lo, hi));
        setThumbX(c);
        // The overshoot past a limit is not carried into the next step: moving back moves
        // the thumb at once.
        lastDragLocation_ = p;
        roundPositionToValue();
        if (ownerSlider_ && ownerSlider_->slidingCursor()) resetCursorRects();
        return;
    }
    if (!fineTuneEnabled_) return;
    if (!fineTuning_) {
        if (!isEventInView(p, enabledValueLabel_, {0, 0})) return;
        // The place the pointer is put back to after each step.
        lastMousePosition_ = GWPointer::position();
        setState(kGWSliderStateChangeStarted);
        sendOwnerEvent();
        if (value_ != defaultValue()) {
            hidePointer();
            fineTuning_ = true;
            setState(kGWSliderStateChangeContinuing);
        }
    }
    // The pointer stays where the fine tuning began; the delta is the move since then.
    const double dx = e->globalPosition().x() - lastGlobalX_;
    GWPointer::moveTo(lastMousePosition_);
    // Putting the pointer back can itself cause a move event. With the reference set to the same
    // spot that event has a delta of 0 and ends at the next line, so it does not undo the step.
    lastGlobalX_ = lastMousePosition_.x();
    if (dx == 0) return;
    const double lo = minValue(), hi = maxValue();
    // Only the direction of the move counts, not its length. The step is the width that one unit
    // of the range takes in the view, or a quarter unit for format 1, and is then divided by 3 or
    // 4. A view 200 wide with a range of 200 moves the thumb by a third of a point, or by 0.0625
    // with format 1.
    const double step = width() * (dx < 0 ? -1.0 : 1.0) * (valueFormat_ == 1 ? 0.25 : 1.0) / (hi - lo);
    if (!std::isfinite(step)) return;  // an empty range: the thumb stays
    const double k = valueFormat_ == 1 ? 4 : 3;
    const auto [minX, maxX] = thumbTravelLimits();
    const double c = std::clamp(thumbX_, minX, std::max(minX, maxX));
    setThumbX(c + step / k);
    roundPositionToValue();
}

void GWSliderView::mouseUp(QMouseEvent* e, int clickCount) {
    if (!ownerEnabled()) return;
    const QPointF p = e->position();
    if (fineTuneEnabled_) {
        // A release on the value text without a drag is a click and starts editing. This has to
        // come before the highlight is cleared below, since the highlight tells a thumb drag that
        // merely ends over the text from a click.
        if (isEventInView(p, enabledValueLabel_, {0, 0}) && !fineTuning_ && !thumbView_->highlighted()) {
            beginTextEditing();
            consequetiveThumbClicks_ = 0;
        }
        if (fineTuning_) {
            fineTuning_ = false;
            setCursor(fineTuneCursor());
            showPointer();
        }
    }
    thumbView_->setHighlighted(false);
    // A double-click resets to the default if both presses hit the thumb or if it ends on the
    // title.
    if (clickCount == 2 && (consequetiveThumbClicks_ >= 2 || isEventInView(p, textLabel_, {0, 0}))) {
        if (value_ != defaultValue()) {
            setValue(defaultValue());
            // setValue neither changes the state nor sends the action, so both are done here, with
            // the state first so that the action can read it.
            setState(kGWSliderStateChangeStarted);
            sendOwnerEvent();
            setState(kGWSliderStateChangeEnded);
        }
        sendOwnerEvent();
        consequetiveThumbClicks_ = 0;
    }
    // A gesture that left the idle state closes in this order: ended, action, idle. The action
    // thus still sees the ended state.
    if (state_ != kGWSliderStateIdle) {
        setState(kGWSliderStateChangeEnded);
        sendOwnerEvent();
        setState(kGWSliderStateIdle);
    }
    // The highlight is gone by now, so the sliding cursor gives way to the rule that holds without
    // a drag.
    resetCursorRects();
}

// ---- Keys

void GWSliderView::keyPressEvent(QKeyEvent* e) {
    const StepKey key = stepKey(e);
    if (key == StepKey::None || !ownerEnabled()) return QWidget::keyPressEvent(e);
    // For a range of -100 to 100 one press moves the value by 5; setValue clamps it at the ends.
    const double step = (maxValue() - minValue()) * (key == StepKey::Up ? 1.0 : -1.0) * kKeyStep;
    if (state_ == kGWSliderStateIdle) setState(kGWSliderStateChangeStarted);
    setValue(value_ + step);
    sendOwnerEvent();
    // Set after the action, so the first press is reported as started and the repeats of a held
    // key as continuing. The release handler closes the change only from this state.
    setState(kGWSliderStateChangeContinuing);
}

void GWSliderView::keyReleaseEvent(QKeyEvent* e) {
    if (stepKey(e) != StepKey::None && ownerEnabled()) {
        // A held key repeats presses; only the real release ends the change.
        if (e->isAutoRepeat()) return;
        if (state_ == kGWSliderStateChangeContinuing) {
            setState(kGWSliderStateChangeEnded);
            sendOwnerEvent();
            setState(kGWSliderStateIdle);
        }
        return;
    }
    // The slider took the focus when the pointer entered, so releases it has no use for go to the
    // widget that had it before. Another slider view is left out, because two of them could pass
    // the event back and forth without end.
    if (lastResponder_ && lastResponder_ != this && !qobject_cast<GWSliderView*>(lastResponder_.data())) {
        QCoreApplication::sendEvent(lastResponder_, e);
        return;
    }
    QWidget::keyReleaseEvent(e);
}

// ---- Pointer entering and leaving

void GWSliderView::updateTrackingAreas() {
    // Brings the hover state up to date from the pointer's position, for when the view has moved
    // and not the pointer. The entering branch can also take the focus.
    if (rect().contains(mapFromGlobal(GWPointer::position()))) mouseEntered();
    else mouseExited();
}

void GWSliderView::enterEvent(QEnterEvent* e) {
    QWidget::enterEvent(e);
    mouseEntered();
}

void GWSliderView::leaveEvent(QEvent* e) {
    QWidget::leaveEvent(e);
    mouseExited();
}

void GWSliderView::mouseEntered() {
    setHighlighed(true);
    QWidget* responder = window()->focusWidget();
    // A text field being typed in keeps the focus; the slider's keys then do not work while the
    // pointer is over it.
    const bool editingText = qobject_cast<QLineEdit*>(responder) || qobject_cast<QTextEdit*>(responder) ||
                             qobject_cast<QPlainTextEdit*>(responder);
    if (!editingText) {
        // The keys reach the slider while the pointer is over it.
        lastResponder_ = responder;
        setFocus(Qt::OtherFocusReason);
    }
    resetCursorRects();
}

// Only the highlight goes; the focus is not handed back to the earlier widget.
void GWSliderView::mouseExited() { setHighlighed(false); }

// ---- Cursors

void GWSliderView::resetCursorRects() {
    // Without an owner this counts as disabled and returns, so the owner can be used below without
    // a null check.
    if (!ownerEnabled()) return;
    if (thumbView_->highlighted() && ownerSlider_->slidingCursor()) cursorRule_ = CursorRule::Sliding;
    else if (fineTuneEnabled_ && isVisible()) cursorRule_ = CursorRule::FineTune;
    else if (isVisible()) cursorRule_ = CursorRule::Arrow;
    else cursorRule_ = CursorRule::None;
    applyCursorAt(mapFromGlobal(GWPointer::position()));
}

void GWSliderView::applyCursorAt(QPointF p) {
    switch (cursorRule_) {
        case CursorRule::Sliding: setCursor(*ownerSlider_->slidingCursor()); break;
        case CursorRule::FineTune:
            // Depends on where the pointer is, so mouseMoveEvent calls here for each move without
            // the left button.
            setCursor(isEventInView(p, enabledValueLabel_, {0, 0}) ? fineTuneCursor() : QCursor(Qt::ArrowCursor));
            break;
        case CursorRule::Arrow: setCursor(Qt::ArrowCursor); break;
        case CursorRule::None: break;
    }
}

void GWSliderView::hideEvent(QHideEvent* e) {
    // A fine tuning whose release never comes must not leave the pointer hidden.
    if (fineTuning_) fineTuning_ = false;
    showPointer();
    QWidget::hideEvent(e);
}

// ---- In-place editing

void GWSliderView::beginTextEditing() {
    // A field already showing means editing is under way; starting again would select the text and
    // let the next key replace it.
    if (!valueEditingEnabled_ || !enabledValueLabel_->isHidden()) return;
    editingText_ = true;
    disabledValueLabel_->hide();
    enabledValueLabel_->show();
    enabledValueLabel_->setFocus(Qt::OtherFocusReason);
    enabledValueLabel_->selectAll();
}

void GWSliderView::clearFirstResponder() {
    if (QWidget* w = window()->focusWidget()) w->clearFocus();
}

void GWSliderView::endTextEditing() {
    // Clearing the first responder ends the field's editing, which calls here again.
    if (!editingText_) return;
    editingText_ = false;
    enabledValueLabel_->hide();
    disabledValueLabel_->show();
    clearFirstResponder();
    // The field's formatter normalises the typed text as its editing ends.
    if (auto* v = qobject_cast<const GWFormatterValidator*>(enabledValueLabel_->validator()))
        if (auto normalised = v->formatter()->stringForObjectValue(QVariant(enabledValueLabel_->text())))
            enabledValueLabel_->setText(*normalised);
    const QString s = enabledValueLabel_->text();
    if (s.isEmpty() || s == "-") {
        // An empty field or a lone minus is no number, so the text goes back to the current value
        // and nothing is sent.
        setLabelValue(float(value_));
        return;
    }
    const double d = leadingNumber(s);
    // Corrects the text for a number out of range. With a maximum of 100 and a value already at
    // 100, a typed 150 leaves setValue nothing to change, so the text is put right here.
    if (d < minValue()) setLabelValue(float(minValue()));
    if (d > maxValue()) setLabelValue(float(maxValue()));
    if (d != value_) {
        setValue(d);
        // The action sees a started change, and the state is idle again straight afterwards.
        setState(kGWSliderStateChangeStarted);
        sendOwnerEvent();
        setState(kGWSliderStateIdle);
    }
}

void GWSliderView::cancelTextEditing() {
    // Cleared before the field is hidden and loses the focus, so that endTextEditing returns at
    // once when that ends the field's editing, and the typed text is not taken over.
    editingText_ = false;
    enabledValueLabel_->hide();
    disabledValueLabel_->show();
    clearFirstResponder();
    setLabelValue(float(value_));
}

bool GWSliderView::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() == QEvent::MouseButtonPress && editingText_) {
        auto* me = static_cast<QMouseEvent*>(e);
        auto* target = qobject_cast<QWidget*>(watched);
        if (me->button() == Qt::LeftButton && target) {
            // The event's own position is relative to the watched object, so the global one is
            // mapped into this view.
            const QPointF here = mapFromGlobal(me->globalPosition());
            // The window is compared as well, since a press in another window can lie over the
            // field's area and still has to end the editing.
            if (!isEventInView(here, enabledValueLabel_, {0, 0}) || target->window() != window()) endTextEditing();
        }
    } else if (e->type() == QEvent::KeyPress && editingText_ && isEventOfWindow(watched, this)) {
        if (static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape) cancelTextEditing();
    }
    return QObject::eventFilter(watched, e);  // every event goes on unchanged
}

}  // namespace gw
