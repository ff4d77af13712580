/*
 * Tests how processing requests are filed, ranked, cancelled and completed, then the processing
 * operation by itself, renders short of memory, faces, crops and the getters. A request passes
 * through the manager's serial queue, which files operations on the processing and face queues;
 * the results return through handlers, cached entities and notifications. Many tests suspend the
 * queues so that the order and priority of pending work can be read before it runs. The
 * operation's own tests replace the manager with a delegate that hands out a prepared image.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cerrno>
#include <cmath>
#include <fstream>
#include <future>
#include <random>

#include "app/GWIManager.h"
#include "app/GWSuperPresetManager.h"
#include "effects/GWEffectClasses.h"
#include "image/GWImageUtils.h"
#include "image/faces/dlib_face_detection.h"
#include "image_manager_test_support.h"
#include "platform/large_buffer.h"
#include "platform/md5.h"
#include "platform/notification_center.h"
#include "platform/parallel.h"

namespace gw {
namespace {

using testing::Counter;
using testing::PresetDelegate;
using testing::facePhotos;
using testing::freshStores;
using testing::ScratchHome;

// A manager whose two operation queues hold what is queued until the test lets them go.
struct SuspendedManager {
    // Declared before the manager, whose initialiser uses its path. Members are destroyed in
    // reverse order, so the directory also outlives the manager.
    ScratchHome home;
    std::shared_ptr<GWIManager> manager = GWIManager::create(freshStores(home.path()));
    SuspendedManager() {
        manager->ipQueue().setSuspended(true);
        manager->faceQueue().setSuspended(true);
    }
    // Returns after the blocks queued earlier on the serial queue have run, so requests made
    // before it are filed by then. It does not wait for the operations themselves.
    void settle() { GWIManager::iManagerQueue().sync([] {}); }
    // Runs what is held and returns when it is done. The first settle files requests still on
    // their way, the last one runs blocks that the finished operations queued.
    void release() {
        settle();
        manager->faceQueue().setSuspended(false);
        // Both queues run before either is waited for. Operations of one can depend on operations
        // of the other, as an export's faces do on the render before them, so waiting with one
        // still suspended could hang.
        manager->ipQueue().setSuspended(false);
        manager->faceQueue().waitUntilAllOperationsAreFinished();
        manager->ipQueue().waitUntilAllOperationsAreFinished();
        settle();
    }
    // Cancels before resuming, so that operations still held are dropped instead of run. After a
    // test that already called release() there is nothing left to wait for.
    ~SuspendedManager() {
        manager->cancelAll();
        release();
    }
    // Keeps the queue's order, which callers use to tell the older request from the newer.
    // Operations of other kinds are skipped by the cast.
    std::vector<std::shared_ptr<GWPathOperation>> queued(OperationQueue& queue) {
        std::vector<std::shared_ptr<GWPathOperation>> result;
        for (const auto& o : queue.operations())
            if (auto p = std::dynamic_pointer_cast<GWPathOperation>(o)) result.push_back(p);
        return result;
    }
};

// A path with no file behind it: its operations can be filed and ranked like others without the
// cost of a decode. The number can be read back from the name.
std::string missing(int i) { return "/nonexistent/photo" + std::to_string(i) + ".jpg"; }

// With a count of 16, rank 0 is VeryHigh, ranks 1 to 15 are Normal and ranks 16 to 19 VeryLow.
// With a count of 1, rank 0 is still VeryHigh and the other nineteen drop straight to VeryLow.
TEST(ImageManagerProcessing, ReRankingGivesOneHighTheFirstCountDefaultAndTheRestLow) {
    for (const int64_t count : {int64_t(16), int64_t(1)}) {
        SCOPED_TRACE(count);
        SuspendedManager s;
        s.manager->setFirstPriorityProcessOperationsCount(count);
        for (int i = 0; i < 20; ++i) s.manager->processImagePath(missing(i), Rect{}, {198, 132}, false, nullptr);
        s.settle();
        const auto processing = s.queued(s.manager->ipQueue());
        ASSERT_EQ(processing.size(), 20u);
        // Each request puts its photo first: the last asked is ranked 0, the first asked 19.
        std::map<std::string, QueuePriority> levelOfPath;
        for (const auto& op : processing) {
            // stoi stops at the dot, so "/nonexistent/photo7.jpg" gives 7, which was followed by
            // twelve later requests and so has rank 12.
            const int i = std::stoi(op->sourcePath().substr(std::string("/nonexistent/photo").size()));
            const int64_t rank = 19 - i;
            EXPECT_EQ(op->gwPriority(), rank) << op->sourcePath();
            // Rank 0 is tested before the count, so the head gets the highest level whatever the
            // count is.
            const QueuePriority expected =
                rank == 0 ? QueuePriority::VeryHigh : rank < count ? QueuePriority::Normal : QueuePriority::VeryLow;
            const int qos = rank == 0 ? 25 : rank < count ? -1 : 9;
            EXPECT_EQ(op->queuePriority(), expected) << op->sourcePath();
            EXPECT_EQ(op->qualityOfService(), qos) << op->sourcePath();
            levelOfPath[op->sourcePath()] = expected;
        }
        const auto faces = s.queued(s.manager->faceQueue());
        ASSERT_EQ(faces.size(), 20u);
        // A photo's face search must carry the level of its render; at a lower one it would hold
        // back a render that is meant to come first.
        for (const auto& face : faces) EXPECT_EQ(face->queuePriority(), levelOfPath[face->sourcePath()]);
    }
}

TEST(ImageManagerProcessing, GalleryBatchQueuesOnePreviewAndOneRenderPerPath) {
    SuspendedManager s;
    // SuspendedManager holds the processing and face queues only. The previews go to the entity
    // queue, which must stand still too or its count would fall while it is read.
    s.manager->stores().entityQueue->setSuspended(true);
    // An empty list must file nothing, on either queue.
    s.manager->processImagesWithPaths({}, {198, 132});
    s.settle();
    EXPECT_EQ(s.manager->ipQueue().operationCount(), 0u);
    EXPECT_EQ(s.manager->stores().entityQueue->operationCount(), 0u);
    s.manager->processImagesWithPaths({missing(1), missing(2)}, {198, 132});
    s.settle();
    EXPECT_EQ(s.manager->ipQueue().operationCount(), 2u);
    EXPECT_EQ(s.manager->stores().entityQueue->operationCount(), 2u);
    // Resumed here because the destructor does not touch this queue.
    s.manager->stores().entityQueue->setSuspended(false);
    s.manager->stores().entityQueue->waitUntilAllOperationsAreFinished();
}

// The gallery's whole list is filed a batch per turn of "iManagerQueue", behind what was
// asked meanwhile: a cell's request made right after the list still ranks first, its photo is
// not filed twice, and the list keeps its order behind it. A cancelAll stops the batches.
TEST(ImageManagerProcessing, GalleryListIsFiledInBatchesBehindTheCellsRequests) {
    // Three full batches and a partial one of five, so the end of a list that does not fill its
    // batch is covered as well.
    const size_t total = 3 * GWIManager::kProcessingBatchSize + 5;
    std::vector<std::string> paths;
    for (size_t i = 0; i < total; ++i) paths.push_back(missing(int(i)));
    // The second photo of the third batch: its own batch is filed well after the cell's request,
    // which is when a duplicate could arise.
    const std::string cellPath = paths[2 * GWIManager::kProcessingBatchSize + 1];
    for (const bool cancelled : {false, true}) {
        SCOPED_TRACE(cancelled ? "cancelled" : "filed");
        SuspendedManager s;
        s.manager->stores().entityQueue->setSuspended(true);
        s.manager->setFirstPriorityProcessOperationsCount(4);
        // "iManagerQueue" waits until both requests are made, so their order is known.
        std::promise<void> release;
        // A shared future, so that the queued block can hold its own copy.
        auto gate = release.get_future().share();
        GWIManager::iManagerQueue().async([gate] { gate.wait(); });
        s.manager->processImagesWithPaths(paths, {198, 132});
        // The cancel falls between the list and the cell's request, so it has to stop the list's
        // batches without touching what is asked after it.
        if (cancelled) s.manager->cancelAll();
        s.manager->processImagePath(cellPath, Rect{}, {198, 132}, false, nullptr);
        release.set_value();
        // The list needs four turns, three full batches and the rest, so ten leave room to spare.
        for (int turn = 0; turn < 10; ++turn) s.settle();  // one batch per turn

        const auto processing = s.queued(s.manager->ipQueue());
        if (cancelled) {
            // Only the cell's request, made after the cancel, is filed.
            ASSERT_EQ(processing.size(), 1u);
            EXPECT_EQ(processing[0]->sourcePath(), cellPath);
        } else {
            ASSERT_EQ(processing.size(), total);
            // Turns the operations into a list of paths by rank. The bound is asserted first
            // because the rank is used as an index. A rank given twice would leave some other slot
            // empty, and the comparison below would show it.
            std::vector<std::string> ranked(total);
            for (const auto& op : processing) {
                ASSERT_LT(op->gwPriority(), int64_t(total));
                ranked[size_t(op->gwPriority())] = op->sourcePath();
            }
            // The cell's photo comes first and is left out of the rest, which otherwise keeps the
            // order of the list.
            std::vector<std::string> expected{cellPath};
            for (const auto& p : paths)
                if (p != cellPath) expected.push_back(p);
            EXPECT_EQ(ranked, expected);
            for (const auto& op : processing)
                EXPECT_EQ(op->queuePriority(), op->gwPriority() == 0  ? QueuePriority::VeryHigh
                                               : op->gwPriority() < 4 ? QueuePriority::Normal
                                                                      : QueuePriority::VeryLow);
        }
        // Cancelled before the queue resumes, so the held previews are dropped rather than tried
        // one by one.
        s.manager->stores().entityQueue->cancelAllOperations();
        s.manager->stores().entityQueue->setSuspended(false);
        s.manager->stores().entityQueue->waitUntilAllOperationsAreFinished();
    }
}

TEST(ImageManagerProcessing, UnrankedOperationCarriesTheLargestPriority) {
    GWIProcessOperation operation("/a.jpg");
    // The largest int64 value, so an operation that has not been ranked yet sorts behind the
    // ranked ones.
    EXPECT_EQ(operation.gwPriority(), 9223372036854775807LL);
    EXPECT_FALSE(operation.forExport());
}

// A cancel that names a fit size spares an operation asked for at a larger one: 198 x 132 leaves
// the 2000 x 2000 render pending. Without a size the same path's operation is cancelled.
TEST(ImageManagerProcessing, CancelByPathHonoursTheFitSize) {
    SuspendedManager s;
    Counter handled;
    s.manager->processImagePath(missing(1), Rect{}, {2000, 2000}, false, [&](auto&, auto&) { handled.add(); });
    // The operation is filed on the serial queue, so looking it up without this could find
    // nothing.
    s.settle();
    auto operation = s.manager->operationForKey(GWIManager::processingKeyForPath(missing(1)));
    ASSERT_TRUE(operation);
    s.manager->cancelProcessingWithPath(missing(1), {198, 132});
    s.settle();
    EXPECT_FALSE(operation->isCancelled());
    s.manager->cancelProcessingWithPath(missing(1));
    s.settle();
    EXPECT_TRUE(operation->isCancelled());
    // The handler count means something only after the queue has dealt with the cancelled
    // operation, which is still held until here.
    s.release();
    EXPECT_EQ(handled.count(), 0);
    s.manager->cancelProcessingWithPath(missing(2));  // nothing pending: nothing happens
}

TEST(ImageManagerProcessing, CancelAllPostsOnceAndCallsNoHandler) {
    SuspendedManager s;
    int posted = 0;
    auto token = NotificationCenter::defaultCenter().addObserver(kGWIManagerDidCancelAllOperationsNotification, nullptr,
                                                                 [&](const Notification&) { ++posted; });
    Counter handled;
    for (int i = 0; i < 3; ++i) s.manager->processImagePath(missing(i), Rect{}, {198, 132}, false, [&](auto&, auto&) { handled.add(); });
    // Called without a settle, so some of the three requests may not be filed yet; the cancel has
    // to cover those too.
    s.manager->cancelAll();
    s.release();
    // The observer writes to a local of this test, and the destructor of the suspended manager
    // calls cancelAll again once that local is gone. It must be removed before then.
    NotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_EQ(posted, 1);
    EXPECT_EQ(handled.count(), 0);
    EXPECT_FALSE(s.manager->isPreprocessing());
}

// Both operations share one key, and the second takes the first one's entry in the table. The
// first is not cancelled by that: it stays queued and its handler is called too.
TEST(ImageManagerProcessing, TwoRequestsForOnePathBothRunAndTheTableKeepsTheNewer) {
    SuspendedManager s;
    Counter handled;
    s.manager->processImagePath(missing(1), Rect{}, {198, 132}, false, [&](auto&, auto&) { handled.add(); });
    s.manager->processImagePath(missing(1), Rect{}, {300, 200}, false, [&](auto&, auto&) { handled.add(); });
    s.settle();
    const auto processing = s.queued(s.manager->ipQueue());
    ASSERT_EQ(processing.size(), 2u);
    // The later request stands last in the queue, so this is the 300 x 200 one.
    EXPECT_EQ(s.manager->operationForKey(GWIManager::processingKeyForPath(missing(1))), processing.back());
    s.release();
    // The file does not exist, yet both handlers are called: a failed decode still completes its
    // request.
    EXPECT_TRUE(handled.waitFor(2));
}

// An export batch holds one photo at a time, however long it is: the faces of a photo (and
// with them its full-size original) wait for the export render filed before it, so while a
// photo renders no later one of the batch is decoded.
TEST(ImageManagerProcessing, AnExportBatchDecodesEachPhotoOnlyOnceTheRenderBeforeItHasEnded) {
    SuspendedManager s;
    s.manager->setDelegate(std::make_shared<PresetDelegate>());
    const auto photos = facePhotos();
    ASSERT_GE(photos.size(), 3u);
    const std::vector<std::string> paths{photos[0].string(), photos[1].string(), photos[2].string()};
    auto decoded = [&](const std::string& path) {
        // Export originals are cached under a key of their own, with the export parameter set.
        // Without it this would look for the display flavour and find nothing.
        return s.manager->isCachedEntityOfClass(GWEntityClass::of<GWOriginalGWImageEntity>(),
                                                {{kGWOriginalGWImageEntityExportKey, 1.0}}, path);
    };
    // What a handler saw as its photo finished: the width of the image and how many later photos
    // of the batch already had their original in memory.
    struct Rendered {
        std::string path;
        int64_t width = 0;
        size_t laterDecoded = 0;
    };
    std::mutex lock;
    std::vector<Rendered> rendered;
    Counter handled;
    // The empty rectangle and size ask for the whole photo, which the comparison with the file's
    // own width depends on.
    for (size_t i = 0; i < paths.size(); ++i)
        s.manager->processImagePath(paths[i], Rect{}, Size{}, false, true, 8, 0,
                                    [&, i](const std::string& path, const DisplayImage& image) {
                                        Rendered r{path, image ? image->width : 0, 0};
                                        // Counted inside the handler, at the moment this photo is
                                        // done. A look after the batch could not tell when a later
                                        // photo was decoded. For the last photo the loop has
                                        // nothing to count.
                                        for (size_t j = i + 1; j < paths.size(); ++j) r.laterDecoded += decoded(paths[j]);
                                        {
                                            std::lock_guard guard(lock);
                                            rendered.push_back(r);
                                        }
                                        handled.add();
                                    });
    s.settle();
    std::map<std::string, bool> ready;
    // Read while the queues are held. The first photo's faces wait for nothing, while the other
    // two depend on the render before them and so are not ready.
    for (const auto& face : s.queued(s.manager->faceQueue())) ready[face->sourcePath()] = face->isReady();
    EXPECT_EQ(ready, (std::map<std::string, bool>{{paths[0], true}, {paths[1], false}, {paths[2], false}}));

    s.release();
    ASSERT_TRUE(handled.waitFor(3));
    std::lock_guard guard(lock);
    ASSERT_EQ(rendered.size(), 3u);
    for (size_t i = 0; i < rendered.size(); ++i) {
        // The handlers must also have come in the order of the requests.
        EXPECT_EQ(rendered[i].path, paths[i]);
        EXPECT_EQ(double(rendered[i].width), GWImageUtils::sizeForImageWithPath(paths[i]).width) << paths[i];
        EXPECT_EQ(rendered[i].laterDecoded, 0u) << paths[i];
    }
}

// Holds the first render that asks for its values (its decode done) until the test opens.
class GateDelegate : public PresetDelegate {
public:
    GWParametersValues actualParametersValuesForImage(const GWImagePtr& image, const std::string& path) override {
        // exchange returns the earlier value, so the first caller alone enters and later renders
        // pass straight through. It also keeps get_future to one call, as a second on the same
        // promise throws.
        if (!entered_.exchange(true)) {
            // Counted before the wait, so the test can know that a render is inside and held.
            held.add();
            opened_.get_future().wait();
        }
        return PresetDelegate::actualParametersValuesForImage(image, path);
    }
    // May come before or after the render reaches the gate, since the promise keeps its state. A
    // second call would throw.
    void open() { opened_.set_value(); }
    Counter held;

private:
    std::atomic<bool> entered_{false};
    std::promise<void> opened_;
};

// A render already running takes no place at the head: the waiting requests fill every place
// (with it counted, the last photo of a screen fell behind all the queued ones).
TEST(ImageManagerProcessing, RunningRenderTakesNoPlaceAtTheHead) {
    ScratchHome home;
    auto manager = GWIManager::create(freshStores(home.path()));
    auto delegate = std::make_shared<GateDelegate>();
    manager->setDelegate(delegate);
    manager->setFirstPriorityProcessOperationsCount(3);
    manager->processImagePath(facePhotos().at(0).string(), Rect{}, {198, 132}, false, nullptr);
    // The render must have started before the queue is suspended. Suspending holds back operations
    // that are waiting and leaves the running one alone.
    ASSERT_TRUE(delegate->held.waitFor(1));
    manager->ipQueue().setSuspended(true);
    manager->processImagesWithPaths({missing(0), missing(1), missing(2)}, {198, 132});
    GWIManager::iManagerQueue().sync([] {});
    std::map<std::string, QueuePriority> levels;
    // Leaves out the render held at the gate, so the map contains just the three waiting photos.
    for (const auto& operation : manager->ipQueue().operations())
        if (auto p = std::dynamic_pointer_cast<GWIProcessOperation>(operation); p && !p->isExecuting())
            levels[p->sourcePath()] = p->queuePriority();
    // Three places for three photos: ranks 0, 1 and 2. If the running render took one of them, a
    // waiting photo would be pushed to rank 3 and get VeryLow.
    const std::map<std::string, QueuePriority> expected{{missing(0), QueuePriority::VeryHigh},
                                                       {missing(1), QueuePriority::Normal},
                                                       {missing(2), QueuePriority::Normal}};
    EXPECT_EQ(levels, expected);
    // Opened before the wait, as the held render occupies the processing queue until then.
    delegate->open();
    manager->ipQueue().setSuspended(false);
    ASSERT_TRUE(manager->waitUntilIdle(std::chrono::minutes(10)));
    testing::cancelAndWaitForImageManager(*manager);
}

// A deleted photo stays forgotten: a render of it that was running at the deletion (here the
// earlier of two, which the table no longer names) and a cell's request made afterwards leave
// nothing of it in memory or on disk. Listed again, it is processed and kept as before.
TEST(ImageManagerProcessing, WorkForADeletedPhotoStoresNothingUntilItIsListedAgain) {
    ScratchHome home;
    const auto stores = freshStores(home.path());
    auto manager = GWIManager::create(stores);
    auto delegate = std::make_shared<GateDelegate>();
    manager->setDelegate(delegate);
    const std::string path = facePhotos().at(0).string();
    // Keys made for a photo begin with the MD5 of its path, so the prefix finds its entities of
    // different classes and sizes at once.
    const std::string prefix = MD5(path);
    auto keysOfPhoto = [&] {
        std::vector<std::string> found;
        // rfind with position 0 looks at the start of the key alone, so this is a starts-with
        // test.
        for (const auto& key : stores.cache->keys())
            if (key.rfind(prefix, 0) == 0) found.push_back(key);
        return found;
    };

    manager->processImagePath(path, Rect{}, {198, 132}, false, nullptr);
    ASSERT_TRUE(delegate->held.waitFor(1));
    // The second request takes over the table's entry while the first render is held. A deletion
    // that went by the table alone would miss the first.
    manager->processImagePath(path, Rect{}, {300, 200}, false, nullptr);
    GWIManager::iManagerQueue().sync([] {});
    manager->cleanCacheForPath(path);
    // The deletion has passed the serial queue before the gate opens, so the held render certainly
    // finishes after it and tries to record its results for a removed photo.
    GWIManager::iManagerQueue().sync([] {});
    delegate->open();
    ASSERT_TRUE(manager->waitUntilIdle(std::chrono::minutes(10)));
    EXPECT_TRUE(manager->isRemovedPath(path));
    // Compared as a list rather than by its size, so a failure names the keys that stayed behind.
    EXPECT_EQ(keysOfPhoto(), std::vector<std::string>{});
    for (const auto& entityClass : {GWEntityClass::of<GWProcessedThumbnailEntity>(),
                                    GWEntityClass::of<GWProcessedHistogramImageEntity>()})
        EXPECT_FALSE(stores.storage->isEntityDataStoredForKey(GWIManager::keyForEntityOfClass(entityClass, path)));

    // A cell still on screen asks for the preview: it gets it, neither the cache nor the disk
    // keeps it.
    Counter arrived;
    // Written in the callback and read after the counter has been waited for.
    DisplayImage preview;
    manager->getOriginalPreviewForSourcePath(path, {100, 100}, [&](const std::string&, const DisplayImage& image) {
        preview = image;
        arrived.add();
    });
    ASSERT_TRUE(arrived.waitFor(1));
    EXPECT_TRUE(preview);
    ASSERT_TRUE(manager->waitUntilIdle(std::chrono::minutes(10)));
    EXPECT_EQ(keysOfPhoto(), std::vector<std::string>{});
    EXPECT_FALSE(stores.storage->isEntityDataStoredForKey(GWIManager::keyForEntityOfClass(
        GWEntityClass::of<GWOriginalPreviewEntity>(), path, EntityParameters{{kGWThumbnailSizeKey, 100.0}})));

    // Listing the photo in a batch lifts the removal, which the single preview request above did
    // not. It is lifted before the call returns, so the next line needs no wait.
    manager->processImagesWithPaths({path}, {198, 132});
    EXPECT_FALSE(manager->isRemovedPath(path));
    ASSERT_TRUE(manager->waitUntilIdle(std::chrono::minutes(10)));
    EXPECT_TRUE(manager->processedImageForSourcePath(path));
    EXPECT_TRUE(manager->isOriginalPreviewCachedForPath(path, {198, 132}));
    testing::cancelAndWaitForImageManager(*manager);
}

// Brightens R, G and B by half again, past 1 where the photo is bright; runs at its defaults.
class BrightenEffect : public GWEffect {
    GW_ENGINE_CLASS(BrightenEffect, GWEffect)
    bool bypassOnDefaultParametersForCamData(const cam_data_t&) override { return false; }
    void processImage(const GWImagePtr& in, const GWImagePtr& out, const GWImagePtr&, GWPreprocessor&) override {
        // Counts floats, not pixels. Every fourth one is alpha and keeps its value; a colour of
        // 0.8 becomes 1.2, which the histogram image must later hold as 1.
        const size_t n = in->imageWidth() * in->imageHeight() * 4;
        for (size_t i = 0; i < n; ++i) out->data()[i] = in->data()[i] * (i % 4 == 0 ? 1.0f : 1.5f);
    }
};
class BrightenGroup : public GWGroup {
    GW_ENGINE_CLASS(BrightenGroup, GWGroup)
    std::string name() const override { return className(); }
    GWEffectArray defaultEffects() override { return {std::make_shared<BrightenEffect>()}; }
};

// Hands out one layer made by the test as the active one, so the render's arithmetic is known.
class ActiveLayerDelegate : public PresetDelegate {
public:
    explicit ActiveLayerDelegate(GWLayerPtr layer) : layer_(std::move(layer)) {}
    GWLayerPtr getActiveLayer() override { return layer_; }

private:
    GWLayerPtr layer_;
};

// The histogram image holds the processed thumbnail with its values clamped to 0..1, as the
// gallery's thumbnail shows it, and is kept on disk too: read back once memory has let it go.
TEST(ImageManagerProcessing, HistogramImageIsTheClampedThumbnailAndIsStored) {
    ScratchHome home;
    const auto stores = freshStores(home.path());
    auto manager = GWIManager::create(stores);
    auto layer = GWLayer::initWithGroups({std::make_shared<BrightenGroup>()});
    ASSERT_TRUE(layer);
    auto delegate = std::make_shared<ActiveLayerDelegate>(layer);
    manager->setDelegate(delegate);
    const std::string path = facePhotos().at(0).string();
    Counter rendered;
    manager->processImagePath(path, Rect{}, {198, 132}, true, [&](const std::string&, const DisplayImage& image) {
        EXPECT_TRUE(image);
        rendered.add();
    });
    ASSERT_TRUE(rendered.waitFor(1, std::chrono::seconds(600)));
    // The histogram image may be recorded after the handler has run, so the test waits for the
    // manager before it asks for it.
    ASSERT_TRUE(manager->waitUntilIdle(std::chrono::minutes(10)));

    // Turns the callback into a return value. The callback may come later from another thread and
    // writes to locals of this lambda, so it is waited for before they are returned.
    auto histogram = [&] {
        Counter answered;
        GWImagePtr found;
        manager->getHistogramImageForSourcePath(path, [&](const std::string&, const GWImagePtr& image) {
            found = image;
            answered.add();
        });
        EXPECT_TRUE(answered.waitFor(1, std::chrono::seconds(600)));
        return found;
    };
    auto expectClamped = [](const GWImagePtr& image) {
        ASSERT_TRUE(image);
        size_t saturated = 0;
        // Here the count is of pixels, and the inner loop starts at 1 to step over alpha. Alpha is
        // 1 in an opaque photo and would count as saturated by itself.
        const size_t n = image->imageWidth() * image->imageHeight();
        for (size_t i = 0; i < n; ++i)
            for (int c = 1; c < 4; ++c) {
                const float v = image->data()[i * 4 + size_t(c)];
                ASSERT_GE(v, 0.0f) << i;
                ASSERT_LE(v, 1.0f) << i;
                saturated += v == 1.0f;
            }
        // The photo's bright parts went past 1 and were clamped.
        EXPECT_GT(saturated, 0u);
    };
    const GWImagePtr inMemory = histogram();
    expectClamped(inMemory);
    const std::string key = GWIManager::keyForEntityOfClass(GWEntityClass::of<GWProcessedHistogramImageEntity>(), path);
    EXPECT_TRUE(stores.storage->isEntityDataStoredForKey(key));
    // With the entity out of memory the next request has to be answered from the record on disk.
    // The removal is queued work of the cache, so it is waited for first.
    stores.cache->removeEntitiesForKeys({key});
    stores.cache->waitForQueuedWork();
    const GWImagePtr fromDisk = histogram();
    expectClamped(fromDisk);
    ASSERT_TRUE(inMemory && fromDisk);
    EXPECT_EQ(fromDisk->size(), inMemory->size());
    testing::cancelAndWaitForImageManager(*manager);
}

// A file of random bytes: the handler gets the path and no image; the results are still
// recorded (with no image) and announced.
TEST(ImageManagerProcessing, UndecodableFileCompletesWithoutImage) {
    ScratchHome home;
    const auto path = (home.path() / "x.jpg").string();
    {
        // A fixed seed gives the same bytes in each run, so the file cannot turn out decodable by
        // chance.
        std::mt19937 random(3);
        std::ofstream out(path, std::ios::binary);
        for (int i = 0; i < 4096; ++i) out.put(char(random()));
    }
    auto manager = GWIManager::create(freshStores(home.path()));
    std::vector<std::string> announced;
    std::mutex mutex;
    auto token = NotificationCenter::defaultCenter().addObserver(
        kGWIManagerDidProcessThumbnailNotification, nullptr, [&](const Notification& n) {
            // The observer can be called on the processing thread, while the list belongs to the
            // test.
            std::lock_guard lock(mutex);
            announced.push_back(n.userInfo.toString());
        });
    Counter handled;
    // Starts as true, so the check below passes only if the handler itself reported that there was
    // no image.
    bool gotImage = true;
    std::string gotPath;
    manager->processImagePath(path, Rect{}, {198, 132}, false, [&](const std::string& p, const DisplayImage& image) {
        gotPath = p;
        gotImage = image != nullptr;
        handled.add();
    });
    ASSERT_TRUE(handled.waitFor(1));
    // The handler comes before the operation has ended. The results and the notification are
    // complete only when the queue is empty, so the observer is removed after that.
    manager->ipQueue().waitUntilAllOperationsAreFinished();
    NotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_EQ(handled.count(), 1);
    EXPECT_EQ(gotPath, path);
    EXPECT_FALSE(gotImage);
    EXPECT_EQ(announced, std::vector<std::string>{path});
    // Being cached means that an entity exists for the key, not that it holds an image: the getter
    // at the end returns null for the same photo.
    for (const auto& entityClass : {GWEntityClass::of<GWProcessedImageEntity>(),
                                    GWEntityClass::of<GWProcessedHistogramImageEntity>()})
        EXPECT_TRUE(manager->isCachedEntityOfClass(entityClass, {}, path)) << entityClass.name;
    // The processed thumbnail is stored only.
    const auto thumbnailClass = GWEntityClass::of<GWProcessedThumbnailEntity>();
    EXPECT_FALSE(manager->isCachedEntityOfClass(thumbnailClass, {}, path));
    EXPECT_TRUE(manager->stores().storage->isEntityDataStoredForKey(GWIManager::keyForEntityOfClass(thumbnailClass, path)));
    EXPECT_EQ(manager->processedImageForSourcePath(path), nullptr);
}

// --- The processing operation on its own, with an original the delegate hands out.

class OriginalDelegate : public GWIProcessOperationDelegate {
public:
    explicit OriginalDelegate(GWImagePtr original) : original_(std::move(original)) {}
    std::optional<GWParametersValues> actualParametersValuesForSourcePath(const std::string&) override {
        ++asked;
        // An empty set of values, not an empty optional: the operation is answered, with nothing
        // to change.
        return GWParametersValues{};
    }
    GWImagePtr cachedUncroppedGWImageForOperation(GWPathOperation&) override { return original_; }
    GWImagePtr cachedOriginalGWImageForOperation(GWPathOperation&) override { return original_; }
    // Atomic because the operation asks on its queue's thread.
    std::atomic<int> asked{0};

private:
    GWImagePtr original_;
};

// A picture whose samples all lie in 0..1. Alpha is 1, the first colour grows with x, the second
// with y, and the third is constant; at x 1000 of 2000 the first is 0.5. Neighbouring regions
// therefore differ.
GWImagePtr gradient(int64_t w, int64_t h) {
    auto* pixels = static_cast<float*>(std::malloc(size_t(w * h * 4) * sizeof(float)));
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x) {
            float* p = pixels + (y * w + x) * 4;
            p[0] = 1, p[1] = float(x) / float(w), p[2] = float(y) / float(h), p[3] = 0.5f;
        }
    return GWImage::initWithBuffer(pixels, w, h);
}

struct RunResult {
    bool completed = false;
    GWImagePtr thumbnail;
    DisplayImage image;
};

// Runs one operation to its end on a queue of its own and returns what its completion reported.
// The callback writes to a local, which is sound because the queue is drained before the return.
// If it was never called, completed stays false.
RunResult run(const std::shared_ptr<GWIProcessOperation>& operation, bool cancelFirst = false) {
    RunResult result;
    operation->setCompletionCallback([&](const std::string&, const std::optional<GWParametersValues>&,
                                         const GWImagePtr& thumbnail, const DisplayImage& image,
                                         const std::optional<GWError>&) {
        result.completed = true;
        result.thumbnail = thumbnail;
        result.image = image;
    });
    OperationQueue queue("test processing", 1);
    queue.setSuspended(true);
    queue.addOperation(operation);
    // Cancelled while the queue is still suspended, so the cancel certainly comes before the
    // start.
    if (cancelFirst) operation->cancel();
    queue.setSuspended(false);
    queue.waitUntilAllOperationsAreFinished();
    return result;
}

TEST(ProcessingOperation, VisibleRegionIsCutAndScaledBeforeTheRender) {
    auto delegate = std::make_shared<OriginalDelegate>(gradient(2000, 1500));
    auto operation = std::make_shared<GWIProcessOperation>("/synthetic.tif");
    operation->setDelegate(delegate);
    // A region of 400 x 300 for a fit size of 200 x 150: the scale is one half in both directions,
    // so no side has to be rounded.
    operation->setVisibleRect(makeRect(100, 50, 400, 300));
    operation->setFitSize({200, 150});
    const RunResult r = run(operation);
    ASSERT_TRUE(r.completed);
    // The layer's input is the region scaled to the fit size; the layer knows where it lies.
    ASSERT_TRUE(operation->sourceImage());
    EXPECT_EQ(operation->sourceImage()->size(), (Size{200, 150}));
    // Configured as main does, before a render releases the inputs.
    auto configured = std::make_shared<GWIProcessOperation>("/synthetic.tif");
    configured->setDelegate(delegate);
    // The cut and scaled image is given directly, as configuring alone does not fetch it from the
    // delegate.
    configured->setSourceImage(operation->sourceImage());
    // The rectangle stays in the coordinates of the 2000 x 1500 original although the source is
    // already 200 x 150. Position-dependent effects need to know where the region lies.
    configured->configureLayerWithCropRect(makeRect(100, 50, 400, 300), nullptr);
    auto& preprocessor = configured->layer()->imagePreprocessor();
    ASSERT_TRUE(preprocessor.image());
    EXPECT_EQ(preprocessor.image()->size(), (Size{200, 150}));
    EXPECT_EQ(preprocessor.image(), operation->sourceImage());  // read, never written
    EXPECT_EQ(preprocessor.blendImage(), operation->sourceImage());
    EXPECT_EQ(preprocessor.cropRect(), makeRect(100, 50, 400, 300));
    EXPECT_EQ(preprocessor.originalSize(), (Size{2000, 1500}));
    ASSERT_TRUE(configured->layer()->thumbnailPreprocessor().image());
    EXPECT_EQ(configured->layer()->thumbnailPreprocessor().image()->size(), (Size{500, 375}));
    // The thumbnail is the whole original within 500 x 500.
    ASSERT_TRUE(r.thumbnail);
    // 500 / 2000 is 0.25 and 1500 * 0.25 is 375. The visible region plays no part in the
    // thumbnail's size.
    EXPECT_EQ(r.thumbnail->size(), (Size{500, 375}));
    ASSERT_TRUE(r.image);
    EXPECT_EQ(r.image->width, 200);
    EXPECT_EQ(r.image->height, 150);
    // One question for the operation that ran; the one that was merely configured asked for no
    // values.
    EXPECT_EQ(delegate->asked.load(), 1);
}

// An empty rectangle means no cut and an empty size means no scaling, so the output has the
// original's 320 x 240.
TEST(ProcessingOperation, ZeroRectAndSizeRenderTheWholeOriginal) {
    auto delegate = std::make_shared<OriginalDelegate>(gradient(320, 240));
    auto operation = std::make_shared<GWIProcessOperation>("/synthetic.tif");
    operation->setDelegate(delegate);
    const RunResult r = run(operation);
    ASSERT_TRUE(r.image);
    EXPECT_EQ(r.image->width, 320);
    EXPECT_EQ(r.image->height, 240);
}

TEST(ProcessingOperation, ExportKeepsTheWholeOriginalAtItsDepthAndSpace) {
    auto delegate = std::make_shared<OriginalDelegate>(gradient(320, 240));
    auto operation = std::make_shared<GWIProcessOperation>("/synthetic.tif");
    operation->setDelegate(delegate);
    operation->setVisibleRect(makeRect(10, 10, 50, 50));
    operation->setFitSize({40, 40});
    // Comes after the rectangle and the fit size on purpose: an export overrides both, so the
    // result is 320 x 240 and not something within 40 x 40.
    operation->configureForExportWithDepth(16.0, 1);
    const RunResult r = run(operation);
    ASSERT_TRUE(r.image);
    EXPECT_EQ(r.image->width, 320);
    EXPECT_EQ(r.image->height, 240);
    EXPECT_EQ(r.image->bitsPerComponent, 16);
    ASSERT_TRUE(r.image->colorSpace);
    // Compares the profile's bytes, since two objects can describe the same colour space.
    EXPECT_EQ(r.image->colorSpace->iccData(), GWImage::exportColorSpace(1)->iccData());
    // The photo leaves with its bitmap: a finished export holds none of it.
    EXPECT_EQ(operation->sourceImage(), nullptr);
}

// A real photo with its faces and its preset's values.
class PhotoDelegate : public OriginalDelegate {
public:
    // The comma expression starts the loading of the model and then waits for it; the result of
    // the wait decides whether faces are searched at all. Without the model faces_ has no value,
    // which differs from an empty list. The image is copied into the base, not moved, because the
    // search still needs it.
    explicit PhotoDelegate(GWImagePtr original)
        : OriginalDelegate(original), faces_((dlib_init(dlib_shape_predictor_path().c_str()), dlib_wait_until_loaded())
                                                 ? GWFaceEntity().facesForImage(original)
                                                 : std::nullopt) {}
    std::optional<GWParametersValues> actualParametersValuesForSourcePath(const std::string& path) override {
        // Made anew from the preset on each call, so two renders get equal values without sharing
        // an object. Without a preset the values are empty.
        auto preset = GWSuperPresetManager::create()->superPresetForFileExtention("jpg", false, false, 1.0);
        return preset ? preset->properParametersValues() : GWParametersValues{};
    }
    std::optional<std::vector<GWFace>> cachedFacesForOperation(GWPathOperation&) override { return faces_; }
    // Must be false for the faces found above to reach the render.
    bool shouldIgnoreFacesForOperation(GWPathOperation&) override { return false; }
    std::optional<std::vector<GWFace>> faces_;
};

// Hashes the pixels alone, row by row, so padding at the end of a row cannot make equal pictures
// differ. It takes three samples a pixel: a 16-bit row 40 pixels wide gives 40 * 3 * 2 = 240
// bytes.
std::string digest(const PlatformImage& image) {
    std::string rows;
    for (int64_t y = 0; y < image.height; ++y)
        rows.append(reinterpret_cast<const char*>(image.row(y)), size_t(image.width) * 3 * size_t(image.bitsPerComponent / 8));
    return MD5(rows);
}

// The layer reads the photo itself as its input and its blend image: a render changes none
// of the photo's pixels and gives, bit for bit, what a layer given two copies of it gives.
TEST(ProcessingOperation, TheSourceIsReadAsItIsAndRendersAsItsCopiesWould) {
    // The first fixture photo in which faces are found.
    std::string path;
    GWImagePtr original;
    std::shared_ptr<PhotoDelegate> delegate;
    for (const auto& photo : facePhotos()) {
        path = photo.string();
        original = GWImage::imageWithPath(path);
        ASSERT_TRUE(original);
        delegate = std::make_shared<PhotoDelegate>(original);
        // Leaves path, original and delegate set to the photo with faces. If none has any, they
        // describe the last one and the assertion after the loop ends the test.
        if (delegate->faces_ && !delegate->faces_->empty()) break;
    }
    ASSERT_TRUE(delegate->faces_ && !delegate->faces_->empty());
    const size_t bytes = size_t(original->imageWidth() * original->imageHeight()) * 4 * sizeof(float);
    // A hash instead of a copy, as a full-size float image is large.
    const std::string before = MD5(original->data(), bytes);
    auto operation = std::make_shared<GWIProcessOperation>(path);
    operation->setDelegate(delegate);
    operation->configureForExportWithDepth(16.0, 1);
    const RunResult r = run(operation);
    ASSERT_TRUE(r.image);
    EXPECT_EQ(MD5(original->data(), bytes), before);

    auto copies = std::make_shared<GWIProcessOperation>(path);
    copies->setDelegate(delegate);
    copies->configureForExportWithDepth(16.0, 1);
    // The steps an operation takes when it runs are done by hand here, so that the layer's inputs
    // can be replaced before the render.
    copies->setSourceImage(original);
    copies->setParametersValues(delegate->actualParametersValuesForSourcePath(path));
    const Size size = original->size();
    copies->configureLayerWithCropRect(Rect{{0, 0}, size}, nullptr);
    auto layer = copies->layer();
    // Replaces the inputs that the configuring step set with two separate copies. Whatever the
    // layer might write into one of them can then reach neither the other nor the photo.
    layer->setInputImage(original->copy(), original->copy(), size, Rect{{0, 0}, size}, nullptr, copies->faces());
    layer->prepareForProcess();
    GWImagePtr output;
    ASSERT_TRUE(layer->getOutputImage(&output, nullptr));
    // The layer was run without its operation, so the clamping, depth and colour space of an
    // export are applied here. They must match the 16 and 1 given above for the digests to agree.
    output->clamp();
    output->setExportDepth(16);
    output->setColorSpaceType(1);
    const auto expected = output->newCGImageForExport();
    ASSERT_TRUE(expected);
    // Checked apart from the pixels, because the digest does not contain the dimensions.
    ASSERT_EQ(r.image->width, expected->width);
    ASSERT_EQ(r.image->height, expected->height);
    EXPECT_EQ(digest(*r.image), digest(*expected));
}

TEST(ProcessingOperation, PresetLayerAsksForNoValuesAndCancelledRunCallsNothing) {
    auto delegate = std::make_shared<OriginalDelegate>(gradient(64, 48));
    auto preset = std::make_shared<GWIProcessOperation>("/synthetic.tif");
    preset->setDelegate(delegate);
    // The effect classes are registered before the layer is made.
    GWRegisterEffectClasses();
    preset->setLayer(GWLayer::quenmoreLayer(cam_data_t{}));
    EXPECT_TRUE(run(preset).completed);
    // A layer set from outside brings its own values, so the delegate is not asked for the
    // photo's.
    EXPECT_EQ(delegate->asked.load(), 0);

    auto cancelled = std::make_shared<GWIProcessOperation>("/synthetic.tif");
    cancelled->setDelegate(delegate);
    // Cancelled before its start, the operation ends without calling its completion, not even with
    // a failure.
    EXPECT_FALSE(run(cancelled, true).completed);
}

// --- Memory

// The sanitizer's allocator answers null when memory runs short, as the system's does, instead
// of ending the program: the tests below limit the address space of this process.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

// The bytes of address space this process holds now (VmSize).
size_t addressSpaceBytes() {
    std::ifstream status("/proc/self/status");
    std::string key;
    // Reads a label, then skips the rest of the line so that the next read starts at a label
    // again. A line with 2048 kB gives 2097152 bytes. Returns 0 if the entry or the file cannot be
    // read.
    while (status >> key) {
        size_t kilobytes = 0;
        if (key == "VmSize:" && status >> kilobytes) return kilobytes * 1024;
        status.ignore(1 << 12, '\n');
    }
    return 0;
}

// While it lives the process may map little more than it holds, as on a machine whose
// memory has run out: every full-size image buffer a render asks for is refused.
class AddressSpaceLimit {
public:
    explicit AddressSpaceLimit(size_t headroom) {
        getrlimit(RLIMIT_AS, &saved_);
        rlimit limited = saved_;
        const size_t held = addressSpaceBytes();
        // Only the soft limit is lowered. The hard one stays, so the process may raise the soft
        // limit again without privileges.
        limited.rlim_cur = held + headroom;
        // A size of 0 means it could not be read. Limiting to the headroom alone would then refuse
        // nearly everything, so no limit is set and applied() tells the test.
        applied_ = held > 0 && setrlimit(RLIMIT_AS, &limited) == 0;
    }
    // Restores the saved limit also when an assertion leaves the scope early; otherwise the tests
    // that follow would run short of memory.
    ~AddressSpaceLimit() { setrlimit(RLIMIT_AS, &saved_); }
    bool applied() const { return applied_; }

private:
    rlimit saved_{};
    bool applied_ = false;
};

// 4096 x 2048: 128 MB for each full-size buffer, far more than the limit leaves.
constexpr int64_t kLargeWidth = 4096, kLargeHeight = 2048;
// 48 * 1048576 = 50331648 bytes, less than half of one such buffer, yet enough for the small
// allocations of a render.
constexpr size_t kHeadroom = size_t{48} << 20;

// The worker threads exist and kept blocks are given back before a limit is set.
void settleBeforeALimit() {
    // A thread started under the limit needs address space for its stack and could fail for that
    // reason instead of the one being tested.
    parallelFor(256, [](size_t) {});
    // A block kept for reuse could serve the render without any new mapping, and the refusal that
    // the test needs would not come.
    trimLargeBuffers();
}

TEST(RenderMemory, ALayerRenderWhoseBuffersCannotBeHadFailsWithWhy) {
    GWRegisterEffectClasses();
    auto image = gradient(kLargeWidth, kLargeHeight);
    const Size size = image->size();
    // 2: the export's render, into a copy of the input; 0: the interactive one, each effect
    // into a fresh image of the preprocessor.
    for (const int policy : {2, 0}) {
        SCOPED_TRACE(policy);
        auto layer = GWLayer::quenmoreLayer(image->camData());
        layer->setCanRecieveNotification(false);
        layer->prepareForCamData(image->camData());
        layer->configureWithSize(size);
        layer->setCachePolicy(policy);
        layer->updateParametersWithParametersValues({{"GWExposureEffect_Exposure", 10}, {"GWFinalEffect_amount", 100}});
        layer->setInputImage(image, image, size, Rect{{0, 0}, size}, nullptr, {});
        layer->prepareForProcess();
        // Placed after the preparation, so what that step mapped is already counted in what the
        // process holds and the limit bears on the render.
        settleBeforeALimit();
        GWImagePtr out;
        // Starts as true, so the failure has to come from the render's own return value.
        bool rendered = true;
        {
            // The scope ends before the checks, so the test framework has its memory back when it
            // needs to build a message.
            AddressSpaceLimit limit(kHeadroom);
            ASSERT_TRUE(limit.applied());
            rendered = layer->getOutputImage(&out, nullptr);
        }
        EXPECT_FALSE(rendered);
        EXPECT_EQ(out, nullptr);
        ASSERT_TRUE(layer->renderFailure());
        EXPECT_EQ(layer->renderFailure()->code, ENOMEM);
        EXPECT_EQ(layer->renderFailure()->description, "there is not enough memory to render it");
        // With the memory back, the same layer renders (an export's layer is given its input
        // again: its render lets go of it).
        layer->setInputImage(image, image, size, Rect{{0, 0}, size}, nullptr, {});
        layer->prepareForProcess();
        EXPECT_TRUE(layer->getOutputImage(&out, nullptr));
        EXPECT_TRUE(out && out->data());
        // The failure belongs to the last render: one that succeeds clears it.
        EXPECT_FALSE(layer->renderFailure());
    }
}

// The photo's render runs out of memory: its operation completes, once, as a failure that
// says why, which the export shows the user.
TEST(ProcessingOperation, ARenderThatRunsOutOfMemoryCompletesAsAFailureWithWhy) {
    // The photo is allocated before the limit is set, so what runs short is the render and not the
    // loading of its source.
    auto delegate = std::make_shared<OriginalDelegate>(gradient(kLargeWidth, kLargeHeight));
    auto operation = std::make_shared<GWIProcessOperation>("/synthetic.tif");
    operation->setDelegate(delegate);
    operation->configureForExportWithDepth(8, 1);
    int completions = 0;
    DisplayImage image;
    std::optional<GWError> failure;
    operation->setCompletionCallback([&](const std::string&, const std::optional<GWParametersValues>&,
                                         const GWImagePtr&, const DisplayImage& rendered,
                                         const std::optional<GWError>& why) {
        ++completions;
        image = rendered;
        failure = why;
    });
    OperationQueue queue("test processing", 1);
    // Held back until the limit is in force; otherwise the render could get its buffers first.
    queue.setSuspended(true);
    queue.addOperation(operation);
    settleBeforeALimit();
    {
        AddressSpaceLimit limit(kHeadroom);
        ASSERT_TRUE(limit.applied());
        queue.setSuspended(false);
        // Waits inside the scope, so the limit stays until the operation has ended and the
        // callback's plain locals can be read.
        queue.waitUntilAllOperationsAreFinished();
    }
    EXPECT_EQ(completions, 1);
    EXPECT_FALSE(image);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code, ENOMEM);
    EXPECT_EQ(failure->description, "there is not enough memory to render it");
}

// --- Faces

GWFace boxFace(int32_t x, int32_t y, int32_t w, int32_t h) {
    dlib_face_t record{};
    for (auto& p : record.points) p = {x + w / 2, y + h / 2};
    record.points[0] = {x, y};
    record.points[1] = {x + w, y + h};
    return GWFace(record);
}

TEST(ImageManagerFaces, LargestShareOfTheImage) {
    const std::vector<GWFace> faces = {boxFace(10, 10, 100, 100), boxFace(300, 300, 200, 150)};
    // 200 * 150 / 1000000 = 0.03. The smaller face has 0.01; the result is the largest share and
    // not the sum, which would be 0.04.
    EXPECT_DOUBLE_EQ(GWIManager::maxFaceAreaPercent(faces, {1000, 1000}), 0.03);
    EXPECT_EQ(GWIManager::maxFaceAreaPercent({}, {1000, 1000}), 0.0);
    EXPECT_EQ(GWIManager::maxFaceAreaPercent(faces, {}), 0.0);  // no size: no share
}

TEST(ImageManagerFaces, ShareIsZeroWithoutTheMetadataImageAndFacesAreKeptPerFlavour) {
    ScratchHome home;
    auto manager = GWIManager::create(freshStores(home.path()));
    auto entity = std::make_shared<GWFaceEntity>();
    entity->setFaces(std::vector<GWFace>{boxFace(0, 0, 100, 100)});
    manager->cacheEntity(entity, "/p.jpg");
    // The faces are in memory, but the share also needs the photo's size. That comes from the copy
    // without pixels, which no decode has made here, so the answer is 0 and no decode is started
    // for it.
    EXPECT_EQ(manager->getMaxFaceAreaPercentForImageWithPath("/p.jpg"), 0.0);
    EXPECT_TRUE(manager->cachedFacesForSourcePath("/p.jpg", false));
    EXPECT_FALSE(manager->cachedFacesForSourcePath("/p.jpg", true));  // export faces are found anew
    // Separate keys keep a search for export from being joined to a pending one for display.
    EXPECT_NE(manager->faceOperationKeyForPath("/p.jpg", false), manager->faceOperationKeyForPath("/p.jpg", true));
}

// --- Crop descriptions, positions, regions and rectangles

TEST(ImageManagerCrop, ProcessedCropComparison) {
    ScratchHome home;
    auto manager = GWIManager::create(freshStores(home.path()));
    // With no crop set and none processed there is nothing left to do, so the answer is true.
    EXPECT_TRUE(manager->isCroppedImageProcessedForSourcePath("/p.jpg"));
    auto identity = GWCropDescription::descriptionForImageSize({400, 300});
    manager->setCropDescription(identity, "/p.jpg");
    // A crop that covers the whole image counts the same as none, even though no processed crop is
    // recorded.
    EXPECT_TRUE(manager->isCroppedImageProcessedForSourcePath("/p.jpg"));
    auto cut = GWCropDescription::descriptionForImageSize({400, 300});
    cut->setCropRect(makeRect(10, 10, 100, 100));
    manager->setCropDescription(cut, "/p.jpg");
    EXPECT_FALSE(manager->isCroppedImageProcessedForSourcePath("/p.jpg"));
    // A copy is recorded, so the two descriptions must be compared by value, not by pointer.
    manager->setProcessedCropDescription(cut->copy(), "/p.jpg");
    EXPECT_TRUE(manager->isCroppedImageProcessedForSourcePath("/p.jpg"));
    manager->setCropDescription(nullptr, "/p.jpg");
    EXPECT_EQ(manager->cropDescriptionForSourcePath("/p.jpg"), nullptr);

    // A position that was never saved reads as (0, 0), which is also a valid position. Only the
    // second getter can tell the two apart.
    EXPECT_EQ(manager->visiblePositionForSourcePath("/p.jpg"), (Point{0, 0}));
    EXPECT_FALSE(manager->isVisiblePositionSavedForSourcePath("/p.jpg"));
    manager->setVisiblePosition({3, 4}, "/p.jpg");
    EXPECT_EQ(manager->visiblePositionForSourcePath("/p.jpg"), (Point{3, 4}));
    manager->cleanCacheForPath("/p.jpg");
    // Read without waiting for the cleanup: the saved position is dropped before cleanCacheForPath
    // returns.
    EXPECT_FALSE(manager->isVisiblePositionSavedForSourcePath("/p.jpg"));
}

TEST(ImageManagerCrop, RectanglesScaleIntoTheCachedImage) {
    // The cached image is half as large, 1000 / 2000 = 0.5, and the factor applies to origin and
    // size alike: 1000 becomes 500, 200 becomes 100 and 100 becomes 50.
    EXPECT_EQ(GWIManager::scaledRect(makeRect(1000, 1000, 200, 100), {2000, 1500}, {1000, 750}),
              makeRect(500, 500, 100, 50));
    EXPECT_EQ(GWIManager::scaledRect(makeRect(1000, 1000, 200, 100), {2000, 1500}, {2000, 1500}),
              makeRect(1000, 1000, 200, 100));
}

TEST(ImageManagerCrop, VisibleRegionIsCutOncePerRectCropAndSize) {
    ScratchHome home;
    auto manager = GWIManager::create(freshStores(home.path()));
    const std::string path = facePhotos().at(0).string();  // 500 x 375
    auto first = manager->cachedVisibleRegionForSourcePath(path, makeRect(0, 0, 200, 150), {100, 75});
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), (Size{100, 75}));
    // The same pointer means that the region was taken from memory instead of being cut again.
    EXPECT_EQ(manager->cachedVisibleRegionForSourcePath(path, makeRect(0, 0, 200, 150), {100, 75}), first);
    // Rectangle and crop are unchanged here; the different size alone must lead to a new cut.
    auto other = manager->cachedVisibleRegionForSourcePath(path, makeRect(0, 0, 200, 150), {40, 30});
    ASSERT_TRUE(other);
    EXPECT_NE(other, first);
    EXPECT_EQ(other->size(), (Size{40, 30}));
    // The rectangle last cut is remembered per path in its text form, which a later request can be
    // compared with.
    EXPECT_EQ(manager->cachedVisibleRects().at(path), toString(makeRect(0, 0, 200, 150)));
}

template <class Entity>
std::shared_ptr<Entity> cachedEntity(const GWIManager::Stores& stores, const std::string& path) {
    // Reads the cache directly instead of going through the manager, whose getters could cut a new
    // image and replace the very entity the test wants to look at.
    return entityAs<Entity>(stores.cache->entityForKey(GWIManager::keyForEntityOfClass(GWEntityClass::of<Entity>(), path)));
}

// Screens read cached entities on their own threads: a new region or crop takes a cached
// entity's place and leaves the one a reader holds as it was.
TEST(ImageManagerCrop, ANewRegionOrCropLeavesTheEntityAReaderHoldsAsItWas) {
    ScratchHome home;
    const auto stores = freshStores(home.path());
    auto manager = GWIManager::create(stores);
    const std::string path = facePhotos().at(0).string();  // 500 x 375

    auto first = manager->cachedVisibleRegionForSourcePath(path, makeRect(0, 0, 200, 150), {100, 75});
    const auto heldRegion = cachedEntity<GWVisibleOriginalGWImageEntity>(stores, path);
    ASSERT_TRUE(heldRegion);
    ASSERT_EQ(heldRegion->visibleOriginalImage(), first);
    auto other = manager->cachedVisibleRegionForSourcePath(path, makeRect(0, 0, 200, 150), {40, 30});
    // The new cut has the same key, so it has to be a new entity. Writing it into the existing one
    // would change the image under a reader.
    EXPECT_EQ(heldRegion->visibleOriginalImage(), first);
    ASSERT_TRUE(cachedEntity<GWVisibleOriginalGWImageEntity>(stores, path));
    EXPECT_EQ(cachedEntity<GWVisibleOriginalGWImageEntity>(stores, path)->visibleOriginalImage(), other);

    // Makes a new description for each call, so setting the second crop cannot alter the first
    // one, which the held entity is compared with later.
    auto cropTo = [](Rect rect) {
        auto crop = GWCropDescription::descriptionForImageSize({500, 375});
        crop->setCropRect(rect);
        return crop;
    };
    const auto wide = cropTo(makeRect(0, 0, 400, 300));
    manager->setCropDescription(wide, path);
    const auto wideCut = manager->croppedOriginalGWImageForSourcePath(path);
    ASSERT_TRUE(wideCut);
    EXPECT_EQ(wideCut->size(), (Size{400, 300}));
    const auto heldCrop = cachedEntity<GWCroppedOriginalGWImageEntity>(stores, path);
    ASSERT_TRUE(heldCrop);
    ASSERT_EQ(heldCrop->croppedImage(), wideCut);

    manager->setCropDescription(cropTo(makeRect(0, 0, 100, 100)), path);
    const auto narrowCut = manager->croppedOriginalGWImageForSourcePath(path);
    ASSERT_TRUE(narrowCut);
    EXPECT_EQ(narrowCut->size(), (Size{100, 100}));
    EXPECT_EQ(heldCrop->croppedImage(), wideCut);
    ASSERT_TRUE(heldCrop->cropDescription());
    // The held entity must keep its description along with its image; a new crop beside the old
    // cut would describe the wrong picture.
    EXPECT_TRUE(heldCrop->cropDescription()->isEqual(*wide));
    ASSERT_TRUE(cachedEntity<GWCroppedOriginalGWImageEntity>(stores, path));
    EXPECT_EQ(cachedEntity<GWCroppedOriginalGWImageEntity>(stores, path)->croppedImage(), narrowCut);
}

TEST(ImageManagerGetters, CroppedMetadataOriginalBeforeAnyDecodeIsNone) {
    ScratchHome home;
    auto manager = GWIManager::create(freshStores(home.path()));
    // This getter derives its answer from an original already decoded and returns null rather than
    // starting a decode of the existing file.
    EXPECT_EQ(manager->croppedOriginalGWImageNoDataForSourcePath(facePhotos().at(0).string()), nullptr);
}

TEST(ImageManagerGetters, PreviewInMemoryIsHandedOutBeforeReturning) {
    ScratchHome home;
    auto manager = GWIManager::create(freshStores(home.path()));
    const std::string path = facePhotos().at(0).string();
    Counter arrived;
    manager->getOriginalPreviewForSourcePath(path, {198, 132}, [&](auto&, auto&) { arrived.add(); });
    ASSERT_TRUE(arrived.waitFor(1));
    // The operation calls back before it caches the preview, so the next request could miss it in
    // memory without this wait.
    manager->stores().entityQueue->waitUntilAllOperationsAreFinished();
    bool called = false;
    DisplayImage image;
    // The sides are swapped on purpose: the key uses the longer one, 198 in both cases, so the
    // portrait request finds the landscape one's preview.
    auto handle = manager->getOriginalPreviewForSourcePath(path, {132, 198}, [&](auto&, const DisplayImage& i) {
        called = true;
        image = i;
    });
    EXPECT_FALSE(handle.has_value());
    EXPECT_TRUE(called);
    ASSERT_TRUE(image);
    EXPECT_LE(std::max(image->width, image->height), 198);
}

// The blurred preview is kept under the path followed by "_blurred", never under an MD5 key,
// and goes when the photo is cleaned; another photo's stays.
TEST(ImageManagerGetters, BlurredPreviewIsKeptUnderThePathAndCleanedWithThePhoto) {
    ScratchHome home;
    auto stores = freshStores(home.path());
    auto manager = GWIManager::create(stores);
    const std::string path = facePhotos().at(0).string(), other = facePhotos().at(1).string();
    Counter arrived;
    // The two photos' callbacks may run on different threads and write to the same map.
    std::mutex lock;
    std::map<std::string, DisplayImage> blurred;
    for (const auto& p : {path, other})
        manager->obtainOriginalBlurredPreviewForPath(p, {198, 132}, [&](auto& from, const DisplayImage& image) {
            {
                std::lock_guard hold(lock);
                blurred[from] = image;
            }
            arrived.add();
        });
    ASSERT_TRUE(arrived.waitFor(2));
    ASSERT_TRUE(blurred[path]);
    // Built by hand because the key is not made by keyForEntityOfClass: it starts with the plain
    // path instead of its MD5. Cleaning by the MD5 prefix alone would leave this entity behind.
    const std::string key = path + "_blurred";
    auto entity = std::dynamic_pointer_cast<GWOriginalPreviewEntity>(stores.cache->entityForKey(key));
    ASSERT_TRUE(entity && entity->image());
    EXPECT_EQ(entity->image()->width, blurred[path]->width);
    EXPECT_EQ(entity->image()->height, blurred[path]->height);
    auto keys = stores.cache->keys();
    const auto endsBlurred = [](const std::string& k) {
        // The suffix has 8 characters. The size is tested first, as a shorter key would make the
        // start position wrap around.
        return k.size() > 8 && k.compare(k.size() - 8, 8, "_blurred") == 0;
    };
    // Exactly one for each of the two photos.
    EXPECT_EQ(std::count_if(keys.begin(), keys.end(), endsBlurred), 2);
    manager->cleanCacheForPath(path);
    ASSERT_TRUE(manager->waitForCleanup(std::chrono::seconds(30)));
    // The cache does its removals as queued work of its own, so it is waited for besides the
    // cleanup.
    stores.cache->waitForQueuedWork();
    EXPECT_FALSE(stores.cache->entityForKey(key));
    EXPECT_TRUE(stores.cache->entityForKey(other + "_blurred"));
}

}  // namespace
}  // namespace gw
