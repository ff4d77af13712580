/*
 * Measures and draws one line of text and puts localised text on buttons, menus and fields. A
 * label's setters drop unchanged values, then ask for a repaint, and for new geometry too when the
 * text's size may change. Measuring and painting both take their font from labelFont, so they
 * agree. The titled button forwards its settings to a child label, which addSubviews must have
 * created before any of those setters is called.
 */
#include "ui/GWLabel.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

#include "ui/GWFonts.h"

namespace gw {

GWFontMetrics GWFontMetrics::of(const QFont& font) {
    const QFontMetricsF fm(font);
    return {fm.ascent() + fm.descent(), -fm.descent(), fm.lineWidth()};
}

void GWLabel::initialize() {
    GWView::initialize();
    setBackgroundColor(Qt::white);
    fontName_ = QApplication::font().family();
    fontSize_ = 15;
    alignment_ = 2;
    implicitAnimationsEnabled_ = true;
}

QFont GWLabel::labelFont() const {
    QFont f = GWFonts::font(fontName_, fontSize_);
    // Zero leaves the font's own spacing untouched. Since the spacing is part of the font, the
    // width measured from it includes it.
    if (spacing_ != 0) f.setLetterSpacing(QFont::AbsoluteSpacing, spacing_);
    return f;
}

void GWLabel::setTitle(const QString& key) {
    const QString text = GWSLocalization::localizedStringForKey(key);
    // A null title means none was ever set. It compares equal to an empty string, so without the
    // second test a first empty text would be dropped here.
    if (text == title_ && !title_.isNull()) return;
    title_ = text;
    updateGeometry();
    update();
}

void GWLabel::setTitleColor(const QColor& color) {
    if (color == titleColor_) return;
    titleColor_ = color;
    update();
}

void GWLabel::setFontName(const QString& name) {
    if (name == fontName_) return;
    fontName_ = name;
    updateGeometry();
    update();
}

void GWLabel::setFontSize(double size) {
    if (size == fontSize_) return;
    fontSize_ = size;
    updateGeometry();
    update();
}

void GWLabel::setAlignment(unsigned a) {
    if (a == alignment_) return;
    alignment_ = a;
    update();
}

void GWLabel::setSpacing(double s) {
    if (s == spacing_) return;
    spacing_ = s;
    updateGeometry();
    update();
}

QSizeF GWLabel::sizeForCurrentString() const {
    const QFont f = labelFont();
    const double height = std::ceil(GWFontMetrics::of(f).boundingHeight);
    // An empty label still takes up a full line's height, so a layout does not collapse while it
    // has no text.
    if (title_.isEmpty()) return {20, height};
    // The 20 is for both sides together: text 61.3 wide gives 82 after rounding up.
    return {std::ceil(QFontMetricsF(f).horizontalAdvance(title_) + 20), height};
}

QSize GWLabel::sizeHint() const {
    const QSizeF s = sizeForCurrentString();
    return {int(s.width()), int(s.height())};
}

QRectF GWLabel::adjustedFrameToVerticallyCenterText(const QRectF& r) const {
    const GWFontMetrics m = GWFontMetrics::of(labelFont());
    // The descender is negative, so this is the ascent plus the line width. With ascent 14,
    // descent 4 and line width 1 it is 15, and a frame 40 high gets an inset of 12. In a frame 10
    // high the inset is -3, which makes the rectangle grow beyond the frame on both sides.
    const double lineHeight = m.boundingHeight + m.descender + m.underlineThickness;
    const double inset = std::floor((r.height() - std::floor(lineHeight)) * 0.5);
    return r.adjusted(0, inset, 0, -inset);
}

void GWLabel::paintContents(QPainter& p) {
    if (title_.isEmpty()) return;
    const QRectF r = adjustedFrameToVerticallyCenterText(QRectF(QPointF(0, 0), layer().size));
    Qt::Alignment h = Qt::AlignLeft;
    if (alignment_ == 1) h = Qt::AlignRight;
    if (alignment_ == 2) h = Qt::AlignHCenter;
    p.setFont(labelFont());
    // A colour that was never set is invalid and draws as black.
    p.setPen(titleColor_.isValid() ? titleColor_ : QColor(Qt::black));
    // The text layer draws from the top of its frame; a short frame lets the line overflow.
    p.drawText(r, int(h | Qt::AlignTop | Qt::TextDontClip), title_);
}

void GWPerformSelector(QObject* target, const std::function<void()>& action) {
    // The action runs at once on the calling thread. The target is not handed to it and serves
    // just as a condition: a null one, such as a QPointer whose object is gone, stops the call.
    if (target && action) action();
}

void GWTitledButton::addSubviews() {
    GWFrameChangingView::addSubviews();
    titleLabel_ = GWBasicView::create<GWLabel>(this);
    titleLabel_->setTitleColor(Qt::black);
    titleLabel_->setBackgroundColor(Qt::transparent);
    titleLabel_->setLabelFont(defaultFontName(), defaultFontSize());
    titleLabel_->setSpacing(1.0);
}

void GWTitledButton::setupLayoutConstraints() {
    GWFrameChangingView::setupLayoutConstraints();
    if (titleLabel_) addLayoutRule(titleLabel_, GWLayoutRule::CenterInSuperview);
}

void GWTitledButton::setTitle(const QString& key) {
    if (key == title_) return;
    // The button keeps the key while the label keeps the localised text, so title() here and on
    // the label can differ.
    title_ = key;
    titleLabel_->setTitle(key);
    // The label takes its new measured size before the centring rule is set up again for it.
    titleLabel_->adjustSize();
    setupLayoutConstraints();
}

void GWTitledButton::setFontName(const QString& name) {
    if (name == fontName_) return;
    fontName_ = name;
    // The label takes name and size together, so the size it already has is passed along with the
    // new name.
    titleLabel_->setLabelFont(name, titleLabel_->fontSize() > 0 ? titleLabel_->fontSize() : defaultFontSize());
}

void GWTitledButton::setFontSize(double size) {
    if (size == fontSize_) return;
    fontSize_ = size;
    titleLabel_->setLabelFont(titleLabel_->fontName().isEmpty() ? defaultFontName() : titleLabel_->fontName(), size);
}

void GWTitledButton::setFontColor(const QColor& color) { titleLabel_->setTitleColor(color); }

void GWTitledButton::setKerning(double k) {
    if (k == kerning_) return;
    kerning_ = k;
    titleLabel_->setSpacing(k);
}

GWMenu::GWMenu(const QString& titleKey, QWidget* parent) : QMenu(parent) { setTitle(titleKey); }

void GWMenu::setTitle(const QString& key) {
    // QMenu::setTitle is not virtual: a call through a QMenu pointer skips this lookup and shows
    // the key itself.
    QMenu::setTitle(GWSLocalization::localizedStringForKey(key, "LocalizedMenuTitle"));
}

GWMenuItem::GWMenuItem(const QString& titleKey, QObject* parent) : QAction(parent) { setTitle(titleKey); }

void GWMenuItem::setTitle(const QString& key) {
    setText(GWSLocalization::localizedStringForKey(key, "LocalizedMenuItem"));
}

void GWTextField::setStringValue(const QString& key) {
    setText(GWSLocalization::localizedStringForKey(key, "LocalizedTextFieldValue"));
}

}  // namespace gw
