// Shared helpers: digests, openable types, dropped-URL filtering, fades, names, key characters,
// and the screens' 8-bit sRGB images.
#include <gtest/gtest.h>

#include <QMouseEvent>

#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <thread>

#include "platform/imaging/image_source.h"
#include "platform/queue.h"
#include "ui/GWCommon.h"
#include "ui/GWUIImage.h"
#include "ui/GWView.h"
#include "ui_test_support.h"

using namespace gw;
using gw::uitest::advance;

// Checks the interface layer's small helpers, each test standing alone and building what it needs.
// Text, class and URL helpers are called directly and their results compared; helpers that touch
// widgets get a container or window made for that test. Fades are stepped with advance, so their
// halfway state can be looked at without real waiting. Image conversion instead crosses real
// threads, and its result arrives only while the test runs the main queue.
TEST(Digest, MatchesKnownDigestsAndStopsAtTheFirstNul) {
    EXPECT_EQ(gw::MD5(QString("")), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(gw::MD5(QString("abc")), "900150983cd24fb0d6963f7d28e17f72");
    // The explicit length keeps the NUL inside the QString, which really holds three characters
    // here. A plain literal would already be cut at the NUL and prove nothing about the digest.
    EXPECT_EQ(gw::MD5(QString::fromUtf8("a\0b", 3)), gw::MD5(QString("a")));
    EXPECT_EQ(gw::MD5(QString::fromUtf8("a\0c", 3)), gw::MD5(QString("a")));
}

TEST(OpenableTypes, ComeFromTheDeclaredDocumentTypesInOrder) {
    const auto& types = GWAllowedFileTypes();
    // Fatal, because front() on an empty list is undefined.
    ASSERT_FALSE(types.empty());
    EXPECT_EQ(types.front(), "jpg");
    EXPECT_NE(std::find(types.begin(), types.end(), "dng"), types.end());
    EXPECT_NE(std::find(types.begin(), types.end(), "cr2"), types.end());
    EXPECT_EQ(&GWAllowedFileTypes(), &types);  // built once
    EXPECT_EQ(allBundleTypes().size(), qsizetype(types.size()));
}

TEST(DroppedURLs, KeepAllowedFilesAndExpandFoldersOneLevel) {
    QTemporaryDir dir;
    // Makes an empty file; its folder must exist already, since opening a QFile creates no
    // folders, so the mkpath calls come first. A failed ASSERT leaves only the lambda: the test is
    // marked failed but runs on.
    auto touch = [&](const QString& rel) {
        QFile f(dir.filePath(rel));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    };
    QDir(dir.path()).mkpath("folder/sub");
    QDir(dir.path()).mkpath("dir.jpg");
    touch("x.JPG");
    touch("folder/a.jpg");
    touch("folder/b.txt");
    touch("folder/.h.jpg");
    touch("folder/sub/deep.jpg");
    auto url = [&](const QString& rel) { return QUrl::fromLocalFile(dir.filePath(rel)); };
    const QStringList jpg{"jpg"};
    // The extension on disk is matched without regard to case, so x.JPG passes for "jpg". Depth 1
    // opens folder but not folder/sub, so deep.jpg is missing, b.txt falls to its extension, and
    // the hidden .h.jpg counts. The folder's files stand in its place, sorted by name.
    EXPECT_EQ(validateURLs({url("x.JPG"), url("folder")}, jpg, 1),
              (QList<QUrl>{url("x.JPG"), url("folder/.h.jpg"), url("folder/a.jpg")}));
    // At depth 0 a folder named like a photo is kept as if it were a file.
    EXPECT_EQ(validateURLs({url("dir.jpg")}, jpg, 0), QList<QUrl>{url("dir.jpg")});
    // At depth 0 the folder is not opened, and its own name has no allowed extension, so nothing
    // is left.
    EXPECT_TRUE(validateURLs({url("folder")}, jpg, 0).isEmpty());
    // An upper-case list entry never matches.
    EXPECT_TRUE(validateURLs({url("x.JPG")}, QStringList{"JPG"}, 1).isEmpty());
    EXPECT_TRUE(validateURLs({url("missing-folder")}, jpg, 1).isEmpty());
    EXPECT_TRUE(validateURLs({}, jpg, 1).isEmpty());
}

// One counter serves all four calls, so each expected value of done is the number of fades
// finished so far; a completion run twice would upset the checks after it.
TEST(Fade, AnswersTheViewsThatChangedAndAlwaysCompletesOnce) {
    QWidget container;
    auto* a = GWBasicView::create<GWView>(&container);
    auto* b = GWBasicView::create<GWView>(&container);
    b->setAlphaValue(0);
    int done = 0;
    // Only b is answered, as a is already opaque. Without animation the 0.3 seconds do not count:
    // the alpha is set and the completion has run when the call returns.
    EXPECT_EQ(appear(true, false, 0.3, {a, b}, [&] { ++done; }), QList<GWView*>{b});
    EXPECT_EQ(done, 1);
    EXPECT_EQ(b->alphaValue(), 1);
    // Nothing to change, animated: the completion waits for the (empty) fade's end.
    EXPECT_TRUE(appear(true, true, 0.2, {a, b}, [&] { ++done; }).isEmpty());
    // 150 of the fade's 200 ms: too early for the completion. The next 100 make 250, past the end.
    advance(150);
    EXPECT_EQ(done, 1);
    advance(100);
    EXPECT_EQ(done, 2);
    EXPECT_TRUE(appear(false, false, 0.2, {}, [&] { ++done; }).isEmpty());
    EXPECT_EQ(done, 3);
    EXPECT_EQ(appear(false, true, 0.2, {a}, [&] { ++done; }), QList<GWView*>{a});
    // Halfway through 200 ms. The checks ask only for a value strictly between 0 and 1, so the
    // fade's curve may change without breaking them.
    advance(100);
    EXPECT_GT(a->alphaValue(), 0);
    EXPECT_LT(a->alphaValue(), 1);
    advance(150);
    EXPECT_EQ(a->alphaValue(), 0);
    EXPECT_EQ(done, 4);
}

TEST(Names, ApplicationNameReplacesTheOldNameInAnyCase) {
    EXPECT_EQ(GWCommon::applicationName(), "Glintwell");
    // Two spellings in one string show that each occurrence is replaced, not just the first, and
    // that the new name keeps its own capitals whatever the old one had.
    EXPECT_EQ(GWCommon::stringWithCorrectAppNameFromString("TAMBERLIN saves; tamberlin quits"),
              "Glintwell saves; Glintwell quits");
    EXPECT_EQ(GWOrangeColor(), QColor::fromRgbF(1, 197 / 255.f, 73 / 255.f));
}

// The first argument is the class asked about, the second the supposed ancestor; swapping them
// changes the answer, as the GWBasicView and GWView pair shows. A class counts as descending from
// itself.
TEST(Classes, DescentWalksTheSuperclassChain) {
    EXPECT_TRUE(doesDescendFromClass(GWView::staticMetaObject, GWView::staticMetaObject));
    EXPECT_TRUE(doesDescendFromClass(GWMouseEventTrackingView::staticMetaObject, GWBasicView::staticMetaObject));
    EXPECT_TRUE(doesDescendFromClass(GWView::staticMetaObject, QObject::staticMetaObject));
    EXPECT_FALSE(doesDescendFromClass(GWBasicView::staticMetaObject, GWView::staticMetaObject));
    EXPECT_FALSE(doesDescendFromClass(QWidget::staticMetaObject, GWView::staticMetaObject));
}

// A class made from itself alone, set up as a loaded view is; a class that cannot be made so
// gives nothing.
TEST(Classes, AnObjectMadeFromItsClassAlone) {
    // The view has no parent to delete it, so the unique_ptr has to own it.
    std::unique_ptr<GWView> view(createObjectWithClassNamedNib<GWView>());
    ASSERT_NE(view, nullptr);
    // Comparing the meta-object's address shows the exact class; a subclass of GWView would fail
    // here.
    EXPECT_EQ(view->metaObject(), &GWView::staticMetaObject);
    EXPECT_EQ(view->parentWidget(), nullptr);
    EXPECT_EQ(createObjectWithClassNamedNib<GWBasicView>(), nullptr);
}

// The loop runs inside the call and takes events already waiting, so each round posts its mouse
// events first and then starts the loop.
TEST(TrackingLoop, HandsDragsToTheirHandlerAndEndsAtTheRelease) {
    QWidget* window = gw::uitest::makeWindow(100, 100);
    auto* view = new QWidget(window);
    view->setGeometry(10, 10, 50, 50);
    view->show();
    // Without a handler nothing is read: the queued press stays for the window.
    int windowPresses = 0;
    // Counts the presses that reach the view by normal delivery. Returning false lets each event
    // go on to the view as usual.
    struct Counter : QObject {
        int* count;
        explicit Counter(int* c) : count(c) {}
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::MouseButtonPress) ++*count;
            return false;
        }
    } counter(&windowPresses);
    view->installEventFilter(&counter);
    // postEvent takes ownership of the event, so it must come from new. The position is given in
    // the view's coordinates and mapped for the window: {5, 5} in the view at (10, 10) is {15, 15}
    // there.
    auto mouse = [&](QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QCoreApplication::postEvent(view, new QMouseEvent(type, at, view->mapTo(window, at), view->mapToGlobal(at),
                                                          button, buttons, Qt::NoModifier));
    };
    mouse(QEvent::MouseButtonPress, {5, 5}, Qt::LeftButton, Qt::LeftButton);
    runTrackingLoopWithDraggingHandler(view, {}, {});
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(windowPresses, 1);

    std::vector<QPointF> drags;
    int ups = 0;
    mouse(QEvent::MouseMove, {6, 7}, Qt::NoButton, Qt::LeftButton);
    mouse(QEvent::MouseMove, {8, 9}, Qt::NoButton, Qt::LeftButton);
    // The release must be queued before the call, since the test cannot post anything while the
    // loop holds its thread.
    mouse(QEvent::MouseButtonRelease, {8, 9}, Qt::LeftButton, Qt::NoButton);
    mouse(QEvent::MouseMove, {30, 30}, Qt::NoButton, Qt::NoButton);  // after the loop: not a drag
    runTrackingLoopWithDraggingHandler(
        view, [&](QMouseEvent* e) { drags.push_back(e->position()); }, [&](QMouseEvent*) { ++ups; });
    EXPECT_EQ(drags, (std::vector<QPointF>{{6, 7}, {8, 9}}));
    EXPECT_EQ(ups, 1);
    // Delivers the move left over behind the release. The count staying at 2 shows the drag
    // handler is no longer used once the loop has returned.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(drags.size(), 2u);
    delete window;
}

TEST(Description, NamesTheFrameBoundsLayerAndWhoPlacesTheView) {
    QWidget container;
    container.resize(200, 100);
    auto* placed = GWBasicView::create<GWView>(&container);
    placed->setGeometry(10, 20, 30, 40);
    placed->setAlphaValue(0.5);
    const QString text = GWCommon::description(placed);
    // The address is plain lower-case hexadecimal without padding. Only the start and the end of
    // the text are checked, so what lies between is left open.
    EXPECT_TRUE(text.startsWith(QString("<gw::GWView: 0x%1>\n").arg(quintptr(placed), 0, 16))) << text.toStdString();
    // The frame is in the parent's coordinates, while the bounds start at zero with the same size.
    // The container is never shown, yet hidden reads 0: it tells the view's own state, not whether
    // it can be seen.
    EXPECT_TRUE(text.endsWith("frame: {{10, 20}, {30, 40}}, bounds: {{0, 0}, {30, 40}}, wantsLayer: 1, TAMIC: 1, "
                              "hidden: 0, alpha: 0.500000; UIE: 1 "))
        << text.toStdString();
    auto* filling = GWBasicView::create<GWView>(&container);
    // Embedding stretches the view over the 200 x 100 container and turns TAMIC to 0, where the
    // view placed by hand has 1.
    embedInContainer(filling);
    EXPECT_TRUE(GWCommon::description(filling).contains("frame: {{0, 0}, {200, 100}}, bounds: {{0, 0}, {200, 100}}, "
                                                        "wantsLayer: 1, TAMIC: 0"));
    // Declared after its parent, so it is destroyed first and leaves the container's children. The
    // other way round, the container would delete an object on the stack.
    QWidget plain(&container);
    plain.setGeometry(1, 2, 3, 4);
    plain.hide();
    EXPECT_TRUE(GWCommon::description(&plain).endsWith("wantsLayer: 0, TAMIC: 1, hidden: 1, alpha: 1.000000"));
}

// The cursors of a window's cursor views are set again from their own rules: a stale cursor
// goes, the view's own comes back; another window's views are left alone.
TEST(Cursors, InvalidatingAViewsCursorRectsRebuildsTheWindowsCursors) {
    QWidget* window = gw::uitest::makeWindow(200, 100);
    QWidget* other = gw::uitest::makeWindow(200, 100);
    auto* pointing = GWBasicView::create<GWMouseEventTrackingView>(window);
    pointing->setViewCursor(QCursor(Qt::PointingHandCursor));
    auto* plain = GWBasicView::create<GWMouseEventTrackingView>(window);
    auto* elsewhere = GWBasicView::create<GWMouseEventTrackingView>(other);
    // Sets the cursor through Qt directly, past setViewCursor, so the views' own rules stay as
    // they were and all three start out stale.
    for (QWidget* w : {static_cast<QWidget*>(pointing), static_cast<QWidget*>(plain), static_cast<QWidget*>(elsewhere)})
        w->setCursor(Qt::WaitCursor);
    GWCommon::invalidateCursorRectsWindow(window, elsewhere);  // not a view of that window
    EXPECT_EQ(elsewhere->cursor().shape(), Qt::WaitCursor);
    GWCommon::invalidateCursorRectsWindow(window, pointing);
    EXPECT_EQ(pointing->cursor().shape(), Qt::PointingHandCursor);
    // With no rule of its own the view must have its cursor unset, not set to an arrow. The
    // attribute tells the two apart; cursor() would answer with the parent's.
    EXPECT_FALSE(plain->testAttribute(Qt::WA_SetCursor));
    EXPECT_EQ(elsewhere->cursor().shape(), Qt::WaitCursor);
    delete window;
    delete other;
}

TEST(KeyEquivalent, IsTheUnmodifiedCharacterOrNothing) {
    // The event's text is "A", but the answer is the character the key gives without Shift.
    const QKeyEvent shiftedA(QEvent::KeyPress, Qt::Key_A, Qt::ShiftModifier, "A");
    EXPECT_EQ(keyEquivalent(&shiftedA), "a");
    const QKeyEvent minus(QEvent::KeyPress, Qt::Key_Minus, Qt::NoModifier, "-");
    EXPECT_EQ(keyEquivalent(&minus), "-");
    // A dead key carries no text of its own.
    const QKeyEvent dead(QEvent::KeyPress, Qt::Key_Dead_Acute, Qt::NoModifier);
    EXPECT_TRUE(keyEquivalent(&dead).isEmpty());
}

TEST(UIImage, SRGBGrayStaysGrayAndConversionRunsOffTheGuiThread) {
    // sRGB in, sRGB out: 0, 0.5 and 1 give 0, 127.5 +- 0.5 and 255.
    const float argb[] = {1, 0, 0, 0, 1, 0.5f, 0.5f, 0.5f, 1, 1, 1, 1};
    const QImage img = uiImageFromARGB(argb, 3, 1, *ColorProfile::sRGB());
    ASSERT_EQ(img.size(), QSize(3, 1));
    EXPECT_EQ(QColor(img.pixel(0, 0)), QColor(0, 0, 0));
    // 0.5 x 255 is 127.5, between two 8-bit values, so both 127 and 128 pass.
    EXPECT_NEAR(qRed(img.pixel(1, 0)), 127.5, 0.6);
    EXPECT_EQ(qRed(img.pixel(1, 0)), qGreen(img.pixel(1, 0)));
    EXPECT_EQ(QColor(img.pixel(2, 0)), QColor(255, 255, 255));
    EXPECT_TRUE(uiImageFromARGB(argb, 0, 1, *ColorProfile::sRGB()).isNull());

    // A display image in the working space, 8 bits a sample, 3 x 64: a gradient down the rows,
    // gray across. The rows convert in bands on several threads: each row must come out as it
    // does converted alone.
    auto display = std::make_shared<PlatformImage>();
    display->width = 3;
    display->height = 64;
    display->layout = PixelLayout{ColorModel::RGB, 1, PixelLayout::Alpha::None};
    display->colorSpace = ColorProfile::working();
    // 3 pixels x 3 samples x 1 byte, with no padding, so nine bytes fill a whole row.
    display->bytesPerRow = 9;
    ASSERT_TRUE(display->allocate());
    // The nine equal samples make the row gray. The last row gives 63 x 4 = 252, which still fits
    // a byte, so no two rows are alike and a misplaced one would show.
    for (int64_t y = 0; y < display->height; ++y)
        for (int i = 0; i < 9; ++i) display->row(y)[i] = uint8_t(y * 4);
    QObject receiver;
    QImage delivered;
    std::string deliveredPath;
    // Doubles as the sign of delivery: the callback sets it last, so the path and the image are in
    // place once it is not null.
    QThread* deliveredOn = nullptr;
    auto completion = onGuiThreadWithUIImages(&receiver, [&](const std::string& path, const QImage& result) {
        deliveredPath = path;
        delivered = result;
        deliveredOn = QThread::currentThread();
    });
    // Joining blocks the GUI thread until the completion returns, so the completion must not wait
    // for delivery there; the result comes in when the queue is run below.
    std::thread([completion, display] { completion(std::string("gray.png"), display); }).join();
    // The conversion runs on a real worker thread: wait for it, not for the animation clock.
    ASSERT_TRUE(mainQueue().runUntil([&] { return deliveredOn != nullptr; }, std::chrono::seconds(30)));
    EXPECT_EQ(deliveredOn, QCoreApplication::instance()->thread());
    EXPECT_EQ(deliveredPath, "gray.png");
    ASSERT_EQ(delivered.size(), QSize(3, 64));
    for (int64_t y = 0; y < display->height; ++y) {
        // Takes over the image's format, cut to one row with a buffer of its own, to convert that
        // row without any neighbours or bands.
        PlatformImage row = display->format();
        row.height = 1;
        ASSERT_TRUE(row.allocate());
        std::copy_n(display->row(y), 9, row.row(0));
        const QImage alone = uiImageFromPlatformImage(row);
        for (int x = 0; x < 3; ++x) {
            const QRgb p = delivered.pixel(x, int(y));
            // Must match exactly, as banding may not alter a pixel. Grayness after the change of
            // profile is held only to one step of 255.
            EXPECT_EQ(p, alone.pixel(x, 0)) << "row " << y;
            EXPECT_NEAR(qRed(p), qGreen(p), 1);
            EXPECT_NEAR(qBlue(p), qGreen(p), 1);
        }
    }
    // No image, no conversion: a null one.
    deliveredOn = nullptr;
    std::thread([completion] { completion(std::string("none"), std::shared_ptr<PlatformImage>()); }).join();
    ASSERT_TRUE(mainQueue().runUntil([&] { return deliveredOn != nullptr; }, std::chrono::seconds(30)));
    // delivered still held the 3 x 64 image from before, so a null one shows that the callback
    // really replaced it.
    EXPECT_TRUE(delivered.isNull());
}
