// One export call's writing: names in a folder, metadata merge, progress and the single
// completion, failures reported per photo.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "app/GWExportBatch.h"
#include "app/GWImageExportOptions.h"
#include "export_test_support.h"
#include "platform/file_io.h"
#include "platform/services/GWShareManager.h"
#include "preset_test_support.h"
#include "../platform/test_sync.h"

using namespace gw;
using gw::testing::gradientBitmap;
using gw::testing::ScratchFolder;

namespace {

// Collects what a batch reports.
struct Reports {
    // Guards both vectors, because the batch may report from another thread while the test polls
    // completed().
    std::mutex mutex;
    std::vector<double> progress;
    std::vector<GWExportResult> completions;
    GWExportBatch::ProgressCallback progressCallback() {
        // The callback keeps a bare pointer to this object, so a Reports must outlive the batch's
        // last report. The tests declare it before the batch and wait for the completion before
        // leaving the scope.
        return [this](double f) {
            std::lock_guard lock(mutex);
            progress.push_back(f);
        };
    }
    GWExportBatch::CompletionHandler completionHandler() {
        return [this](const GWExportResult& r) {
            std::lock_guard lock(mutex);
            completions.push_back(r);
        };
    }
    bool completed() {
        // Taking the lock also makes every report recorded before the completion visible to the
        // caller. That is why the tests read progress and completions without locking once this
        // has answered true.
        std::lock_guard lock(mutex);
        return !completions.empty();
    }
};

// Builds a batch that writes JPEGs with the default options. With several paths, url is the folder
// the files go into, and the names come from the source paths.
std::shared_ptr<GWExportBatch> jpegBatch(const std::vector<std::string>& paths, const std::filesystem::path& url,
                                         Reports& reports) {
    return GWExportBatch::create(paths, url, "public.jpeg", GWImageExportOptions::defaultOptions().paramsDic,
                                 reports.progressCallback(), reports.completionHandler());
}

}  // namespace

TEST(ExportBatch, NamesInAFolderSkipExistingFilesAndEarlierPhotos) {
    ScratchFolder folder;
    // writeFileAtomically answers an error or nothing, so ASSERT_FALSE means the file was written.
    // Its single byte is no JPEG, which makes any overwrite show in the content check below.
    ASSERT_FALSE(writeFileAtomically(folder.path() / "a.jpg", ValueData{1}));
    const std::vector<std::string> paths{"/p/a.png", "/q/a.jpg", "/r/b.tiff", "/s/holiday.final.jpg"};
    Reports reports;
    auto batch = jpegBatch(paths, folder.path(), reports);
    for (const auto& p : paths) batch->writeImage(p, gradientBitmap(16, 12), Value());
    ASSERT_TRUE(gwtest::eventually([&] { return reports.completed(); }));
    // a.jpg is taken on disk, so /p/a.png becomes "a 2.jpg". /q/a.jpg then finds both names taken
    // and becomes "a 3.jpg". The source's extension plays no part, since the output type gives
    // .jpg to all four.
    EXPECT_EQ(gw::testing::fileNames(folder.path()),
              (std::set<std::string>{"a.jpg", "a 2.jpg", "a 3.jpg", "b.jpg", "holiday.jpg"}));
    EXPECT_EQ(readFile(folder.path() / "a.jpg").value(), ValueData{1});
    ASSERT_EQ(reports.completions.size(), 1u);
    EXPECT_TRUE(reports.completions[0].succeeded());
    // Four files count as written although the folder holds five: the one that was there before is
    // not the batch's.
    EXPECT_EQ(reports.completions[0].written.size(), 4u);
    EXPECT_EQ(gw::testing::imageSize(folder.path() / "a 3.jpg"), std::make_pair(int64_t{16}, int64_t{12}));
}

TEST(ExportBatch, BaseNameDropsEveryExtension) {
    // The name is cut at its first dot, not its last, so "a.b.c.d" gives "a". A leading dot
    // belongs to the name and does not count as that cut: ".hidden.jpg" gives ".hidden", not an
    // empty name.
    const std::pair<const char*, const char*> cases[] = {
        {"/x/holiday.final.jpg", "holiday"}, {"/x/a.b.c.d", "a"}, {"/x/plain", "plain"}, {"/x/.hidden.jpg", ".hidden"}};
    for (const auto& [path, base] : cases) EXPECT_EQ(GWExportBatch::baseName(path), base) << path;
}

// A file at the chosen name (there before, or made by another program during the render)
// stays: the photo takes the next free name.
TEST(ExportBatch, OnePhotoNeverReplacesAFileAtTheChosenName) {
    ScratchFolder folder;
    const auto target = folder.path() / "x.tif";
    ASSERT_FALSE(writeFileAtomically(target, ValueData(5000, 9)));
    // With "x 2.tif" taken as well, the search has to go past the first numbered name and end at
    // "x 3.tif".
    ASSERT_FALSE(writeFileAtomically(folder.path() / "x 2.tif", ValueData{1}));
    Reports reports;
    // With a single path, the url is the file to write and not a folder. No time of an answer is
    // passed here, so nothing allows the existing x.tif to be replaced.
    auto batch = GWExportBatch::create({"/p/a.png"}, target, "public.tiff", Value(), reports.progressCallback(),
                                       reports.completionHandler());
    batch->writeImage("/p/a.png", gradientBitmap(20, 10), Value());
    ASSERT_TRUE(gwtest::eventually([&] { return reports.completed(); }));
    EXPECT_EQ(gw::testing::fileNames(folder.path()), (std::set<std::string>{"x.tif", "x 2.tif", "x 3.tif"}));
    EXPECT_EQ(readFile(target).value(), ValueData(5000, 9));
    EXPECT_EQ(gw::testing::imageSize(folder.path() / "x 3.tif"), std::make_pair(int64_t{20}, int64_t{10}));
    EXPECT_EQ(reports.completions.at(0).written, std::vector<std::filesystem::path>{folder.path() / "x 3.tif"});
    EXPECT_EQ(reports.progress, std::vector<double>{1.0});
}

// A file the user agreed to replace is replaced in one step, under its own name; one that
// changed after the answer (another writer's) stays and the photo takes the next free name.
TEST(ExportBatch, OnePhotoReplacesOnlyTheFileTheUserAgreedToReplace) {
    using Clock = GWExportBatch::Clock;
    struct Case {
        const char* name;
        bool fileThere;
        // Positive when the user answered after the file's last change, so the file is still the
        // one agreed to. Negative when the file changed later than the answer, which voids the
        // agreement.
        Clock::duration answeredAfterFile;  // the answer's time less the file's last change
        const char* written;
    };
    const Case cases[] = {
        {"unchanged since the answer", true, std::chrono::minutes(1), "x.tif"},
        {"changed after the answer", true, -std::chrono::minutes(1), "x 2.tif"},
        {"no file there", false, std::chrono::minutes(1), "x.tif"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder folder;
        const auto target = folder.path() / "x.tif";
        if (c.fileThere) ASSERT_FALSE(writeFileAtomically(target, ValueData(5000, 9)));
        Reports reports;
        // The file was written a moment ago, so now plus or minus a minute stands clearly on one
        // side of its modification time, whatever the file system's time resolution.
        auto batch = GWExportBatch::create({"/p/a.png"}, target, "public.tiff", Value(), reports.progressCallback(),
                                           reports.completionHandler(), Clock::now() + c.answeredAfterFile);
        batch->writeImage("/p/a.png", gradientBitmap(20, 10), Value());
        ASSERT_TRUE(gwtest::eventually([&] { return reports.completed(); }));
        EXPECT_EQ(reports.completions.at(0).written, std::vector<std::filesystem::path>{folder.path() / c.written});
        EXPECT_EQ(gw::testing::imageSize(folder.path() / c.written), std::make_pair(int64_t{20}, int64_t{10}));
        const std::set<std::string> names = gw::testing::fileNames(folder.path());
        // One name when x.tif was replaced or newly made, two when the photo went to "x 2.tif"
        // beside it. A leftover temporary file would raise either count.
        EXPECT_EQ(names.size(), std::string(c.written) == "x.tif" ? 1u : 2u);  // no temporary left
        if (std::string(c.written) != "x.tif") {
            EXPECT_EQ(readFile(target).value(), ValueData(5000, 9));
        }
    }
}

TEST(ExportBatch, FourPhotosReportQuartersAndOneCompletion) {
    ScratchFolder folder;
    Reports reports;
    const std::vector<std::string> paths{"/a/1.jpg", "/a/2.jpg", "/a/3.jpg", "/a/4.jpg"};
    auto batch = jpegBatch(paths, folder.path(), reports);
    // Two write steps from another thread at the same time as the caller's.
    std::thread other([&] {
        batch->writeImage(paths[2], gradientBitmap(8, 8), Value());
        batch->writeImage(paths[3], gradientBitmap(8, 8), Value());
    });
    batch->writeImage(paths[0], gradientBitmap(8, 8), Value());
    batch->writeImage(paths[1], gradientBitmap(8, 8), Value());
    // The thread uses batch and paths by reference, so it has to end before this scope can.
    other.join();
    ASSERT_TRUE(gwtest::eventually([&] { return reports.completed(); }));
    // A step after the last changes nothing.
    batch->writeImage(paths[0], gradientBitmap(8, 8), Value());
    // This block is queued behind anything the late step may have put on the writer queue. Once it
    // has run, a fifth progress value or a second completion from that step would already be
    // recorded. The flag is atomic because the queue sets it while the test thread reads it.
    std::atomic<bool> flushed{false};
    GWShareManager::writerQueue().async([&] { flushed = true; });
    ASSERT_TRUE(gwtest::eventually([&] { return flushed.load(); }));
    // The order is exact although two threads file photos: each value is the number of photos
    // handled over four, whichever photo that was.
    EXPECT_EQ(reports.progress, (std::vector<double>{0.25, 0.5, 0.75, 1.0}));
    EXPECT_EQ(reports.completions.size(), 1u);
    EXPECT_EQ(batch->handled(), 4u);
}

TEST(ExportBatch, MetadataMerge) {
    struct Case {
        const char* name;
        Value source;
        Value options;
        Value expected;
    };
    // Wraps a braced list in a Value, so that dictionaries can be nested inside one another in the
    // table below.
    auto dict = [](std::initializer_list<std::pair<const std::string, Value>> l) { return Value(ValueDictionary(l)); };
    // The options win over the source key by key, and {TIFF} is merged one level down instead of
    // being replaced whole. In the third case Depth goes from 8 to 16 and Compression from 1 to 5,
    // while the source's Model "X" survives.
    const Case cases[] = {
        {"options' TIFF entries join the source's",
         dict({{"{TIFF}", dict({{"Make", "M"}})}}),
         dict({{"{TIFF}", dict({{"Compression", 5}})}}),
         dict({{"{TIFF}", dict({{"Make", "M"}, {"Compression", 5}})}})},
        {"a source without TIFF still gets the options' compression",
         dict({{"{Exif}", dict({{"FNumber", 2.8}})}}),
         dict({{"{TIFF}", dict({{"Compression", 5}})}, {"Depth", 16}}),
         dict({{"{Exif}", dict({{"FNumber", 2.8}})}, {"{TIFF}", dict({{"Compression", 5}})}, {"Depth", 16}})},
        {"top-level options replace the source's",
         dict({{"Depth", 8}, {"{TIFF}", dict({{"Compression", 1}, {"Model", "X"}})}}),
         dict({{"Depth", 16}, {"{TIFF}", dict({{"Compression", 5}})}}),
         dict({{"Depth", 16}, {"{TIFF}", dict({{"Compression", 5}, {"Model", "X"}})}})},
        {"no source at all",
         Value(),
         dict({{"Depth", 8}}),
         dict({{"Depth", 8}})},
    };
    for (const auto& c : cases) EXPECT_EQ(GWExportBatch::mergedProperties(c.source, c.options), c.expected) << c.name;
}

TEST(ExportBatch, PhotosThatCannotBeRenderedOrWrittenAreReportedAsFailed) {
    ScratchFolder folder;
    Reports reports;
    const std::vector<std::string> paths{"/a/good.jpg", "/a/broken.jpg", "/a/empty.jpg"};
    auto batch = jpegBatch(paths, folder.path(), reports);
    batch->writeImage(paths[0], gradientBitmap(8, 8), Value());
    // Two kinds of failure: a null bitmap stands for a photo that gave no render, and the empty
    // PlatformImage after it is a bitmap with no pixels to encode.
    batch->writeImage(paths[1], nullptr, Value());
    batch->writeImage(paths[2], std::make_shared<PlatformImage>(), Value());
    ASSERT_TRUE(gwtest::eventually([&] { return reports.completed(); }));
    const auto& result = reports.completions.at(0);
    ASSERT_EQ(result.failures.size(), 2u);
    EXPECT_EQ(result.failures[0].sourcePath, paths[1]);
    EXPECT_EQ(result.failures[1].sourcePath, paths[2]);
    EXPECT_FALSE(result.failures[1].error.description.empty());
    EXPECT_EQ(result.written, std::vector<std::filesystem::path>{folder.path() / "good.jpg"});
    EXPECT_EQ(gw::testing::fileNames(folder.path()), std::set<std::string>{"good.jpg"});
    // Failed photos count as handled too. Were they left out, progress would stop at 1/3 and the
    // completion would not come.
    EXPECT_EQ(reports.progress.back(), 1.0);
}

TEST(ExportBatch, AMissingFolderFailsEveryPhotoClearly) {
    ScratchFolder folder;
    Reports reports;
    // This folder is never created. The batch must report it by its path for each photo, and must
    // not make it on its own.
    const auto missing = folder.path() / "gone";
    const std::vector<std::string> paths{"/a/1.jpg", "/a/2.jpg"};
    auto batch = jpegBatch(paths, missing, reports);
    for (const auto& p : paths) batch->writeImage(p, gradientBitmap(8, 8), Value());
    ASSERT_TRUE(gwtest::eventually([&] { return reports.completed(); }));
    const auto& result = reports.completions.at(0);
    ASSERT_EQ(result.failures.size(), 2u);
    for (const auto& f : result.failures) EXPECT_NE(f.error.description.find(missing.string()), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST(ExportBatch, TwoExportsIntoOneFolderNeverShareAName) {
    ScratchFolder folder;
    Reports first, second;
    const std::vector<std::string> paths{"/x/a.jpg", "/y/a.jpg", "/z/a.jpg"};
    auto one = jpegBatch(paths, folder.path(), first);
    auto two = jpegBatch(paths, folder.path(), second);
    std::thread other([&] {
        for (const auto& p : paths) two->writeImage(p, gradientBitmap(8, 8), Value());
    });
    for (const auto& p : paths) one->writeImage(p, gradientBitmap(8, 8), Value());
    other.join();
    ASSERT_TRUE(gwtest::eventually([&] { return first.completed() && second.completed(); }));
    // Which batch gets which number depends on timing, so only the union is checked: three photos
    // from each of two batches need six different names. Had both picked the same free name, one
    // file would have replaced the other and the set would be smaller.
    EXPECT_EQ(gw::testing::fileNames(folder.path()),
              (std::set<std::string>{"a.jpg", "a 2.jpg", "a 3.jpg", "a 4.jpg", "a 5.jpg", "a 6.jpg"}));
}
