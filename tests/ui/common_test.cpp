// Shared helpers: digests, openable types, dropped-URL filtering, fades, names, key characters,
// and the screens' 8-bit sRGB images.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <algorithm>

#include "image/GWImage.h"
#include "ui/GWCommon.h"
#include "ui/GWUIImage.h"
#include "ui/GWView.h"
#include "ui_test_support.h"

using namespace gw;
using gw::uitest::advance;

TEST(Digest, MatchesKnownDigestsAndStopsAtTheFirstNul) {
    EXPECT_EQ(gw::MD5(QString("")), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(gw::MD5(QString("abc")), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(gw::MD5(QString::fromUtf8("a\0b", 3)), gw::MD5(QString("a")));
    EXPECT_EQ(gw::MD5(QString::fromUtf8("a\0c", 3)), gw::MD5(QString("a")));
}

TEST(OpenableTypes, ComeFromTheDeclaredDocumentTypesInOrder) {
    const auto& types = GWAllowedFileTypes();
    ASSERT_FALSE(types.empty());
    EXPECT_EQ(types.front(), "jpg");
    EXPECT_NE(std::find(types.begin(), types.end(), "dng"), types.end());
    EXPECT_NE(std::find(types.begin(), types.end(), "cr2"), types.end());
    EXPECT_EQ(&GWAllowedFileTypes(), &types);  // built once
    EXPECT_EQ(allBundleTypes().size(), qsizetype(types.size()));
}

TEST(DroppedURLs, KeepAllowedFilesAndExpandFoldersOneLevel) {
    QTemporaryDir dir;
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
    EXPECT_EQ(validateURLs({url("x.JPG"), url("folder")}, jpg, 1),
              (QList<QUrl>{url("x.JPG"), url("folder/.h.jpg"), url("folder/a.jpg")}));
    // At depth 0 a folder named like a photo is kept as if it were a file.
    EXPECT_EQ(validateURLs({url("dir.jpg")}, jpg, 0), QList<QUrl>{url("dir.jpg")});
    EXPECT_TRUE(validateURLs({url("folder")}, jpg, 0).isEmpty());
    // An upper-case list entry never matches.
    EXPECT_TRUE(validateURLs({url("x.JPG")}, QStringList{"JPG"}, 1).isEmpty());
    EXPECT_TRUE(validateURLs({url("missing-folder")}, jpg, 1).isEmpty());
    EXPECT_TRUE(validateURLs({}, jpg, 1).isEmpty());
}

TEST(Fade, AnswersTheViewsThatChangedAndAlwaysCompletesOnce) {
    QWidget container;
    auto* a = GWBasicView::create<GWView>(&container);
    auto* b = GWBasicView::create<GWView>(&container);
    b->setAlphaValue(0);
    int done = 0;
    EXPECT_EQ(appear(true, false, 0.3, {a, b}, [&] { ++done; }), QList<GWView*>{b});
    EXPECT_EQ(done, 1);
    EXPECT_EQ(b->alphaValue(), 1);
    // Nothing to change, animated: the completion waits for the (empty) fade's end.
    EXPECT_TRUE(appear(true, true, 0.2, {a, b}, [&] { ++done; }).isEmpty());
    advance(150);
    EXPECT_EQ(done, 1);
    advance(100);
    EXPECT_EQ(done, 2);
    EXPECT_TRUE(appear(false, false, 0.2, {}, [&] { ++done; }).isEmpty());
    EXPECT_EQ(done, 3);
    EXPECT_EQ(appear(false, true, 0.2, {a}, [&] { ++done; }), QList<GWView*>{a});
    advance(100);
    EXPECT_GT(a->alphaValue(), 0);
    EXPECT_LT(a->alphaValue(), 1);
    advance(150);
    EXPECT_EQ(a->alphaValue(), 0);
    EXPECT_EQ(done, 4);
}

TEST(Names, ApplicationNameReplacesTheOldNameInAnyCase) {
    EXPECT_EQ(GWCommon::applicationName(), "Glintwell");
    EXPECT_EQ(GWCommon::stringWithCorrectAppNameFromString("TAMBERLIN saves; tamberlin quits"),
              "Glintwell saves; Glintwell quits");
    EXPECT_EQ(GWOrangeColor(), QColor::fromRgbF(1, 197 / 255.f, 73 / 255.f));
}

TEST(KeyEquivalent, IsTheUnmodifiedCharacterOrNothing) {
    const QKeyEvent shiftedA(QEvent::KeyPress, Qt::Key_A, Qt::ShiftModifier, "A");
    EXPECT_EQ(keyEquivalent(&shiftedA), "a");
    const QKeyEvent minus(QEvent::KeyPress, Qt::Key_Minus, Qt::NoModifier, "-");
    EXPECT_EQ(keyEquivalent(&minus), "-");
    const QKeyEvent dead(QEvent::KeyPress, Qt::Key_Dead_Acute, Qt::NoModifier);
    EXPECT_TRUE(keyEquivalent(&dead).isEmpty());
}

TEST(UIImage, SRGBGrayStaysGrayAndConversionRunsOffTheGuiThread) {
    // sRGB in, sRGB out: 0, 0.5 and 1 give 0, 127.5 +- 0.5 and 255.
    const float argb[] = {1, 0, 0, 0, 1, 0.5f, 0.5f, 0.5f, 1, 1, 1, 1};
    const QImage img = uiImageFromARGB(argb, 3, 1, *ColorProfile::sRGB());
    ASSERT_EQ(img.size(), QSize(3, 1));
    EXPECT_EQ(QColor(img.pixel(0, 0)), QColor(0, 0, 0));
    EXPECT_NEAR(qRed(img.pixel(1, 0)), 127.5, 0.6);
    EXPECT_EQ(qRed(img.pixel(1, 0)), qGreen(img.pixel(1, 0)));
    EXPECT_EQ(QColor(img.pixel(2, 0)), QColor(255, 255, 255));
    EXPECT_TRUE(uiImageFromARGB(argb, 0, 1, *ColorProfile::sRGB()).isNull());

    // A working-space gray image: neutral in, neutral out.
    float* buffer = static_cast<float*>(malloc(sizeof(float) * 4 * 4 * 2));
    for (int i = 0; i < 8; ++i) {
        buffer[i * 4] = 1;
        buffer[i * 4 + 1] = buffer[i * 4 + 2] = buffer[i * 4 + 3] = 0.25f;
    }
    std::shared_ptr<const GWImage> image = GWImage::initWithBuffer(buffer, 4, 2);
    QObject receiver;
    QImage delivered;
    QThread* deliveredOn = nullptr;
    requestUIImage(image, &receiver, [&](QImage result) {
        delivered = std::move(result);
        deliveredOn = QThread::currentThread();
    });
    // The conversion runs on a real worker thread: wait for it, not for the animation clock.
    ASSERT_TRUE(QTest::qWaitFor([&] { return deliveredOn != nullptr; }, 30000));
    EXPECT_EQ(deliveredOn, QCoreApplication::instance()->thread());
    EXPECT_EQ(delivered.size(), QSize(4, 2));
    const QRgb p = delivered.pixel(2, 1);
    EXPECT_NEAR(qRed(p), qGreen(p), 1);
    EXPECT_NEAR(qBlue(p), qGreen(p), 1);
}
