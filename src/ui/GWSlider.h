#pragma once
// The parameter slider: GWSlider, the control a parameter panel places (range, default,
// options, target and action), and GWSliderView, its drawn body (title, track with thumb,
// value text editable in place) that keeps the value, answers the pointer and the keys, and
// posts "GWSliderDidChangeStateNotification" on every change of its interaction state.
#include <QColor>
#include <QCursor>
#include <QFont>
#include <QLineEdit>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "engine/GWParameter.h"
#include "ui/GWCommon.h"
#include "ui/GWSliderParts.h"

class QGraphicsOpacityEffect;

namespace gw {

// Posted with the owner slider as object and {"value": state} as user info.
inline constexpr const char* kGWSliderDidChangeStateNotification = "GWSliderDidChangeStateNotification";

// Interaction states of the slider view.
enum GWSliderState : int8_t {
    kGWSliderStateIdle = 0,
    kGWSliderStateThumbPressed = 1,
    kGWSliderStateChangeStarted = 2,
    kGWSliderStateChangeContinuing = 3,
    kGWSliderStateChangeEnded = 4,
};

// The global pointer, read and moved for fine tuning. Tests replace both with a seam.
struct GWPointer {
    static QPoint position();
    static void moveTo(QPoint global);
    // Empty functions restore the real pointer.
    static void setSeam(std::function<QPoint()> position, std::function<void(QPoint)> move);
};

// One line of text with an optional one-point shadow; the title and the static value text.
class GWSliderTextLabel : public QWidget {
    Q_OBJECT
public:
    explicit GWSliderTextLabel(QWidget* parent = nullptr);
    QString text() const { return text_; }
    void setText(const QString& text);
    QColor textColor() const { return textColor_; }
    void setTextColor(const QColor& c);
    bool hasShadow() const { return shadow_; }
    void setShadow(bool on);
    Qt::Alignment alignment() const { return alignment_; }
    void setAlignment(Qt::Alignment a);
    // Width of the text in the label's font, the height kept.
    void sizeToFit();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString text_;
    QColor textColor_ = Qt::white;
    bool shadow_ = false;
    Qt::Alignment alignment_ = Qt::AlignLeft | Qt::AlignVCenter;
};

class GWSlider;

class GWSliderView : public QWidget, public GWCursorRectsView {
    Q_OBJECT
public:
    // The view as the nib "GWSliderView" lays it out, set up as after loading.
    static GWSliderView* loadFromNib();
    ~GWSliderView() override;

    // Outlets.
    GWSliderTextLabel* textLabel() const { return textLabel_; }
    QLineEdit* enabledValueLabel() const { return enabledValueLabel_; }
    GWSliderTextLabel* disabledValueLabel() const { return disabledValueLabel_; }
    GWSliderColorView* valueBackgroundView() const { return valueBackgroundView_; }
    GWSliderThumbView* thumbView() const { return thumbView_; }
    GWSliderGradeView* gradeView() const { return gradeView_; }
    GWSliderBodyView* bodyView() const { return bodyView_; }

    GWSlider* ownerSlider() const { return ownerSlider_; }
    void setOwnerSlider(GWSlider* owner) { ownerSlider_ = owner; }

    // Value and thumb.
    double value() const { return value_; }
    // Clamps to the owner's range; changes below a ten-thousandth of the range are ignored.
    // Posts nothing and sends no action.
    void setValue(double v);
    double sliderValue() const;
    void setSliderValue(double t);
    // The thumb's x in this view; fine tuning moves it by fractions of a point.
    double thumbX() const { return thumbX_; }
    void setLabelValue(float f);
    void validateBodyValue();
    int8_t state() const { return state_; }
    void setState(int8_t state);
    bool highlighted() const { return highlighted_; }
    void setHighlighed(bool h);
    bool fineTuning() const { return fineTuning_; }
    int64_t consequetiveThumbClicks() const { return consequetiveThumbClicks_; }

    // Appearance.
    bool invertColors() const { return invertColors_; }
    void setInvertColors(bool invert);
    QColor normalTextColor();
    void setNormalTextColor(const QColor& c) { normalTextColor_ = c; }
    QColor highlightedTextColor();
    void setHighlightedTextColor(const QColor& c) { highlightedTextColor_ = c; }
    bool enableShadow() const { return enableShadow_; }
    void setEnableShadow(bool on);
    QString label() const { return label_; }
    void setLabel(const QString& label);
    const std::optional<QList<QColor>>& gradientColors() const { return gradientColors_; }
    void setGradientColors(std::optional<QList<QColor>> colors);
    bool showsValueWithColor() const { return showsValueWithColor_; }
    void setShowsValueWithColor(bool on);
    bool showsNotch() const { return showsNotch_; }
    void setShowsNotch(bool on);
    int64_t valueFormat() const { return valueFormat_; }
    void setValueFormat(int64_t format);
    QFont titleFont() const { return textLabel_->font(); }
    void setTitleFont(const QFont& font);
    QPointF textLabelOffset() const { return textLabelOffset_; }
    void setTextLabelOffset(QPointF offset);
    QPointF valueLabelOffset() const { return valueLabelOffset_; }
    void setValueLabelOffset(QPointF offset);
    Qt::Alignment valueLabelAlignment() const { return enabledValueLabel_->alignment(); }
    void setValueLabelAlignment(Qt::Alignment a);
    bool sizeToFit() const { return sizeToFit_; }
    void setSizeToFit(bool on);
    QSize fittingSize() const;
    bool maximizeSliderRange() const { return maximizeSliderRange_; }
    void setMaximizeSliderRange(bool on) { maximizeSliderRange_ = on; }
    bool fineTuneEnabled() const { return fineTuneEnabled_; }
    void setFineTuneEnabled(bool on) { fineTuneEnabled_ = on; }
    bool valueEditingEnabled() const { return valueEditingEnabled_; }
    void setValueEditingEnabled(bool on) { valueEditingEnabled_ = on; }
    bool highlightingEnabled() const { return highlightingEnabled_; }
    void setHighlightingEnabled(bool on) { highlightingEnabled_ = on; }
    // The view's opacity (0.4 for a disabled slider).
    double alphaValue() const { return alpha_; }
    void setAlphaValue(double a);

    // Layout: one pass now; setNeedsLayout asks for one at the next turn of the event loop.
    void layoutSublayersOfLayer();
    void setNeedsLayout();
    bool didLayoutSublayers() const { return didLayoutSublayers_; }

    // Pointer, keys and in-place editing.
    void beginTextEditing();
    void endTextEditing();
    bool isEditingText() const { return editingText_; }
    bool dragging() const;
    // Whether p (in this view) lies in the view's frame grown by the apron on each side.
    bool isEventInView(QPointF p, const QWidget* view, QSizeF apron) const;
    void updateTrackingAreas();
    void mouseEntered();
    void mouseExited();
    // Which cursor rule holds: the sliding cursor over the bounds, the fine-tune cursor over
    // the value text, or the arrow.
    enum class CursorRule { None, Sliding, FineTune, Arrow };
    CursorRule cursorRule() const { return cursorRule_; }
    void resetCursorRects() override;
    static QCursor fineTuneCursor() { return QCursor(Qt::SizeHorCursor); }

protected:
    GWSliderView();
    void awakeFromNib();
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void resizeEvent(QResizeEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void keyReleaseEvent(QKeyEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    void mouseDown(QMouseEvent* e, int clickCount);
    void mouseDragged(QMouseEvent* e);
    void mouseUp(QMouseEvent* e, int clickCount);
    void cancelTextEditing();
    void clearFirstResponder();
    void roundPositionToValue();
    void setThumbX(double x);
    std::pair<double, double> thumbTravelLimits() const;
    void applyCursorAt(QPointF p);
    void hidePointer();
    void showPointer();
    void applyShadow(bool on);
    void sendOwnerEvent();
    // The owner's range, default and switches (an empty range and all off without an owner).
    double minValue() const;
    double maxValue() const;
    double defaultValue() const;
    bool ownerEnabled() const;

    GWSliderTextLabel* textLabel_ = nullptr;
    QLineEdit* enabledValueLabel_ = nullptr;
    GWSliderColorView* valueBackgroundView_ = nullptr;
    GWSliderThumbView* thumbView_ = nullptr;
    GWSliderGradeView* gradeView_ = nullptr;
    GWSliderBodyView* bodyView_ = nullptr;
    GWSliderTextLabel* disabledValueLabel_ = nullptr;
    QPointer<GWSlider> ownerSlider_;
    bool eventMonitorInstalled_ = false;
    bool fineTuning_ = false;
    bool highlighted_ = false;
    int8_t state_ = kGWSliderStateIdle;
    int64_t consequetiveThumbClicks_ = 0;
    QPointF lastDragLocation_;
    QPoint lastMousePosition_;
    double lastGlobalX_ = 0;  // where the previous pointer event was, for the fine-tune delta
    int pressClickCount_ = 1;
    QPointer<QWidget> lastResponder_;
    bool didLayoutSublayers_ = false;
    bool layoutPending_ = false;
    bool maximizeSliderRange_ = false;
    bool invertColors_ = false;
    bool showsValueWithColor_ = false;
    bool showsNotch_ = false;
    bool enableShadow_ = false;
    bool sizeToFit_ = false;
    bool fineTuneEnabled_ = false;
    bool valueEditingEnabled_ = false;
    bool highlightingEnabled_ = false;
    bool editingText_ = false;
    bool pointerHidden_ = false;
    std::optional<QList<QColor>> gradientColors_;
    QString label_;
    double value_ = 0;
    double thumbX_ = 0;
    int64_t valueFormat_ = 0;
    QColor normalTextColor_, highlightedTextColor_;
    QPointF textLabelOffset_, valueLabelOffset_;
    CursorRule cursorRule_ = CursorRule::None;
    double alpha_ = 1;
    QGraphicsOpacityEffect* opacity_ = nullptr;
};

class GWSlider : public QWidget {
    Q_OBJECT
public:
    // The largest single-precision number: the title is measured.
    static constexpr double kMeasuredTextWidth = 3.4028234663852886e38;

    explicit GWSlider(QWidget* parent = nullptr);
    ~GWSlider() override;
    void loadSliderView();
    GWSliderView* sliderView() const { return sliderView_; }

    // The action runs with the control when both the target and the action are set; the
    // target is held weakly.
    void setTarget(QObject* target, std::function<void(GWSlider*)> action);
    QObject* target() const { return target_; }
    void sendEvent();

    double minValue() const { return minValue_; }
    void setMinValue(double v) { minValue_ = v; }
    double maxValue() const { return maxValue_; }
    void setMaxValue(double v) { maxValue_ = v; }
    double defaultValue() const { return defaultValue_; }
    // The notch shows exactly when the default is the middle of the range.
    void setDefaultValue(double d);
    bool showsNotch() const { return showsNotch_; }
    void setShowsNotch(bool on);
    double value() const { return sliderView_->value(); }
    void setValue(double v) { sliderView_->setValue(v); }
    int8_t state() const { return sliderView_->state(); }

    bool enabled() const { return enabled_; }
    void setEnabled(bool enabled);
    QString label() const { return sliderView_->label(); }
    void setLabel(const QString& key);
    QString keyForLocalizedLabel() const { return keyForLocalizedLabel_; }
    void setKeyForLocalizedLabel(const QString& key);
    double additionalWidth() const { return additionalWidth_; }
    QSize sizeHint() const override;  // the intrinsic content size
    QFont font() const { return sliderView_->titleFont(); }
    void setFont(const QFont& font) { sliderView_->setTitleFont(font); }

    bool showGrade() const { return showGrade_; }
    void setShowGrade(bool on);
    double textWidth() const { return textWidth_; }
    void setTextWidth(double w);
    bool showsPlusSign() const { return showsPlusSign_; }
    void setShowsPlusSign(bool on);
    bool showOnlyBody() const { return showOnlyBody_; }
    void setShowOnlyBody(bool on);
    void maximizeSliderRange();
    const std::optional<QCursor>& slidingCursor() const { return slidingCursor_; }
    void setSlidingCursor(std::optional<QCursor> cursor);
    // By convention the engine parameter the slider edits; the slider reads nothing from it.
    const GWParameterPtr& representedObject() const { return representedObject_; }
    void setRepresentedObject(GWParameterPtr p) { representedObject_ = std::move(p); }

    bool showsValueWithColor() const { return showsValueWithColor_; }
    void setShowsValueWithColor(bool on);
    int64_t valueFormat() const { return valueFormat_; }
    void setValueFormat(int64_t format);
    // Forwarded to the slider view.
    const std::optional<QList<QColor>>& gradientColors() const { return sliderView_->gradientColors(); }
    void setGradientColors(std::optional<QList<QColor>> c) { sliderView_->setGradientColors(std::move(c)); }
    bool invertColors() const { return sliderView_->invertColors(); }
    void setInvertColors(bool on) { sliderView_->setInvertColors(on); }
    void setNormalTextColor(const QColor& c) { sliderView_->setNormalTextColor(c); }
    void setHighlightedTextColor(const QColor& c) { sliderView_->setHighlightedTextColor(c); }
    bool sizeToFit() const { return sliderView_->sizeToFit(); }
    void setSizeToFit(bool on) { sliderView_->setSizeToFit(on); }
    QSize fittingSize() const { return sliderView_->fittingSize(); }
    bool fineTuneEnabled() const { return sliderView_->fineTuneEnabled(); }
    void setFineTuneEnabled(bool on) { sliderView_->setFineTuneEnabled(on); }
    QPointF textLabelOffset() const { return sliderView_->textLabelOffset(); }
    void setTextLabelOffset(QPointF o) { sliderView_->setTextLabelOffset(o); }
    QPointF valueLabelOffset() const { return sliderView_->valueLabelOffset(); }
    void setValueLabelOffset(QPointF o) { sliderView_->setValueLabelOffset(o); }
    Qt::Alignment valueLabelAlignment() const { return sliderView_->valueLabelAlignment(); }
    void setValueLabelAlignment(Qt::Alignment a) { sliderView_->setValueLabelAlignment(a); }
    bool enableShadow() const { return sliderView_->enableShadow(); }
    void setEnableShadow(bool on) { sliderView_->setEnableShadow(on); }
    bool valueEditingEnabled() const { return sliderView_->valueEditingEnabled(); }
    void setValueEditingEnabled(bool on) { sliderView_->setValueEditingEnabled(on); }
    bool highlightingEnabled() const { return sliderView_->highlightingEnabled(); }
    void setHighlightingEnabled(bool on) { sliderView_->setHighlightingEnabled(on); }

protected:
    // The slider view fills the control.
    void resizeEvent(QResizeEvent*) override;

private:
    GWSliderView* sliderView_ = nullptr;
    QPointer<QObject> target_;
    std::function<void(GWSlider*)> action_;
    double additionalWidth_ = 0;
    double baseWidth_ = -1;  // the width the host gave before the title grew it
    bool showsPlusSign_ = true;
    bool showOnlyBody_ = false;
    bool showGrade_ = false;
    bool showsValueWithColor_ = false;
    bool showsNotch_ = true;
    bool enabled_ = true;
    double minValue_ = -100;
    double maxValue_ = 100;
    double defaultValue_ = 0;
    double textWidth_ = kMeasuredTextWidth;
    QString keyForLocalizedLabel_;
    std::optional<QCursor> slidingCursor_;
    GWParameterPtr representedObject_;
    int64_t valueFormat_ = 0;
};

}  // namespace gw
