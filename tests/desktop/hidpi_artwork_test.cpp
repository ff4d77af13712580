// Drawn pictures (window buttons, slider parts, progress frames) and drop shadows on a 2x
// screen: made at the ratio of the screen they are shown on, laid out in points, and made
// again when the window moves to a screen of another ratio.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QWindow>

#include "screens/open/GWOpenViewController.h"
#include "ui/GWArtwork.h"
#include "ui/GWProgressBars.h"
#include "ui/GWSliderParts.h"
#include "ui/GWTopBar.h"
#include "ui/ui_test_support.h"

namespace gw {
namespace {

QImage grabOf(QWidget* w) { return w->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied); }

QScreen* sideScreen() {
    for (QScreen* s : QGuiApplication::screens())
        if (s->name() == "side") return s;
    return nullptr;
}

void moveToSideScreen(QWidget* window) {
    window->windowHandle()->setScreen(sideScreen());
    window->move(sideScreen()->geometry().topLeft() + QPoint(100, 100));
    QCoreApplication::processEvents();
}

// Of the n x n blocks of pixels of an image, the share whose pixels are not all one colour:
// a picture drawn at 1x and stretched n times has none.
double detailedBlocks(const QImage& img, int n) {
    int blocks = 0, detailed = 0;
    for (int y = 0; y + n <= img.height(); y += n)
        for (int x = 0; x + n <= img.width(); x += n, ++blocks) {
            bool uniform = true;
            for (int i = 0; i < n * n && uniform; ++i) uniform = img.pixel(x + i % n, y + i / n) == img.pixel(x, y);
            detailed += !uniform;
        }
    return blocks ? double(detailed) / blocks : 0;
}

// Where the picture is opaque, the grab shows exactly its pixels from the given device pixel on;
// answers the opaque pixels that differ (and fails when the picture has none).
int opaquePixelsDiffering(const QImage& grab, QPoint at, const QImage& picture) {
    int opaque = 0, differing = 0;
    const QImage art = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < art.height(); ++y)
        for (int x = 0; x < art.width(); ++x) {
            if (qAlpha(art.pixel(x, y)) != 255) continue;
            ++opaque;
            differing += grab.pixel(at.x() + x, at.y() + y) != art.pixel(x, y);
        }
    EXPECT_GT(opaque, 0);
    return differing;
}

QPoint devicePoint(QPointF logical, double dpr) { return (logical * dpr).toPoint(); }

TEST(HiDPIArtwork, EveryPictureIsDrawnAtTheRatioAskedForAndKeepsItsSizeInPoints) {
    // Antialiased outlines: drawn on a finer grid they have detail inside the 1x pixels.
    const QStringList curved = {"window_close_active", "window_zoom_rollover", "window_minimize_pressed",
                                "slider_left",         "slider_right",         "slider_thumb",
                                "horizontal_progress_view_03"};
    const QStringList flat = {"slider_center", "slider_notch", "flare", "popover_pattern"};
    for (const QString& name : curved + flat) {
        const QImage one = GWArtwork::imageNamed(name, 1);
        ASSERT_FALSE(one.isNull()) << name.toStdString();
        EXPECT_EQ(one.devicePixelRatio(), 1.0);
        for (const int dpr : {2, 3}) {
            const QImage art = GWArtwork::imageNamed(name, dpr);
            EXPECT_EQ(art.devicePixelRatio(), dpr) << name.toStdString();
            EXPECT_EQ(art.size(), one.size() * dpr) << name.toStdString();
            EXPECT_EQ(art.deviceIndependentSize(), QSizeF(one.size())) << name.toStdString();
            if (curved.contains(name)) {
                EXPECT_GT(detailedBlocks(art, dpr), 0.05) << name.toStdString() << " " << dpr;
            }
            // The same drawing: averaged back over each 1x pixel it is the 1x picture within
            // the rounding of antialiased edges.
            const QImage averaged = art.scaled(one.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                        .convertToFormat(QImage::Format_ARGB32_Premultiplied);
            const QImage base = one.convertToFormat(QImage::Format_ARGB32_Premultiplied);
            double diff = 0;
            for (int y = 0; y < base.height(); ++y)
                for (int x = 0; x < base.width(); ++x)
                    diff += std::abs(qAlpha(averaged.pixel(x, y)) - qAlpha(base.pixel(x, y)));
            EXPECT_LT(diff / (base.width() * base.height()), 24) << name.toStdString() << " " << dpr;
        }
    }
    EXPECT_TRUE(GWArtwork::imageNamed("no_such_picture", 2).isNull());
}

struct ArtworkWindow {
    ArtworkWindow() {
        window = uitest::makeWindow(240, 80);
        button = new GWWindowButton(QSize(12, 12), "hidpi-artwork", window);
        button->move(10, 10);
        button->setImageNames("close");
        slider = new GWSliderBodyView(window);
        slider->setGeometry(40, 10, 150, 12);
        thumb = new GWSliderThumbView(window);
        thumb->setGeometry(40, 30, 13, 20);
        progress = new GWHorizontalProgressView(window);
        progress->setGeometry(60, 30, 60, 20);
        for (QWidget* w : std::initializer_list<QWidget*>{button, slider, thumb, progress}) w->show();
        QCoreApplication::processEvents();
    }
    ~ArtworkWindow() { delete window; }

    // Each picture where its widget draws it, opaque pixels compared, at the window's ratio.
    void expectPicturesAtTheirRatio() {
        const double dpr = window->devicePixelRatioF();
        const QImage shot = grabOf(window);
        ASSERT_EQ(shot.size(), window->size() * dpr);
        auto at = [&](QWidget* w, QPointF p) { return devicePoint(QPointF(w->pos()) + p, dpr); };
        const QImage close = GWArtwork::imageNamed("window_close_active", dpr);
        EXPECT_EQ(opaquePixelsDiffering(shot, at(button, button->imageRect().topLeft()), close), 0) << dpr;
        // The track's caps stand on its bottom edge, at its ends.
        const QImage left = GWArtwork::imageNamed("slider_left", dpr), right = GWArtwork::imageNamed("slider_right", dpr);
        EXPECT_EQ(opaquePixelsDiffering(shot, at(slider, {0, 12 - 10}), left), 0) << dpr;
        EXPECT_EQ(opaquePixelsDiffering(shot, at(slider, {150 - 5, 12 - 10}), right), 0) << dpr;
        // The progress frame is centred in whole points.
        const QImage frame =
            GWArtwork::imageNamed(QString("horizontal_progress_view_0%1").arg(progress->frame() + 1), dpr);
        EXPECT_EQ(opaquePixelsDiffering(shot, at(progress, {5, 5}), frame), 0) << dpr;
        // The thumb's picture stands 1.1 points above the view's bottom: drawn between device
        // pixels it is resampled, so its detail is checked instead.
        const QRect thumbRect(at(thumb, {0, 20 - 1.1 - 13}), QSize(13, 13) * dpr);
        EXPECT_GT(detailedBlocks(shot.copy(thumbRect.adjusted(0, 2 * int(dpr), 0, 0)), int(dpr)), 0.3) << dpr;
    }

    QWidget* window;
    GWWindowButton* button;
    GWSliderBodyView* slider;
    GWSliderThumbView* thumb;
    GWHorizontalProgressView* progress;
};

TEST(HiDPIArtwork, WidgetsDrawTheirPicturesAtTheScreensRatio) {
    ArtworkWindow w;
    ASSERT_EQ(w.window->devicePixelRatioF(), 2.0);
    w.expectPicturesAtTheirRatio();
    // The window button's five images follow too.
    EXPECT_EQ(w.button->currentImage().devicePixelRatio(), 2.0);
}

TEST(HiDPIArtwork, PicturesAreMadeAgainOnAScreenOfAnotherRatio) {
    ArtworkWindow w;
    ASSERT_NE(sideScreen(), nullptr);
    moveToSideScreen(w.window);
    ASSERT_EQ(w.window->devicePixelRatioF(), 3.0);
    w.expectPicturesAtTheirRatio();
    EXPECT_EQ(w.button->currentImage().devicePixelRatio(), 3.0);
}

// The IMPORT button's shadow (10 points of blur, 4 down, half black) below its middle, as the
// grey levels of the first 16 points under it in a picture of the open screen.
QList<int> shadowBelowTheImportButton(GWOpenViewController& open, const QImage& shot) {
    auto* button = open.mainView()->openButton();
    const double dpr = shot.devicePixelRatio();
    const QPoint bottom = button->mapTo(&open, QPoint(button->width() / 2, button->height()));
    QList<int> levels;
    for (int y = 0; y < 16; ++y)
        levels.append(qGreen(shot.pixel(devicePoint(QPointF(bottom) + QPointF(0.25, y + 0.25), dpr))));
    return levels;
}

// The screen drawn into a 1x picture: the shadow as its numbers in points define it.
QImage drawnAtOneX(QWidget* w) {
    QImage img(w->size(), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::black);
    w->render(&img);
    return img;
}

double meanDifference(const QList<int>& a, const QList<int>& b) {
    double sum = 0;
    for (qsizetype i = 0; i < a.size(); ++i) sum += std::abs(a[i] - b[i]);
    return sum / double(a.size());
}

TEST(HiDPIArtwork, TheImportButtonsShadowSpreadsAsFarInPointsOnEveryScreen) {
    GWOpenViewController open;
    open.resize(452, 440);
    open.show();
    uitest::advance(500);
    const QList<int> reference = shadowBelowTheImportButton(open, drawnAtOneX(&open));
    // Darker than the background just under the button, fading out over the blur.
    EXPECT_LT(reference[2], reference[15] - 12);
    EXPECT_LT(reference[7], reference[15] - 1);
    EXPECT_LT(meanDifference(shadowBelowTheImportButton(open, grabOf(&open)), reference), 0.75);
    moveToSideScreen(open.window());
    ASSERT_EQ(open.devicePixelRatioF(), 3.0);
    EXPECT_LT(meanDifference(shadowBelowTheImportButton(open, grabOf(&open)), reference), 0.75);
}

}  // namespace
}  // namespace gw
