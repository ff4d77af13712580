// The slider page: the parameter slider at rest, hovered, dragged, with and without its notch,
// as a colour scale, in quarter steps, disabled, edited in place and stepped by keys; the
// parameter cells and the vignette centre cell; the popover's outline for several arrows.
#include "gallery_slider.h"

#include <QApplication>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>

#include "effects/vignette/GWVignetteEffect.h"
#include "engine/GWParameter.h"
#include "gallery_page.h"
#include "ui/GWCells.h"
#include "ui/GWFonts.h"
#include "ui/GWPopover.h"
#include "ui/GWSlider.h"
#include "ui/GWTopBar.h"

using namespace gw;

namespace {

constexpr int kSliderWidth = 340;

GWSlider* slider(QWidget* page, QPoint at, const QString& title, double value) {
    auto* s = new GWSlider(page);
    s->setGeometry(at.x(), at.y(), kSliderWidth, s->height());
    s->setLabel(title);
    s->setValue(value);
    s->show();
    return s;
}

void mouse(QWidget* w, QEvent::Type type, QPointF p, Qt::MouseButtons buttons) {
    QMouseEvent e(type, p, w->mapToGlobal(p), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

void hover(GWSlider* s) {
    QEnterEvent e(QPointF(5, 5), QPointF(5, 5), s->sliderView()->mapToGlobal(QPointF(5, 5)));
    QApplication::sendEvent(s->sliderView(), &e);
}

QPointF thumbCentre(GWSlider* s) {
    const QWidget* thumb = s->sliderView()->thumbView();
    return {s->sliderView()->thumbX() + thumb->width() / 2.0, thumb->y() + thumb->height() / 2.0};
}

// The popover's outline drawn as a view of the page, with a text inside.
void popoverFrame(QWidget* page, QPoint at, int position, bool arrow, const QString& text) {
    auto* frame = new GWPopoverWindowFrame(page);
    frame->setPopoverPosition(position);
    frame->setDrawsArrow(arrow);
    const QRectF f = frame->frameRectForContentRect(QRectF(0, 0, 170, 56));
    frame->setGeometry(at.x(), at.y(), int(f.width()), int(f.height()));
    const QRectF c = frame->contentRectForFrameRect(QRectF(0, 0, f.width(), f.height()));
    auto* label = new QLabel(text, frame);
    label->setAlignment(Qt::AlignCenter);
    label->setFont(GWFonts::font(GWFonts::kDisplayHeavy, 12));
    label->setStyleSheet("color: white; background: transparent;");
    label->setGeometry(QRectF(c.x(), f.height() - c.y() - c.height(), c.width(), c.height()).toRect());
    frame->show();
}

// Runs a function once, when the watched window next becomes active.
class OnActivation : public QObject {
public:
    OnActivation(QWidget* window, std::function<void()> fn) : QObject(window), fn_(std::move(fn)) {
        window->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() == QEvent::WindowActivate && fn_) {
            auto fn = std::move(fn_);
            fn_ = nullptr;
            watched->removeEventFilter(this);
            fn();
        }
        return false;
    }

private:
    std::function<void()> fn_;
};

}  // namespace

QWidget* sliderPage(const std::function<void()>& settle) {
    auto* page = new GalleryPage("Glintwell parameter controls", {1180, 530});
    page->show();
    QApplication::setActiveWindow(page);
    const int col[3] = {24, 412, 800};
    int y = 70;

    page->caption({24, y}, "GWSlider: rest, hover (value plate), dragging with the value span");
    slider(page, {col[0], y + 12}, "Exposure", 0);
    GWSlider* hovered = slider(page, {col[1], y + 12}, "Contrast", 35);
    GWSlider* dragged = slider(page, {col[2], y + 12}, "Highlights", -20);
    dragged->setShowsValueWithColor(true);
    y += 64;

    page->caption({24, y}, "Notch at the middle default with the span; range from the default (no notch, rounded span); colour scale with the tick scale");
    GWSlider* notch = slider(page, {col[0], y + 12}, "Shadows", -45);
    notch->setShowsValueWithColor(true);
    GWSlider* noNotch = slider(page, {col[1], y + 12}, "Clarity", 0);
    noNotch->setMinValue(0);
    noNotch->setMaxValue(100);
    noNotch->setDefaultValue(0);
    noNotch->setShowsValueWithColor(true);
    noNotch->setValue(60);
    GWSlider* scale = slider(page, {col[2], y + 12}, "Temperature", 25);
    scale->setGradientColors(QList<QColor>{QColor(60, 110, 230), QColor(235, 235, 235), QColor(240, 190, 40)});
    scale->setShowsValueWithColor(true);
    scale->setShowGrade(true);
    y += 64;

    page->caption({24, y}, "Quarter steps; disabled (alpha 0.4); in-place editing of the value; keyboard focus after three \"+\" steps");
    GWSlider* quarter = slider(page, {col[0], y + 12}, "Gamma", 0);
    quarter->setMinValue(-2);
    quarter->setMaxValue(2);
    quarter->setValueFormat(1);
    quarter->setValue(0.75);
    GWSlider* disabled = slider(page, {col[1], y + 12}, "Sharpness", 40);
    disabled->setEnabled(false);
    GWSlider* keyed = slider(page, {col[2], y + 12}, "Warmth", 10);
    y += 52;
    GWSlider* edited = slider(page, {col[1], y}, "Structure", -12);
    page->caption({col[0], y + 16}, "GWSlider editing \"-12\" -> \"37\":");
    y += 50;
    settle();

    // States by synthetic input.
    hover(hovered);
    hover(dragged);
    const QPointF t = thumbCentre(dragged);
    mouse(dragged->sliderView(), QEvent::MouseButtonPress, t, Qt::LeftButton);
    mouse(dragged->sliderView(), QEvent::MouseMove, t + QPointF(60, 0), Qt::LeftButton);
    hover(keyed);
    for (int i = 0; i < 3; ++i) {
        QKeyEvent e(QEvent::KeyPress, Qt::Key_Plus, Qt::NoModifier, "+");
        QApplication::sendEvent(keyed->sliderView(), &e);
    }

    // Parameter cells.
    page->caption({24, y}, "GWCellView: titles; GWVignetteControlCell: enabled with Place center pushed, parameter disabled");
    auto place = [&](GWCellView* c, int x) {
        c->setParent(page);
        c->move(x, y + 12);
        c->show();
        return c;
    };
    GWCellView* plain = place(GWCellView::cell("GWCellView"), 24);
    plain->textField()->setText("Portrait preset");
    place(GWCellView::cell("GWCellView"), 300)->textField()->setText("Evening light");
    GWVignetteEffect vignette;
    std::shared_ptr<GWCustomCellParameter> centres[2];
    for (int i = 0; i < 2; ++i) {
        for (const auto& p : vignette.defaultParameters())
            if (auto c = std::dynamic_pointer_cast<GWCustomCellParameter>(p)) centres[i] = c;
    }
    auto* active = qobject_cast<GWVignetteControlCell*>(place(GWCellView::cell("GWVignetteControlCell"), 576));
    active->textField()->setText("Vignette center");
    centres[0]->setEnabled(true);
    active->setItem(centres[0]);
    active->placeCenterButton()->setPushed(true);
    auto* off = qobject_cast<GWVignetteControlCell*>(place(GWCellView::cell("GWVignetteControlCell"), 852));
    off->textField()->setText("Vignette center");
    off->setItem(centres[1]);
    y += 96;

    // Popovers.
    page->caption({24, y}, "GWPopoverWindowFrame: below (1), right (2), above extending right (9), left extending downward (5), no arrow");
    popoverFrame(page, {24, y + 14}, 1, true, "Below the spot");
    popoverFrame(page, {250, y + 14}, 2, true, "Right of the spot");
    popoverFrame(page, {480, y + 14}, 9, true, "Above, extending right");
    popoverFrame(page, {700, y + 14}, 5, true, "Left, downward");
    popoverFrame(page, {930, y + 14}, 1, false, "No arrow");
    settle();

    // An edit ends when its window loses the focus, so it starts when the page is next made the
    // active window (as it is before it is grabbed), after every other press.
    new OnActivation(page, [=] {
        const QRectF field = edited->sliderView()->enabledValueLabel()->geometry();
        mouse(edited->sliderView(), QEvent::MouseButtonPress, field.center(), Qt::LeftButton);
        mouse(edited->sliderView(), QEvent::MouseButtonRelease, field.center(), Qt::NoButton);
        edited->sliderView()->enabledValueLabel()->setText("37");
    });
    return page;
}
