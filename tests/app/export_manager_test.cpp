// The export manager and the image manager's export on real photos: the receiver's events
// in order on the main thread, files named, merged and written in sRGB, failures reported
// per photo, the object-removal hand-off and the sharing types.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <thread>

#include "app/GWExportManager.h"
#include "app/app_test_support.h"
#include "app/GWIManager+Export.h"
#include "export_test_support.h"
#include "decode/DecodeWorkerPool.h"
#include "image/GWImage.h"
#include "image/GWImageUtils.h"
#include "image_manager_test_support.h"
#include "platform/imaging/color_profile.h"
#include "platform/imaging/export_pixels.h"
#include "platform/imaging/image_destination.h"
#include "platform/file_io.h"
#include "platform/log.h"
#include "platform/md5.h"
#include "platform/paths.h"
#include "platform/large_buffer.h"
#include "platform/queue.h"
#include "platform/services/GWAnalytics.h"
#include "app/GWScreenRequests.h"
#include "../platform/test_sync.h"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

using namespace gw;
using gw::testing::ScratchHome;

namespace {

const std::filesystem::path kAstronaut = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";

std::string facePhoto(size_t i) { return gw::testing::facePhotos().at(i).string(); }

// Records the receiver's calls, each with whether it came on the main thread.
class Receiver : public GWExportProgressUpdatable {
public:
    void updateProgress(uint64_t part, uint64_t parts) override {
        note("progress " + std::to_string(part) + "/" + std::to_string(parts));
    }
    void onExportStarted(GWExportManagable&) override { note("started"); }
    void onExportFinished(GWExportManagable&) override { note("finished"); }
    void onExportCanceled(GWExportManagable&) override { note("canceled"); }
    void onExportFailed(GWExportManagable&, const std::vector<GWExportFailure>& f) override {
        failures = f;
        note("failed " + std::to_string(f.size()));
    }
    bool ended() const {
        return !events.empty() && (events.back() == "finished" || events.back() == "canceled");
    }
    std::vector<std::string> events;
    std::vector<GWExportFailure> failures;
    bool allOnMain = true;

private:
    void note(std::string event) {
        if (!mainQueue().isCurrent()) allOnMain = false;
        events.push_back(std::move(event));
    }
};

struct ExportFixture : ::testing::Test {
    ScratchHome home;
    std::shared_ptr<GWIManager> manager = GWIManager::create(gw::testing::freshStores(home.path()));
    std::shared_ptr<gw::testing::PresetDelegate> delegate = std::make_shared<gw::testing::PresetDelegate>();
    std::shared_ptr<GWExportManager> exporter = GWExportManager::create(manager);
    std::shared_ptr<Receiver> receiver = std::make_shared<Receiver>();

    ExportFixture() {
        manager->setDelegate(delegate);
        exporter->setProgressUpdater(receiver);
    }
    ~ExportFixture() override {
        manager->cancelAll();
        manager->waitUntilIdle(std::chrono::minutes(2));
    }
    // The dialog answers as the user would: OK with the file or folder and the options.
    void answerDialog(const std::filesystem::path& url, const std::filesystem::path& folder, const char* type,
                      uint64_t depth) {
        exporter->setExportDialog([=](const std::vector<std::string>&,
                                      std::function<void(const GWExportManager::DialogResult&)> completion) {
            GWExportManager::DialogResult r;
            r.ok = true, r.url = url, r.directoryURL = folder, r.fileType = type, r.depth = depth;
            r.properties = GWImageExportOptions::defaultOptions().paramsDic;
            r.properties["Depth"] = int64_t(depth);
            completion(r);
        });
    }
    bool waitForEnd() {
        return mainQueue().runUntil([&] { return receiver->ended(); }, std::chrono::minutes(15));
    }
    std::filesystem::path folder(const std::string& name) {
        auto f = home.path() / name;
        std::filesystem::create_directories(f);
        return f;
    }
};

// A JPEG of one grey all over.
Result<ValueData> flatJPEG(int64_t width, int64_t height) {
    PlatformImage flat;
    flat.width = width, flat.height = height, flat.bitsPerComponent = 8;
    flat.layout = {ColorModel::RGB, 1, PixelLayout::Alpha::None};
    flat.colorSpace = ColorProfile::sRGB();
    flat.bytesPerRow = size_t(flat.width) * 3;
    if (!flat.allocate()) return GWError{"test", 1, "no memory"};
    for (int64_t y = 0; y < flat.height; ++y) std::memset(flat.row(y), 120, flat.bytesPerRow);
    return ImageDestination::encode(flat, ImageType::kJPEG, Value());
}

std::string exifText(const std::filesystem::path& path, const char* key) {
    auto image = Exiv2::ImageFactory::open(path.string());
    image->readMetadata();
    auto it = image->exifData().findKey(Exiv2::ExifKey(key));
    return it == image->exifData().end() ? std::string("<none>") : it->toString();
}

// The photos exported as 8-bit sRGB JPEGs into a new folder, the image manager idle after.
bool exportAsJPEGAndWait(GWIManager& manager, const std::vector<std::string>& paths, const std::filesystem::path& out,
                         GWExportResult& result) {
    // One photo goes to the file out names, several into the folder out.
    std::filesystem::create_directories(paths.size() < 2 ? out.parent_path() : out);
    gw::testing::Counter completions;
    GWIManagerExport::exportImagesAtPaths(manager, paths, out, "public.jpeg", 8, 1,
                                          GWImageExportOptions::defaultOptions().paramsDic, nullptr,
                                          [&](const GWExportResult& r) {
                                              result = r;
                                              completions.add();
                                          });
    return completions.waitFor(1, std::chrono::seconds(900)) && manager.waitUntilIdle(std::chrono::minutes(2));
}

}  // namespace

TEST_F(ExportFixture, OnePhotoToDiskReportsInOrderOnTheMainThread) {
    const auto out = folder("out") / "chosen.jpg";
    answerDialog(out, out.parent_path(), "public.jpeg", 8);
    ASSERT_TRUE(exporter->prepareExportPaths({kAstronaut.string()}));
    exporter->exportWithType(GWExportTypeDisk);
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(receiver->events, (std::vector<std::string>{"started", "progress 0/1", "progress 1/1", "finished"}));
    EXPECT_TRUE(receiver->allOnMain);
    EXPECT_EQ(exporter->exportPath(), out.string());
    EXPECT_EQ(exporter->numberOfImagesToExport(), 0u);
    EXPECT_EQ(gw::testing::imageSize(out), std::make_pair(int64_t{512}, int64_t{512}));
    auto written = ImageSource::createWithPath(out)->createImage();
    ASSERT_TRUE(written && written->colorSpace);
    EXPECT_EQ(written->colorSpace->description(), "sRGB IEC61966-2.1");
    EXPECT_EQ(exifText(out, "Exif.Image.Orientation"), "1");
}

// A photo whose whole enhance cannot fit the memory there is is refused before it is decoded,
// with nothing written, and the failure says why: too large for the memory, with its size.
TEST_F(ExportFixture, APhotoWhoseEnhanceCannotFitTheMemoryIsRefusedClearly) {
    setAvailableMemoryBytes(6u << 20);  // the astronaut's 512 x 512 pixels alone decode in 4 MB
    const auto out = folder("out") / "chosen.jpg";
    answerDialog(out, out.parent_path(), "public.jpeg", 8);
    ASSERT_TRUE(exporter->prepareExportPaths({kAstronaut.string()}));
    exporter->exportWithType(GWExportTypeDisk);
    const bool ended = waitForEnd();
    setAvailableMemoryBytes(0);
    ASSERT_TRUE(ended);
    ASSERT_EQ(receiver->failures.size(), 1u);
    EXPECT_EQ(receiver->failures[0].sourcePath, kAstronaut.string());
    const std::string why = receiver->failures[0].error.description;
    EXPECT_NE(why.find("too large for the memory there is"), std::string::npos) << why;
    EXPECT_NE(why.find("512 x 512 pixels"), std::string::npos) << why;
    EXPECT_TRUE(gw::testing::fileNames(out.parent_path()).empty());
}

// A 100-megapixel JPEG peaks near 4 GB through a whole enhance (about 40 bytes a pixel): it
// is taken with 5.9 GB to give, and refused, naming its size, with 3 GB.
TEST_F(ExportFixture, TheRefusalFollowsTheMeasuredNeedOfALargePhoto) {
    auto bytes = flatJPEG(10000, 10000);
    ASSERT_TRUE(bytes);
    const auto photo = folder("large") / "large.jpg";
    ASSERT_FALSE(writeFileAtomically(photo, *bytes));
    constexpr double GB = 1024.0 * 1024.0 * 1024.0;
    setAvailableMemoryBytes(size_t(5.9 * GB));
    const auto taken = GWIManagerExport::memoryRefusal(photo.string());
    setAvailableMemoryBytes(size_t(3 * GB));
    const auto refused = GWIManagerExport::memoryRefusal(photo.string());
    setAvailableMemoryBytes(0);
    EXPECT_FALSE(taken) << taken->description;
    ASSERT_TRUE(refused);
    EXPECT_NE(refused->description.find("10000 x 10000 pixels (100 MP)"), std::string::npos) << refused->description;
}

// A photo that cannot be written is reported with its reason, and the export's path (what
// SHOW IN FOLDER reveals) is not a file that was never written.
TEST_F(ExportFixture, APhotoThatCannotBeWrittenIsReportedAndNothingIsShown) {
    gw::testing::FullFolder full(home.path() / "full");
    const auto gone = home.path() / "gone";
    struct Case {
        const char* name;
        std::filesystem::path out;
        bool possible;
        const char* reason;
    };
    const Case cases[] = {
        {"a full folder", full.path() / "chosen.jpg", full.ok(), "No space left on device"},
        {"a folder that no longer exists", gone / "chosen.jpg", true, "No such file or directory"},
    };
    for (const Case& c : cases) {
        if (!c.possible) continue;  // no right to mount a small filesystem here
        SCOPED_TRACE(c.name);
        receiver->events.clear();
        receiver->failures.clear();
        answerDialog(c.out, c.out.parent_path(), "public.jpeg", 8);
        ASSERT_TRUE(exporter->prepareExportPaths({kAstronaut.string()}));
        exporter->exportWithType(GWExportTypeDisk);
        ASSERT_TRUE(waitForEnd());
        ASSERT_EQ(receiver->failures.size(), 1u);
        EXPECT_EQ(receiver->failures[0].sourcePath, kAstronaut.string());
        // The reason names the file chosen, never the temporary it is written to first.
        const std::string why = receiver->failures[0].error.description;
        EXPECT_NE(why.find(c.out.string() + ": " + c.reason), std::string::npos) << why;
        EXPECT_EQ(why.find(".tmp-"), std::string::npos) << why;
        EXPECT_EQ(receiver->events.back(), "finished");
        EXPECT_FALSE(std::filesystem::exists(c.out));
        EXPECT_EQ(exporter->exportPath(), "");
    }
}

// A photo that gives no render is reported with its own name and why, read from its file.
TEST_F(ExportFixture, APhotoWithoutARenderIsReportedWithItsNameAndWhy) {
    // A small photo's file whose frame header says 15000 x 15000: more than its data can hold.
    auto bomb = flatJPEG(64, 48);
    ASSERT_TRUE(bomb);
    bomb->resize(bomb->size() + 18000, 0);
    size_t frame = 2;
    while (frame + 9 < bomb->size() && !((*bomb)[frame] == 0xFF && (*bomb)[frame + 1] == 0xC0))
        frame += 2 + (size_t((*bomb)[frame + 2]) << 8 | (*bomb)[frame + 3]);
    ASSERT_LT(frame + 9, bomb->size());
    for (size_t at : {frame + 5, frame + 7}) (*bomb)[at] = 15000 >> 8, (*bomb)[at + 1] = 15000 & 0xFF;
    ASSERT_FALSE(writeFileAtomically(home.path() / "bomb.jpg", *bomb));
    std::ofstream(home.path() / "notes.jpg") << "not a photo";

    const struct {
        const char* name;
        std::filesystem::path photo;
        const char* reason;
    } cases[] = {
        {"a photo no longer there", home.path() / "missing.jpg", "No such file or directory"},
        {"a header claiming more than the data holds", home.path() / "bomb.jpg", "15000 x 15000 pixels"},
        {"a file that is no image", home.path() / "notes.jpg", "not an image"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        receiver->events.clear();
        receiver->failures.clear();
        const auto out = folder("out") / "chosen.jpg";
        answerDialog(out, out.parent_path(), "public.jpeg", 8);
        ASSERT_TRUE(exporter->prepareExportPaths({c.photo.string()}));
        exporter->exportWithType(GWExportTypeDisk);
        ASSERT_TRUE(waitForEnd());
        ASSERT_EQ(receiver->failures.size(), 1u);
        const std::string why = receiver->failures[0].error.description;
        EXPECT_EQ(why.rfind(c.photo.filename().string() + " cannot be enhanced: ", 0), 0u) << why;
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
        EXPECT_EQ(why.find(home.path().string()), std::string::npos) << why;  // the name, not the path
    }

    // A decoder stopped at its limit: its reason, and the name once.
    auto* workers = DecodeWorkerPool::shared();
    ASSERT_TRUE(workers);
    gw::testing::DecodeLimitsRestorer restore{workers};
    DecodeWorkerLimits tight = restore.saved;
    tight.wallSeconds = 1e-3;
    workers->setLimits(tight);
    receiver->failures.clear();
    const auto photo = std::filesystem::path(facePhoto(0));
    const auto out = folder("out") / "limited.jpg";
    answerDialog(out, out.parent_path(), "public.jpeg", 8);
    ASSERT_TRUE(exporter->prepareExportPaths({photo.string()}));
    exporter->exportWithType(GWExportTypeDisk);
    ASSERT_TRUE(waitForEnd());
    ASSERT_EQ(receiver->failures.size(), 1u);
    EXPECT_EQ(receiver->failures[0].error.description,
              photo.filename().string() + " cannot be enhanced: " + kDecoderTimeReason);
}

TEST_F(ExportFixture, SeveralPhotosGoIntoTheFolderAt16BitsWithClashFreeNames) {
    const auto out = folder("many");
    // Two sources named alike, from different folders.
    const auto other = folder("other") / std::filesystem::path(facePhoto(0)).filename();
    std::filesystem::copy_file(facePhoto(0), other);
    const std::vector<std::string> paths{facePhoto(0), other.string(), kAstronaut.string()};
    answerDialog(out / "ignored.tiff", out, "public.tiff", 16);
    ASSERT_TRUE(exporter->prepareExportPaths(paths));
    exporter->exportWithType(GWExportTypeDisk);
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(receiver->events.front(), "started");
    EXPECT_EQ(receiver->events.back(), "finished");
    EXPECT_EQ(receiver->events[1], "progress 0/3");
    EXPECT_EQ(receiver->events[receiver->events.size() - 2], "progress 3/3");
    EXPECT_EQ(exporter->exportPath(), out.string());
    const std::string base = GWExportBatch::baseName(facePhoto(0));
    EXPECT_EQ(gw::testing::fileNames(out), (std::set<std::string>{base + ".tiff", base + " 2.tiff", "astronaut.tiff"}));
    auto bitmap = ImageSource::createWithPath(out / "astronaut.tiff")->createImage();
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(bitmap->bitsPerComponent, 16);
    EXPECT_EQ(bitmap->colorSpace->description(), "sRGB IEC61966-2.1");
}

TEST_F(ExportFixture, APhotoThatCannotBeDecodedIsReportedAndTheRestWritten) {
    const auto out = folder("mixed");
    const auto broken = home.path() / "broken.jpg";
    std::ofstream(broken) << "not a photo";
    answerDialog(out, out, "public.png", 8);
    ASSERT_TRUE(exporter->prepareExportPaths({broken.string(), kAstronaut.string()}));
    exporter->exportWithType(GWExportTypeDisk);
    ASSERT_TRUE(waitForEnd());
    ASSERT_EQ(receiver->failures.size(), 1u);
    EXPECT_EQ(receiver->failures[0].sourcePath, broken.string());
    EXPECT_EQ(exporter->lastExportFailures().size(), 1u);
    EXPECT_EQ(receiver->events[receiver->events.size() - 2], "failed 1");
    EXPECT_EQ(receiver->events.back(), "finished");
    EXPECT_EQ(gw::testing::fileNames(out), std::set<std::string>{"astronaut.png"});
    // The photo written counts as saved until its crop changes; the one that failed never did.
    EXPECT_TRUE(manager->isExportedSinceLastChangeForSourcePath(kAstronaut.string()));
    EXPECT_FALSE(manager->isExportedSinceLastChangeForSourcePath(broken.string()));
    manager->setCropDescription(GWCropDescription::descriptionForImageSize({512, 512}), kAstronaut.string());
    EXPECT_TRUE(manager->isExportedSinceLastChangeForSourcePath(kAstronaut.string()));  // the whole photo still
    auto cut = GWCropDescription::descriptionForImageSize({512, 512});
    cut->setCropRect(makeRect(10, 10, 100, 100));
    manager->setCropDescription(cut, kAstronaut.string());
    EXPECT_FALSE(manager->isExportedSinceLastChangeForSourcePath(kAstronaut.string()));
}

// The work of a photo's render threw (memory ran short while it was prepared): that photo
// fails with why, the other one is written, and the export ends, which the command line's
// enhance waits for.
TEST_F(ExportFixture, APhotoWhoseRenderThrowsFailsWithWhyAndTheExportEnds) {
    struct Throwing : gw::testing::PresetDelegate {
        std::string failing;
        GWParametersValues actualParametersValuesForImage(const GWImagePtr& image, const std::string& path) override {
            if (path == failing) throw std::bad_alloc();
            return PresetDelegate::actualParametersValuesForImage(image, path);
        }
    };
    auto throwing = std::make_shared<Throwing>();
    const auto failing = folder("in") / "failing.png";
    std::filesystem::copy_file(kAstronaut, failing);
    throwing->failing = failing.string();
    manager->setDelegate(throwing);
    const auto out = folder("out");
    answerDialog(out, out, "public.png", 8);
    ASSERT_TRUE(exporter->prepareExportPaths({failing.string(), kAstronaut.string()}));
    exporter->exportWithType(GWExportTypeDisk);
    ASSERT_TRUE(waitForEnd());
    ASSERT_EQ(receiver->failures.size(), 1u);
    EXPECT_EQ(receiver->failures[0].sourcePath, failing.string());
    EXPECT_EQ(receiver->failures[0].error.description,
              "failing.png cannot be enhanced: there is not enough memory to render it");
    EXPECT_EQ(receiver->events[receiver->events.size() - 2], "failed 1");
    EXPECT_EQ(receiver->events.back(), "finished");
    EXPECT_EQ(gw::testing::fileNames(out), std::set<std::string>{"astronaut.png"});
}

TEST_F(ExportFixture, ADismissedDialogOrNoDialogCancels) {
    ASSERT_TRUE(exporter->prepareExportPaths({kAstronaut.string()}));
    exporter->exportWithType(GWExportTypeDisk);
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(receiver->events, std::vector<std::string>{"canceled"});
    EXPECT_TRUE(exporter->paths().empty());
    receiver->events.clear();
    exporter->setExportDialog([](const std::vector<std::string>&, std::function<void(const GWExportManager::DialogResult&)> c) {
        c(GWExportManager::DialogResult{});
    });
    ASSERT_TRUE(exporter->prepareExportPaths({kAstronaut.string()}));
    exporter->exportWithType(GWExportTypeDisk);
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(receiver->events, std::vector<std::string>{"canceled"});
}

// A share by e-mail ends as the e-mail program does: taken, the export finishes; given up, at
// once or after a while, it cancels and an alert names the photo that was not sent.
TEST_F(ExportFixture, AnEmailShareEndsAsTheEmailProgramDoes) {
    gw::testing::PresenterScope scope;
    const std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
    const struct {
        const char* script;
        const char* last;
        size_t alerts;
    } cases[] = {{"exit 0", "finished", 0}, {"exit 3", "canceled", 1}, {"/bin/sleep 0.3; exit 3", "canceled", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        const auto bin = home.path() / "bin";
        gw::testing::writeScript(bin / "xdg-email", c.script);
        ::setenv("PATH", bin.c_str(), 1);  // the machine's own xdg-email must not answer
        receiver->events.clear();
        scope.presenter->alerts.clear();
        ASSERT_TRUE(exporter->prepareExportPaths({kAstronaut.string()}));
        exporter->exportWithType(GWExportTypeEmail);
        ASSERT_TRUE(waitForEnd());
        // The alert comes on the main queue after the cancel.
        mainQueue().runUntil([&] { return scope.presenter->alerts.size() >= c.alerts; }, std::chrono::seconds(10));
        ::setenv("PATH", saved.c_str(), 1);
        ASSERT_FALSE(receiver->events.empty());
        EXPECT_EQ(receiver->events.front(), "started");
        EXPECT_EQ(receiver->events.back(), c.last);
        ASSERT_EQ(scope.presenter->alerts.size(), c.alerts);
        if (c.alerts) EXPECT_EQ(scope.presenter->alerts[0].messageText, "\u201castronaut.png\u201d cannot be sent by e-mail");
    }
}

TEST_F(ExportFixture, PathsAndTypesThatDoNothing) {
    EXPECT_FALSE(exporter->prepareExportPaths({}));
    exporter->exportWithType(GWExportTypeDisk);
    ASSERT_TRUE(exporter->prepareExportPaths({kAstronaut.string()}));
    EXPECT_EQ(exporter->numberOfImagesToExport(), 1u);
    // 500px, Instagram, "more..." and unknown types have no service: nothing is reported.
    for (uint64_t type : {2, 6, 7, 42}) exporter->exportWithType(type);
    mainQueue().drain();
    EXPECT_TRUE(receiver->events.empty());
    // Platform sharing services answer as unavailable.
    for (uint64_t type : {1, 4, 5}) {
        EXPECT_FALSE(GWExportManager::isExportTypeAvailable(type));
        ASSERT_TRUE(exporter->prepareExportPaths({kAstronaut.string()}));
        receiver->events.clear();
        exporter->exportWithType(type);
        ASSERT_TRUE(waitForEnd());
        EXPECT_EQ(receiver->events, std::vector<std::string>{"canceled"});
    }
    EXPECT_TRUE(GWExportManager::isExportTypeAvailable(0));
    EXPECT_TRUE(GWExportManager::isExportTypeAvailable(8));
    exporter->cancelProcessing();
    EXPECT_TRUE(exporter->paths().empty());
}

TEST_F(ExportFixture, ObjectRemovalHandsOverAFreshJPEGPerPath) {
    // A desktop entry for the application whose command records the file it was given.
    const auto applications = std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "applications";
    std::filesystem::create_directories(applications);
    const auto record = home.path() / "handed.txt";
    std::ofstream(applications / "com.kestrova.mendwick.desktop")
        << "[Desktop Entry]\nType=Application\nName=Mendwick\nExec=cp %f \"" << record.string() << "\"\n";
    ASSERT_TRUE(exporter->prepareExportPaths({kAstronaut.string(), facePhoto(0)}));
    exporter->exportWithType(GWExportTypeMendwick);
    ASSERT_TRUE(waitForEnd());
    const auto file = GWExportManager::imageCachePathForSourcePath(kAstronaut.string());
    EXPECT_EQ(file.parent_path(), GWExportManager::imageCacheDirectory());
    EXPECT_EQ(gw::testing::imageSize(file), std::make_pair(int64_t{512}, int64_t{512}));
    EXPECT_EQ(receiver->events, (std::vector<std::string>{"started", "progress 0/2", "progress 1/2", "finished"}));
    // The hand-off ran (the copy the command made is the exported file).
    ASSERT_TRUE(gwtest::eventually([&] { return std::filesystem::exists(record); }));
    EXPECT_EQ(GWExportManager::objectRemovalCommand(file),
              (std::vector<std::string>{"cp", file.string(), record.string()}));
    // Without any entry: the web page.
    std::filesystem::remove(applications / "com.kestrova.mendwick.desktop");
    const auto fallback = GWExportManager::objectRemovalCommand(file);
    ASSERT_EQ(fallback.size(), 2u);
    EXPECT_EQ(fallback[0], "xdg-open");
    // Two photos named alike never share a hand-off or sharing file.
    EXPECT_NE(GWExportManager::imageCachePathForSourcePath("/p/a.jpg"), GWExportManager::imageCachePathForSourcePath("/q/a.jpg"));
    const auto p = GWExportManager::temporaryImagePathForSourcePath("/p/a.jpg", "sharing");
    const auto q = GWExportManager::temporaryImagePathForSourcePath("/q/a.jpg", "sharing");
    EXPECT_NE(p, q);
    EXPECT_EQ(p.filename(), "a_sharing.jpeg");
    GWExportManager::cleanCache();
    EXPECT_FALSE(std::filesystem::exists(GWExportManager::imageCacheDirectory()));
}

// Each hand-off of the same photo writes its file again in place of the last one and hands
// over what it wrote: one file per photo, however often it is handed over.
TEST_F(ExportFixture, ObjectRemovalOfTheSamePhotoAgainHandsOverWhatWasWritten) {
    const auto applications = std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "applications";
    std::filesystem::create_directories(applications);
    const auto record = home.path() / "handed";  // a link to the file handed over
    std::ofstream(applications / "com.kestrova.mendwick.desktop")
        << "[Desktop Entry]\nType=Application\nName=Mendwick\nExec=ln -sfn %f \"" << record.string() << "\"\n";
    GWExportManager::cleanCache();
    for (int handOff = 0; handOff < 2; ++handOff) {
        SCOPED_TRACE(handOff);
        std::filesystem::remove(record);
        receiver->events.clear();
        ASSERT_TRUE(exporter->prepareExportPaths({kAstronaut.string()}));
        exporter->exportWithType(GWExportTypeMendwick);
        ASSERT_TRUE(waitForEnd());
        ASSERT_TRUE(gwtest::eventually([&] { return std::filesystem::is_symlink(record); }));
        const auto handed = std::filesystem::read_symlink(record);
        EXPECT_EQ(gw::testing::fileNames(GWExportManager::imageCacheDirectory()),
                  std::set<std::string>{handed.filename().string()});
        EXPECT_EQ(gw::testing::imageSize(handed), std::make_pair(int64_t{512}, int64_t{512}));
        EXPECT_EQ(exporter->exportPath(), handed.string());
    }
    std::filesystem::remove(applications / "com.kestrova.mendwick.desktop");
    GWExportManager::cleanCache();
}

// Cancelling an export stops its own renders only: the gallery's cells that asked meanwhile
// still get theirs.
TEST_F(ExportFixture, CancellingAnExportLeavesTheGallerysRequests) {
    // Everything waits in the queues until the cancel.
    for (OperationQueue* queue : {&manager->ipQueue(), &manager->exportQueue(), &manager->exportFaceQueue()})
        queue->setSuspended(true);
    std::atomic<int> answered{0};
    const size_t cells = 4;
    for (size_t i = 0; i < cells; ++i)
        obtainOrigAndProcImage(manager, facePhoto(i), {198, 132},
                               [&](const std::string&, const DisplayImage&, const DisplayImage& processed) {
                                   if (processed) ++answered;
                               });
    const auto out = folder("out");
    answerDialog(out / "x.jpg", out, "public.jpeg", 8);
    ASSERT_TRUE(exporter->prepareExportPaths({facePhoto(5)}));
    exporter->exportWithType(GWExportTypeDisk);
    auto exportRender = [&]() -> std::shared_ptr<Operation> {
        for (const auto& operation : manager->exportQueue().operations())
            if (auto p = std::dynamic_pointer_cast<GWIProcessOperation>(operation); p && p->forExport()) return p;
        return nullptr;
    };
    ASSERT_TRUE(mainQueue().runUntil([&] { return exportRender() != nullptr; }, std::chrono::minutes(2)));
    auto render = exportRender();
    exporter->cancelProcessing();
    GWIManager::iManagerQueue().sync([] {});
    EXPECT_TRUE(render->isCancelled());
    size_t cellsWaiting = 0;
    for (const auto& operation : manager->ipQueue().operations())
        if (auto p = std::dynamic_pointer_cast<GWIProcessOperation>(operation); p && !p->forExport())
            cellsWaiting += p->isCancelled() ? 0 : 1;
    EXPECT_EQ(cellsWaiting, cells);
    for (OperationQueue* queue : {&manager->ipQueue(), &manager->exportQueue(), &manager->exportFaceQueue()})
        queue->setSuspended(false);
    ASSERT_TRUE(manager->waitUntilIdle(std::chrono::minutes(5)));
    ASSERT_TRUE(gwtest::eventually([&] { return answered.load() == int(cells); }));
    EXPECT_TRUE(std::filesystem::is_empty(out));
}

// A disk export sends the three export events (format, quantity, where) to the analytics.
TEST_F(ExportFixture, ADiskExportSendsItsAnalyticsEvents) {
    const auto log = home.path() / "Log.log";
    setLogOutputPath(log.string());
    GWAnalytics::logEvents(true);
    const auto out = folder("out");
    answerDialog(out / "x.jpg", out, "public.jpeg", 8);
    ASSERT_TRUE(exporter->prepareExportPaths({facePhoto(0), facePhoto(1)}));
    exporter->exportWithType(GWExportTypeDisk);
    ASSERT_TRUE(waitForEnd());
    GWAnalytics::logEvents(false);
    setLogOutputPath("");
    std::ifstream in(log);
    std::vector<std::string> events;
    for (std::string line; std::getline(in, line);)
        if (line.find(kGWAnalyticsLogPrefix) != std::string::npos) events.push_back(line);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_NE(events[0].find("\"label\":\"jpeg\""), std::string::npos) << events[0];
    EXPECT_NE(events[2].find("\"label\":\"disk\""), std::string::npos) << events[2];
}

// Sharing and hand-off files live in a folder of this process that nobody else can prepare:
// never at a name another user could guess and create first.
TEST(ExportManagerFiles, SharingAndHandOffFilesAreInAPrivateFolder) {
    ScratchHome home;
    const std::string source = "/home/alice/Pictures/IMG_0001.jpg";
    const auto sharing = GWExportManager::temporaryImagePathForSourcePath(source, "sharing");
    const auto handOff = GWExportManager::imageCachePathForSourcePath(source);
    for (const auto& file : {sharing, handOff}) {
        SCOPED_TRACE(file.string());
        std::filesystem::create_directories(file.parent_path());
        // The private folder is the first folder of the path below the temporary or runtime folder.
        auto folder = file.parent_path();
        while (folder.filename().string().rfind("glintwell-", 0) != 0 && folder.has_relative_path())
            folder = folder.parent_path();
        ASSERT_TRUE(folder.filename().string().rfind("glintwell-", 0) == 0);
        EXPECT_NE(folder.filename().string(), "glintwell-" + MD5(source)) << "a guessable name";
        struct stat info {};
        ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_mode & 077, 0u);
        EXPECT_EQ(info.st_uid, ::geteuid());
    }
    EXPECT_EQ(GWExportManager::temporaryImagePathForSourcePath(source, "sharing"), sharing) << "one folder per run";
    ASSERT_FALSE(writeFileAtomically(sharing, ValueData{'J', 'P', 'E', 'G'}).has_value());
}

TEST(ExportManagerNames, AnalyticsExtension) {
    EXPECT_EQ(GWExportManager::evaluateExportExtension(3, "/out", "public.jpeg"), "jpeg");
    EXPECT_EQ(GWExportManager::evaluateExportExtension(2, "/out", "nodot"), "");
    EXPECT_EQ(GWExportManager::evaluateExportExtension(1, "/out/x.tif", "public.tiff"), "tif");
}

TEST(ImageManagerExport, OnlyAnExportRenderOfTheSameDepthAndSpaceIsReused) {
    auto exportBitmap = [](int64_t w, int64_t h, uint64_t depth, std::shared_ptr<const ColorProfile> profile) {
        std::vector<float> argb(size_t(w * h * 4), 0.5f);
        return CreateCGImageFromDataF(argb.data(), w, h, depth, std::move(profile));
    };
    const Size size{40, 30};
    struct Case {
        const char* name;
        std::shared_ptr<PlatformImage> cached;
        int64_t depth;
        int32_t space;
        bool reusable;
    };
    const Case cases[] = {
        {"export render of the same kind", exportBitmap(40, 30, 8, ColorProfile::sRGB()), 8, 1, true},
        {"16-bit export", exportBitmap(40, 30, 16, ColorProfile::sRGB()), 16, 1, true},
        {"display bitmap (16-bit working space)", exportBitmap(40, 30, 16, ColorProfile::working()), 8, 1, false},
        {"display bitmap asked in the working space at 16", exportBitmap(40, 30, 16, ColorProfile::working()), 16, 0, true},
        {"another depth", exportBitmap(40, 30, 16, ColorProfile::sRGB()), 8, 1, false},
        {"another colour space", exportBitmap(40, 30, 8, ColorProfile::adobeRGB1998()), 8, 1, false},
        {"another size", exportBitmap(20, 30, 8, ColorProfile::sRGB()), 8, 1, false},
        {"nothing cached", nullptr, 8, 1, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GWIManagerExport::isReusableExportRender(c.cached.get(), size, c.depth, c.space), c.reusable) << c.name;
}

TEST_F(ExportFixture, FourPhotosThroughTheImageManagerCountOnceEach) {
    const auto out = folder("four");
    std::vector<std::string> paths;
    for (size_t i = 0; i < 4; ++i) paths.push_back(facePhoto(i));
    std::mutex mutex;
    std::vector<double> progress;
    gw::testing::Counter completions;
    GWExportResult result;
    GWIManagerExport::exportImagesAtPaths(
        *manager, paths, out, "public.jpeg", 8, 1, GWImageExportOptions::defaultOptions().paramsDic,
        [&](double f) {
            std::lock_guard lock(mutex);
            progress.push_back(f);
        },
        [&](const GWExportResult& r) {
            {
                std::lock_guard lock(mutex);
                result = r;
            }
            completions.add();
        });
    ASSERT_TRUE(completions.waitFor(1, std::chrono::seconds(900)));
    EXPECT_EQ(progress, (std::vector<double>{0.25, 0.5, 0.75, 1.0}));
    EXPECT_TRUE(result.succeeded());
    EXPECT_EQ(result.written.size(), 4u);
    // The renders are cached as export renders that a later export of the same kind reuses.
    const auto cached = manager->processedImageForSourcePath(paths[0]);
    ASSERT_TRUE(cached);
    EXPECT_TRUE(GWIManagerExport::isReusableExportRender(cached.get(), GWImageUtils::sizeForImageWithPath(paths[0]), 8, 1));
    EXPECT_FALSE(GWIManagerExport::isReusableExportRender(cached.get(), GWImageUtils::sizeForImageWithPath(paths[0]), 16, 1));
}

// A batch renders several photos at once: each file's pixels are those of the photo exported
// alone, by a manager that never saw the others.
TEST(ImageManagerExport, EachPhotoOfABatchIsWrittenAsWhenExportedAlone) {
    ScratchHome home;
    std::vector<std::string> paths = {facePhoto(0), facePhoto(1), facePhoto(2), facePhoto(3), kAstronaut.string()};
    GWExportResult batch;
    {
        auto manager = GWIManager::create(gw::testing::freshStores(home.path() / "batch-stores"));
        auto delegate = std::make_shared<gw::testing::PresetDelegate>();
        manager->setDelegate(delegate);
        ASSERT_TRUE(exportAsJPEGAndWait(*manager, paths, home.path() / "batch", batch));
    }
    ASSERT_TRUE(batch.succeeded());
    ASSERT_EQ(batch.written.size(), paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
        auto manager = GWIManager::create(gw::testing::freshStores(home.path() / ("alone-stores" + std::to_string(i))));
        auto delegate = std::make_shared<gw::testing::PresetDelegate>();
        manager->setDelegate(delegate);
        const auto out = home.path() / ("alone" + std::to_string(i));
        GWExportResult alone;
        ASSERT_TRUE(exportAsJPEGAndWait(*manager, {paths[i]}, out / "photo.jpg", alone));
        ASSERT_EQ(alone.written.size(), 1u) << paths[i];
        const auto inBatch = home.path() / "batch" / (GWExportBatch::baseName(paths[i]) + ".jpg");
        auto a = ImageSource::createWithPath(alone.written[0])->createImage();
        auto b = ImageSource::createWithPath(inBatch)->createImage();
        ASSERT_TRUE(a && b) << paths[i];
        ASSERT_EQ(std::make_pair(a->width, a->height), std::make_pair(b->width, b->height)) << paths[i];
        bool same = a->bytesPerRow == b->bytesPerRow;
        for (int64_t y = 0; same && y < a->height; ++y) same = std::memcmp(a->row(y), b->row(y), a->bytesPerRow) == 0;
        EXPECT_TRUE(same) << paths[i];
    }
}

// The next photo of an export: in order while the photos fit; a large one that does not fit
// yet is passed by smaller ones behind it, a few at most, within a short look ahead.
TEST(ImageManagerExport, TheNextPhotoFiledIsTheFirstThatFitsAndALargeOneIsPassedAFewTimesAtMost) {
    constexpr double MB = 1e6;
    GWIManagerExport::Admission base;
    base.budget = 1000 * MB;
    base.room = 800 * MB;
    base.mostAtOnce = 4;
    base.lookAhead = 3;
    base.maxPasses = 2;
    struct Case {
        const char* what;
        std::vector<double> waiting;  // MB, in the export's order
        size_t inFlight;
        double inFlightMB;
        double roomMB;
        size_t passes;
        std::optional<size_t> next;
    };
    const Case cases[] = {
        {"nothing waits", {}, 1, 100, 800, 0, std::nullopt},
        {"nothing in flight: the first goes, however large", {5000, 10}, 0, 0, 0, 0, 0},
        {"the first fits", {300, 10}, 1, 600, 800, 0, 0},
        {"the budget holds the first back: the next that fits goes", {600, 500, 300}, 1, 600, 800, 0, 2},
        {"the room holds the first back", {300, 100}, 1, 100, 200, 0, 1},
        {"only within the look ahead", {600, 500, 450, 10}, 1, 600, 800, 0, std::nullopt},
        {"passed twice already: it waits for room", {600, 10}, 1, 600, 800, 2, std::nullopt},
        {"passed once: once more", {600, 10}, 1, 600, 800, 1, 1},
        {"as many in flight as may be", {10}, 4, 40, 800, 0, std::nullopt},
        {"exactly the budget fits", {400}, 1, 600, 800, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        GWIManagerExport::Admission admission = base;
        admission.inFlight = c.inFlight;
        admission.inFlightBytes = c.inFlightMB * MB;
        admission.room = c.roomMB * MB;
        std::vector<double> waiting;
        for (double mb : c.waiting) waiting.push_back(mb * MB);
        EXPECT_EQ(GWIManagerExport::nextToFile(waiting, admission, c.passes), c.next);
    }
}

// A cancel stops a batch's filing too: the photos the memory budget had not let in yet are
// never rendered or written, and no completion comes.
TEST_F(ExportFixture, ACancelledBatchFilesNoMorePhotos) {
    std::vector<std::string> paths;
    for (size_t i = 0; i < 12; ++i) {
        const auto link = home.path() / ("photo" + std::to_string(i) + ".jpg");
        std::filesystem::create_symlink(facePhoto(i % 3), link);
        paths.push_back(link.string());
    }
    for (OperationQueue* queue : {&manager->exportQueue(), &manager->exportFaceQueue()}) queue->setSuspended(true);
    const auto out = folder("out");
    answerDialog(out / "x.jpg", out, "public.jpeg", 8);
    ASSERT_TRUE(exporter->prepareExportPaths(paths));
    exporter->exportWithType(GWExportTypeDisk);
    ASSERT_TRUE(mainQueue().runUntil([&] { return manager->exportQueue().operationCount() > 0; }, std::chrono::minutes(2)));
    GWIManager::iManagerQueue().sync([] {});
    // Several photos are in at once, but not the whole batch.
    const size_t filed = manager->exportQueue().operationCount();
    EXPECT_GT(filed, 1u);
    EXPECT_LT(filed, paths.size());
    exporter->cancelProcessing();
    GWIManager::iManagerQueue().sync([] {});
    for (OperationQueue* queue : {&manager->exportQueue(), &manager->exportFaceQueue()}) queue->setSuspended(false);
    ASSERT_TRUE(manager->waitUntilIdle(std::chrono::minutes(5)));
    mainQueue().drain();
    EXPECT_TRUE(std::filesystem::is_empty(out));
    EXPECT_FALSE(receiver->ended());
}

// A command-line batch releases each photo once written: afterwards the memory cache holds
// nothing of any of them, neither an entity nor the date of a lookup, however long the batch.
TEST(ImageManagerExport, ABatchThatReleasesItsPhotosLeavesNothingOfThemInTheCache) {
    struct Releasing : gw::testing::PresetDelegate {
        bool shouldReleaseSourcePathAfterExport(const std::string&) override { return true; }
    };
    ScratchHome home;
    auto stores = gw::testing::freshStores(home.path());
    auto manager = GWIManager::create(stores);
    auto delegate = std::make_shared<Releasing>();
    manager->setDelegate(delegate);
    const std::vector<std::string> paths = {facePhoto(0), facePhoto(1)};
    GWExportResult result;
    ASSERT_TRUE(exportAsJPEGAndWait(*manager, paths, home.path() / "out", result));
    EXPECT_EQ(result.written.size(), 2u);
    for (const auto& path : paths) {
        const std::string prefix = MD5(path);
        for (const auto& key : stores.cache->keys()) EXPECT_NE(key.rfind(prefix, 0), 0u) << key;
        for (const auto& entityClass : {GWEntityClass::of<GWOriginalImageEntity>(),
                                        GWEntityClass::of<GWOriginalGWImageNoDataEntity>(),
                                        GWEntityClass::of<GWProcessedImageEntity>()})
            EXPECT_FALSE(stores.cache->hasTouchDateForKey(entityClass.keyForPath(path, {}))) << entityClass.name;
    }
    EXPECT_EQ(stores.cache->totalCost(), 0u);
}

// An export's decode is not a view: no display original is built or stored for a photo that
// is not on screen (a batch made one per photo on the manager's queue, and nothing read it).
TEST(ImageManagerExport, AnExportBuildsNoDisplayOriginalOfAPhotoNotOnScreen) {
    ScratchHome home;
    const auto stores = gw::testing::freshStores(home.path());
    auto manager = GWIManager::create(stores);
    auto delegate = std::make_shared<gw::testing::PresetDelegate>();
    manager->setDelegate(delegate);
    const std::vector<std::string> paths = {facePhoto(0), facePhoto(1)};
    GWExportResult result;
    ASSERT_TRUE(exportAsJPEGAndWait(*manager, paths, home.path() / "out", result));
    EXPECT_EQ(result.written.size(), 2u);
    ASSERT_TRUE(manager->waitUntilIdle(std::chrono::minutes(5)));
    for (const auto& path : paths) {
        SCOPED_TRACE(path);
        const std::string display = GWIManager::keyForEntityOfClass(GWEntityClass::of<GWOriginalImageEntity>(), path);
        EXPECT_FALSE(stores.storage->isEntityDataStoredForKey(display));
        const auto keys = stores.cache->keys();
        EXPECT_EQ(std::find(keys.begin(), keys.end(), display), keys.end());
    }
    gw::testing::cancelAndWaitForImageManager(*manager);
}

// An export of photos the gallery shows leaves the memory cache as the gallery left it: each
// photo's full-size original, render and histogram go once it is written, so what the cache
// holds does not grow with the photos exported (a window kept 5.6 GB after 193 photos). The
// gallery's renders stay in memory; the export's are on disk, where a later export finds them.
TEST(ImageManagerExport, AnExportLeavesNothingOfItsPhotosAtFullSizeInMemory) {
    ScratchHome home;
    const auto stores = gw::testing::freshStores(home.path());
    auto manager = GWIManager::create(stores);
    auto delegate = std::make_shared<gw::testing::PresetDelegate>();
    manager->setDelegate(delegate);
    const std::vector<std::string> paths = {facePhoto(0), facePhoto(1), facePhoto(2)};
    gw::testing::Counter shown;
    for (const auto& path : paths)
        manager->processImagePath(path, Rect{}, {198, 132}, false, [&](const std::string&, const DisplayImage& image) {
            EXPECT_TRUE(image);
            shown.add();
        });
    ASSERT_TRUE(shown.waitFor(3, std::chrono::seconds(600)));
    ASSERT_TRUE(manager->waitUntilIdle(std::chrono::minutes(10)));
    const uint64_t gallery = stores.cache->totalCost();

    GWExportResult result;
    ASSERT_TRUE(exportAsJPEGAndWait(*manager, paths, home.path() / "out", result));
    EXPECT_EQ(result.written.size(), 3u);

    // A full-size decoded original alone costs 16 bytes a pixel, its render 4.
    double pixels = 0;
    for (const auto& path : paths) {
        const Size size = GWImageUtils::sizeForImageWithPath(path);
        pixels += size.width * size.height;
    }
    EXPECT_LT(double(stores.cache->totalCost()), double(gallery) + pixels)
        << "held after the gallery: " << gallery << " bytes, after the export: " << stores.cache->totalCost();
    const auto keys = stores.cache->keys();
    for (const auto& path : paths) {
        SCOPED_TRACE(path);
        const std::string exportOriginal = GWIManager::keyForEntityOfClass(
            GWEntityClass::of<GWOriginalGWImageEntity>(), path, {{kGWOriginalGWImageEntityExportKey, 1.0}});
        EXPECT_EQ(std::find(keys.begin(), keys.end(), exportOriginal), keys.end());
        const auto inMemory = manager->processedImageForSourcePath(path);
        ASSERT_TRUE(inMemory);
        EXPECT_LE(inMemory->width, 198);
        const auto stored = stores.storage->readEntityDataForKey(
            GWIManager::keyForEntityOfClass(GWEntityClass::of<GWProcessedImageEntity>(), path));
        ASSERT_TRUE(stored);
        const auto entity = entityWithData<GWProcessedImageEntity>(*stored);
        ASSERT_TRUE(entity);
        EXPECT_EQ(entity->cachedImageSize(), GWImageUtils::sizeForImageWithPath(path));
    }
    gw::testing::cancelAndWaitForImageManager(*manager);
}

// The clean-up at quit leaves no folder of the process behind: none is made just to be
// emptied, and one holding only the hand-off files goes with them; sharing files stay.
TEST(ExportCacheCleanup, QuitLeavesNoEmptyPrivateFolder) {
    ScratchHome home;
    const std::filesystem::path runtime = home.path() / "runtime";
    std::filesystem::create_directories(runtime);
    const char* before = std::getenv("XDG_RUNTIME_DIR");
    const std::string saved = before ? before : "";
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    auto entries = [&] {
        size_t n = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(runtime)) ++n;
        return n;
    };
    // The folder of an earlier part of this run is gone: a quit that did no hand-off.
    std::filesystem::remove_all(gw::paths::privateTemporaryDirectory());
    GWExportManager::cleanCache();
    EXPECT_EQ(entries(), 0u);
    // A hand-off file, then the quit.
    const auto handOff = GWExportManager::imageCachePathForSourcePath("/p/a.jpg");
    std::filesystem::create_directories(handOff.parent_path());
    ASSERT_FALSE(writeFileAtomically(handOff, ValueData{1}));
    EXPECT_EQ(entries(), 1u);
    GWExportManager::cleanCache();
    EXPECT_EQ(entries(), 0u);
    // A sharing file another program may still be reading keeps the folder.
    const auto sharing = GWExportManager::temporaryImagePathForSourcePath("/p/a.jpg", "sharing");
    ASSERT_FALSE(writeFileAtomically(sharing, ValueData{2}));
    std::filesystem::create_directories(GWExportManager::imageCacheDirectory());
    GWExportManager::cleanCache();
    EXPECT_TRUE(std::filesystem::exists(sharing));
    EXPECT_FALSE(std::filesystem::exists(GWExportManager::imageCacheDirectory()));
    std::filesystem::remove_all(gw::paths::privateTemporaryDirectory());
    if (before) ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    else ::unsetenv("XDG_RUNTIME_DIR");
}
