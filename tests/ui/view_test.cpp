// Base views: the construction template, layout switches, hit testing, the tracking and
// blocking views, and what the layer shows in grabbed pixels.
#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QPainter>

#include <cmath>

#include "ui/GWView.h"
#include "ui_test_support.h"

using namespace gw;

namespace {

// The logging views append to this in call order. It outlives a single test, so a test that reads
// it clears it first.
std::vector<std::string> gLog;

// initialize calls up before it logs, so entries run from base to derived. The other two overrides
// only log and do not call GWView's versions.
struct LoggingBase : GWView {
    void initialize() override {
        GWView::initialize();
        gLog.push_back("base initialize");
    }
    void addSubviews() override { gLog.push_back("base addSubviews"); }
    void setupLayoutConstraints() override { gLog.push_back("constraints"); }
};

// Each override calls LoggingBase first, which fixes the order inside a phase.
// setupLayoutConstraints is not overridden, so one pass logs a single "constraints".
struct LoggingDerived : LoggingBase {
    void initialize() override {
        LoggingBase::initialize();
        gLog.push_back("derived initialize");
    }
    void addSubviews() override {
        LoggingBase::addSubviews();
        gLog.push_back("derived addSubviews");
    }
};

// sendEvent delivers before it returns, so the event can live on the stack and a test may check
// the result on its next line. buttons is the state after the event, so a release has to pass
// Qt::NoButton.
void sendMouse(QWidget* w, QEvent::Type type, QPointF pos, Qt::MouseButtons buttons = Qt::LeftButton) {
    // A move is caused by no button; one held during it shows only in buttons.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, pos, w->mapToGlobal(pos), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
}

// QColor built from a QRgb ignores the alpha, so comparisons made through this see red, green and
// blue only.
QColor pixel(const QImage& img, int x, int y) { return QColor(img.pixel(x, y)); }

}  // namespace

TEST(BasicView, SubviewsComeBeforeEveryInitializeBodyAndConstraintsFollowTheSuperview) {
    gLog.clear();
    QWidget container;
    auto* v = GWBasicView::create<LoggingDerived>(&container);
    // Both addSubviews levels run before either initialize body, so an initialize override can
    // count on the subviews of the whole class chain.
    EXPECT_EQ(gLog, (std::vector<std::string>{"base addSubviews", "derived addSubviews", "base initialize",
                                              "derived initialize", "constraints"}));
    gLog.clear();
    // Leaving a superview logs nothing. Entering one sets up the constraints again, but does not
    // repeat addSubviews or initialize.
    v->setParent(nullptr);
    EXPECT_TRUE(gLog.empty());
    v->setParent(&container);
    EXPECT_EQ(gLog, (std::vector<std::string>{"constraints"}));
    // Deleting a child takes it out of its parent, so container does not delete it a second time.
    delete v;
}

TEST(BasicView, EmbeddedViewFollowsItsContainerUntilItsRulesAreRemoved) {
    QWidget* container = gw::uitest::makeWindow(200, 100);
    auto* child = GWBasicView::create<GWView>(container);
    embedInContainer(child);
    EXPECT_EQ(child->geometry(), QRect(0, 0, 200, 100));
    container->resize(300, 50);
    EXPECT_EQ(child->geometry(), QRect(0, 0, 300, 50));
    // Without its rules the child keeps the last geometry it was given, 300 by 50, even when the
    // container shrinks below that.
    removeAllConstraints(child);
    container->resize(10, 10);
    EXPECT_EQ(child->geometry(), QRect(0, 0, 300, 50));
    delete container;
}

TEST(View, CornerRadiusSwitchesOffFittingOnlyWhenItChanges) {
    QWidget container;
    auto* v = GWBasicView::create<GWView>(&container);
    v->resize(100, 40);
    v->setRoundsCornersToFitHeight(true);
    v->layoutIfNeeded();
    // Half the height: 40 / 2 = 20. Layout stores it in the view and in its layer.
    EXPECT_EQ(v->cornerRadius(), 20);
    EXPECT_EQ(v->layer().cornerRadius, 20);
    v->setCornerRadius(20);  // what layout computed: no change
    EXPECT_TRUE(v->roundsCornersToFitHeight());
    v->setCornerRadius(7);
    EXPECT_FALSE(v->roundsCornersToFitHeight());
    v->layoutIfNeeded();
    EXPECT_EQ(v->layer().cornerRadius, 7);
    // Fitting is switched on again so that the NaN has something to switch off.
    v->setRoundsCornersToFitHeight(true);
    v->setCornerRadius(std::nan(""));  // unordered comparison: a change
    EXPECT_FALSE(v->roundsCornersToFitHeight());
}

TEST(View, InteractionOffPassesThePointerOverTheViewAndItsSubviews) {
    QWidget* window = gw::uitest::makeWindow(200, 200);
    auto* below = new QWidget(window);
    below->setGeometry(0, 0, 200, 200);
    below->show();
    auto* v = GWBasicView::create<GWView>(window);
    // In window coordinates v covers 50 to 149 and inner 60 to 109 on both axes. So (70, 70) hits
    // inner, while (120, 120) hits v alone.
    v->setGeometry(50, 50, 100, 100);
    auto* inner = new QWidget(v);
    inner->setGeometry(10, 10, 50, 50);
    inner->show();
    EXPECT_EQ(window->childAt(70, 70), inner);
    v->setUserInteractionEnabled(false);
    EXPECT_EQ(window->childAt(70, 70), below);
    EXPECT_EQ(window->childAt(120, 120), below);
    delete window;
}

TEST(View, WindowDragAnswerFollowsTheFlagOnlyOnceAssigned) {
    QWidget container;
    auto* v = GWBasicView::create<GWView>(&container);
    // An untouched widget supplies the toolkit's default for the attribute that decides the answer
    // until the flag is assigned.
    QWidget plain;
    EXPECT_FALSE(v->mouseDownCanMoveWindowWasSet());
    EXPECT_EQ(v->mouseDownCanMoveWindow(), !plain.testAttribute(Qt::WA_OpaquePaintEvent));
    v->setMouseDownCanMoveWindow(false);
    EXPECT_FALSE(v->mouseDownCanMoveWindow());
    // The assigned false stops counting once interaction is off: the view then answers true.
    v->setUserInteractionEnabled(false);
    EXPECT_TRUE(v->mouseDownCanMoveWindow());
}

TEST(View, GrabbedPixelsShowCornerRadiusAndOpacity) {
    QWidget* window = gw::uitest::makeWindow(200, 100);
    auto* v = GWBasicView::create<GWView>(window);
    v->setGeometry(20, 20, 100, 60);
    v->setBackgroundColor(QColor(255, 0, 0));
    v->setCornerRadius(20);
    v->layoutIfNeeded();
    QImage img = gw::uitest::grabImage(window);
    EXPECT_EQ(pixel(img, 21, 21), QColor(Qt::white));  // outside the rounded corner
    EXPECT_EQ(pixel(img, 70, 50), QColor(255, 0, 0));
    EXPECT_EQ(pixel(img, 70, 21), QColor(255, 0, 0));  // straight top edge is filled
    // A point on the corner's 45 degree line, 2 px inside the arc: filled.
    const double inside = 20 - (20 - 2) / std::sqrt(2.0);
    // 20 - 18 / 1.414 is about 7.27, rounded up to 8, so the pixel is (28, 28). It lies about 17
    // px from the arc's centre at (40, 40), within the radius of 20.
    EXPECT_EQ(pixel(img, 20 + int(std::ceil(inside)), 20 + int(std::ceil(inside))), QColor(255, 0, 0));
    v->setLayerOpacity(0.5);
    img = gw::uitest::grabImage(window);
    const QColor half = pixel(img, 70, 50);
    // Red over white at one half leaves red at 255 and brings green and blue to about 127.5; the
    // tolerance takes up the rounding.
    EXPECT_EQ(half.red(), 255);
    EXPECT_NEAR(half.green(), 128, 2);
    EXPECT_NEAR(half.blue(), 128, 2);
    v->setLayerOpacity(1);
    EXPECT_EQ(v->graphicsEffect(), nullptr);
    delete window;
}

namespace {
// A view that shows a busy picture over its whole area.
struct PictureView : GWView {
    // As large as the view in the test, so drawing it into rect() scales nothing and pixels can be
    // compared one to one.
    QImage picture;
    void paintContents(QPainter& p) override { p.drawImage(rect(), picture); }
};
}  // namespace

// A screen fading in or out (a window-sized view at an opacity under 1) is drawn without waiting
// for the toolkit's thread pool, and as one unbanded pass of its picture at that opacity draws it.
TEST(View, AFadingWindowSizedViewIsDrawnWithoutTheToolkitsThreadPoolAndAsOnePassWould) {
    QWidget* window = gw::uitest::makeWindow(900, 700);
    auto* v = GWBasicView::create<PictureView>(window);
    v->picture = QImage(900, 700, QImage::Format_RGB32);
    // Neighbouring pixels differ, so a band drawn a pixel off would show. For example, (300, 10)
    // gets red 44, green 10 and blue 38.
    for (int y = 0; y < 700; ++y)
        for (int x = 0; x < 900; ++x) v->picture.setPixel(x, y, qRgb(x % 256, y % 256, (x ^ y) % 256));
    v->setGeometry(0, 0, 900, 700);
    v->layoutIfNeeded();
    v->setLayerOpacity(0.6);

    // A repaint of more than one rectangle, as a window's repaints often are.
    const QRegion dirty = QRegion(0, 0, 900, 700).subtracted(QRegion(430, 330, 40, 40));
    QImage banded(window->size(), QImage::Format_ARGB32_Premultiplied);
    banded.fill(Qt::white);
    // render paints before it returns, so all of the drawing happens while the pool's one thread
    // is held.
    EXPECT_TRUE(gw::uitest::paintsWithoutThePool([&] { window->render(&banded, QPoint(), dirty); }))
        << "the paint waited for the held pool";

    QImage onePass(window->size(), QImage::Format_ARGB32_Premultiplied);
    onePass.fill(Qt::white);
    {
        QPainter p(&onePass);
        // The same clip, opacity and image format as the banded paint, so that only the way of
        // drawing can make a difference.
        p.setClipRegion(dirty);
        p.setOpacity(0.6);
        p.drawImage(0, 0, v->picture.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    }
    // Mismatches are counted so that a bad paint gives one failure instead of up to 630,000. The
    // match must be exact: one level off in one channel counts.
    int differing = 0;
    for (int y = 0; y < banded.height(); ++y)
        for (int x = 0; x < banded.width(); ++x) differing += banded.pixel(x, y) != onePass.pixel(x, y);
    EXPECT_EQ(differing, 0);
    delete window;
}

namespace {
struct RecordingDelegate : QObject, GWMouseEventTrackingViewDelegate {
    std::vector<std::string> events;
    void mouseTrackingViewLeftMouseDown(GWMouseEventTrackingView*, QMouseEvent*) override { events.push_back("down"); }
    void mouseTrackingViewLeftMouseDragged(GWMouseEventTrackingView*, QMouseEvent*) override {
        events.push_back("dragged");
    }
    void mouseTrackingViewLeftMouseUp(GWMouseEventTrackingView*, QMouseEvent*) override { events.push_back("up"); }
};
}  // namespace

TEST(TrackingView, PressAndReleaseReachTheDelegateOnceEach) {
    QWidget* window = gw::uitest::makeWindow(100, 100);
    auto* t = GWBasicView::create<GWMouseEventTrackingView>(window);
    t->setGeometry(0, 0, 50, 50);
    // Declared after the window but destroyed only at the end of the test, so the delegate
    // outlives the view that points to it.
    RecordingDelegate d;
    t->setDelegate(&d);
    sendMouse(t, QEvent::MouseButtonPress, {10, 10});
    sendMouse(t, QEvent::MouseButtonRelease, {10, 10}, Qt::NoButton);
    EXPECT_EQ(d.events, (std::vector<std::string>{"down", "up"}));
    d.events.clear();
    sendMouse(t, QEvent::MouseButtonPress, {10, 10});
    // The left button is still held by default here, which is what makes the move a drag.
    sendMouse(t, QEvent::MouseMove, {12, 10});
    sendMouse(t, QEvent::MouseButtonRelease, {12, 10}, Qt::NoButton);
    EXPECT_EQ(d.events, (std::vector<std::string>{"down", "dragged", "up"}));
    EXPECT_FALSE(t->trackingViewsOverlap());  // no collision answer: cursor stays
    delete window;
}

TEST(TrackingView, DisablingHidesAndDropsTheAreasEnablingRestoresWhatTheFlagsAsk) {
    QWidget* window = gw::uitest::makeWindow(100, 100);
    auto* t = GWBasicView::create<GWMouseEventTrackingView>(window);
    t->setGeometry(0, 0, 50, 50);
    t->setMouseMoveTrackEnabled(true);
    EXPECT_TRUE(t->hasEnteredExitedArea());
    EXPECT_TRUE(t->hasMouseMovedArea());
    t->setEnabled(false);
    EXPECT_TRUE(t->isHidden());
    EXPECT_FALSE(t->hasEnteredExitedArea());
    EXPECT_FALSE(t->hasMouseMovedArea());
    EXPECT_EQ(window->childAt(10, 10), nullptr);
    // The move flag is not set again: it survives disabling, and enabling rebuilds both areas from
    // it.
    t->setEnabled(true);
    EXPECT_FALSE(t->isHidden());
    EXPECT_TRUE(t->hasEnteredExitedArea());
    EXPECT_TRUE(t->hasMouseMovedArea());
    EXPECT_EQ(window->childAt(10, 10), t);
    delete window;
}

TEST(BlockingView, DisabledAndDimmedItIsBlackAtFourTenthsAndSwallowsClicks) {
    QWidget* window = gw::uitest::makeWindow(100, 100);
    auto* below = new QWidget(window);
    below->setGeometry(0, 0, 100, 100);
    below->show();
    auto* blocking = new GWBlockingView(window);
    blocking->setGeometry(0, 0, 100, 100);
    blocking->setDimmWhileDisable(true);
    // The reverse of a plain GWView: with interaction off this view takes the pointer, and with it
    // on the pointer passes to the widget below.
    blocking->setUserInteractionEnabled(false);
    blocking->show();
    const QImage img = gw::uitest::grabImage(window);
    EXPECT_EQ(QColor(img.pixel(50, 50)), QColor(153, 153, 153));  // white under black at 0.4
    EXPECT_EQ(window->childAt(50, 50), blocking);
    blocking->setUserInteractionEnabled(true);
    EXPECT_EQ(blocking->backgroundColor().alpha(), 0);
    EXPECT_EQ(window->childAt(50, 50), below);
    delete window;
}
