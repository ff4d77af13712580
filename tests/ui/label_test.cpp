// Labels, titled buttons and localised controls, measured with the registered display font.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QTemporaryDir>

#include <cmath>
#include <fstream>

#include "platform/bundle.h"
#include "platform/localization.h"
#include "platform/log.h"
#include "ui/GWFonts.h"
#include "ui/GWLabel.h"
#include "ui_test_support.h"

using namespace gw;

namespace {
// A German table in a resource folder of the test's own.
struct GermanTable {
    QTemporaryDir dir;
    GermanTable() {
        QDir(dir.path()).mkpath("l10n/de");
        std::ofstream(dir.filePath("l10n/de/Localizable.plist").toStdString())
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
               "<key>EXPORT</key><string>EXPORTIEREN</string>"
               "<key>Quit</key><string>Beenden</string>"
               "</dict></plist>\n";
        Bundle::addResourceDirectory(dir.path().toStdString());
        setLocalizationLanguage("de");
    }
    ~GermanTable() { setLocalizationLanguage("en"); }
};
}  // namespace

TEST(Fonts, DisplayNamesResolveToTheRegisteredInterFaces) {
    ASSERT_TRUE(GWFonts::registerDisplayFonts());
    for (const char* name : {GWFonts::kDisplayHeavy, GWFonts::kDisplayBlack}) {
        const QString family = GWFonts::substituteFamily(name);
        EXPECT_TRUE(family.startsWith("Inter")) << family.toStdString();
        EXPECT_EQ(QFontInfo(GWFonts::font(name, 15)).family(), family);
    }
    EXPECT_EQ(QFontInfo(GWFonts::font(GWFonts::kDisplayHeavy, 15)).pixelSize(), 15);
}

TEST(Fonts, FamiliesAreFoundByNameAndAMissingOneFallsBackLoggedOnce) {
    QTemporaryDir dir;
    const std::string logPath = dir.filePath("Log.log").toStdString();
    setLogOutputPath(logPath);
    EXPECT_EQ(GWFonts::installedFamily({"Glintwell Missing Family", "Inter"}), "Inter");
    EXPECT_EQ(GWFonts::installedFamily({"Glintwell Missing Family"}), QString());
    EXPECT_EQ(GWFonts::installedFamily({"Glintwell Missing Family"}), QString());
    setLogOutputPath("");
    QFile log(QString::fromStdString(logPath));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(log.readAll()).count("Glintwell Missing Family"), 1);
}

TEST(Label, LocalisesItsTitleAndMenusAndFieldsDoToo) {
    GermanTable german;
    QWidget container;
    auto* label = GWBasicView::create<GWLabel>(&container);
    label->setTitle("EXPORT");
    EXPECT_EQ(label->title(), "EXPORTIEREN");
    EXPECT_EQ(GWMenuItem("Quit").text(), "Beenden");
    EXPECT_EQ(GWMenu("Quit").title(), "Beenden");
    GWTextField field;
    field.setStringValue("Quit");
    EXPECT_EQ(field.text(), "Beenden");
    GWLocalizedTextField plain;
    plain.setStringValue("Quit");
    EXPECT_EQ(plain.text(), "Quit");
    label->setTitle("Not a key");
    EXPECT_EQ(label->title(), "Not a key");
}

TEST(Label, IntrinsicSizeIsTheTextWidthPlusTwentyAndTheLineHeight) {
    QWidget container;
    auto* label = GWBasicView::create<GWLabel>(&container);
    label->setLabelFont(GWFonts::kDisplayHeavy, 15);
    const QFontMetricsF fm(GWFonts::font(GWFonts::kDisplayHeavy, 15));
    const double lineHeight = std::ceil(fm.ascent() + fm.descent());
    EXPECT_EQ(label->sizeForCurrentString(), QSizeF(20, lineHeight));
    label->setTitle("EXPORT");
    EXPECT_EQ(label->sizeForCurrentString(), QSizeF(std::ceil(fm.horizontalAdvance("EXPORT") + 20), lineHeight));
    // Letter spacing widens the measured text by the spacing per character.
    label->setSpacing(1.0);
    EXPECT_NEAR(label->sizeForCurrentString().width(), std::ceil(fm.horizontalAdvance("EXPORT") + 6 + 20), 1.0);
}

TEST(Label, CentresOneLineVerticallyByWholePoints) {
    QWidget container;
    auto* label = GWBasicView::create<GWLabel>(&container);
    label->setLabelFont(GWFonts::kDisplayHeavy, 15);
    const QFontMetricsF fm(GWFonts::font(GWFonts::kDisplayHeavy, 15));
    const double line = fm.ascent() + fm.descent() - fm.descent() + fm.lineWidth();
    const double inset = std::floor((40 - std::floor(line)) * 0.5);
    EXPECT_EQ(label->adjustedFrameToVerticallyCenterText(QRectF(0, 0, 100, 40)), QRectF(0, inset, 100, 40 - 2 * inset));
}

TEST(Label, UnknownAlignmentDrawsLikeTheDefaultLeftAlignment) {
    QWidget* window = gw::uitest::makeWindow(200, 40);
    auto* label = GWBasicView::create<GWLabel>(window);
    label->setGeometry(0, 0, 200, 40);
    label->setTitle("Glint");
    label->setTitleColor(Qt::black);
    label->setAlignment(0);
    const QImage left = gw::uitest::grabImage(label);
    label->setAlignment(3);
    EXPECT_EQ(gw::uitest::grabImage(label), left);
    label->setAlignment(2);
    EXPECT_NE(gw::uitest::grabImage(label), left);
    delete window;
}

TEST(TitledButton, CentresItsLabelInTheHeavyFontWithSpacingOne) {
    QWidget* window = gw::uitest::makeWindow(300, 100);
    auto* button = GWBasicView::create<GWTitledButton>(window);
    button->setGeometry(10, 10, 200, 50);
    button->setTitle("START OVER");
    GWLabel* label = button->titleLabel();
    EXPECT_EQ(label->fontName(), GWTitledButton::defaultFontName());
    EXPECT_EQ(label->fontSize(), 15);
    EXPECT_EQ(label->spacing(), 1.0);
    EXPECT_EQ(label->geometry().center(), QRect(0, 0, 200, 50).center());
    EXPECT_EQ(button->title(), "START OVER");  // the key, while the label holds the text
    button->setFontSize(20);
    EXPECT_EQ(label->fontSize(), 20);
    EXPECT_EQ(label->fontName(), GWTitledButton::defaultFontName());
    int calls = 0;
    QObject target;
    button->setTarget(&target);
    button->setAction([&] { ++calls; });
    GWPerformSelector(button->target(), button->action());
    GWPerformSelector(nullptr, button->action());
    GWPerformSelector(&target, {});
    EXPECT_EQ(calls, 1);
    delete window;
}
