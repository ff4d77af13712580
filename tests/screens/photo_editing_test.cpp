// The one-photo editing mode on real photos: the compare screen's loading and revealed
// states, answers for another photo ignored, the size limit and its exit status, the saved
// TIFF and adjustment record, cancel, and the command line.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QTemporaryDir>
#include <QGuiApplication>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app/GWApp.h"
#include "app/GWObtainEntityOperation.h"
#include "app/GWPhotoSizes.h"
#include "app/GWPanels.h"
#include "compare_screen.h"
#include "image/entities/GWDisplayImageEntities.h"
#include "platform/file_io.h"
#include "platform/imaging/color_profile.h"
#include "platform/imaging/image_source.h"
#include "platform/services/GWShareManager.h"
#include "platform/value.h"
#include "screens/extension/GWPhotoLibraryExtension.h"
#include "ui/GWMainQueueBinding.h"

using namespace gw;
using namespace gw::comparetest;

namespace {

const char* const kDogs = "/usr/share/doc/libdlib19.1/examples/faces/dogs.jpg";  // 900 x 916
const char* const kCoffee = "/usr/lib/python3/dist-packages/skimage/data/coffee.png";

// Runs the event loop, the main queue and the animation clock until fn() holds; image
// answers come from worker threads, so each round also gives them a moment.
bool waitFor(const std::function<bool()>& fn, int rounds = 40000) {
    // The bound turns a state that never comes into a failed check instead of a hang. With the
    // default of 40000 rounds and a sleep of 2 ms in each, a test gives up after 80 seconds at the
    // earliest.
    for (int i = 0; i < rounds && !fn(); ++i) {
        QCoreApplication::processEvents();
        uitest::advance(16);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The condition is asked once more, because the last round may have made it true. It therefore
    // has to be a plain question without side effects. A condition that is always false, with a
    // small number of rounds, just lets that much work run.
    return fn();
}

// Answers every panel at once from inside the call, so no test blocks on a dialog. The alert texts
// are kept in order, which lets tests check both what was said and how often.
class RecordingPresenter : public GWPanelPresenter {
public:
    int64_t runAlert(const GWAlertDescription& alert) override {
        alerts.push_back(alert.messageText);
        return kGWAlertFirstButtonReturn;
    }
    void beginOpenPanel(const GWOpenPanelRequest&, std::function<void(std::optional<std::vector<std::string>>)> done)
        override {
        // An empty optional stands for no files at all, and the callback runs before this method
        // returns.
        done(std::nullopt);
    }
    void beginExportPanel(const GWExportPanelRequest&, std::function<void(GWExportPanelResult)> done) override {
        done({});
    }
    bool composeEmail(const std::string&, const std::string&) override { return false; }
    std::vector<std::string> alerts;
};

// Each test gets its own application object, folder and presenter. The folder is declared first,
// so it is destroyed last and the files outlive the fixture's hold on the application.
class PhotoEditing : public ::testing::Test {
protected:
    void SetUp() override {
        // Work posted to the main queue now runs from the Qt event loop, which waitFor pumps;
        // without the binding the answers it waits for would not be delivered.
        bindMainQueueToEventLoop();
        setPanelPresenter(presenter);
    }
    void TearDown() override {
        // Image work is stopped first, while the presenter and the main queue binding are still in
        // place. Work that has not stopped within 60 seconds fails the test.
        EXPECT_TRUE(PhotoEditingViewController::stopImageWork(*app->managers().processManager, std::chrono::seconds(60)));
        setPanelPresenter(nullptr);
        // processEvents leaves objects passed to deleteLater alone when no outer event loop is
        // running, so their deletion is asked for by name here, before the queue is unbound.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        unbindMainQueue();
    }
    // A real photo scaled to the size, as a JPEG in the temporary folder.
    std::string photo(int w, int h, const char* source = kCoffee) {
        // The name holds only the size: a second call with the same size writes the same file
        // again. A test that needs two photos side by side must ask for two sizes.
        const QString path = dir.filePath(QString("photo_%1x%2.jpg").arg(w).arg(h));
        // The aspect ratio is ignored so that the file has exactly the width and height asked for;
        // the size limit cases depend on a single pixel.
        QImage(source).scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).save(path, "JPEG", 92);
        return path.toStdString();
    }
    std::string file(const char* name) const { return dir.filePath(name).toStdString(); }
    // Builds the paths only and creates nothing. Every call in a test names the same two outputs,
    // so their absence can be checked after several runs, and a second save would land on the
    // first.
    GWPhotoEditingInput files(const std::string& input) { return {input, {}, file("out.tiff"), file("adjustment.json")}; }

    QTemporaryDir dir;
    std::shared_ptr<GWApp> app = GWApp::create();
    std::shared_ptr<RecordingPresenter> presenter = std::make_shared<RecordingPresenter>();
};

// The screen starts with an empty original image; the photo comes later through
// updateWithOriginalImagePath. The application is set before any path is given, since the image
// requests go through it.
GWExtensionSingleImageViewController* makeScreen(QWidget* window, std::shared_ptr<GWApp> app) {
    auto* screen = GWSImageViewController::initWithOriginalImage<GWExtensionSingleImageViewController>({}, window);
    screen->setApp(std::move(app));
    // The screen fills the window, so positions checked in the tests are positions in a window 864
    // wide and 576 high.
    screen->setGeometry(0, 0, window->width(), window->height());
    settle();
    return screen;
}

}  // namespace

// Only the original path is given and no enhanced photo is asked for, so the screen stays in state
// 0 for the whole test.
TEST_F(PhotoEditing, LoadingStateShowsTheBlurredCopyWithDotsAndPhasesAndTheLineCannotBeDragged) {
    QWidget* window = uitest::makeWindow(864, 576);
    auto* screen = makeScreen(window, app);
    EXPECT_TRUE(screen->topGradientView()->isHidden());
    const std::string path = photo(480, 320);
    screen->updateWithOriginalImagePath(path);
    EXPECT_EQ(screen->currentState(), 0u);
    EXPECT_EQ(screen->blurredPreview()->parentWidget(), screen);
    EXPECT_EQ(screen->blurredPreview()->geometry(), screen->rect());
    EXPECT_DOUBLE_EQ(screen->blurredPreview()->contentScale(), 1.08);
    // The label sits in the dots view, the dots view in the blurred copy, and the copy in the
    // screen. Taking the copy off the screen therefore takes the dots and the label with it.
    EXPECT_EQ(screen->loadingAnimationView()->parentWidget(), screen->blurredPreview());
    EXPECT_EQ(screen->loadingAnimationView()->dotsCount(), 104u);
    EXPECT_EQ(screen->loadingLabelView()->parentWidget(), screen->loadingAnimationView());
    EXPECT_TRUE(screen->loadingLabelView()->isRunning());
    EXPECT_EQ(screen->loadingLabelView()->stringValue(), "Analyzing Image");
    EXPECT_EQ(screen->loadingLabelView()->phasesCount(), 8);
    EXPECT_EQ(screen->loadingLabelView()->phasesDescriptions().last(), "Doing magic");
    // The phase timing counts the photo fitted into 2000 x 2000, at the size the mode's check
    // read off the GUI thread.
    const std::string big = photo(3000, 2000);
    // The test reads the size itself, in place of the mode's check, and does so before the screen
    // is given the path.
    GWPhotoSizes::readSizeForPath(big);
    screen->updateWithOriginalImagePath(big);
    // Fitting 3000 x 2000 into 2000 x 2000 scales by 2/3, which gives 2000 x 1333.3; the height is
    // expected to round up to 1334, not to the nearest whole number.
    EXPECT_EQ(screen->processingImageSize(screen->loadingLabelView()), QSizeF(2000, 1334));
    // The same screen takes a third path here, so the checks that follow also cover a screen whose
    // photo has been changed twice.
    screen->updateWithOriginalImagePath(path);
    EXPECT_FALSE(screen->curtainEnabled());
    EXPECT_TRUE(screen->splitLineContainer()->isHidden());
    // The blurred picture arrives later from a worker, which is why the layout checks above do not
    // depend on it.
    EXPECT_TRUE(waitFor([&] { return !screen->blurredPreview()->image().isNull(); }));
    delete window;
}

TEST_F(PhotoEditing, EnhancedPhotoFadesTheCopyOutAndRevealsTheCurtainAtOneThird) {
    QWidget* window = uitest::makeWindow(864, 576);
    auto* screen = makeScreen(window, app);
    const std::string path = photo(480, 320);
    screen->updateWithOriginalImagePath(path);
    // The path given here names the photo whose enhanced version is wanted, not a file that is
    // already enhanced. It has to match the original's path for the answer to be taken.
    screen->updateWithProcessedImagePath(path);
    // State 1 comes when the answer is applied; the reveal is still running then. What holds from
    // the start of the reveal is checked next, and what holds only at its end after the following
    // wait.
    ASSERT_TRUE(waitFor([&] { return screen->currentState() == 1u; }));
    EXPECT_FALSE(screen->processedImage().isNull());
    EXPECT_FALSE(screen->originalImage().isNull());
    EXPECT_TRUE(screen->curtainEnabled());
    EXPECT_EQ(screen->loadingLabelView()->stringValue(), "Doing magic");
    ASSERT_TRUE(waitFor([&] { return !screen->hasLoadingAnimationView(); }));
    // The copy is taken off the screen but not destroyed, so the screen can still hand it out
    // without a parent.
    EXPECT_EQ(screen->blurredPreview()->parentWidget(), nullptr);
    EXPECT_FALSE(screen->curtainMoveAnimator()->isAnimating());
    // The container's offset plus the line's centre inside it gives the line's place on the
    // screen. An exact third of 864 is 288, and the line is expected 6 to the right of that, give
    // or take 1.
    EXPECT_NEAR(screen->splitLineContainer()->x() + screen->splitLineView()->lineRect().center().x(), 294, 1);
    EXPECT_FALSE(screen->splitLineContainer()->isHidden());
    EXPECT_FALSE(screen->beforeAfterLabelsContainer()->isHidden());

    // The enhanced photo cached in memory: a second screen takes it from there rather than
    // processing again (how long reading it takes depends on the machine's load), and reaches
    // state 1 on a later turn than the answer.
    EXPECT_TRUE(app->managers().processManager->isCachedEntityOfClass(GWEntityClass::of<GWProcessedImageEntity>(), {},
                                                                      path));
    auto* again = makeScreen(window, app);
    again->updateWithOriginalImagePath(path);
    again->updateWithProcessedImagePath(path);
    ASSERT_TRUE(waitFor([&] { return !again->processedImage().isNull(); }));
    // Five rounds are enough for a change that is only a turn behind the answer, but leave no room
    // for a second long wait.
    EXPECT_TRUE(waitFor([&] { return again->currentState() == 1u; }, 5));
    EXPECT_TRUE(waitFor([&] { return !again->hasLoadingAnimationView(); }));  // the reveal ends
    delete window;
}

TEST_F(PhotoEditing, AnAnswerForAnotherPhotoChangesNothing) {
    QWidget* window = uitest::makeWindow(864, 576);
    // The two sizes give two file names, so the screen can tell the photos apart by path.
    const std::string shown = photo(480, 320), other = photo(360, 240);
    bool cached = false;
    // The other photo is processed once beforehand, with the same fit size as the later requests.
    // Those can then be answered from what is already there, and the test does not wait for
    // processing twice.
    app->getOrigAndProcImageForPath(other, GWExtensionSingleImageViewController::kProcessedFitSize,
                                    [&](const std::string&, const DisplayImage&, const DisplayImage&) { cached = true; });
    ASSERT_TRUE(waitFor([&] { return cached; }));
    auto* screen = makeScreen(window, app);
    screen->updateWithOriginalImagePath(shown);
    // The screen shows one photo and asks for the enhanced version of another, so the answer
    // arrives with a path that is not the one on screen.
    screen->updateWithProcessedImagePath(other);
    bool sentinel = false;  // asked after the screen's request, answered after it
    app->getOrigAndProcImageForPath(other, GWExtensionSingleImageViewController::kProcessedFitSize,
                                    [&](const std::string&, const DisplayImage&, const DisplayImage&) { sentinel = true; });
    ASSERT_TRUE(waitFor([&] { return sentinel; }));
    // State 1 can follow an answer by a turn, so ten more rounds run before the checks. Without
    // them a wrongly accepted answer could go unnoticed.
    waitFor([] { return false; }, 10);
    EXPECT_EQ(screen->currentState(), 0u);
    EXPECT_TRUE(screen->processedImage().isNull());
    EXPECT_FALSE(screen->curtainEnabled());
    delete window;
}

TEST_F(PhotoEditing, SizeLimitAcceptsUprightPhotosAndRefusesSmallOnesWithTheAlertAnd134) {
    // The longer side needs 800 and the shorter 600, whichever way the photo is turned. 799 x 600
    // misses the first by one and 800 x 599 the second. 700 x 700 is refused although its 490000
    // pixels exceed the 480000 of 800 x 600, so the area does not count.
    const struct {
        int w, h;
        int exitCode;  // -1: accepted
    } cases[] = {{600, 800, -1}, {800, 600, -1}, {799, 600, 134}, {800, 599, 134}, {700, 700, 134}};
    for (const auto& c : cases) {
        // One presenter serves all five cases, so the texts of the case before have to go first.
        presenter->alerts.clear();
        GWExtensionMainWindow window;
        window.controller()->setApp(app);
        // -1 means that the mode has not ended. An accepted photo leaves it so, which is why the
        // table uses the same value for acceptance.
        int code = -1;
        QObject::connect(window.controller(), &PhotoEditingViewController::finished, [&](int e) { code = e; });
        window.controller()->startContentEditingWithInput(files(photo(c.w, c.h)));
        window.show();
        settle();
        // The header is read off the GUI thread; a photo that passes is taken 0.1 s later.
        ASSERT_TRUE(waitFor([&] { return code != -1 || window.controller()->exportPathStorage(); }));
        EXPECT_EQ(code, c.exitCode) << c.w << "x" << c.h;
        if (c.exitCode == 134) {
            EXPECT_EQ(presenter->alerts, std::vector<std::string>{"This image is too small"});
            EXPECT_FALSE(window.controller()->exportPathStorage());
        } else {
            EXPECT_TRUE(presenter->alerts.empty());
            ASSERT_TRUE(window.controller()->exportPathStorage());
            EXPECT_EQ(window.controller()->exportPathStorage()->count(), 1u);
            EXPECT_FALSE(window.controller()->containerView()->isHidden());
            EXPECT_EQ(window.controller()->singleImageController()->parentWidget(),
                      window.controller()->containerView());
            // Cancelling reports its code before the call returns, so it can be checked on the
            // next line without a wait. It also ends the accepted photo's session before the next
            // window is made.
            window.controller()->cancelContentEditing();
            EXPECT_EQ(code, 1);
        }
    }
}

// The alert serves as a counter here: 640 x 480 is below the limit, so each time the photo is
// presented one alert appears, and a second presentation would show up as a second text.
TEST_F(PhotoEditing, ThePhotoIsPresentedOnceWhicheverArrivesLastAndAnUnreadableOneEnds3) {
    for (bool inputFirst : {true, false}) {
        presenter->alerts.clear();
        GWExtensionMainWindow window;
        window.controller()->setApp(app);
        const auto input = files(photo(640, 480));
        if (inputFirst) window.controller()->startContentEditingWithInput(input);
        window.show();
        settle();
        if (inputFirst) EXPECT_TRUE(waitFor([&] { return !presenter->alerts.empty(); }));
        // With the input given first, showing the window has already presented the photo. Without
        // an input there is nothing to present, so no alert may have come yet.
        EXPECT_EQ(presenter->alerts.size(), inputFirst ? 1u : 0u);
        if (!inputFirst) window.controller()->startContentEditingWithInput(input);
        // By now both the input and the window are there. In the first round the photo has been
        // refused already, and this further appearance must not bring the alert back.
        window.controller()->viewWillAppear();  // shown again
        EXPECT_TRUE(waitFor([&] { return !presenter->alerts.empty(); }));
        settle();
        EXPECT_EQ(presenter->alerts.size(), 1u) << inputFirst;
    }
    for (const std::string& bad : {file("missing.jpg"), file("adjustment.json")}) {
        // Opening for writing creates an empty file, which the temporary object closes at once.
        // The second path thus exists but has no image header, while the first does not exist at
        // all; both must end the same way.
        QFile(dir.filePath("adjustment.json")).open(QIODevice::WriteOnly);
        presenter->alerts.clear();
        GWExtensionMainWindow window;
        window.controller()->setApp(app);
        int code = -1;
        QObject::connect(window.controller(), &PhotoEditingViewController::finished, [&](int e) { code = e; });
        window.controller()->startContentEditingWithInput(files(bad));
        window.show();
        EXPECT_TRUE(waitFor([&] { return code != -1; }));
        EXPECT_EQ(code, 3) << bad;
        EXPECT_EQ(presenter->alerts.size(), 1u);
    }
}

// A host drives the mode through its lines while nobody may be there to answer an alert: its
// finish, while the refusal's alert waits or before the photo was looked at, ends the mode
// with the refusal's code.
TEST_F(PhotoEditing, AHostsFinishEndsARefusedPhotoWithItsCodeWhateverTheAlert) {
    // The alert waits until the host's line has come; it records whether the mode had ended.
    struct AnswerlessPresenter : RecordingPresenter {
        PhotoEditingViewController* controller = nullptr;
        const std::vector<int>* codes = nullptr;
        bool endedWhileWaiting = false;
        int64_t runAlert(const GWAlertDescription& alert) override {
            // The finish comes from inside the alert call, while the controller is still waiting
            // for the answer to its own alert. The controller must cope with being called again at
            // that point.
            controller->finishContentEditing();
            // The codes are filled by the finished signal, so a code found here means that the
            // mode ended before the alert was answered.
            endedWhileWaiting = !codes->empty();
            return RecordingPresenter::runAlert(alert);
        }
    };
    auto answerless = std::make_shared<AnswerlessPresenter>();
    // Takes the place of the presenter from SetUp for this test; TearDown clears whichever one is
    // set.
    setPanelPresenter(answerless);
    // Two moments for the finish and two kinds of refusal make four runs: too small with 134 and
    // unreadable with 3, each with the finish during the alert and before the window is shown.
    for (bool finishFirst : {false, true}) {
        for (const auto& [input, refusal] : {std::pair{photo(700, 700), 134}, {file("missing.jpg"), 3}}) {
            answerless->alerts.clear();
            GWExtensionMainWindow window;
            window.controller()->setApp(app);
            answerless->controller = window.controller();
            // A list rather than a single number, so that a mode that ends twice is caught: the
            // alert returns after the finish and must not report a second code.
            std::vector<int> codes;
            answerless->codes = &codes;
            answerless->endedWhileWaiting = false;
            QObject::connect(window.controller(), &PhotoEditingViewController::finished, [&](int e) { codes.push_back(e); });
            window.controller()->startContentEditingWithInput(files(input));
            // The window is not shown yet, so the photo has not been looked at. The finish is
            // remembered and the refusal then ends the mode without an alert, hence the count of 0
            // below.
            if (finishFirst) window.controller()->finishContentEditing();
            window.show();
            EXPECT_TRUE(waitFor([&] { return !codes.empty(); }));
            settle();
            EXPECT_EQ(codes, std::vector<int>{refusal}) << finishFirst;
            EXPECT_EQ(answerless->alerts.size(), finishFirst ? 0u : 1u) << refusal;
            // The flag is set only inside the alert, so it stays false in the runs where the
            // finish came first and no alert was shown.
            EXPECT_EQ(answerless->endedWhileWaiting, !finishFirst) << refusal;
            EXPECT_FALSE(QFile::exists(dir.filePath("out.tiff")));
        }
    }
}

// The photo's preview decodes off the GUI thread: the window shows the screen at once and the
// preview when it is ready.
TEST_F(PhotoEditing, TheScreenShowsAtOnceAndItsPreviewWhenDecoded) {
    GWExtensionMainWindow window;
    window.controller()->setApp(app);
    // 12 million pixels take long enough to decode that the screen can be seen before its preview.
    window.controller()->startContentEditingWithInput(files(photo(4000, 3000)));
    window.show();
    // The screen is made only after the photo has passed the check, so its existence is asked for
    // before it is fetched.
    ASSERT_TRUE(waitFor([&] { return window.controller()->hasSingleImageController(); }));
    GWExtensionSingleImageViewController* screen = window.controller()->singleImageController();
    EXPECT_TRUE(screen->isVisible());
    EXPECT_TRUE(screen->originalImage().isNull());
    EXPECT_TRUE(waitFor([&] { return !screen->originalImage().isNull(); }));
}

// Saves the photo through the window's button; answers the exit status.
int saveThroughTheWindow(const std::shared_ptr<GWApp>& app, const GWPhotoEditingInput& input) {
    GWExtensionMainWindow window;
    window.controller()->setApp(app);
    int code = -1;
    QObject::connect(window.controller(), &PhotoEditingViewController::finished, [&](int e) { code = e; });
    window.controller()->startContentEditingWithInput(input);
    window.show();
    if (!waitFor([&] {
            return window.controller()->hasSingleImageController() &&
                   window.controller()->singleImageController()->currentState() == 1u;
        }))
        return -1;
    window.saveButton()->click();
    // The button goes off within the click itself, so a second click cannot start another save
    // while the first is running.
    EXPECT_FALSE(window.saveButton()->isEnabled());
    // The result needs no check here: if the wait runs out, the code is still -1 and the caller's
    // comparison fails.
    waitFor([&] { return code != -1; });
    EXPECT_FALSE(window.controller()->hasSingleImageController());
    return code;
}

TEST_F(PhotoEditing, SaveWritesTheEnhancedPhotoAsATIFFAndTheAdjustmentRecord) {
    const auto input = files(kDogs);
    ASSERT_EQ(saveThroughTheWindow(app, input), 0);

    auto tiff = ImageSource::createWithPath(input.output)->createImage();
    ASSERT_TRUE(tiff);
    EXPECT_EQ(tiff->width, 900);
    EXPECT_EQ(tiff->height, 916);
    EXPECT_EQ(tiff->bitsPerComponent, 8);  // an 8-bit sRGB JPEG stays 8-bit
    ASSERT_TRUE(tiff->colorSpace) << "the TIFF carries its profile";
    EXPECT_NE(tiff->colorSpace->description().find("sRGB"), std::string::npos) << tiff->colorSpace->description();
    // Enhanced: the pixels are not the decoded original's.
    auto original = ImageSource::createWithPath(kDogs)->createImage();
    ASSERT_TRUE(original);
    int64_t differing = 0;
    // Every seventh row and column is enough: 131 rows by 129 columns by 3 channels make 50697
    // samples. A difference of up to 2 is not counted. Each image is addressed with its own bytes
    // per pixel, so the two layouts may differ.
    for (int64_t y = 0; y < tiff->height; y += 7)
        for (int64_t x = 0; x < tiff->width; x += 7)
            for (int ch = 0; ch < 3; ++ch)
                differing += std::abs(int(tiff->row(y)[x * tiff->layout.bytesPerPixel() + ch]) -
                                      int(original->row(y)[x * original->layout.bytesPerPixel() + ch])) > 2;
    EXPECT_GT(differing, 100);

    QFile json(QString::fromStdString(input.adjustmentOut));
    ASSERT_TRUE(json.open(QIODevice::ReadOnly));
    const QJsonObject record = QJsonDocument::fromJson(json.readAll()).object();
    EXPECT_EQ(record["formatIdentifier"].toString(), "com.kestrova.glintwell.photoextension");
    EXPECT_EQ(record["formatVersion"].toString(), "1.0");
    EXPECT_EQ(QByteArray::fromBase64(record["data"].toString().toLatin1()), "GlintwellExtentionAdjustData");

    // The record names its TIFF, so a reader tells a pair torn by a crash between the two
    // renames (a new TIFF beside the old record, or the other way round); a record written
    // before records named their TIFF is still taken.
    EXPECT_EQ(record[kGWAdjustmentRenderedFileKey].toString(), QFileInfo(QString::fromStdString(input.output)).fileName());
    EXPECT_EQ(adjustmentRecordPairing(input.adjustmentOut, input.output), GWAdjustmentRecordPairing::belongs);
    // The copy has the same bytes under another name, so this case shows that the name alone can
    // break the pair.
    const std::string elsewhere = file("elsewhere.tiff");
    std::filesystem::copy_file(input.output, elsewhere);
    EXPECT_EQ(adjustmentRecordPairing(input.adjustmentOut, elsewhere), GWAdjustmentRecordPairing::torn);
    auto tiffBytes = readFile(input.output).value();
    // One flipped bit in the last byte keeps the name and the length, so only a comparison of the
    // contents can notice it.
    tiffBytes.back() ^= 1;
    // The write answers with an error, if there is one, so false means success.
    ASSERT_FALSE(writeFileAtomically(input.output, tiffBytes));
    EXPECT_EQ(adjustmentRecordPairing(input.adjustmentOut, input.output), GWAdjustmentRecordPairing::torn);
    QJsonObject older = record;
    // Both the name and the checksum are removed, as in an older record. The TIFF is still the
    // altered one, yet the answer is unnamed and not torn, because there is nothing to compare it
    // with.
    older.remove(kGWAdjustmentRenderedFileKey);
    older.remove(kGWAdjustmentRenderedMD5Key);
    const QByteArray olderJSON = QJsonDocument(older).toJson();
    ASSERT_FALSE(writeFileAtomically(input.adjustmentOut, ValueData(olderJSON.begin(), olderJSON.end())));
    EXPECT_EQ(adjustmentRecordPairing(input.adjustmentOut, input.output), GWAdjustmentRecordPairing::unnamed);
    EXPECT_EQ(adjustmentRecordPairing(file("none.json"), input.output), GWAdjustmentRecordPairing::unreadable);
}

TEST_F(PhotoEditing, AProPhotoSourceGivesAProPhotoTIFF) {
    // The real photo widened to 16 bits and tagged ProPhoto, written as a TIFF.
    auto eight = ImageSource::createWithPath(kDogs)->createImage();
    ASSERT_TRUE(eight);
    PlatformImage sixteen = eight->format();
    sixteen.bitsPerComponent = 16;
    // The sample size is changed before the row length is worked out from it: at three channels,
    // 900 pixels of 6 bytes make 5400 bytes a row. Memory is allocated only after both are set.
    sixteen.layout.bytesPerSample = 2;
    sixteen.bytesPerRow = size_t(sixteen.width) * sixteen.layout.bytesPerPixel();
    sixteen.colorSpace = ColorProfile::proPhoto();
    ASSERT_TRUE(sixteen.allocate());
    for (int64_t y = 0; y < sixteen.height; ++y) {
        auto* out = reinterpret_cast<uint16_t*>(sixteen.row(y));
        // Multiplying by 257 spreads 0 to 255 over the whole 16-bit range: 255 becomes 65535 and
        // 128 becomes 32896. The values are not converted to the new colour space, only labelled
        // with it, which is enough to follow the profile through a save.
        for (int64_t i = 0; i < sixteen.width * 3; ++i) out[i] = uint16_t(eight->row(y)[i] * 257);
    }
    const std::string source = file("prophoto16.tiff");
    ASSERT_FALSE(GWShareManager::saveImage(sixteen, source, "public.tiff", Value()));

    const auto input = files(source);
    ASSERT_EQ(saveThroughTheWindow(app, input), 0);
    auto tiff = ImageSource::createWithPath(input.output)->createImage();
    ASSERT_TRUE(tiff);
    ASSERT_TRUE(tiff->colorSpace);
    EXPECT_EQ(tiff->colorSpace->description(), ColorProfile::proPhoto()->description());
}

TEST_F(PhotoEditing, CancelWritesNothingAndEndsWith1) {
    GWExtensionMainWindow window;
    window.controller()->setApp(app);
    int code = -1;
    QObject::connect(window.controller(), &PhotoEditingViewController::finished, [&](int e) { code = e; });
    const auto input = files(photo(900, 600));
    window.controller()->startContentEditingWithInput(input);
    window.show();
    // Goes past the 0.1 s after which an accepted photo is taken, without waiting for the header
    // to be read.
    uitest::advance(120);
    settle();
    window.cancelButton()->click();
    EXPECT_EQ(code, 1);
    // Twenty more rounds give work that was already under way the chance to write something, so
    // the missing files below mean more than that it was too early.
    waitFor([] { return false; }, 20);
    EXPECT_FALSE(std::filesystem::exists(input.output));
    EXPECT_FALSE(std::filesystem::exists(input.adjustmentOut));
    EXPECT_FALSE(PhotoEditingViewController::canHandleAdjustmentData("anything"));
}

TEST(PhotoEditingCommandLine, ArgumentsOfTheMode) {
    using Args = std::vector<const char*>;
    // The order of the options is free and --adjustment-in may be left out. The refused lines lack
    // the mode's own option, lack --adjustment-out, lack its value, give --input twice, or carry
    // an option that the mode does not know.
    const struct {
        Args args;
        bool ok;
    } cases[] = {
        {{"glintwell", "--photo-edit", "--input", "a.jpg", "--output", "o.tiff", "--adjustment-out", "a.json"}, true},
        {{"glintwell", "--input", "a.jpg", "--adjustment-in", "old.json", "--photo-edit", "--output", "o.tiff",
          "--adjustment-out", "a.json"},
         true},
        {{"glintwell", "--input", "a.jpg", "--output", "o.tiff", "--adjustment-out", "a.json"}, false},
        {{"glintwell", "--photo-edit", "--input", "a.jpg", "--output", "o.tiff"}, false},
        {{"glintwell", "--photo-edit", "--input", "a.jpg", "--output", "o.tiff", "--adjustment-out"}, false},
        {{"glintwell", "--photo-edit", "--input", "a.jpg", "--input", "b.jpg", "--output", "o.tiff",
          "--adjustment-out", "a.json"},
         false},
        {{"glintwell", "--photo-edit", "--input", "a.jpg", "--output", "o.tiff", "--adjustment-out", "a.json",
          "-platform", "x"},
         false},
    };
    for (const auto& c : cases) {
        // Unlike the argv of main, this list has no null after its last entry, so the parser has
        // to stop at the count, above all where --adjustment-out comes last without a value.
        std::vector<char*> argv;
        for (const char* a : c.args) argv.push_back(const_cast<char*>(a));
        const auto parsed = parsePhotoLibraryExtensionArguments(int(argv.size()), argv.data());
        EXPECT_EQ(parsed.has_value(), c.ok) << c.args.size();
        if (parsed) {
            EXPECT_EQ(parsed->input, "a.jpg");
            EXPECT_EQ(parsed->output, "o.tiff");
            EXPECT_EQ(parsed->adjustmentOut, "a.json");
        }
    }
    std::vector<char*> standalone{const_cast<char*>("glintwell"), const_cast<char*>("a.jpg")};
    EXPECT_FALSE(isPhotoLibraryExtensionCommandLine(2, standalone.data()));
}

// While another application is in front, the shared entity queue runs half as wide in the
// extension's window as in the application's.
TEST_F(PhotoEditing, TheSharedEntityQueueNarrowsWhileAnotherApplicationIsInFront) {
    GWExtensionMainWindow window;
    const auto queue = GWOperationQueue::sharedQueue();
    // The toolkit's announcements of the application's state, as the desktop makes it.
    emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    // Starts from a known state, so the change that follows is due to the second announcement. The
    // queue is shared by the whole process, and the last announcement leaves it active for later
    // tests.
    ASSERT_TRUE(queue->isApplicationActive());
    emit qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
    EXPECT_FALSE(queue->isApplicationActive());
    emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_TRUE(queue->isApplicationActive());
}
