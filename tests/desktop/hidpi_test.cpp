// Photos, snapshots and drawn pictures keep every device pixel of a 2x screen, and follow a
// window to a screen of another ratio. Detail is measured on a one-pixel checkerboard: the
// mean difference of horizontal neighbours is 255 when every device pixel survives and
// near 0 when the picture was drawn at half resolution and stretched.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QWindow>

#include "screens/transitions/GWTransitionSprites.h"
#include "ui/GWImageViews.h"
#include "ui/ui_test_support.h"

namespace gw {
namespace {

QImage checkerboard(int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img.setPixel(x, y, (x + y) % 2 ? 0xffffffff : 0xff000000);
    return img;
}

// Mean |difference| of the green channel of horizontal neighbours inside rect, 0..255.
double contrast(const QImage& img, QRect rect) {
    double sum = 0;
    long n = 0;
    rect = rect.intersected(img.rect());
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left() + 1; x <= rect.right(); ++x, ++n)
            sum += std::abs(qGreen(img.pixel(x, y)) - qGreen(img.pixel(x - 1, y)));
    return n ? sum / n : 0;
}

QScreen* screenNamed(const QString& name) {
    for (QScreen* s : QGuiApplication::screens())
        if (s->name() == name) return s;
    return nullptr;
}

struct PhotoWindow {
    explicit PhotoWindow(const QImage& photo) {
        window = uitest::makeWindow(200, 100);
        view = GWBasicView::create<GWImageViewFill>(window);
        view->setGeometry(0, 0, 200, 100);
        view->setImage(photo);
        view->show();
    }
    ~PhotoWindow() { delete window; }
    QImage grab() const { return window->grab().toImage(); }
    QWidget* window;
    GWImageViewFill* view;
};

TEST(HiDPI, TheDesktopIsTwiceDenseWithASecondScreenAtThreeTimes) {
    ASSERT_EQ(QGuiApplication::primaryScreen()->devicePixelRatio(), 2.0);
    ASSERT_EQ(QGuiApplication::primaryScreen()->geometry(), QRect(0, 0, 1440, 900));
    ASSERT_NE(screenNamed("side"), nullptr);
    EXPECT_EQ(screenNamed("side")->devicePixelRatio(), 3.0);
}

TEST(HiDPI, APhotoViewDrawsEveryDevicePixel) {
    // A 200 x 100 point view at 2x shows a 400 x 200 photo pixel for pixel.
    PhotoWindow w(checkerboard(400, 200));
    const QImage shot = w.grab();
    ASSERT_EQ(shot.size(), QSize(400, 200));
    EXPECT_GT(contrast(shot, shot.rect()), 250);
    // The fitted form too, and after a resize.
    auto* fit = GWBasicView::create<GWImageViewFit>(w.window);
    fit->setGeometry(0, 0, 100, 100);
    fit->setImage(checkerboard(200, 200));
    fit->show();
    w.view->setGeometry(100, 0, 100, 50);
    w.view->setImage(checkerboard(200, 100));
    const QImage both = w.grab();
    EXPECT_GT(contrast(both, QRect(0, 0, 200, 200)), 250);
    EXPECT_GT(contrast(both, QRect(200, 0, 200, 100)), 250);
}

TEST(HiDPI, APhotoViewFollowsItsWindowToAScreenOfAnotherRatio) {
    // 600 x 300 device pixels fill the view only at 3x.
    PhotoWindow w(checkerboard(600, 300));
    EXPECT_LT(contrast(w.grab(), QRect(0, 0, 400, 200)), 200);  // at 2x it is resampled
    QScreen* side = screenNamed("side");
    ASSERT_NE(side, nullptr);
    w.window->windowHandle()->setScreen(side);
    w.window->move(side->geometry().topLeft() + QPoint(100, 100));
    QCoreApplication::processEvents();
    ASSERT_EQ(w.window->devicePixelRatioF(), 3.0);
    const QImage shot = w.grab();
    ASSERT_EQ(shot.size(), QSize(600, 300));
    EXPECT_GT(contrast(shot, shot.rect()), 250);
}

TEST(HiDPI, TransitionSnapshotsKeepTheDetail) {
    PhotoWindow w(checkerboard(400, 200));
    const QPixmap snapshot = snapshotWidget(w.view);
    EXPECT_EQ(snapshot.devicePixelRatio(), 2.0);
    EXPECT_EQ(snapshot.deviceIndependentSize(), QSizeF(200, 100));
    EXPECT_GT(contrast(snapshot.toImage(), QRect(0, 0, 400, 200)), 250);
}

}  // namespace
}  // namespace gw
