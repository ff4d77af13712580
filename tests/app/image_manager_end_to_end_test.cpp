#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>

#include "app/GWIManager.h"
#include "app/GWScreenRequests.h"
#include "image_manager_test_support.h"
#include "platform/imaging/jpeg_writer.h"

namespace gw {
namespace {

using testing::Counter;
using testing::facePhotos;
using testing::freshStores;
using testing::PresetDelegate;
using testing::ScratchHome;

// A photo larger than the 2000-pixel preview decode: a face photo enlarged three times by
// pixel repetition and written as JPEG.
std::string writeLargePhoto(const std::filesystem::path& folder, const std::filesystem::path& source) {
    auto image = GWImage::imageWithPath(source);
    if (!image) return {};
    const int64_t w = int64_t(image->imageWidth()), h = int64_t(image->imageHeight()), k = 3;
    const int64_t stride = int64_t(image->bytesPerRow() / sizeof(float));
    auto* pixels = static_cast<float*>(std::malloc(size_t(w * k * h * k * 4) * sizeof(float)));
    for (int64_t y = 0; y < h * k; ++y)
        for (int64_t x = 0; x < w * k; ++x)
            std::memcpy(pixels + (y * w * k + x) * 4, image->data() + (y / k) * stride + (x / k) * 4, 4 * sizeof(float));
    auto large = GWImage::initWithBuffer(pixels, w * k, h * k);
    auto bitmap = large ? large->CGImage() : nullptr;
    std::string why;
    const auto bytes = bitmap ? encodeJPEG(*bitmap, 92, why) : std::vector<uint8_t>{};
    if (bytes.empty()) return {};
    const auto path = folder / "large.jpg";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path.string();
}

Point centre(const GWFace& face) {
    const Rect box = face.getAABB();
    return {box.x() + box.width() / 2, box.y() + box.height() / 2};
}

// The gallery's first screen and one export, on real photos: every handler once, every image
// at the size the request asks, and the export's faces found on the full-size original.
TEST(ImageManagerEndToEnd, GalleryRequestsAndOneExport) {
    ScratchHome home;
    auto manager = GWIManager::create(freshStores(home.path()));
    auto delegate = std::make_shared<PresetDelegate>();
    manager->setDelegate(delegate);
    manager->setFirstPriorityProcessOperationsCount(16);

    const auto sources = facePhotos();
    ASSERT_GE(sources.size(), 10u);
    const auto gallery = home.path() / "gallery";
    std::filesystem::create_directories(gallery);
    const std::string large = writeLargePhoto(gallery, testing::kFacePhotos / "Tom_Cruise_avp_2014_4.jpg");
    ASSERT_FALSE(large.empty());
    std::vector<std::string> paths = {large};
    for (size_t i = 0; paths.size() < 20; ++i) {
        const auto link = gallery / ("photo" + std::to_string(i) + ".jpg");
        std::filesystem::create_symlink(sources[i % sources.size()], link);
        paths.push_back(link.string());
    }

    std::mutex mutex;
    std::map<std::string, std::vector<Size>> results;
    std::vector<Size> exported;
    Counter handled;
    for (const auto& path : paths)
        manager->processImagePath(path, Rect{}, {198, 132}, false, [&](const std::string& p, const DisplayImage& image) {
            std::lock_guard lock(mutex);
            results[p].push_back(image ? Size{double(image->width), double(image->height)} : Size{});
            handled.add();
        });
    manager->processImagePath(large, Rect{}, Size{}, false, true, 8, 1, [&](const std::string&, const DisplayImage& image) {
        std::lock_guard lock(mutex);
        exported.push_back(image ? Size{double(image->width), double(image->height)} : Size{});
        handled.add();
    });
    ASSERT_TRUE(handled.waitFor(21, std::chrono::seconds(900)));
    manager->ipQueue().waitUntilAllOperationsAreFinished();
    EXPECT_EQ(handled.count(), 21);
    EXPECT_GT(delegate->asked.load(), 0);

    for (const auto& path : paths) {
        SCOPED_TRACE(path);
        ASSERT_EQ(results[path].size(), 1u);
        const Size got = results[path][0];
        // The preview-sized original fitted into 198 x 132, aspect kept.
        auto original = manager->originalGWImageNoDataForSourcePath(path);
        ASSERT_TRUE(original);
        const Size o = original->size();
        const double scale = std::min(198.0 / o.width, 132.0 / o.height);
        EXPECT_LE(got.width, 198);
        EXPECT_LE(got.height, 132);
        EXPECT_NEAR(got.width, o.width * scale, 1.0);
        EXPECT_NEAR(got.height, o.height * scale, 1.0);
    }

    // The export is the full-size photo; its faces are the full-size original's, and they sit
    // where the preview's faces sit, scaled by the ratio of the two decodes.
    ASSERT_EQ(exported.size(), 1u);
    auto full = manager->originalGWImageForSourcePath(large, true);
    auto preview = manager->originalGWImageForSourcePath(large, false);
    ASSERT_TRUE(full && preview);
    EXPECT_GT(full->imageHeight(), 2000u);
    EXPECT_LE(preview->imageHeight(), 2000u);
    EXPECT_EQ(exported[0], full->size());
    const auto exportFaces = manager->cachedFacesForSourcePath(large, true);
    const auto previewFaces = manager->cachedFacesForSourcePath(large, false);
    ASSERT_TRUE(exportFaces && previewFaces);
    ASSERT_FALSE(exportFaces->empty());
    ASSERT_FALSE(previewFaces->empty());
    const double ratio = double(full->imageWidth()) / double(preview->imageWidth());
    const Point e = centre(exportFaces->front()), p = centre(previewFaces->front());
    EXPECT_NEAR(e.x, p.x * ratio, 0.03 * double(full->imageWidth()));
    EXPECT_NEAR(e.y, p.y * ratio, 0.03 * double(full->imageHeight()));
    for (const auto& face : *exportFaces) {
        const Rect box = face.getAABB();
        EXPECT_GE(box.x(), 0);
        EXPECT_LE(box.x() + box.width(), double(full->imageWidth()));
    }
}

// The facade's stand-in that keeps the originals of one photo (the selected one).
class KeepingDelegate : public PresetDelegate {
public:
    bool shouldKeepOriginalsForSourcePath(const std::string& path) override { return path == kept; }
    std::string kept;
};

// After a thumbnail render a photo's full-size entities leave memory (its display original
// and histogram image stay on disk) while its processed results (the processed thumbnail,
// never evicted, among them), metadata copy and faces stay;
// the selected photo's and a screen-sized render's stay. A cell asking for the photo again is
// answered from what is left, without a new decode.
TEST(ImageManagerMemory, ThumbnailRenderReleasesTheFullSizeEntitiesOfAllButTheKeptPhotos) {
    ScratchHome home;
    const auto stores = freshStores(home.path());
    auto manager = GWIManager::create(stores);
    auto delegate = std::make_shared<KeepingDelegate>();
    manager->setDelegate(delegate);
    const auto sources = facePhotos();
    ASSERT_GE(sources.size(), 3u);
    const std::string thumb = sources[0].string(), kept = sources[1].string(), screen = sources[2].string();
    delegate->kept = kept;

    Counter handled;
    auto count = [&](const std::string&, const DisplayImage& image) {
        EXPECT_TRUE(image);
        handled.add();
    };
    manager->processImagePath(thumb, Rect{}, {198, 132}, false, count);
    manager->processImagePath(kept, Rect{}, {198, 132}, false, count);
    manager->processImagePath(screen, Rect{}, {1000, 700}, false, count);
    ASSERT_TRUE(handled.waitFor(3, std::chrono::seconds(600)));
    ASSERT_TRUE(manager->waitUntilIdle(std::chrono::minutes(10)));

    auto cached = [&](const std::string& key) {
        const auto keys = stores.cache->keys();
        return std::find(keys.begin(), keys.end(), key) != keys.end();
    };
    auto original = [](const std::string& path) {
        return GWIManager::keyForEntityOfClass(GWEntityClass::of<GWOriginalGWImageEntity>(), path,
                                               {{kGWOriginalGWImageEntityExportKey, 0.0}});
    };
    auto display = [](const std::string& path) {
        return GWIManager::keyForEntityOfClass(GWEntityClass::of<GWOriginalImageEntity>(), path);
    };
    const std::string histogram = GWIManager::keyForEntityOfClass(GWEntityClass::of<GWProcessedHistogramImageEntity>(), thumb);
    const std::string processedThumbnail =
        GWIManager::keyForEntityOfClass(GWEntityClass::of<GWProcessedThumbnailEntity>(), thumb);
    for (const auto& key : GWIManager::fullSizeEntityKeysForSourcePath(thumb)) EXPECT_FALSE(cached(key)) << key;
    // Read by nothing in memory, and never evicted there: it is on disk only.
    EXPECT_FALSE(cached(processedThumbnail));
    EXPECT_TRUE(stores.storage->isEntityDataStoredForKey(display(thumb)));
    EXPECT_TRUE(stores.storage->isEntityDataStoredForKey(histogram));
    EXPECT_TRUE(stores.storage->isEntityDataStoredForKey(processedThumbnail));
    EXPECT_TRUE(manager->processedImageForSourcePath(thumb));
    EXPECT_TRUE(manager->originalGWImageNoDataForSourcePath(thumb));
    EXPECT_TRUE(manager->cachedFacesForSourcePath(thumb));
    for (const auto& path : {kept, screen}) {
        SCOPED_TRACE(path);
        EXPECT_TRUE(cached(original(path)));
        EXPECT_TRUE(cached(display(path)));
    }

    Counter answered;
    obtainOrigAndProcImage(manager, thumb, {198, 132},
                           [&](const std::string&, const DisplayImage& preview, const DisplayImage& processed) {
                               EXPECT_TRUE(preview);
                               EXPECT_TRUE(processed);
                               answered.add();
                           });
    ASSERT_TRUE(answered.waitFor(1));
    // The processed thumbnail: the 500-pixel render of the photo.
    DisplayImage readBack;
    manager->getThumbnailForSourcePath(thumb, [&](const std::string&, const DisplayImage& image) {
        readBack = image;
        answered.add();
    });
    ASSERT_TRUE(answered.waitFor(2));
    ASSERT_TRUE(readBack);
    EXPECT_EQ(std::max(readBack->width, readBack->height), 500);
    ASSERT_TRUE(manager->waitUntilIdle(std::chrono::minutes(10)));
    EXPECT_FALSE(cached(original(thumb)));
    testing::cancelAndWaitForImageManager(*manager);
}

}  // namespace
}  // namespace gw
