/*
 * Checks how a request for an object made from a photo is answered: from memory before the call
 * returns, by joining a pending operation for the same key, or by a new operation on the entity
 * queue. The tests that need a manager build it on fresh stores in a scratch directory, so the
 * cache and data file start empty. Results come back on other threads, so the tests count
 * callbacks before asserting. Caching can follow the callback, so they also wait for the manager
 * to be idle or pass an empty block through its serial queue.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "app/GWIManager.h"
#include "image/entities/GWDisplayImageEntities.h"
#include "image_manager_test_support.h"

namespace gw {
namespace {

using testing::Counter;
using testing::facePhotos;
using testing::freshStores;
using testing::ScratchHome;

// The error_code overload keeps a missing file from throwing. A failure and an empty file both
// give 0, so a caller comparing two sizes must first check that the size is above 0.
uint64_t fileSize(const std::filesystem::path& p) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(p, ec);
    return ec ? 0 : uint64_t(size);
}

// The has checks come before the first use of ipQueue() and faceQueue(), because those hand out a
// working queue even when none existed a moment earlier.
TEST(ImageManagerObject, FreshManagerHasCountOneNoQueuesAndAnEmptyTable) {
    ScratchHome home;
    auto manager = GWIManager::create(freshStores(home.path()));
    EXPECT_EQ(manager->firstPriorityProcessOperationsCount(), 1);
    EXPECT_FALSE(manager->isPreprocessing());
    EXPECT_FALSE(manager->hasIpQueue());
    EXPECT_FALSE(manager->hasFaceQueue());
    EXPECT_TRUE(manager->operations().empty());
    EXPECT_EQ(manager->ipQueue().maxConcurrentOperationCount(), 1u);
    EXPECT_EQ(manager->faceQueue().name(), "FaceQueue");
    EXPECT_EQ(manager->ipQueue().qualityOfService(), 25);
}

// Pins the exact text of a key: the MD5 of the path, the class name, then the name and value of a
// parameter, joined by underscores. Cache and storage are both searched by this string, so a
// change of format makes entities kept under the old one unreachable.
TEST(ImageManagerEntities, KeysBeginWithThePathsMD5) {
    // printf %s /a/b.jpg | md5sum
    EXPECT_EQ(GWIManager::keyForEntityOfClass(GWEntityClass::of<GWProcessedThumbnailEntity>(), "/a/b.jpg"),
              "13b7cf79c88a1e69c00837221ab2ea93_GWProcessedThumbnailEntity");
    // The number 1.0 is written as 1, without decimals.
    EXPECT_EQ(GWIManager::keyForEntityOfClass(GWEntityClass::of<GWOriginalGWImageEntity>(), "/a/b.jpg",
                                              {{kGWOriginalGWImageEntityExportKey, 1.0}}),
              "13b7cf79c88a1e69c00837221ab2ea93_GWOriginalGWImageEntity_kGWOriginalGWImageEntityExportKey_1");
}

TEST(ImageManagerEntities, PreviewParametersTakeTheLongerSide) {
    ScratchHome home;
    auto manager = GWIManager::create(freshStores(home.path()));
    // Landscape and portrait must both give 198. The size is part of the preview's key, so the two
    // orientations of one cell size share a single cached preview.
    for (const Size size : {Size{198, 132}, Size{132, 198}}) {
        const auto parameters = manager->additionalParamsForOrigPreviewWithPath("/x.jpg", size);
        EXPECT_EQ(numberParameter(parameters, kGWThumbnailSizeKey), 198.0);
        EXPECT_EQ(parameters.count(kGWThumbImageKey), 0u);  // no display original in memory
    }
}

TEST(ImageManagerEntities, MemoryHitCallsBackBeforeReturningWithoutHandle) {
    ScratchHome home;
    auto manager = GWIManager::create(freshStores(home.path()));
    auto entity = std::make_shared<GWProcessedThumbnailEntity>();
    manager->cacheEntity(entity, "/a.jpg");
    std::shared_ptr<GWEntity> got;
    // The callback writes a local without a lock and the test reads it right after the call. That
    // works because a memory hit runs the callback on the calling thread; the empty handle says
    // there is nothing left to cancel.
    auto handle = manager->obtainEntityOfClass(GWEntityClass::of<GWProcessedThumbnailEntity>(), "/a.jpg", {},
                                               [&](const std::shared_ptr<GWEntity>& e) { got = e; });
    EXPECT_FALSE(handle.has_value());
    EXPECT_EQ(got, entity);
}

TEST(ImageManagerEntities, PendingRequestsForOneKeyShareOneOperation) {
    ScratchHome home;
    auto stores = freshStores(home.path());
    // Suspended before the first request, so that its operation is still pending when the second
    // one comes. Otherwise the first could finish and the second would be a memory hit without a
    // handle.
    stores.entityQueue->setSuspended(true);
    auto manager = GWIManager::create(stores);
    const std::string path = facePhotos().at(0).string();
    Counter arrived;
    auto first = manager->getOriginalPreviewForSourcePath(path, {198, 132}, [&](auto&, auto&) { arrived.add(); });
    auto second = manager->getOriginalPreviewForSourcePath(path, {198, 132}, [&](auto&, auto&) { arrived.add(); });
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->operationKey, second->operationKey);
    // One operation serves both requests, so the callback ID is what tells the two requesters
    // apart.
    EXPECT_NE(first->callbackID, second->callbackID);
    EXPECT_EQ(stores.entityQueue->operationCount(), 1u);
    EXPECT_NE(manager->operationForID(first), nullptr);
    stores.entityQueue->setSuspended(false);
    ASSERT_TRUE(arrived.waitFor(2));
}

// Eight threads ask for one photo's original at once: one operation decodes it, everyone
// gets the same entity and image, and the storage holds one record for the key.
TEST(ImageManagerEntities, EightThreadsRequestingOneKeyDecodeOnce) {
    ScratchHome home;
    auto stores = freshStores(home.path());
    auto manager = GWIManager::create(stores);
    const std::string path = facePhotos().at(1).string();
    const auto entityClass = GWEntityClass::of<GWOriginalGWImageEntity>();
    // Callbacks may run on a queue thread or, for a memory hit, on the thread that asked, so
    // several can reach the vector at once.
    std::mutex mutex;
    std::vector<std::shared_ptr<GWEntity>> entities;
    Counter arrived;
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            manager->obtainEntityOfClass(entityClass, path, {}, [&](const std::shared_ptr<GWEntity>& e) {
                {
                    std::lock_guard lock(mutex);
                    entities.push_back(e);
                }
                // Counted after the push, so once eight have arrived the vector is complete and
                // can be read without the lock.
                arrived.add();
            });
        });
    // Joining only proves that the requests were made; the decode may still be running, hence the
    // separate wait.
    for (auto& t : threads) t.join();
    ASSERT_TRUE(arrived.waitFor(8));
    std::set<GWImage*> images;
    for (const auto& e : entities) {
        auto original = std::dynamic_pointer_cast<GWOriginalGWImageEntity>(e);
        ASSERT_TRUE(original);
        EXPECT_EQ(e, entities.front());
        images.insert(original->cachedImage().get());
    }
    EXPECT_EQ(images.size(), 1u);
    EXPECT_NE(*images.begin(), nullptr);
    const auto key = GWIManager::keyForEntityOfClass(entityClass, path);
    const auto record = stores.storage->recordForKey(key);
    ASSERT_TRUE(record);
    // Offset 0 together with a file exactly as long as this record proves a single append. A
    // second write of the entity would make the file longer than the record.
    EXPECT_EQ(record->offset, 0u);
    EXPECT_EQ(fileSize(stores.storage->storageDataPath()), record->length);  // written once
}

// The display original holds the clamped values, while the decoded original that processing
// and face detection read keeps its own; a second decode appends nothing.
TEST(ImageManagerEntities, DisplayOriginalLeavesTheDecodedPixelsAndIsStoredOnce) {
    ScratchHome home;
    auto stores = freshStores(home.path());
    auto manager = GWIManager::create(stores);
    const int64_t w = 40, h = 30;
    auto* pixels = static_cast<float*>(std::malloc(size_t(w * h * 4) * sizeof(float)));
    // Four floats a pixel with alpha first, so indexes divisible by 4 are alpha and stay 1. Pixel
    // 1 covers indexes 4 to 7: alpha, then -0.25, 1.75 (6 is divisible by 3) and -0.25. Each
    // colour sample thus lies outside 0..1 and has to be clamped.
    for (int64_t i = 0; i < w * h * 4; ++i) pixels[i] = (i % 4 == 0) ? 1.0f : (i % 3 == 0 ? 1.75f : -0.25f);
    auto image = GWImage::initWithBuffer(pixels, w, h);
    ASSERT_TRUE(image);
    // A copy of the values, since comparing the buffer with itself after the call would show no
    // change.
    const std::vector<float> before(image->data(), image->data() + w * h * 4);
    manager->cacheOriginalImageIfNeededForSourcePath("/raw.dng", image);
    EXPECT_EQ(std::vector<float>(image->data(), image->data() + w * h * 4), before);
    EXPECT_TRUE(manager->isOriginalImageForSourcePath("/raw.dng"));
    // Its 16-bit samples are the clamped values: 1.75 gives white, -0.25 black.
    auto display = entityAs<GWOriginalImageEntity>(stores.cache->entityForKey(
        GWIManager::keyForEntityOfClass(GWEntityClass::of<GWOriginalImageEntity>(), "/raw.dng")));
    ASSERT_TRUE(display && display->originalImage());
    const auto& bitmap = *display->originalImage();
    ASSERT_EQ(bitmap.bitsPerComponent, 16);
    ASSERT_EQ(bitmap.layout.alpha, PixelLayout::Alpha::None);
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x)
            for (int64_t c = 0; c < 3; ++c) {
                // Steps over alpha to the float that colour c came from. For x 1, y 0, c 1 that is
                // index 6, which held 1.75, so the bitmap's sample 4 must be 65535. The bitmap has
                // no alpha, hence three samples a pixel there.
                const int64_t i = (y * w + x) * 4 + 1 + c;
                const auto* row = reinterpret_cast<const uint16_t*>(bitmap.row(y));
                ASSERT_EQ(row[x * 3 + c], i % 3 == 0 ? 65535 : 0) << x << "," << y << "," << c;
            }
    // Checked to be above 0 first: two failed size queries would also compare equal.
    const auto size = fileSize(stores.storage->storageDataPath());
    EXPECT_GT(size, 0u);
    manager->cacheOriginalImageIfNeededForSourcePath("/raw.dng", image);
    EXPECT_EQ(fileSize(stores.storage->storageDataPath()), size);
}

TEST(ImageManagerEntities, SyncRequestDecodesCachesAndDerivesTheMetadataCopy) {
    ScratchHome home;
    auto stores = freshStores(home.path());
    auto manager = GWIManager::create(stores);
    const std::string path = facePhotos().at(2).string();
    // Asking for the copy without pixels starts no decode, so before the first one there is
    // nothing to hand out.
    EXPECT_EQ(manager->originalGWImageNoDataForSourcePath(path), nullptr);
    auto image = manager->originalGWImageForSourcePath(path);
    ASSERT_TRUE(image);
    // An empty block run with sync returns after the blocks queued before it have finished, so the
    // copy exists when it is asked for next.
    GWIManager::iManagerQueue().sync([] {});  // the queued derived caching
    auto noData = manager->originalGWImageNoDataForSourcePath(path);
    ASSERT_TRUE(noData);
    EXPECT_EQ(noData->size(), image->size());
    EXPECT_EQ(noData->data(), nullptr);
    // The same pointer, not just equal pixels: a second decode would make another image.
    EXPECT_EQ(manager->originalGWImageForSourcePath(path), image);  // from memory
}

TEST(ImageManagerEntities, RequestAfterCancelAllGetsANewOperation) {
    ScratchHome home;
    auto stores = freshStores(home.path());
    stores.entityQueue->setSuspended(true);
    auto manager = GWIManager::create(stores);
    const std::string path = facePhotos().at(3).string();
    Counter first, second;
    manager->getOriginalPreviewForSourcePath(path, {100, 100}, [&](auto&, auto&) { first.add(); });
    manager->cancelAll();
    // Lets whatever cancelAll left on the manager's queue finish before the next request, so that
    // the request cannot be caught up in it.
    GWIManager::iManagerQueue().sync([] {});
    manager->getOriginalPreviewForSourcePath(path, {100, 100}, [&](auto&, auto&) { second.add(); });
    stores.entityQueue->setSuspended(false);
    ASSERT_TRUE(second.waitFor(1));
    // Drained before the first counter is read, since a callback that arrived late would otherwise
    // go unnoticed.
    stores.entityQueue->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(first.count(), 0);
}

TEST(ImageManagerEntities, CleanCacheForPathForgetsThePhotosEntitiesAndRecords) {
    ScratchHome home;
    auto stores = freshStores(home.path());
    auto manager = GWIManager::create(stores);
    auto a = std::make_shared<GWProcessedThumbnailEntity>(), b = std::make_shared<GWProcessedThumbnailEntity>();
    manager->cacheEntity(a, "/a.jpg");
    manager->cacheEntity(b, "/b.jpg");
    // Only the first photo's entity is written to disk here, so its cleaning has to reach the
    // storage as well as memory.
    ASSERT_TRUE(manager->storeEntity(a, "/a.jpg"));
    manager->cleanCacheForPath("/a.jpg");
    // Cleaning goes on after cleanCacheForPath returns, so the checks wait for it, for at most 30
    // seconds.
    ASSERT_TRUE(manager->waitForCleanup(std::chrono::seconds(30)));
    const auto entityClass = GWEntityClass::of<GWProcessedThumbnailEntity>();
    EXPECT_FALSE(manager->isCachedEntityOfClass(entityClass, {}, "/a.jpg"));
    EXPECT_TRUE(manager->isCachedEntityOfClass(entityClass, {}, "/b.jpg"));
    EXPECT_FALSE(stores.storage->isEntityDataStoredForKey(GWIManager::keyForEntityOfClass(entityClass, "/a.jpg")));
}

TEST(ImageManagerEntities, CleanCacheAtQuitRemovesTheDataFileWithinTheBound) {
    ScratchHome home;
    auto stores = freshStores(home.path());
    auto manager = GWIManager::create(stores);
    auto a = std::make_shared<GWProcessedThumbnailEntity>();
    ASSERT_TRUE(manager->storeEntity(a, "/a.jpg"));
    manager->cleanCache();
    ASSERT_TRUE(manager->waitForCleanup(std::chrono::seconds(30)));
    // Looks at the file itself rather than asking the storage, which could drop its records and
    // still leave the data behind.
    EXPECT_FALSE(std::filesystem::exists(home.path() / "Entities" / GWEntitiesStorage::kDataFileName));
}

// A new decode or render of a photo replaces its cached preview and processed image with new
// entities: a screen thread holding the old one keeps it as it was.
TEST(ImageManagerEntities, NewImagesOfAPhotoLeaveTheEntitiesReadersHoldAsTheyWere) {
    ScratchHome home;
    auto stores = freshStores(home.path());
    auto manager = GWIManager::create(stores);
    manager->setDelegate(std::make_shared<testing::PresetDelegate>());
    const std::string path = facePhotos().at(1).string();
    // Renders at the given size and returns once the manager is idle, because the handler can run
    // before the new entities are cached.
    auto render = [&](Size size) {
        Counter done;
        manager->processImagePath(path, Rect{}, size, false, [&](auto&, auto&) { done.add(); });
        ASSERT_TRUE(done.waitFor(1));
        ASSERT_TRUE(manager->waitUntilIdle(std::chrono::minutes(5)));
    };

    // The preview from the file's own thumbnail, then the full decode that recaches it.
    Counter shown;
    manager->getOriginalPreviewForSourcePath(path, {198, 198}, [&](auto&, auto&) { shown.add(); });
    ASSERT_TRUE(shown.waitFor(1));
    // The operation calls its callbacks before it caches what it made.
    ASSERT_TRUE(manager->waitUntilIdle(std::chrono::minutes(5)));
    // The parameter must be 198.0, the longer side of the size requested above; another value
    // would name a different preview.
    const std::string previewKey = GWIManager::keyForEntityOfClass(
        GWEntityClass::of<GWOriginalPreviewEntity>(), path, {{kGWThumbnailSizeKey, 198.0}});
    auto heldPreview = entityAs<GWOriginalPreviewEntity>(stores.cache->entityForKey(previewKey));
    ASSERT_TRUE(heldPreview);
    const ValueData previewBytes = heldPreview->JPEGData();
    ASSERT_TRUE(manager->originalGWImageForSourcePath(path));
    ASSERT_TRUE(manager->waitUntilIdle(std::chrono::minutes(5)));
    auto newPreview = entityAs<GWOriginalPreviewEntity>(stores.cache->entityForKey(previewKey));
    ASSERT_TRUE(newPreview);
    EXPECT_NE(newPreview, heldPreview);
    EXPECT_NE(newPreview->JPEGData(), previewBytes);
    EXPECT_EQ(heldPreview->JPEGData(), previewBytes);

    render({198, 132});
    auto heldRender = manager->entityFromPath(path);
    ASSERT_TRUE(heldRender);
    const DisplayImage small = heldRender->cachedImage();
    ASSERT_TRUE(small);
    render({600, 600});
    auto newRender = manager->entityFromPath(path);
    ASSERT_TRUE(newRender);
    EXPECT_NE(newRender, heldRender);
    // The wider image proves that the second render really took place, so the unchanged pointer
    // checked next means the held entity was left alone.
    EXPECT_GT(newRender->cachedImage()->width, small->width);
    EXPECT_EQ(heldRender->cachedImage(), small);
    // Ends the manager's work while the stores and the scratch directory are still alive.
    gw::testing::cancelAndWaitForImageManager(*manager);
}

}  // namespace
}  // namespace gw
