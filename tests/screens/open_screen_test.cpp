#include <gtest/gtest.h>

#include <QDragEnterEvent>
#include <QGraphicsDropShadowEffect>
#include <QMimeData>
#include <QTemporaryDir>

#include <chrono>
#include <future>
#include <fstream>
#include <thread>

#include "app/GWApp.h"
#include "app/GWIManager.h"
#include "platform/notification_center.h"
#include "screens/open/GWOpenViewController.h"
#include "ui/ui_test_support.h"
#include "ui/GWAnimation.h"
#include "ui/GWMainQueueBinding.h"

namespace gw {
namespace {

class RecordingDragDelegate : public QObject, public GWOpenDragViewDelegate {
public:
    void openDragViewDidEnter(GWOpenDragView*) override { ++entered; }
    void openDragViewDidMoveWhileDragging(GWOpenDragView*, QPointF p) override { moves.push_back(p); }
    void openDragViewDidExit(GWOpenDragView*) override { ++exited; }
    void openDragViewDidDrop(GWOpenDragView* v) override { dropped = v->URLs(); }
    int entered = 0, exited = 0;
    std::vector<QPointF> moves;
    QList<QUrl> dropped;
};

class RecordingOpenDelegate : public QObject, public GWOpenViewControllerDelegate {
public:
    void openViewControllerDidOpenPaths(GWOpenViewController*, const std::vector<std::string>& p) override {
        calls.push_back(p);
    }
    void openViewControllerDidChooseFiles(GWOpenViewController*, const std::vector<std::string>&) override {}
    std::vector<std::vector<std::string>> calls;
};

class DropTarget : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        photo = dir.filePath("a.jpg");
        text = dir.filePath("notes.txt");
        for (const auto& f : {photo, text}) std::ofstream(f.toStdString()) << "x";
        view = new GWOpenDragView();
        view->resize(452, 440);
        view->show();
        view->setDelegate(&delegate);
    }
    void TearDown() override { delete view; }
    QMimeData* mime(const QString& file) {
        auto* m = new QMimeData;
        m->setUrls({QUrl::fromLocalFile(file)});
        mimes.emplace_back(m);
        return m;
    }
    bool enter(const QString& file) {
        QDragEnterEvent e(QPoint(10, 10), Qt::CopyAction, mime(file), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view, &e);
        return e.isAccepted() && e.dropAction() == Qt::CopyAction;
    }
    bool move(const QString& file, QPoint at) {
        QDragMoveEvent e(at, Qt::CopyAction, mime(file), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view, &e);
        return e.isAccepted();
    }
    // Qt delivers a leave only to the widget its own drag entered, so the test calls it.
    void leave() { view->draggingExited(); }
    QTemporaryDir dir;
    QString photo, text;
    GWOpenDragView* view = nullptr;
    RecordingDragDelegate delegate;
    std::vector<std::unique_ptr<QMimeData>> mimes;
};

TEST_F(DropTarget, EnterMoveAndDropReportTheOpenableFiles) {
    EXPECT_TRUE(enter(photo));
    EXPECT_EQ(delegate.entered, 1);
    EXPECT_TRUE(move(photo, {40, 50}));
    ASSERT_EQ(delegate.moves.size(), 1u);
    EXPECT_EQ(delegate.moves[0], QPointF(40, 50));
    QDropEvent drop(QPointF(40, 50), Qt::CopyAction, mime(photo), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &drop);
    EXPECT_EQ(delegate.dropped, QList<QUrl>{QUrl::fromLocalFile(photo)});
    EXPECT_TRUE(view->URLs().isEmpty());
}

TEST_F(DropTarget, NothingOpenableReportsNoEnterButStillMoves) {
    EXPECT_FALSE(enter(text));
    EXPECT_EQ(delegate.entered, 0);
    EXPECT_FALSE(move(text, {5, 6}));
    EXPECT_EQ(delegate.moves.size(), 1u);
}

TEST_F(DropTarget, DisabledIgnoresEnterAndMoveButReportsLeaving) {
    view->setDraggingEnabled(false);
    EXPECT_FALSE(enter(photo));
    EXPECT_FALSE(move(photo, {1, 1}));
    EXPECT_EQ(delegate.entered, 0);
    EXPECT_TRUE(delegate.moves.empty());
    EXPECT_TRUE(view->URLs().isEmpty());
    leave();
    EXPECT_EQ(delegate.exited, 1);
}

TEST_F(DropTarget, ExportStateTurnsDroppingOffAndOn) {
    GWDragViewAssistant assistant(view);
    auto& center = NotificationCenter::defaultCenter();
    center.post("GWExportStateChangedNotificationName", nullptr, Value(1));
    EXPECT_FALSE(view->draggingEnabled());
    center.post("GWExportStateChangedNotificationName", nullptr, Value(2));
    EXPECT_FALSE(view->draggingEnabled());
    center.post("GWExportStateChangedNotificationName", nullptr, Value(0));
    EXPECT_TRUE(view->draggingEnabled());
    GWDragViewAssistant none(nullptr);  // without a view it observes nothing
    EXPECT_EQ(none.dragView(), nullptr);
}

TEST(OpenScreen, PreviewDriftsByAThirdOfThePointersOffset) {
    const struct { QPointF point; QPointF drift; } cases[] = {
        {{300, 100}, {33, 0}},     // dx = 100 -> 100 / 3 rounded
        {{200, 100}, {0, 0}},      // the centre
        {{0, 0}, {-67, -33}},      // dx -200, dy -100
        {{201, 101}, {0, 0}},      // a third of a point rounds away
    };
    for (const auto& c : cases)
        EXPECT_EQ(GWBlurredMovableImageView::driftForPoint(c.point, {400, 200}, 1.5), c.drift) << c.point.x();
}

TEST(OpenScreen, ControlsKeysAndTheTitleBarEntry) {
    GWOpenViewController open;
    open.resize(452, 440);
    open.show();
    auto* bar = new QWidget;
    open.insertTitleBarView(bar);
    auto views = open.animatableViews();
    for (const char* key : {kGWOpenViewControllerExportButtonKey, kGWOpenViewControllerBackgroundViewKey,
                            kGWOpenViewControllerBlurredBackgroundViewKey, kGWOpenViewControllerControlsViewKey,
                            kGWOpenViewControllerTitleBarKey, kGWOpenViewControllerSpringViewKey})
        EXPECT_TRUE(views.count(key) && views.at(key)) << key;
    EXPECT_EQ(open.mainView()->springView()->popScale(), 1.1);
    EXPECT_EQ(open.mainView()->springView()->blurredView()->alphaValue(), 0);
    EXPECT_EQ(open.mainView()->springView()->imageURL(), QUrl());
    // Not a view: whether the transition still has to fade the preview in.
    ASSERT_TRUE(views.count(kGWOpenViewControllerBlurIsShownKey));
    EXPECT_EQ(views.at(kGWOpenViewControllerBlurIsShownKey).flag, std::optional<bool>(false));
    EXPECT_EQ(views.at(kGWOpenViewControllerBlurIsShownKey).data(), nullptr);
    open.didCheckChosenFiles({"/nonexistent/a.jpg"});  // as after the open panel
    EXPECT_EQ(open.animatableViews().at(kGWOpenViewControllerBlurIsShownKey).flag, std::optional<bool>(true));
    EXPECT_FALSE(open.animatableViews().count(kGWOpenViewControllerTitleBarKey));
    const QMargins inset = open.contentsEdgeInset();
    const QRect area = open.mainView()->springView()->geometry();
    EXPECT_EQ(inset.top(), area.top());
    EXPECT_EQ(inset.left(), area.left());
    EXPECT_EQ(inset.bottom(), 440 - area.bottom() - 1);
}

// The drag location, in the drop target's coordinates, reaches the drop area as it is: the
// preview drifts by a third of its offset from the area's centre, scaled back by the pop.
TEST(OpenScreen, TheDragLocationReachesTheDropAreaUnchanged) {
    GWOpenViewController open;
    open.resize(452, 440);
    open.show();
    GWBlurredMovableImageView* preview = open.mainView()->springView()->blurredView();
    for (const QPointF location : {QPointF(200, 150), QPointF(14, 14), QPointF(430, 400)}) {
        open.handleDragDidMoveWhileDragging(location);
        EXPECT_EQ(open.mainView()->dragLocation(), location);
        EXPECT_EQ(preview->contentOffset(), GWBlurredMovableImageView::driftForPoint(location / 1.1, preview->size(), 1.5))
            << location.x() << "," << location.y();
    }
}

TEST(OpenScreen, APreviewPopsTheAreaAndDimsTheButtonNullPutsThemBack) {
    GWOpenViewController open;
    open.resize(452, 440);
    open.show();
    auto* view = open.mainView();
    open.updateBlurredImageWithURL(QUrl::fromLocalFile("/nonexistent/a.jpg"));
    EXPECT_TRUE(view->springView()->isPoppedUp());
    EXPECT_FALSE(view->openButton()->hoverEnabled());
    uitest::advance(600);
    EXPECT_NEAR(view->springView()->layer().scale.x(), 1.1, 0.01);
    EXPECT_NEAR(view->openButton()->alphaValue(), 0.3, 1e-9);
    open.handleDragDidExitWithURLs({});
    EXPECT_FALSE(view->springView()->isPoppedUp());
    EXPECT_TRUE(view->openButton()->hoverEnabled());
    uitest::advance(1500);
    EXPECT_NEAR(view->springView()->layer().scale.x(), 1.0, 0.01);
    EXPECT_EQ(view->openButton()->alphaValue(), 1.0);
}

// The drag label, the icon and "OR" fade out and back in together; the open button is faded
// back to full only when asked to.
TEST(OpenScreen, TheControlsAndTheOpenButtonFadeOnRequest) {
    GWOpenViewController open;
    open.resize(452, 440);
    open.show();
    GWOpenView* view = open.mainView();
    const QList<QWidget*> controls{view->dragPhotoLabel(), view->imageView(), view->orLabel()};
    view->changeControlsVisibility(false);
    uitest::advance(100);
    for (QWidget* c : controls) {
        EXPECT_GT(GWOpenView::controlAlpha(c), 0.0);
        EXPECT_LT(GWOpenView::controlAlpha(c), 1.0);
    }
    uitest::advance(200);
    for (QWidget* c : controls) EXPECT_EQ(GWOpenView::controlAlpha(c), 0.0);
    // Faded, the controls show the area's own shade where they were.
    const QImage hidden = uitest::grabImage(view->controlsContainer());
    view->changeControlsVisibility(true);
    uitest::advance(300);
    for (QWidget* c : controls) {
        EXPECT_EQ(GWOpenView::controlAlpha(c), 1.0);
        EXPECT_EQ(c->graphicsEffect(), nullptr);
    }
    EXPECT_NE(uitest::grabImage(view->controlsContainer()), hidden);

    open.updateBlurredImageWithURL(QUrl::fromLocalFile("/nonexistent/a.jpg"));
    uitest::advance(600);
    ASSERT_NEAR(view->openButton()->alphaValue(), 0.3, 1e-9);
    view->animateImportButton(false);
    uitest::advance(300);
    EXPECT_NEAR(view->openButton()->alphaValue(), 0.3, 1e-9);
    view->animateImportButton(true);
    uitest::advance(300);
    EXPECT_EQ(view->openButton()->alphaValue(), 1.0);
}

// The IMPORT button's shadow darkens the drop area just under it; the drag's dim fades the
// button to 0.3 and back, and neither takes the shadow away. The pop over the button's
// shadow paints without painter warnings, and the preview (none here: a missing file) fades in.
TEST(OpenScreen, TheImportButtonFadesToItsDimAndBackKeepingItsShadow) {
    static QStringList warnings;
    warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) {
        warnings.append(m);
    });
    struct MainQueueOnEventLoop {
        MainQueueOnEventLoop() { bindMainQueueToEventLoop(); }
        ~MainQueueOnEventLoop() { unbindMainQueue(); }
    } binding;
    GWOpenViewController open;
    open.resize(452, 440);
    open.show();
    uitest::advance(500);
    auto* button = open.mainView()->openButton();
    const QPoint underButton = button->mapTo(&open, QPoint(button->width() / 2, button->height() + 4));
    const QColor plain(45, 45, 45);
    const QImage before = uitest::grabImage(&open);
    EXPECT_LT(before.pixelColor(underButton).value(), plain.value() - 3) << "no shadow under the button";

    open.updateBlurredImageWithURL(QUrl::fromLocalFile("/nonexistent/a.jpg"));
    uitest::advance(80);
    EXPECT_GT(button->alphaValue(), 0.35);
    EXPECT_LT(button->alphaValue(), 0.95);
    // The (empty) preview arrives from a worker and fades in.
    auto* preview = open.mainView()->springView()->blurredView();
    for (int i = 0; i < 5000 && preview->alphaValue() == 0; ++i) {
        QCoreApplication::processEvents();
        uitest::advance(16);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_GT(preview->alphaValue(), 0.0);
    EXPECT_LT(preview->alphaValue(), 1.0);
    uitest::grabImage(&open);  // during the pop
    uitest::advance(1000);
    EXPECT_NEAR(button->alphaValue(), 0.3, 1e-9);
    EXPECT_EQ(preview->alphaValue(), 1.0);
    EXPECT_NE(qobject_cast<QGraphicsDropShadowEffect*>(button->graphicsEffect()), nullptr);

    open.handleDragDidExitWithURLs({});
    uitest::advance(80);
    EXPECT_GT(button->alphaValue(), 0.35);
    EXPECT_LT(button->alphaValue(), 0.95);
    uitest::advance(2000);
    EXPECT_EQ(button->alphaValue(), 1.0);
    EXPECT_NE(qobject_cast<QGraphicsDropShadowEffect*>(button->graphicsEffect()), nullptr);
    const QImage after = uitest::grabImage(&open);
    EXPECT_EQ(after.pixelColor(underButton), before.pixelColor(underButton));
    qInstallMessageHandler(previous);
    for (const QString& w : warnings) EXPECT_FALSE(w.contains("QPainter")) << w.toStdString();
}

// While photos are dragged over the window the whole drop area grows by popScale about its
// centre and shows the blurred preview of the first photo (here a red one). A photo already
// opened (on a screen before, or dropped again after starting over) has its preview made from
// its decoded image, of 16 bits a sample: it shows too.
struct PreviewCase {
    const char* name;
    QImage::Format format;
    bool openedBefore;
};

void PrintTo(const PreviewCase& c, std::ostream* os) { *os << c.name; }

class OpenScreenPreview : public ::testing::TestWithParam<PreviewCase> {};

INSTANTIATE_TEST_SUITE_P(Photos, OpenScreenPreview,
                         ::testing::Values(PreviewCase{"EightBits", QImage::Format_RGB32, false},
                                           PreviewCase{"SixteenBits", QImage::Format_RGBX64, false},
                                           PreviewCase{"OpenedBefore", QImage::Format_RGB32, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(OpenScreenPreview, ADragHoverGrowsTheAreaAndShowsThePreview) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString red = dir.filePath("red.png");
    QImage photo(900, 600, GetParam().format);
    photo.fill(QColor(220, 20, 20));
    ASSERT_TRUE(photo.save(red));

    struct MainQueueOnEventLoop {  // the preview arrives on the main queue
        MainQueueOnEventLoop() { bindMainQueueToEventLoop(); }
        ~MainQueueOnEventLoop() { unbindMainQueue(); }
    } binding;
    if (GetParam().openedBefore) {
        // Asked as a screen asks, from a worker.
        std::promise<void> decoded;
        std::thread([&decoded, path = red.toStdString()] {
            GWApp::processManager()->getOriginalImageForSourcePath(
                path, Size{900, 600}, [&decoded](const std::string&, const DisplayImage&) { decoded.set_value(); });
        }).join();
        ASSERT_EQ(decoded.get_future().wait_for(std::chrono::minutes(2)), std::future_status::ready);
    }
    GWOpenViewController open;
    open.resize(452, 440);
    open.show();
    auto* spring = open.mainView()->springView();
    ASSERT_EQ(spring->geometry(), QRect(14, 14, 424, 412));
    // The area's centre is (226, 220); grown by 1.1 its left edge is at 226 - 212 * 1.1 = 2.8
    // and its top at 220 - 206 * 1.1 = -6.6: (8, 220) and (226, 10) lie only in the grown area.
    const QPoint outside[] = {{8, 220}, {226, 10}}, inside = {40, 400};
    const QImage before = uitest::grabImage(&open);
    for (QPoint p : outside) EXPECT_NE(before.pixelColor(p), QColor(45, 45, 45)) << p.x() << "," << p.y();
    EXPECT_EQ(before.pixelColor(inside), QColor(45, 45, 45));

    open.updateBlurredImageWithURL(QUrl::fromLocalFile(red));
    auto* preview = spring->blurredView();
    for (int i = 0; i < 20000 && !(preview->alphaValue() == 1 && !preview->image().isNull()); ++i) {
        QCoreApplication::processEvents();
        uitest::advance(16);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the preview is made on a worker
    }
    ASSERT_FALSE(preview->image().isNull());
    uitest::advance(2000);  // the spring comes to rest
    EXPECT_NEAR(spring->layer().scale.x(), 1.1, 1e-3);
    const QImage during = uitest::grabImage(&open);
    for (QPoint p : {outside[0], outside[1], inside}) {
        const QColor c = during.pixelColor(p);
        EXPECT_GT(c.red(), c.green() + 30) << p.x() << "," << p.y() << " " << qPrintable(c.name());
    }

    open.handleDragDidExitWithURLs({});
    uitest::advance(3000);
    const QImage after = uitest::grabImage(&open);
    for (QPoint p : outside) EXPECT_EQ(after.pixelColor(p), before.pixelColor(p)) << p.x() << "," << p.y();
    EXPECT_EQ(after.pixelColor(inside), QColor(45, 45, 45));
}

TEST(OpenScreen, OpenedFilesReachTheDelegateOnlyWhenThereAreAny) {
    GWOpenViewController open;
    RecordingOpenDelegate delegate;
    open.setDelegate(&delegate);
    open.onDidOpenFiles({});
    EXPECT_TRUE(delegate.calls.empty());
    open.onDidOpenFiles({"/a.jpg"});
    EXPECT_EQ(delegate.calls.size(), 1u);
}

}  // namespace
}  // namespace gw
