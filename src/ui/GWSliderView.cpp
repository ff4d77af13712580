/*
 * Assembles a slider row from a title, a track with its scale and thumb, and a value shown as a
 * label or an edit field, and keeps them in step with an owner slider that supplies the range and
 * options. A new value is clamped, turned into a share of the range, placed as a thumb position
 * and written as text; the track's span is then read back from the thumb, so the thumb must move
 * first. loadFromNib builds the children and then runs awakeFromNib, which layout and the text
 * setters depend on. Changes to the title or font queue one layout pass, while a resize lays out
 * at once.
 */
#include <QApplication>
#include <QEvent>
#include <QFontMetricsF>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "platform/notification_center.h"
#include "ui/GWCommon.h"
#include "ui/GWCoordinates.h"
#include "ui/GWFonts.h"
#include "ui/GWNumberFormatters.h"
#include "ui/GWSlider.h"

namespace gw {
namespace {

// The nib's layout (y-down): the layout pass sets x positions and widths only.
constexpr int kNibWidth = 300, kNibHeight = 24;
const QRect kTitleFrame(0, 4, 80, 16);
const QRect kBodyFrame(85, 7, 160, 10);
const QRect kGradeFrame(86, 17, 160, 6);
const QRect kThumbFrame(0, 5, 13, 15);
// The edit field, the value label and the plate behind them all start from this frame; layout
// later shifts them apart by a point or two.
const QRect kValueFieldFrame(248, 3, 46, 18);
constexpr double kTitleFontSize = 11;

constexpr double kNormalWhite = 117.0 / 255.0;  // 0.4588235294117647
const QPointF kShadowOffset(1, 1);              // y-up, as the platform gives it

QString plainValueText(float f, int64_t valueFormat) {
    if (valueFormat == 1) {
        // Rounds to quarters: 1.3 becomes 5.2, then 5, then "1.25". An input of -0.1 rounds to
        // -0.0, which the added zero turns into "0.00".
        const double q = std::round(double(f) * 4.0) * 0.25 + 0.0;  // + 0.0: no "-0.00"
        return QString::asprintf("%0.2f", q);
    }
    // Halves round away from zero: 2.5 gives "3" and -2.5 gives "-3".
    return QString::asprintf("%d", int(std::lround(f)));
}

}  // namespace

// ---- One line of text

GWSliderTextLabel::GWSliderTextLabel(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void GWSliderTextLabel::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    update();
}

void GWSliderTextLabel::setTextColor(const QColor& c) {
    textColor_ = c;
    update();
}

void GWSliderTextLabel::setShadow(bool on) {
    shadow_ = on;
    update();
}

void GWSliderTextLabel::setAlignment(Qt::Alignment a) {
    alignment_ = a;
    update();
}

void GWSliderTextLabel::sizeToFit() {
    // The extra 4 points are the 2-point insets that paintEvent leaves on either side; without
    // them the fitted text would be clipped. The height stays as it is.
    resize(int(std::ceil(QFontMetricsF(font()).horizontalAdvance(text_))) + 4, height());
}

void GWSliderTextLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(font());
    const QRectF r = QRectF(rect()).adjusted(2, 0, -2, 0);
    // The shadow is drawn first so that the text covers it.
    if (shadow_) {
        p.setPen(Qt::black);
        p.drawText(r.translated(ycoord::vector(kShadowOffset)), int(alignment_), text_);
    }
    p.setPen(textColor_);
    p.drawText(r, int(alignment_), text_);
}

// ---- Loading and set-up

GWSliderView::GWSliderView() {
    resize(kNibWidth, kNibHeight);
    const QFont font = GWFonts::font(GWFonts::kDisplayHeavy, kTitleFontSize);
    textLabel_ = new GWSliderTextLabel(this);
    textLabel_->setGeometry(kTitleFrame);
    textLabel_->setFont(font);
    bodyView_ = new GWSliderBodyView(this);
    bodyView_->setGeometry(kBodyFrame);
    gradeView_ = new GWSliderGradeView(this);
    gradeView_->setGeometry(kGradeFrame);
    valueBackgroundView_ = new GWSliderColorView(this);
    valueBackgroundView_->setGeometry(kValueFieldFrame);
    // Created after the track and the scale, so it is stacked above them.
    thumbView_ = new GWSliderThumbView(this);
    thumbView_->setGeometry(kThumbFrame);
    enabledValueLabel_ = new QLineEdit(this);
    enabledValueLabel_->setGeometry(kValueFieldFrame);
    enabledValueLabel_->setFont(font);
    enabledValueLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Hidden at first; the read-only label made in awakeFromNib shows the value meanwhile.
    enabledValueLabel_->hide();
    // The field's delegate: its end of editing applies the text.
    connect(enabledValueLabel_, &QLineEdit::editingFinished, this, [this] { endTextEditing(); });
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);
}

GWSliderView* GWSliderView::loadFromNib() {
    // Use this rather than the bare constructor: the value label is created in awakeFromNib, and
    // setLabelValue, setHighlighed and the layout pass all use it without a null check.
    auto* view = new GWSliderView;
    view->awakeFromNib();
    return view;
}

GWSliderView::~GWSliderView() {
    if (eventMonitorInstalled_) qApp->removeEventFilter(this);
    // A view destroyed while it has the pointer hidden must give it back.
    if (pointerHidden_) showPointer();
}

void GWSliderView::awakeFromNib() {
    // Set directly, ahead of the calls below: setHighlighed reads highlightingEnabled_, and
    // enableShadow_ has to agree with the shadow that setInvertColors(false) applies.
    fineTuneEnabled_ = enableShadow_ = valueEditingEnabled_ = highlightingEnabled_ = true;
    setSizeToFit(false);
    // A single-line field: QLineEdit is one.
    disabledValueLabel_ = new GWSliderTextLabel(this);
    disabledValueLabel_->setGeometry(enabledValueLabel_->geometry());
    disabledValueLabel_->setFont(enabledValueLabel_->font());
    disabledValueLabel_->setAlignment(enabledValueLabel_->alignment());
    valueFormat_ = 0;
    // One formatter instance serves both value texts.
    enabledValueLabel_->setValidator(new GWFormatterValidator(formatterForValueFormat(0), enabledValueLabel_));
    // Sets the default colours, the shadow and the plate's alpha in one go. It has to follow the
    // creation of disabledValueLabel_, which it recolours.
    setInvertColors(false);
    disabledValueLabel_->show();
    valueBackgroundView_->setColor(QColor::fromRgbF(2.f / 3.f, 2.f / 3.f, 2.f / 3.f, 0.1f));
    setHighlighed(false);
    // Filtering on the application lets the view see events meant for other widgets too. The flag
    // tells the destructor to remove the filter.
    qApp->installEventFilter(this);
    eventMonitorInstalled_ = true;
    setShowsNotch(true);
    enabledValueLabel_->setFrame(true);
    enabledValueLabel_->setStyleSheet("QLineEdit { border: 1px solid rgb(120, 120, 126); border-radius: 0px;"
                                      " background: white; color: black; padding: 0px 2px; }");
}

// ---- Owner

double GWSliderView::minValue() const { return ownerSlider_ ? ownerSlider_->minValue() : 0; }
// Without an owner the range is 0 to 0, which the value code below treats as a share of 0.
double GWSliderView::maxValue() const { return ownerSlider_ ? ownerSlider_->maxValue() : 0; }
double GWSliderView::defaultValue() const { return ownerSlider_ ? ownerSlider_->defaultValue() : 0; }
bool GWSliderView::ownerEnabled() const { return ownerSlider_ && ownerSlider_->enabled(); }

void GWSliderView::sendOwnerEvent() {
    if (ownerSlider_) ownerSlider_->sendEvent();
}

// ---- Value and thumb

void GWSliderView::setValue(double v) {
    if (!std::isfinite(v)) return;
    const double lo = minValue(), hi = maxValue();
    // Ignores changes of up to a ten-thousandth of the range: for 0 to 100 that is 0.01. The test
    // comes before clamping, so a value beyond the range is compared as given.
    if (std::abs(v - value_) <= (hi - lo) / 10000.0) return;
    v = std::max(std::min(v, hi), lo);
    value_ = v;
    double t = (v - lo) / (hi - lo);
    // An empty range divides 0 by 0; the thumb then goes to the start.
    if (!std::isfinite(t)) t = 0;
    setSliderValue(t);
    setLabelValue(float((hi - lo) * t + lo));
    // Has to come last: it reads the share back from the thumb that setSliderValue has just moved.
    validateBodyValue();
}

void GWSliderView::setSliderValue(double t) {
    t = std::isfinite(t) ? std::clamp(t, 0.0, 1.0) : 0.0;
    const QRectF r = bodyView_->workFrame();
    const float halfWidth = float(thumbView_->width()) * 0.5f;
    // The thumb is 13 wide, so half of it is 6.5; rounding down in the lower half and up in the
    // upper half makes both ends land on whole points. With the initial frames the track runs from
    // 86 to 244: t = 0 gives 86 - 6 = 80 and t = 1 gives 244 - 7 = 237.
    const double half = t >= 0.5 ? std::ceil(halfWidth) : std::floor(halfWidth);
    setThumbX(std::round(t * r.width() + r.x() - half));
}

void GWSliderView::setThumbX(double x) {
    // The unrounded position is kept, since sliderValue works from it and not from the widget's
    // whole-point place.
    thumbX_ = x;
    thumbView_->move(int(std::round(x)), thumbView_->y());
}

double GWSliderView::sliderValue() const {
    const QRectF r = bodyView_->workFrame();
    const double c = thumbX_ + thumbView_->width() * 0.5;
    // The half point of tolerance makes the ends exact. A thumb at 80 has its centre at 86.5,
    // which counts as 0 on a track starting at 86; one at 237 has its centre at 243.5, which
    // counts as 1.
    if (c <= r.x() + 0.5) return 0;
    if (c >= r.x() + r.width() - 0.5) return 1;
    return (c - r.x()) / r.width();
}

void GWSliderView::validateBodyValue() {
    // Where the coloured span starts: the default's place on the track, for every range. A
    // share of the maximum, or the track's start for a lopsided range below zero, would draw a
    // span while the value sits at its default.
    const double lo = minValue(), hi = maxValue(), d = defaultValue();
    // For -100 to 100 with a default of 0 this gives 0.5. A default equal to the minimum gives
    // exactly 0, which valueSpan takes as the sign for rounded corners.
    double origin = lo == d ? 0 : (d - lo) / (hi - lo);
    if (!std::isfinite(origin)) origin = 0;
    bodyView_->setSliderDefaultValueNormalized(origin);
    bodyView_->setSliderValue(sliderValue());
}

void GWSliderView::setLabelValue(float f) {
    const QString plain = plainValueText(f, valueFormat_);
    // The edit field gets the bare number; the spaced sign goes only to the read-only label.
    enabledValueLabel_->setText(plain);
    QString decorated = plain;
    // Turns "-5" into "- 5". A small negative such as -0.2 already reads "0" in whole numbers, so
    // there is no sign to replace.
    if (f < 0) decorated.replace("-", "- ");
    else if (f > 0 && ownerSlider_ && ownerSlider_->showsPlusSign()) decorated = "+ " + plain;
    disabledValueLabel_->setText(decorated);
}

void GWSliderView::setState(int8_t state) {
    state_ = state;
    // Posted on every call, even if the state is the same, with the owner slider as the sender.
    NotificationCenter::defaultCenter().post(kGWSliderDidChangeStateNotification,
                                             static_cast<const void*>(ownerSlider_.data()),
                                             Value(ValueDictionary{{"value", Value(int(state))}}));
}

void GWSliderView::setHighlighed(bool h) {
    // Keeps the outcome and not the request: with highlighting off, or the owner missing or
    // disabled, highlighted_ becomes false.
    const bool on = h && highlightingEnabled_ && ownerEnabled();
    highlighted_ = on;
    const QColor c = on ? highlightedTextColor() : normalTextColor();
    disabledValueLabel_->setTextColor(c);
    textLabel_->setTextColor(c);
    valueBackgroundView_->setAlphaValue(on ? 1.0 : 0.0);
}

// ---- Appearance

QColor GWSliderView::normalTextColor() {
    // An invalid colour means none has been set yet, so the default is filled in on first use.
    if (!normalTextColor_.isValid()) normalTextColor_ = QColor::fromRgbF(kNormalWhite, kNormalWhite, kNormalWhite, 1);
    return normalTextColor_;
}

QColor GWSliderView::highlightedTextColor() {
    if (!highlightedTextColor_.isValid()) highlightedTextColor_ = Qt::white;
    return highlightedTextColor_;
}

void GWSliderView::applyShadow(bool on) {
    textLabel_->setShadow(on);
    disabledValueLabel_->setShadow(on);
    if (on) {
        // The widget takes ownership of the effect and deletes the one it had, so repeated calls
        // do not pile effects up.
        auto* shadow = new QGraphicsDropShadowEffect(enabledValueLabel_);
        shadow->setColor(Qt::black);
        shadow->setOffset(ycoord::vector(kShadowOffset));
        shadow->setBlurRadius(0);
        enabledValueLabel_->setGraphicsEffect(shadow);
    } else {
        enabledValueLabel_->setGraphicsEffect(nullptr);
    }
}

void GWSliderView::setInvertColors(bool invert) {
    invertColors_ = invert;
    if (invert) {
        highlightedTextColor_ = Qt::black;
        normalTextColor_ = Qt::black;
    } else {
        highlightedTextColor_ = Qt::white;
        normalTextColor_ = QColor::fromRgbF(kNormalWhite, kNormalWhite, kNormalWhite, 1);
    }
    // The shadow is black, so it is dropped when the text itself turns black.
    applyShadow(!invert);
    disabledValueLabel_->setTextColor(normalTextColor_);
    // Repeats the current state so that the labels pick up the new colours.
    setHighlighed(highlighted_);
}

void GWSliderView::setEnableShadow(bool on) {
    if (on == enableShadow_) return;
    enableShadow_ = on;
    applyShadow(on);
    update();
}

void GWSliderView::setLabel(const QString& label) {
    label_ = label;
    textLabel_->setText(label);
    bodyView_->setLabel(textLabel_->text());
    // The body's setLabel only stores the text, yet the label decides whether the span and the
    // notch are drawn, so the repaint is requested here.
    bodyView_->update();
    setNeedsLayout();
}

void GWSliderView::setGradientColors(std::optional<QList<QColor>> colors) {
    gradientColors_ = colors;
    // Skips the repaint for equal colours. After its first drawing the track holds the two default
    // greys in place of none, so passing none again counts as a change.
    if (colors != bodyView_->colors()) bodyView_->setColors(std::move(colors));
}

void GWSliderView::setShowsValueWithColor(bool on) {
    showsValueWithColor_ = on;
    bodyView_->setShowsValueWithColor(on);
}

void GWSliderView::setShowsNotch(bool on) {
    showsNotch_ = on;
    bodyView_->setShowsNotch(on);
}

void GWSliderView::setValueFormat(int64_t format) {
    if (format == valueFormat_) return;
    valueFormat_ = format;
    // Only the field's validator changes here; the texts take the new format at the next
    // setLabelValue, which every layout pass calls.
    enabledValueLabel_->setValidator(new GWFormatterValidator(formatterForValueFormat(format), enabledValueLabel_));
}

void GWSliderView::setTitleFont(const QFont& font) {
    if (font == textLabel_->font()) return;
    textLabel_->setFont(font);
    enabledValueLabel_->setFont(font);
    disabledValueLabel_->setFont(font);
    if (sizeToFit_) textLabel_->sizeToFit();
    setNeedsLayout();
}

void GWSliderView::setTextLabelOffset(QPointF offset) {
    if (offset == textLabelOffset_) return;
    // Offsets are y-up and replace the previous one rather than adding to it.
    const QPointF d = offset - textLabelOffset_;
    textLabelOffset_ = offset;
    textLabel_->move(textLabel_->x() - int(d.x()), textLabel_->y() + int(d.y()));
    update();
}

void GWSliderView::setValueLabelOffset(QPointF offset) {
    if (offset == valueLabelOffset_) return;
    // The field moves by the offset (y-up); the plate moves with it and is floor(2 y) taller,
    // growing upward. A new offset replaces the previous one rather than adding to it.
    const QPointF d = offset - valueLabelOffset_;
    // Takes the difference of the two rounded totals, so repeated changes do not drift: going from
    // y 0 to 1.5 grows the plate by 3, and from 1.5 to 1 by 2 - 3 = -1.
    const int growth = int(std::floor(2 * offset.y())) - int(std::floor(2 * valueLabelOffset_.y()));
    valueLabelOffset_ = offset;
    enabledValueLabel_->move(enabledValueLabel_->x() - int(d.x()), enabledValueLabel_->y() + int(d.y()));
    const QRect plate = valueBackgroundView_->geometry();
    // Subtracting the growth from the top while adding it to the height leaves the bottom edge
    // where the move put it.
    valueBackgroundView_->setGeometry(plate.x() - int(d.x()), plate.y() + int(d.y()) - growth, plate.width(),
                                      plate.height() + growth);
    update();
}

void GWSliderView::setValueLabelAlignment(Qt::Alignment a) {
    disabledValueLabel_->setAlignment(a);
    enabledValueLabel_->setAlignment(a);
    update();
}

void GWSliderView::setSizeToFit(bool on) {
    if (on == sizeToFit_) return;
    sizeToFit_ = on;
    if (on) textLabel_->sizeToFit();
}

QSize GWSliderView::fittingSize() const {
    // The 10 is the two 5-point allowances that the layout pass reserves beside the track.
    return {textLabel_->width() + bodyView_->width() + enabledValueLabel_->width() + 10, height()};
}

void GWSliderView::setAlphaValue(double a) {
    alpha_ = a;
    if (a >= 1.0) {
        setGraphicsEffect(nullptr);
        // Removing the effect deletes it, so the pointer is cleared, and a later alpha below 1
        // makes a new one.
        opacity_ = nullptr;
        return;
    }
    if (!opacity_) {
        opacity_ = new QGraphicsOpacityEffect(this);
        setGraphicsEffect(opacity_);
    }
    opacity_->setOpacity(a);
}

// ---- Layout

void GWSliderView::setNeedsLayout() {
    // Several changes in one turn of the event loop share a single posted pass.
    if (layoutPending_) return;
    layoutPending_ = true;
    QCoreApplication::postEvent(this, new QEvent(QEvent::LayoutRequest));
}

bool GWSliderView::event(QEvent* e) {
    // The flag keeps out layout requests that arrive with nothing pending, for instance after a
    // resize has already done the work.
    if (e->type() == QEvent::LayoutRequest && layoutPending_) {
        layoutPending_ = false;
        layoutSublayersOfLayer();
        return true;
    }
    return QWidget::event(e);
}

void GWSliderView::layoutSublayersOfLayer() {
    layoutPending_ = false;
    if (sizeToFit_) textLabel_->sizeToFit();
    setLabelValue(float(value_));
    gradeView_->setVisible(ownerSlider_ && ownerSlider_->showGrade());

    QRect title = textLabel_->geometry(), field = enabledValueLabel_->geometry(),
          text = disabledValueLabel_->geometry(), plate = valueBackgroundView_->geometry();
    if (maximizeSliderRange_ && ownerSlider_) {
        const double fixed = ownerSlider_->textWidth();
        const double w = fixed != GWSlider::kMeasuredTextWidth
                             ? fixed
                             : QFontMetricsF(textLabel_->font()).horizontalAdvance(textLabel_->text());
        const int titleWidth = int(std::floor(w + 7));
        const double hi = ownerSlider_->maxValue();
        // The value column is measured from the maximum and not from the current value, so the
        // track keeps its length while the value changes. The three leading spaces make room for
        // the plus sign.
        QString widest = valueFormat_ == 1 ? QString::asprintf("%0.2f", hi) : QString::asprintf("%d", int(hi));
        if (ownerSlider_->showsPlusSign()) widest = "   " + widest;
        const int valueWidth =
            int(std::floor(QFontMetricsF(disabledValueLabel_->font()).horizontalAdvance(widest) + 7));
        // Working with the difference makes a second pass harmless: once the field has its target
        // width, d is 0 and nothing shrinks again.
        const int d = field.width() - valueWidth;
        title.setWidth(titleWidth);
        field.setWidth(field.width() - d);
        text.setWidth(text.width() - d);
        plate.setWidth(plate.width() - d);
    }
    if (ownerSlider_ && ownerSlider_->showOnlyBody()) {
        title.setWidth(0);
        field.setWidth(0);
        text.setWidth(0);
        plate.setWidth(0);
    }
    textLabel_->setGeometry(title);

    QRect body = bodyView_->geometry(), grade = gradeView_->geometry();
    // The track starts 5 points after the title, so it has to be placed once the title's width is
    // settled.
    body.moveLeft(title.x() + title.width() + 5);
    grade.moveLeft(body.x() + 1);
    // All the spare width goes to the track and the scale. In the initial frames 300 - (85 + 160 +
    // 46 + 5) leaves 4, so the track grows to 164; another pass at the same size finds 0.
    const int extra = width() - (body.x() + body.width() + field.width() + 5);
    body.setWidth(body.width() + extra);
    grade.setWidth(grade.width() + extra);
    field.moveLeft(body.x() + body.width() + 3 + int(valueLabelOffset_.x()));
    // The label and the plate are placed from the field each time and not from their own last
    // position, so repeated passes do not shift them.
    text.moveLeft(field.x() - 2);
    text.moveTop(field.y() - 1);
    plate.moveLeft(field.x() + 2 - int(valueLabelOffset_.x()));
    bodyView_->setGeometry(body);
    gradeView_->setGeometry(grade);
    enabledValueLabel_->setGeometry(field);
    disabledValueLabel_->setGeometry(text);
    valueBackgroundView_->setGeometry(plate);

    if (!didLayoutSublayers_ && ownerSlider_) {
        // A value set before the first layout placed the thumb on the initial track, so it is
        // placed again on the final one. An empty range gives a share that is not finite, which
        // setSliderValue turns into 0. Later passes reapply the stored position.
        setSliderValue((value_ - minValue()) / (maxValue() - minValue()));
        didLayoutSublayers_ = true;
    } else {
        setThumbX(thumbX_);
    }
    resetCursorRects();
    GWCommon::fixZPosition(this);
}

void GWSliderView::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    // Runs at once instead of queuing, so the children have their new frames before the tracking
    // areas are updated.
    layoutSublayersOfLayer();
    updateTrackingAreas();
}

void GWSliderView::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    updateTrackingAreas();
}

}  // namespace gw
