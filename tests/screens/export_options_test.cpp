#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QDialog>
#include <QFileDialog>
#include <QSlider>
#include <QStackedWidget>
#include <QTemporaryDir>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include "app/GWGlintwellHelpers.h"
#include "app/GWPanels.h"
#include "platform/imaging/image_destination.h"
#include "read_only_folder.h"
#include "ui/services/GWExportOptionsView.h"
#include "ui/services/GWQtPanelPresenter.h"
#include "ui/ui_test_support.h"

namespace gw {
namespace {

struct ExportOptions : ::testing::Test {
    UserDefaults& defaults = UserDefaults::standard();
    ExportOptions() { defaults.removeObjectForKey(kPreviousExportImageTypeKey); }
    // As the export panel sets it up: no metadata, colour space 0, no type, depth 0.
    std::unique_ptr<GWExportOptionsView> panelView() {
        return std::unique_ptr<GWExportOptionsView>(
            GWExportOptionsView::exportOptionsViewWithMetadata(Value(), 0, std::nullopt, 0));
    }
    static void choose(GWExportOptionsView& view, const std::string& type) {
        const auto types = GWExportOptionsView::saveTypes();
        const auto at = std::find(types.begin(), types.end(), type);
        ASSERT_NE(at, types.end()) << type;
        view.popUpButton()->setCurrentIndex(int(at - types.begin()));
    }
};

TEST_F(ExportOptions, OffersTheWritableTypesByName) {
    const auto types = GWExportOptionsView::saveTypes();
    const auto names = GWExportOptionsView::readableSaveTypes();
    ASSERT_EQ(types.size(), names.size());
    for (const char* t : {"public.jpeg", "public.png", "public.tiff"})
        EXPECT_NE(std::find(types.begin(), types.end(), t), types.end()) << t;
    EXPECT_EQ(std::find(types.begin(), types.end(), "com.compuserve.gif"), types.end());
    auto view = panelView();
    ASSERT_EQ(view->popUpButton()->count(), int(names.size()));
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(view->popUpButton()->itemText(int(i)).toStdString(), names[i]);
}

TEST_F(ExportOptions, NothingRememberedOpensOnJPEGAtQuality085AndRemembersIt) {
    auto view = panelView();
    EXPECT_EQ(view->type(), "public.jpeg");
    EXPECT_EQ(defaults.stringForKey(kPreviousExportImageTypeKey), "public.jpeg");
    EXPECT_EQ(view->tabView()->currentIndex(), 1);
    EXPECT_EQ(view->qualitySlider()->value(), 85);
    const Value props = view->imageProperties();
    EXPECT_DOUBLE_EQ(props[ImageDestinationProperty::kLossyCompressionQuality].toDouble(), 0.85);
    EXPECT_EQ(props["Depth"].toInt(), 8);
    // The compression starts on the second item, whatever the type.
    EXPECT_EQ(view->compressionPopUpButton()->currentIndex(), 1);
    EXPECT_EQ(props["{TIFF}"][ImageDestinationProperty::kCompression].toInt(),
              view->compressionPopUpButton()->itemData(1).toLongLong());
    // Colour space 0 shows the first item (files are always written in sRGB; not changeable).
    EXPECT_EQ(view->colorSpaceIndex(), 0);
    EXPECT_FALSE(view->colorSpacePopUpButton()->isEnabled());
}

TEST_F(ExportOptions, ARememberedTypeIsTakenUnlessItIsNotOffered) {
    const struct {
        const char* stored;
        const char* expected;
    } cases[] = {{"public.png", "public.png"},
                 {"public.tiff", "public.tiff"},
                 {"com.compuserve.gif", "public.jpeg"},  // never offered
                 {"com.example.nothing", "public.jpeg"}};
    for (const auto& c : cases) {
        defaults.setString(kPreviousExportImageTypeKey, c.stored);
        EXPECT_EQ(panelView()->type(), c.expected) << c.stored;
        EXPECT_EQ(defaults.stringForKey(kPreviousExportImageTypeKey), c.expected);
    }
    // A type given by the caller wins over the remembered one.
    std::unique_ptr<GWExportOptionsView> given(
        GWExportOptionsView::exportOptionsViewWithMetadata(Value(), 3, std::string("public.png"), 8));
    EXPECT_EQ(given->type(), "public.png");
    EXPECT_EQ(given->colorSpaceIndex(), 2);
}

TEST_F(ExportOptions, TheTypeDecidesTabDepthAndWhatThePanelShows) {
    auto view = panelView();
    QFileDialog panel(nullptr, Qt::Widget);
    panel.setOption(QFileDialog::DontUseNativeDialog);
    panel.setAcceptMode(QFileDialog::AcceptSave);
    view->addViewToSavePanel(&panel);
    EXPECT_EQ(panel.nameFilters(), QStringList{GWExportOptionsView::nameFilterForType("public.jpeg")});
    const Value before = view->imageProperties();  // built now; the depth still follows

    choose(*view, "public.tiff");
    EXPECT_EQ(view->tabView()->currentIndex(), 2);
    EXPECT_EQ(view->depth(), 16u);
    EXPECT_EQ(view->imageProperties()["Depth"].toInt(), 16);
    EXPECT_EQ(panel.nameFilters(), QStringList{"TIFF (*.tiff *.tif)"});
    EXPECT_EQ(panel.defaultSuffix(), "tiff");
    EXPECT_EQ(defaults.stringForKey(kPreviousExportImageTypeKey), "public.tiff");

    choose(*view, "public.png");
    EXPECT_EQ(view->tabView()->currentIndex(), 0);
    EXPECT_EQ(view->depth(), 8u);
    EXPECT_EQ(view->imageProperties()["Depth"].toInt(), 8);
    EXPECT_EQ(panel.defaultSuffix(), "png");
    EXPECT_EQ(before["Depth"].toInt(), 8);
}

// The depth pop-up only shows the depth given at set-up: the services layer's 0 shows its
// second item whatever the type; the type alone decides what is written.
TEST_F(ExportOptions, TheDepthPopUpShowsTheSetUpDepthOnly) {
    const struct {
        uint64_t setUpDepth;
        int shown;
    } cases[] = {{0, 1}, {8, 0}, {16, 1}};
    for (const auto& c : cases) {
        std::unique_ptr<GWExportOptionsView> view(
            GWExportOptionsView::exportOptionsViewWithMetadata(Value(), 0, std::string("public.jpeg"), c.setUpDepth));
        SCOPED_TRACE(c.setUpDepth);
        EXPECT_FALSE(view->depthPopUpButton()->isEnabled());
        for (const auto& [type, depth] : {std::pair{"public.jpeg", 8}, {"public.tiff", 16}, {"public.png", 8}}) {
            choose(*view, type);
            EXPECT_EQ(view->depthPopUpButton()->currentIndex(), c.shown) << type;
            EXPECT_EQ(view->depth(), uint64_t(depth)) << type;
            EXPECT_EQ(view->imageProperties()["Depth"].toInt(), depth) << type;
        }
    }
}

// The TIFF compression starts as the pop-up's second item (LZW), even where the metadata
// handed in named another.
TEST_F(ExportOptions, TheCompressionStartsAsTheSecondItemWhateverTheMetadataSaid) {
    Value metadata = ValueDictionary{};
    metadata["{TIFF}"][ImageDestinationProperty::kCompression] = 32773;
    std::unique_ptr<GWExportOptionsView> view(
        GWExportOptionsView::exportOptionsViewWithMetadata(metadata, 0, std::string("public.tiff"), 0));
    EXPECT_EQ(view->compressionPopUpButton()->currentIndex(), 1);
    EXPECT_EQ(view->imageProperties()["{TIFF}"][ImageDestinationProperty::kCompression].toInt(),
              view->compressionPopUpButton()->itemData(1).toLongLong());
}

// JPEG 2000 is offered by name, at 16 bits, with JPEG's quality slider.
TEST_F(ExportOptions, JPEG2000IsOfferedAt16BitsWithTheQualitySlider) {
    const auto types = GWExportOptionsView::saveTypes();
    const auto names = GWExportOptionsView::readableSaveTypes();
    const auto at = std::find(types.begin(), types.end(), "public.jpeg-2000");
    ASSERT_NE(at, types.end());
    EXPECT_EQ(names[size_t(at - types.begin())], "JPEG 2000");
    auto view = panelView();
    QFileDialog panel(nullptr, Qt::Widget);
    panel.setOption(QFileDialog::DontUseNativeDialog);
    panel.setAcceptMode(QFileDialog::AcceptSave);
    view->addViewToSavePanel(&panel);
    choose(*view, "public.jpeg-2000");
    EXPECT_EQ(view->type(), "public.jpeg-2000");
    EXPECT_EQ(defaults.stringForKey(kPreviousExportImageTypeKey), "public.jpeg-2000");
    EXPECT_EQ(view->tabView()->currentIndex(), 1);
    EXPECT_EQ(view->tabView()->currentWidget(), view->qualitySlider()->parentWidget());
    EXPECT_EQ(view->depth(), 16u);
    EXPECT_EQ(panel.nameFilters(), QStringList{"JPEG 2000 (*.jp2)"});
    EXPECT_EQ(panel.defaultSuffix(), "jp2");
    view->qualitySlider()->setValue(100);
    Value props = view->imageProperties();
    EXPECT_EQ(props["Depth"].toInt(), 16);
    EXPECT_DOUBLE_EQ(props[ImageDestinationProperty::kLossyCompressionQuality].toDouble(), 1.0);
    // Remembered for the next panel.
    EXPECT_EQ(panelView()->type(), "public.jpeg-2000");
}

TEST_F(ExportOptions, QualityAndCompressionReachTheProperties) {
    auto view = panelView();
    view->qualitySlider()->setValue(40);
    EXPECT_DOUBLE_EQ(view->imageProperties()[ImageDestinationProperty::kLossyCompressionQuality].toDouble(), 0.4);
    view->compressionPopUpButton()->setCurrentIndex(0);
    EXPECT_EQ(view->imageProperties()["{TIFF}"][ImageDestinationProperty::kCompression].toInt(),
              view->compressionPopUpButton()->itemData(0).toLongLong());
}

// The export panel of the Qt presenter, answered as a user would through its widgets.
struct ExportPanel : ExportOptions {
    QTemporaryDir folder;
    std::shared_ptr<GWQtPanelPresenter> presenter = std::make_shared<GWQtPanelPresenter>();
    ExportPanel() { setPanelPresenter(presenter); }
    ~ExportPanel() override { setPanelPresenter(nullptr); }
    static QFileDialog* openPanel() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == GWQtPanelPresenter::kExportPanelObjectName && w->isVisible())
                return qobject_cast<QFileDialog*>(w);
        return nullptr;
    }
    // Puts the text into the name field and presses Return there.
    static void typeAndReturn(QFileDialog* panel, const QString& text) {
        auto* name = panel->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_TRUE(name && name->isVisible());
        name->setFocus();
        name->setText(text);  // typed whole: no completion list in between
        QTest::keyClick(name, Qt::Key_Return);
        QCoreApplication::processEvents();
    }
};

struct DialogAnswer {
    std::optional<int64_t> result;
    std::string url, directory, type;
    int64_t depth = 0;
    Value properties;
    int answers = 0;
};

GWGlintwellHelpers::ExportDialogCompletion recordInto(DialogAnswer& a) {
    return [&a](int64_t r, const std::string& u, const std::string& d, const std::string& t, int64_t depth,
                const Value& p) {
        a.result = r, a.url = u, a.directory = d, a.type = t, a.depth = depth, a.properties = p;
        ++a.answers;
    };
}

// What the user sees: the file view, the name field, Save and Cancel, and the options in the
// same window.
TEST_F(ExportPanel, ShowsTheFilesTheNameSaveCancelAndTheOptions) {
    DialogAnswer answer;
    GWGlintwellHelpers::showExportDialogWithPaths({"/photos/holiday.jpg"}, recordInto(answer));
    QFileDialog* panel = openPanel();
    ASSERT_TRUE(panel);
    EXPECT_TRUE(panel->testOption(QFileDialog::DontUseNativeDialog));
    auto* list = panel->findChild<QAbstractItemView*>("listView");
    auto* details = panel->findChild<QAbstractItemView*>("treeView");
    QAbstractItemView* files = list && list->isVisible() ? list : details;  // as a list or in detail
    auto* name = panel->findChild<QLineEdit*>("fileNameEdit");
    auto* buttons = panel->findChild<QDialogButtonBox*>("buttonBox");
    auto* options = panel->findChild<GWExportOptionsView*>();
    ASSERT_TRUE(files && name && buttons && options);
    for (QWidget* w : std::initializer_list<QWidget*>{files, name, buttons, options}) EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(name->text(), "holiday");
    EXPECT_TRUE(buttons->button(QDialogButtonBox::Cancel) && buttons->button(QDialogButtonBox::Cancel)->isVisible());
    EXPECT_GE(panel->width(), 400);
    EXPECT_GE(panel->height(), 300);
    panel->reject();
    EXPECT_EQ(answer.answers, 1);
    EXPECT_EQ(answer.result, kGWModalResponseCancel);
}

TEST_F(ExportPanel, OnePhotoSavesAsTheChosenTypeWithItsExtension) {
    DialogAnswer answer;
    GWGlintwellHelpers::showExportDialogWithPaths({"/photos/holiday.jpg"}, recordInto(answer));
    QFileDialog* panel = openPanel();
    ASSERT_TRUE(panel);
    EXPECT_TRUE(GWGlintwellHelpers::isSavePanelShowed());
    auto* options = panel->findChild<GWExportOptionsView*>();
    ASSERT_TRUE(options);
    EXPECT_EQ(panel->acceptMode(), QFileDialog::AcceptSave);
    ExportOptions::choose(*options, "public.tiff");  // the typed name takes the type's extension
    typeAndReturn(panel, folder.path() + "/holiday");
    ASSERT_TRUE(answer.result);
    EXPECT_EQ(answer.answers, 1);  // Return reaches the name field and the default button: one answer
    EXPECT_EQ(*answer.result, kGWModalResponseOK);
    EXPECT_EQ(answer.url, (folder.path() + "/holiday.tiff").toStdString());
    EXPECT_EQ(answer.type, "public.tiff");
    EXPECT_EQ(answer.depth, 16);
    EXPECT_EQ(answer.properties["Depth"].toInt(), 16);
    EXPECT_FALSE(GWGlintwellHelpers::isSavePanelShowed());
}

TEST_F(ExportPanel, SeveralPhotosGoIntoTheTypedFolderAndCancelSaysSo) {
    QDir(folder.path()).mkdir("chosen");
    DialogAnswer answer;
    GWGlintwellHelpers::showExportDialogWithPaths({"/p/a.jpg", "/p/b.jpg"}, recordInto(answer));
    QFileDialog* panel = openPanel();
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->fileMode(), QFileDialog::Directory);
    EXPECT_EQ(panel->windowTitle(), "Choose a folder");
    typeAndReturn(panel, folder.path() + "/chosen");
    ASSERT_TRUE(answer.result);
    EXPECT_EQ(answer.answers, 1);
    EXPECT_EQ(*answer.result, kGWModalResponseOK);
    EXPECT_EQ(answer.directory, (folder.path() + "/chosen").toStdString());
    EXPECT_EQ(answer.type, "public.jpeg");

    answer = {};
    GWGlintwellHelpers::showExportDialogWithPaths({"/p/a.jpg"}, recordInto(answer));
    openPanel()->reject();
    ASSERT_TRUE(answer.result);
    EXPECT_EQ(*answer.result, kGWModalResponseCancel);
}

// Reads every message box that shows while it lives and answers it with its default button,
// from inside the box's own event loop.
struct MessageBoxCloser : QObject {
    QStringList texts;
    MessageBoxCloser() { qApp->installEventFilter(this); }
    ~MessageBoxCloser() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (auto* box = qobject_cast<QMessageBox*>(watched); box && e->type() == QEvent::Show) {
            texts << box->text();
            QPointer<QMessageBox> shown(box);
            QMetaObject::invokeMethod(
                box,
                [shown] {
                    if (!shown) return;
                    if (QPushButton* answer = shown->defaultButton()) answer->click();
                    else shown->accept();
                },
                Qt::QueuedConnection);
        }
        return false;
    }
};

// A typed folder that does not exist yet is named as typed (no image extension added), made
// once the user agrees, and taken as the photos' folder.
TEST_F(ExportPanel, ATypedFolderThatDoesNotExistIsMadeAfterAsking) {
    DialogAnswer answer;
    GWGlintwellHelpers::showExportDialogWithPaths({"/p/a.jpg", "/p/b.jpg"}, recordInto(answer));
    QFileDialog* panel = openPanel();
    ASSERT_TRUE(panel);
    const QString typed = folder.path() + "/new/out6";
    MessageBoxCloser questions;
    typeAndReturn(panel, typed);
    ASSERT_EQ(questions.texts.size(), 1) << questions.texts.join('\n').toStdString();
    EXPECT_TRUE(questions.texts.front().contains(typed + "\u201d")) << questions.texts.front().toStdString();
    EXPECT_FALSE(questions.texts.front().contains(".jpg")) << questions.texts.front().toStdString();
    ASSERT_EQ(answer.answers, 1);
    EXPECT_EQ(answer.result, kGWModalResponseOK);
    EXPECT_EQ(answer.directory, typed.toStdString());
    EXPECT_TRUE(QFileInfo(typed).isDir());
}

// The next export panel opens in the folder last saved to, the file's or the chosen one.
TEST_F(ExportPanel, TheNextPanelOpensInTheFolderLastSavedTo) {
    for (const char* name : {"first", "second"}) QDir(folder.path()).mkdir(name);
    DialogAnswer answer;
    GWGlintwellHelpers::showExportDialogWithPaths({"/photos/holiday.jpg"}, recordInto(answer));
    ASSERT_TRUE(openPanel());
    typeAndReturn(openPanel(), folder.path() + "/first/holiday");
    ASSERT_EQ(answer.answers, 1);
    GWGlintwellHelpers::showExportDialogWithPaths({"/photos/other.jpg"}, recordInto(answer));
    ASSERT_TRUE(openPanel());
    EXPECT_EQ(openPanel()->directory().absolutePath(), folder.path() + "/first");
    openPanel()->reject();
    answer = {};
    GWGlintwellHelpers::showExportDialogWithPaths({"/p/a.jpg", "/p/b.jpg"}, recordInto(answer));
    ASSERT_TRUE(openPanel());
    typeAndReturn(openPanel(), folder.path() + "/second");
    ASSERT_EQ(answer.answers, 1);
    GWGlintwellHelpers::showExportDialogWithPaths({"/photos/third.jpg"}, recordInto(answer));
    ASSERT_TRUE(openPanel());
    EXPECT_EQ(openPanel()->directory().absolutePath(), folder.path() + "/second");
    openPanel()->reject();
}

// A folder the photos could not be written into is refused by name and the panel stays for
// another choice, which is then taken: one photo's name in it, or it as several photos' folder.
TEST_F(ExportPanel, AnUnwritableFolderIsRefusedByNameAndThePanelStays) {
    const std::filesystem::path locked = folder.path().toStdString() + "/locked";
    std::filesystem::create_directory(locked);
    QDir(folder.path()).mkdir("chosen");
    const bool readOnly = testing::makeReadOnly(locked);
    const std::shared_ptr<void> unlock(nullptr, [&](void*) { testing::makeWritable(locked); });
    if (!readOnly) GTEST_SKIP() << "cannot make a read-only folder here";
    const QString lockedPath = QString::fromStdString(locked.string());
    const struct {
        std::vector<std::string> photos;
        QString refused, taken;
        std::string url;
    } cases[] = {
        {{"/photos/holiday.jpg"}, lockedPath + "/holiday", folder.path() + "/holiday",
         (folder.path() + "/holiday.jpg").toStdString()},
        {{"/p/a.jpg", "/p/b.jpg"}, lockedPath, folder.path() + "/chosen", (folder.path() + "/chosen").toStdString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refused.toStdString());
        DialogAnswer answer;
        GWGlintwellHelpers::showExportDialogWithPaths(c.photos, recordInto(answer));
        QFileDialog* panel = openPanel();
        ASSERT_TRUE(panel);
        MessageBoxCloser refusals;
        typeAndReturn(panel, c.refused);
        ASSERT_EQ(refusals.texts.size(), 1) << refusals.texts.join('\n').toStdString();
        EXPECT_TRUE(refusals.texts.front().contains(lockedPath)) << refusals.texts.front().toStdString();
        EXPECT_TRUE(refusals.texts.front().contains("cannot be written")) << refusals.texts.front().toStdString();
        EXPECT_EQ(answer.answers, 0);
        EXPECT_EQ(openPanel(), panel);
        typeAndReturn(panel, c.taken);
        EXPECT_EQ(refusals.texts.size(), 1) << refusals.texts.join('\n').toStdString();
        ASSERT_EQ(answer.answers, 1);
        EXPECT_EQ(answer.result, kGWModalResponseOK);
        EXPECT_EQ(c.photos.size() == 1 ? answer.url : answer.directory, c.url);
        EXPECT_FALSE(openPanel());
    }
    EXPECT_TRUE(std::filesystem::is_empty(locked));
}

// A photo whose name is not UTF-8 proposes its name shown with the replacement character; the
// file written keeps the photo's bytes where the user left the name as shown, and what the user
// typed is written as typed. The panel never asked about a file its text could not name, so a
// file already there under those bytes was not agreed to be replaced.
TEST_F(ExportPanel, AProposedNameThatIsNotUTF8KeepsItsBytesWhereTheUserLeftIt) {
    const std::string dir = folder.path().toStdString();
    std::ofstream(dir + "/old\xe9.jpg") << "x";
    const std::shared_ptr<void> clean(nullptr, [&](void*) { std::filesystem::remove(dir + "/old\xe9.jpg"); });
    const QString shownE = QString(QChar::ReplacementCharacter);
    const struct {
        std::string photo;
        QString typed;  // after the folder; empty: the name field's text as proposed
        std::string url;
        bool agreed;  // whether the answer says the user agreed to replace a file there
    } cases[] = {
        {"/photos/caf\xe9.jpg", "", dir + "/caf\xe9.jpg", false},
        {"/photos/caf\xe9.jpg", "caf" + shownE + " 2", dir + "/caf\xe9 2.jpg", false},
        {"/photos/caf\xe9.jpg", "new caf" + shownE, dir + "/new caf\xe9.jpg", false},
        {"/photos/caf\xe9.jpg", QString::fromUtf8("caf\xc3\xa9"), dir + "/caf\xc3\xa9.jpg", true},
        {"/photos/caf\xe9.jpg", "holiday.png", dir + "/holiday.png.jpg", false},
        {"/photos/old\xe9.jpg", "old" + shownE + ".jpg", dir + "/old\xe9.jpg", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        std::optional<GWExportPanelResult> answer;
        GWGlintwellHelpers::showExportPanelWithPaths({c.photo}, [&](const GWExportPanelResult& r) { answer = r; });
        QFileDialog* panel = openPanel();
        ASSERT_TRUE(panel);
        auto* name = panel->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_TRUE(name);
        EXPECT_EQ(name->text(), QString::fromStdString(std::filesystem::path(c.photo).stem().string()));
        MessageBoxCloser questions;
        typeAndReturn(panel, folder.path() + "/" + (c.typed.isEmpty() ? name->text() : c.typed));
        EXPECT_TRUE(questions.texts.isEmpty()) << questions.texts.join('\n').toStdString();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->result, kGWModalResponseOK);
        EXPECT_EQ(answer->url, c.url);
        EXPECT_EQ(answer->replaceConfirmedAt.has_value(), c.agreed);
    }
}

}  // namespace
}  // namespace gw
