#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>

#include "app/GWGlintwellAlerts.h"
#include "app/GWGlintwellHelpers.h"
#include "app/GWPhotoSizes.h"
#include "app/GWSourceManager.h"
#include "decode/DecodeWorkerPool.h"
#include "platform/imaging/image_source.h"
#include "platform/bundle.h"
#include "platform/services/GWServiceUtils.h"
#include "app_test_support.h"
#include "preset_test_support.h"

namespace gw {
namespace {

using testing::PresenterScope;
using testing::ScratchFolder;
using testing::writePhoto;

class RecordingSourceDelegate : public GWSourceManagerDelegate {
public:
    void sourceManagerDidUpdateImagePaths(const GWPathList& paths, bool cleanCache, ProcessPathsCallback callback) override {
        updates.emplace_back(paths, cleanCache);
        lastCallback = std::move(callback);
    }
    void sourceManagerDidChangeSelectionFromIndex(uint64_t from, uint64_t to) override { selections.emplace_back(from, to); }
    void sourceManagerDidDeleteImagePath(const std::string& path) override { deletions.push_back(path); }

    std::vector<std::pair<GWPathList, bool>> updates;
    std::vector<std::pair<uint64_t, uint64_t>> selections;
    GWPathList deletions;
    ProcessPathsCallback lastCallback;
};

struct SourceManagerTest : ::testing::Test {
    SourceManagerTest() { manager->setDelegate(delegate); }
    std::shared_ptr<GWSourceManager> manager = std::make_shared<GWSourceManager>();
    std::shared_ptr<RecordingSourceDelegate> delegate = std::make_shared<RecordingSourceDelegate>();
};

TEST_F(SourceManagerTest, ReplacingTheListTellsTheDelegateAndClearsTheSelectedPath) {
    manager->setImagesPaths({"A", "B", "C"});
    manager->setSelectedImageIdx(1);
    ASSERT_EQ(manager->selectedImagePath(), "B");
    manager->setImagesPaths({"D", "E"}, false);
    ASSERT_EQ(delegate->updates.size(), 2u);
    EXPECT_EQ(delegate->updates[1], std::make_pair(GWPathList{"D", "E"}, false));
    EXPECT_FALSE(manager->selectedImagePath());
    EXPECT_EQ(manager->selectedImageIdx(), 1u);  // the index is left as it was
    EXPECT_EQ(manager->unprocessedPaths(), (GWPathList{"D", "E"}));

    // Handing back the stored list itself changes nothing.
    manager->setImagesPaths(manager->imagesPaths());
    EXPECT_EQ(delegate->updates.size(), 2u);

    // The delegate's final list replaces the list and ends the unprocessed one.
    delegate->lastCallback({"E"});
    EXPECT_EQ(manager->imagesPaths(), (GWPathList{"E"}));
    EXPECT_FALSE(manager->unprocessedPaths());
}

TEST_F(SourceManagerTest, AddingSkipsListedPathsButKeepsRepeatsWithinTheCall) {
    manager->setImagesPaths({"A"});
    manager->addImageWithPaths({"A", "X", "X"});
    EXPECT_EQ(manager->imagesPaths(), (GWPathList{"A", "X", "X"}));
    EXPECT_EQ(manager->unprocessedPaths(), (GWPathList{"X", "X", "A"}));
    EXPECT_EQ(delegate->updates.size(), 1u);  // appending tells nobody
}

TEST_F(SourceManagerTest, DeletingKeepsOrMovesTheSelection) {
    struct Case {
        const char* name;
        uint64_t selected;
        std::string deleted;
        uint64_t expectedIndex;
        std::string expectedPath;
        std::vector<std::pair<uint64_t, uint64_t>> told;  // after the initial selection
    };
    const Case cases[] = {
        {"before the selection", 1, "A", 0, "B", {{1, 0}}},
        {"the selection", 1, "B", 1, "C", {{1, 1}}},
        {"the selected last one", 2, "C", 1, "B", {{2, 1}}},
        {"after the selection", 0, "C", 0, "A", {}},
    };
    for (const auto& c : cases) {
        auto m = std::make_shared<GWSourceManager>();
        auto d = std::make_shared<RecordingSourceDelegate>();
        m->setDelegate(d);
        m->setImagesPaths({"A", "B", "C"});
        m->setSelectedImageIdx(c.selected);
        d->selections.clear();
        m->deleteImageWithPath(c.deleted);
        EXPECT_EQ(d->deletions, GWPathList{c.deleted}) << c.name;
        EXPECT_EQ(m->selectedImageIdx(), c.expectedIndex) << c.name;
        EXPECT_EQ(m->selectedImagePath(), c.expectedPath) << c.name;
        EXPECT_EQ(d->selections, c.told) << c.name;
    }
}

TEST_F(SourceManagerTest, DeletingTheOnlyPhotoClearsTheSelection) {
    manager->setImagesPaths({"A"});
    manager->setSelectedImageIdx(0);
    delegate->selections.clear();
    manager->deleteImageAtIndex(0);
    EXPECT_EQ(manager->selectedImageIdx(), GWNotFound);
    EXPECT_FALSE(manager->selectedImagePath());
    EXPECT_EQ(delegate->selections, (std::vector<std::pair<uint64_t, uint64_t>>{{0, GWNotFound}}));
}

TEST_F(SourceManagerTest, DeletingWithNothingSelectedSelectsThePhotoAtTheStaleIndex) {
    manager->setImagesPaths({"A", "B", "C"});
    manager->deleteImageWithPath("C");
    EXPECT_EQ(manager->selectedImagePath(), "A");
    EXPECT_EQ(delegate->selections, (std::vector<std::pair<uint64_t, uint64_t>>{{0, 0}}));
}

TEST_F(SourceManagerTest, OutOfRangeAndUnknownDeletionsAreIgnored) {
    manager->setImagesPaths({"A"});
    manager->deleteImageAtIndex(1);
    manager->deleteImageWithPath("Z");
    manager->deleteImageAtIndex(GWNotFound);
    EXPECT_EQ(manager->imagesPaths(), GWPathList{"A"});
    EXPECT_TRUE(delegate->deletions.empty());
}

TEST(SourceManagerSplit, NoPathsGiveTwoEmptyListsOnce) {
    int calls = 0;
    GWSourceManager::splitRawsInImagePaths({}, [&](const GWPathList& raws, const GWPathList& others) {
        ++calls;
        EXPECT_TRUE(raws.empty());
        EXPECT_TRUE(others.empty());
    });
    EXPECT_EQ(calls, 1);
}

TEST(SourceManagerSplit, TheCameraRawGoesFirst) {
    const std::string cr2 = "/usr/share/doc/rawtran/IMG_5952.CR2";
    if (!std::filesystem::exists(cr2)) GTEST_SKIP() << "rawtran-doc is not installed";
    ScratchFolder scratch;
    const auto jpg = (scratch.path() / "a.jpg").string();
    writePhoto(jpg, 900, 700);
    GWSourceManager::splitRawsInImagePaths({jpg, cr2}, [&](const GWPathList& raws, const GWPathList& others) {
        EXPECT_EQ(raws, GWPathList{cr2});
        EXPECT_EQ(others, GWPathList{jpg});
    });
}

TEST(MinimumSize, EitherOrientationOfEightHundredBySixHundred) {
    struct Case {
        double w, h;
        bool ok;
    };
    const Case cases[] = {{800, 600, true}, {600, 800, true},  {700, 900, true},  {799, 600, false},
                          {800, 599, false}, {600, 799, false}, {790, 610, false}, {0, 0, false}};
    for (const auto& c : cases) EXPECT_EQ(GWGlintwellHelpers::validateSize(c.w, c.h), c.ok) << c.w << "x" << c.h;
}

TEST(MinimumSize, ReadFromTheFileUpright) {
    ScratchFolder scratch;
    writePhoto(scratch.path() / "tall.jpg", 600, 800);
    writePhoto(scratch.path() / "small.jpg", 799, 600);
    EXPECT_TRUE(GWGlintwellHelpers::validateSizeForPath(scratch.path() / "tall.jpg"));
    EXPECT_FALSE(GWGlintwellHelpers::validateSizeForPath(scratch.path() / "small.jpg"));
    EXPECT_FALSE(GWGlintwellHelpers::validateSizeForPath(scratch.path() / "missing.jpg"));
}

class ValidationTest : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return (scratch_.path() / name).string(); }
    void writeBytes(const std::string& name, const std::string& bytes) {
        ASSERT_FALSE(writeFileAtomically(path(name), ValueData(bytes.begin(), bytes.end())).has_value());
    }
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const auto& a : scope_.presenter->alerts) out.push_back(a.messageText);
        return out;
    }

    ScratchFolder scratch_;
    PresenterScope scope_;
};

TEST_F(ValidationTest, UnreadableBeforeTooSmallEachOncePerBatch) {
    writePhoto(path("big.jpg"), 900, 700);
    writePhoto(path("small1.jpg"), 400, 300);
    writePhoto(path("small2.jpg"), 300, 400);
    writeBytes("noise.jpg", "this is not a photo at all");
    const auto kept = GWSourceManager::validatedFilenames(
        {path("small1.jpg"), path("noise.jpg"), path("big.jpg"), path("small2.jpg"), path("missing.jpg")});
    EXPECT_EQ(kept, GWPathList{path("big.jpg")});
    // A file that is not there is not one of an unsupported format: it is not available.
    EXPECT_EQ(messages(), (std::vector<std::string>{"This file format is not supported",
                                                    "\u201cmissing.jpg\u201d is not available", "This image is too small"}));
    EXPECT_EQ(scope_.presenter->alerts[1].buttons, std::vector<std::string>{"OK"});
    const auto& tooSmall = scope_.presenter->alerts.back();
    EXPECT_EQ(tooSmall.informativeText,
              "Your image should be at least 800x600px to be enhanced by Glintwell. Please load another photo.");
    EXPECT_EQ(tooSmall.buttons, std::vector<std::string>{"OK"});
    // The refusal names the files and gives the one support address.
    const std::string& unreadable = scope_.presenter->alerts.front().informativeText;
    EXPECT_EQ(unreadable.rfind("noise.jpg\n\n", 0), 0u) << unreadable;
    EXPECT_NE(unreadable.find(kGWSupportAddress), std::string::npos) << unreadable;
}

// Names of nothing (a file gone, one under a file, one in a folder that is not there) are
// told in one alert, naming them, apart from files of the wrong kind.
TEST_F(ValidationTest, FilesThatAreNotThereAreNotAvailable) {
    writePhoto(path("a.jpg"), 900, 700);
    const auto kept = GWSourceManager::validatedFilenames(
        {path("gone.jpg"), path("a.jpg") + "/x.jpg", path("no-folder/b.jpg"), path("a.jpg")});
    EXPECT_EQ(kept, GWPathList{path("a.jpg")});
    EXPECT_EQ(messages(), std::vector<std::string>{"These files are not available"});
    const std::string& text = scope_.presenter->alerts.front().informativeText;
    EXPECT_EQ(text.rfind("gone.jpg, x.jpg, b.jpg\n\n", 0), 0u) << text;
}

// A photo of a known type cut short is not an unsupported format: it cannot be read.
TEST_F(ValidationTest, ACutPhotoCannotBeRead) {
    writePhoto(path("whole.jpg"), 900, 700);
    std::ifstream in(path("whole.jpg"), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    writeBytes("cut.jpg", bytes.substr(0, bytes.size() / 2));
    writeBytes("cut2.jpg", bytes.substr(0, bytes.size() / 3));
    EXPECT_TRUE(GWSourceManager::validatedFilenames({path("cut.jpg")}).empty());
    EXPECT_EQ(GWSourceManager::validatedFilenames({path("cut.jpg"), path("whole.jpg"), path("cut2.jpg")}),
              GWPathList{path("whole.jpg")});
    EXPECT_EQ(messages(), (std::vector<std::string>{"\u201ccut.jpg\u201d cannot be read", "These files cannot be read"}));
    EXPECT_EQ(scope_.presenter->alerts.back().informativeText.rfind("cut.jpg, cut2.jpg\n\n", 0), 0u);
}

// Camera RAW files of a format the RAW decoder is told to skip, with no embedded preview to
// open instead, are refused without an error: the unsupported-format case.
class UnsupportedFormatTest : public ValidationTest {
protected:
    void SetUp() override {
        std::ofstream(lists_.path() / "LibrawLists.txt") << "skipped-format xyz\n";
        Bundle::addResourceDirectory(lists_.path());
        GWServiceUtils::reloadLists();
    }
    void TearDown() override {
        std::filesystem::remove_all(lists_.path());
        GWServiceUtils::reloadLists();
    }
    std::string rawNamed(const std::string& name) {
        // A copy each: links to one file are one photo.
        std::filesystem::copy_file(kRawWithoutPreview, path(name));
        return path(name);
    }
    // A small synthetic DNG mosaic.
    static constexpr const char* kRawWithoutPreview = GW_TEST_DATA_DIR "/mosaic-without-preview.dng";
    ScratchFolder lists_;
};

TEST_F(UnsupportedFormatTest, OneAlertPerExtensionWithinACall) {
    writePhoto(path("c.jpg"), 900, 700);
    const auto kept = GWSourceManager::validatedFilenames({rawNamed("a.xyz"), rawNamed("b.xyz"), path("c.jpg")});
    EXPECT_EQ(kept, GWPathList{path("c.jpg")});
    EXPECT_EQ(messages(), std::vector<std::string>{"This xyz is not supported"});
    EXPECT_EQ(scope_.presenter->alerts.front().informativeText.rfind("a.xyz, b.xyz\n\n", 0), 0u);
}

TEST_F(UnsupportedFormatTest, ExtensionsThatDifferInCaseAlertTwice) {
    const auto kept = GWSourceManager::validatedFilenames({rawNamed("a.XYZ"), rawNamed("b.xyz")});
    EXPECT_TRUE(kept.empty());
    EXPECT_EQ(messages(), (std::vector<std::string>{"This XYZ is not supported", "This xyz is not supported"}));
}

// The screens take a photo's size from the check, never from the file: each photo the check
// read keeps its size after the file is gone, too small ones included; one never checked has none.
TEST_F(ValidationTest, TheCheckRemembersTheSizeOfEachPhotoItRead) {
    writePhoto(path("tall.jpg"), 700, 900);
    writePhoto(path("small.jpg"), 400, 300);
    GWSourceManager::validatedFilenames({path("tall.jpg"), path("small.jpg"), path("missing.jpg")});
    std::filesystem::remove(path("tall.jpg"));
    EXPECT_EQ(GWPhotoSizes::knownSizeForPath(path("tall.jpg")), (Size{700, 900}));
    EXPECT_EQ(GWPhotoSizes::knownSizeForPath(path("small.jpg")), (Size{400, 300}));
    EXPECT_EQ(GWPhotoSizes::knownSizeForPath(path("missing.jpg")), Size{});
    EXPECT_EQ(GWPhotoSizes::knownSizeForPath(path("never.jpg")), Size{});
}

// What the open check's refusal says decides the alert: a format without a reader (and a
// refusal without an error) is unsupported; a decoder that ended twice or a check past its
// time limit is told as what happened, never as a format.
TEST_F(ValidationTest, EachRefusalOfTheOpenCheckHasItsOwnAlert) {
    using Verdict = GWSourceManager::Verdict;
    struct Case {
        const char* name;
        GWError error;
        Verdict verdict;
        const char* message;
    };
    const GWError none{.domain = {}, .code = GWSourceManager::kNoOpenError, .description = {}};
    const Case cases[] = {
        {"no error", none, Verdict::Unsupported, "This jpg is not supported"},
        {"not available", unavailableSourceError(), Verdict::NotAvailable, "This file format is not supported"},
        {"damaged", damagedSourceError(), Verdict::Damaged, "\u201cp.jpg\u201d cannot be read"},
        {"no reader", unsupportedFormatError(), Verdict::Unsupported, "This jpg is not supported"},
        {"decoder failed twice", decoderFailedError(), Verdict::Undecodable, "\u201cp.jpg\u201d could not be decoded"},
        {"timed out", decoderTimeoutError(), Verdict::TimedOut, "\u201cp.jpg\u201d took too long to open"},
    };
    for (const auto& c : cases) {
        scope_.presenter->alerts.clear();
        const Verdict verdict = GWSourceManager::verdictForOpenError(c.error);
        EXPECT_EQ(verdict, c.verdict) << c.name;
        GWSourceManager::showAlertsForCheck(GWSourceManager::filenamesCheckOfVerdicts({path("p.jpg")}, {verdict}));
        EXPECT_EQ(messages(), std::vector<std::string>{c.message}) << c.name;
    }
}

// Several photos of each kind: one alert per kind, naming them, after the damaged ones and
// before the too small ones.
TEST_F(ValidationTest, UndecodableAndTimedOutPhotosAreToldOncePerBatchNamingThem) {
    using Verdict = GWSourceManager::Verdict;
    const GWPathList paths{path("a.jpg"), path("b.jpg"), path("c.jpg"), path("d.jpg"),
                           path("e.jpg"), path("f.jpg"), path("g.jpg")};
    const auto check = GWSourceManager::filenamesCheckOfVerdicts(
        paths, {Verdict::TimedOut, Verdict::Undecodable, Verdict::Open, Verdict::TooSmall, Verdict::Undecodable,
                Verdict::Damaged, Verdict::TimedOut});
    EXPECT_EQ(check.valid, GWPathList{path("c.jpg")});
    GWSourceManager::showAlertsForCheck(check);
    EXPECT_EQ(messages(), (std::vector<std::string>{"\u201cf.jpg\u201d cannot be read", "These photos could not be decoded",
                                                    "These photos took too long to open", "This image is too small"}));
    const auto& alerts = scope_.presenter->alerts;
    EXPECT_EQ(alerts[1].informativeText.rfind("b.jpg, e.jpg\n\n", 0), 0u) << alerts[1].informativeText;
    EXPECT_EQ(alerts[2].informativeText.rfind("a.jpg, g.jpg\n\n", 0), 0u) << alerts[2].informativeText;
    for (const auto& a : alerts) EXPECT_EQ(a.buttons, std::vector<std::string>{"OK"});
}

// A worker that stops answering holds up its own photo only, however few photos are checked at
// once (one on a machine of one or two cores): the photos checked after it are told, in order,
// while it is stopped; it is refused once its time limit passes.
TEST_F(ValidationTest, AHungCheckHoldsUpNoOtherPhoto) {
    auto* pool = DecodeWorkerPool::shared();
    if (!pool) GTEST_SKIP() << "decodes run in this process";
    testing::DecodeLimitsRestorer restore{pool};
    DecodeWorkerLimits limits = restore.saved;
    limits.checkSeconds = 20;
    pool->setLimits(limits);
    for (const size_t width : std::set<size_t>{1, GWSourceManager::filenamesCheckWidth()}) {
        SCOPED_TRACE("photos checked at once: " + std::to_string(width));
        scope_.presenter->alerts.clear();
        GWPathList photos;
        for (int i = 0; i < 6; ++i) {
            photos.push_back(path("w" + std::to_string(width) + "-p" + std::to_string(i) + ".jpg"));
            // The first is large, so its check is caught while it decodes.
            writePhoto(photos.back(), i == 0 ? 6000 : 1200, i == 0 ? 4000 : 900);
        }
        // The worker that checks the first photo is stopped as it reads it.
        testing::StoppedDecodeWorker hung(*pool, photos.front());

        GWPathList told, toldWhileStopped;
        const auto check = GWSourceManager::checkFilenames(
            photos,
            [&](const GWPathList& valid, size_t) {
                told.insert(told.end(), valid.begin(), valid.end());
                if (hung.stopped()) toldWhileStopped = told;
            },
            width);
        ASSERT_GT(hung.pid(), 0);
        ASSERT_EQ(check.valid.size(), 5u);
        EXPECT_EQ(told, check.valid);
        EXPECT_EQ(toldWhileStopped, check.valid);
        // The photo it held is told as what happened to it.
        ASSERT_EQ(check.timedOut, GWPathList{photos.front()});
        EXPECT_TRUE(check.notAvailable.empty() && check.unsupported.empty() && check.undecodable.empty());
        GWSourceManager::showAlertsForCheck(check);
        EXPECT_EQ(messages(), std::vector<std::string>{"\u201c" + std::filesystem::path(photos.front()).filename().string() +
                                                       "\u201d took too long to open"});
    }
}

TEST_F(ValidationTest, AnEmptyBatchShowsNothing) {
    EXPECT_TRUE(GWSourceManager::validatedFilenames({}).empty());
    EXPECT_TRUE(scope_.presenter->alerts.empty());
}

}  // namespace
}  // namespace gw
