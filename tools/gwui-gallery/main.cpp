// The toolkit's widget gallery: every widget in its states, laid out on pages. Without
// arguments it opens the pages as windows; with --write <folder> it settles every animation
// on a stepped clock and writes toolkit.png, progress.png and sliders.png there.
#include <QApplication>
#include <QDir>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

#include "image/GWImage.h"
#include "ui/GWAnimation.h"
#include "ui/GWArtwork.h"
#include "ui/GWFonts.h"
#include "ui/GWImageViews.h"
#include "ui/GWLabel.h"
#include "ui/GWSpringButton.h"
#include "ui/GWTopBar.h"
#include "ui/GWUIImage.h"
#include "gallery_page.h"
#include "gallery_progress.h"
#include "gallery_slider.h"

using namespace gw;

namespace {

const QColor kCard(40, 42, 50);

void sendEnter(QWidget* w) {
    QEnterEvent e(QPointF(2, 2), QPointF(2, 2), w->mapToGlobal(QPointF(2, 2)));
    QCoreApplication::sendEvent(w, &e);
}
void sendPress(QWidget* w) {
    const QPointF c(w->width() / 2.0, w->height() / 2.0);
    QMouseEvent e(QEvent::MouseButtonPress, c, w->mapToGlobal(c), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
}

QImage samplePhoto() {
    const char* paths[] = {"/usr/lib/python3/dist-packages/skimage/data/coffee.png",
                           "/usr/lib/python3/dist-packages/skimage/data/chelsea.png"};
    for (const char* path : paths)
        if (auto image = GWImage::imageWithPath(path)) return uiImageFromGWImage(*image);
    QImage fallback(400, 300, QImage::Format_RGB32);
    QPainter p(&fallback);
    QLinearGradient g(0, 0, 400, 300);
    g.setColorAt(0, QColor(200, 120, 60));
    g.setColorAt(1, QColor(40, 60, 120));
    p.fillRect(fallback.rect(), g);
    return fallback;
}

template <class T>
T* place(QWidget* parent, QRect r) {
    T* v = GWBasicView::create<T>(parent);
    v->setGeometry(r);
    v->show();
    return v;
}

GWSpringButton* springButton(QWidget* page, QRect r, const QString& title, bool rounded) {
    GWSpringButton* b = rounded ? place<GWRoundedSpringButton>(page, r) : place<GWSpringButton>(page, r);
    b->setBackgroundColor(QColor(255, 197, 73));
    if (!rounded) b->setCornerRadius(6);
    b->setTitle(title);
    b->setFontName(GWFonts::kDisplayBlack);
    b->setFontColor(QColor(20, 20, 24));
    return b;
}

// Builds the toolkit page; `settle` runs the clock until the springs rest.
QWidget* toolkitPage(const std::function<void()>& settle) {
    auto* page = new GalleryPage("Glintwell toolkit", {1180, 790});
    page->show();  // views get their geometry events as they are placed
    QApplication::setActiveWindow(page);  // the window buttons show their key-window images
    int y = 70;

    // Title bar in a window frame.
    page->caption({24, y}, "GWGlintwellTopBarView: window buttons (active, group roll-over), title, import more");
    auto* frame1 = place<GWView>(page, QRect(24, y + 10, 560, 40));
    frame1->setBackgroundColor(QColor(52, 54, 64));
    frame1->setCornerRadius(8);
    auto* bar = GWGlintwellTopBarView::topBarViewWithOwner(frame1);
    bar->setGeometry(0, 1, 560, 38);
    bar->setShowImportMoreButton(true);
    bar->show();
    auto* frame2 = place<GWView>(page, QRect(600, y + 10, 556, 40));
    frame2->setBackgroundColor(QColor(52, 54, 64));
    frame2->setCornerRadius(8);
    auto* bar2 = GWGlintwellTopBarView::topBarViewWithOwner(frame2);
    bar2->setGeometry(0, 1, 556, 38);
    bar2->show();
    y += 80;

    // Window buttons in every state.
    page->caption({24, y}, "GWWindowButton: active, not key, inactive, roll-over, pressed");
    const char* states[] = {"active", "notkey", "inactive", "rollover", "pressed"};
    const char* kinds[] = {"close", "minimize", "zoom"};
    for (int s = 0; s < 5; ++s)
        for (int k = 0; k < 3; ++k) {
            auto* img = new GWImageViewInteractable(page);
            img->setPixmap(QPixmap::fromImage(
                GWArtwork::imageNamed(GWArtwork::windowButtonImageName(kinds[k], states[s]), 1).scaled(24, 24)));
            img->setGeometry(24 + s * 110 + k * 30, y + 12, 24, 24);
            img->show();
        }
    y += 60;

    // Labels.
    page->caption({24, y}, "GWLabel: display heavy / black (Inter), alignments, letter spacing");
    struct LabelCase {
        const char* text;
        const char* font;
        double size;
        unsigned align;
        double spacing;
    } labels[] = {{"EXPORT", GWFonts::kDisplayHeavy, 24, 0, 0},
                  {"START OVER", GWFonts::kDisplayBlack, 24, 2, 0},
                  {"Analyzing Image", GWFonts::kDisplayHeavy, 15, 1, 0},
                  {"S P A C E D", GWFonts::kDisplayHeavy, 15, 2, 3}};
    int x = 24;
    for (const LabelCase& c : labels) {
        auto* l = place<GWLabel>(page, QRect(x, y + 10, 260, 44));
        l->setBackgroundColor(kCard);
        l->setCornerRadius(6);
        l->setTitleColor(Qt::white);
        l->setLabelFont(c.font, c.size);
        l->setAlignment(c.align);
        l->setSpacing(c.spacing);
        l->setTitle(c.text);
        x += 280;
    }
    y += 80;

    // Spring buttons.
    page->caption({24, y}, "GWSpringButton / GWRoundedSpringButton: rest, hover (x1.1), pressed; rest, hover");
    springButton(page, QRect(34, y + 20, 150, 44), "EXPORT", false);
    GWSpringButton* hovered = springButton(page, QRect(214, y + 20, 150, 44), "EXPORT", false);
    GWSpringButton* pressed = springButton(page, QRect(394, y + 20, 150, 44), "EXPORT", false);
    springButton(page, QRect(574, y + 20, 150, 44), "DONE", true);
    GWSpringButton* roundHover = springButton(page, QRect(754, y + 20, 150, 44), "DONE", true);
    y += 100;
    settle();
    sendEnter(hovered);
    sendEnter(roundHover);
    sendEnter(pressed);
    settle();
    sendPress(pressed);
    // The scalable view springs only when its hook lets it; the menu's lets it at rest.
    auto* menu = place<GWSpringMenu>(page, QRect(944, y + 30, 200, 44));
    menu->setBackgroundColor(QColor(255, 197, 73));
    menu->setCornerRadius(10);
    auto* menuOpen = place<GWSpringMenu>(page, QRect(944, y + 90, 200, 44));
    menuOpen->setBackgroundColor(QColor(255, 197, 73));
    menuOpen->setCornerRadius(10);
    GWSpringSizeParams grow(6, 12);
    grow.originalSize = {200, 44};
    grow.targetSize = {200, 140};
    grow.anchor = Point{0, 1};  // the top edge stays
    menuOpen->setSpringParams(grow);
    menuOpen->switchExpanded();
    page->caption({944, y + 22}, "GWSpringMenu pressed (x0.9) / expanded");
    settle();
    sendPress(menu);

    // Views: corners, opacity, blocking, rounded, backgrounds, photos.
    page->caption({24, y}, "GWView: radius 0 / 12 / fits height, alpha 1 / 0.6 / 0.3; GWBlockingView dimmed; GWRoundedView (two corners)");
    const int radii[] = {0, 12, -1};
    for (int i = 0; i < 3; ++i) {
        auto* v = place<GWView>(page, QRect(24 + i * 110, y + 14, 96, 60));
        v->setBackgroundColor(QColor(72, 180, 120));
        if (radii[i] >= 0) v->setCornerRadius(radii[i]);
        else v->setRoundsCornersToFitHeight(true);
    }
    for (int i = 0; i < 3; ++i) {
        auto* v = place<GWView>(page, QRect(354 + i * 110, y + 14, 96, 60));
        v->setBackgroundColor(QColor(240, 90, 80));
        v->setCornerRadius(10);
        v->setLayerOpacity(1.0 - 0.35 * i - (i == 2 ? 0.05 : 0));
    }
    auto* under = place<GWLabel>(page, QRect(684, y + 14, 110, 60));
    under->setBackgroundColor(Qt::white);
    under->setTitleColor(Qt::black);
    under->setTitle("under");
    auto* blocking = new GWBlockingView(page);
    blocking->setGeometry(684, y + 14, 110, 60);
    blocking->setDimmWhileDisable(true);
    blocking->setUserInteractionEnabled(false);
    blocking->show();
    auto* rounded = place<GWRoundedView>(page, QRect(810, y + 14, 110, 60));
    rounded->setBackgroundColor(QColor(84, 92, 220));
    rounded->setRoundParams({kGWRectCornerTopLeft | kGWRectCornerBottomRight, GWSMakeCornerRadii(24, 0, 24, 0)});
    y += 210;

    const QImage photo = samplePhoto();
    page->caption({24, y}, "GWImageViewFill, GWImageViewFit, fill scaled 1.2, GWBackgroundView fit / fill / selection frame, GWBackgroundGradientView");
    auto* fill = place<GWImageViewFill>(page, QRect(24, y + 14, 160, 160));
    fill->setImage(photo);
    auto* fit = place<GWImageViewFit>(page, QRect(200, y + 14, 160, 160));
    fit->setBackgroundColor(kCard);
    fit->setImage(photo);
    auto* scaled = place<GWImageViewFill>(page, QRect(376, y + 14, 160, 160));
    scaled->setImage(photo);
    scaled->scaleCentered(1.2);
    for (int mode = 1; mode <= 2; ++mode) {
        auto* bg = new GWBackgroundView(page);
        bg->setGeometry(552 + (mode - 1) * 176, y + 14, 160, 160);
        bg->setBackgroundColor(kCard);
        bg->setBackgroundImage(photo);
        bg->setContentMode(mode);
        bg->setDrawsSelectionFrame(mode == 2);
        bg->show();
    }
    auto* gradient = new GWBackgroundGradientView(page);
    gradient->setGeometry(904, y + 14, 240, 160);
    auto* gradientPhoto = place<GWImageViewFill>(page, QRect(904, y + 14, 240, 160));
    gradientPhoto->setImage(photo);
    gradient->setParent(page);
    gradient->raise();
    gradient->show();
    settle();
    return page;
}

bool writePage(QWidget* page, const QString& path) {
    page->show();
    QApplication::setActiveWindow(page);  // grabbed as the key window
    QCoreApplication::processEvents();
    const QImage img = page->grab().toImage();
    if (!img.save(path)) {
        std::fprintf(stderr, "gwui-gallery: could not write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QString writeFolder;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--write") == 0 && i + 1 < argc) writeFolder = argv[++i];
    QApplication app(argc, argv);
    GWFonts::registerDisplayFonts();
    std::unique_ptr<GWTestAnimationDriver> driver;
    if (!writeFolder.isEmpty()) driver = std::make_unique<GWTestAnimationDriver>();
    // Written pages are grabbed with every spring at rest; shown pages just run.
    auto settle = [&driver] {
        if (driver) driver->advance(1500);
    };
    QWidget* toolkit = toolkitPage(settle);
    QWidget* progress = progressPage(settle);
    QWidget* sliders = sliderPage(settle);
    if (writeFolder.isEmpty()) {
        toolkit->show();
        progress->show();
        sliders->show();
        return app.exec();
    }
    QDir().mkpath(writeFolder);
    bool ok = writePage(toolkit, writeFolder + "/toolkit.png");
    ok = writePage(progress, writeFolder + "/progress.png") && ok;
    ok = writePage(sliders, writeFolder + "/sliders.png") && ok;
    delete toolkit;
    delete progress;
    delete sliders;
    return ok ? 0 : 1;
}
