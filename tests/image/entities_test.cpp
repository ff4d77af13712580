/*
 * Checks the image entities from the outside: the text keys they get, the bytes they are archived
 * to, their memory cost, and how they decode, crop and find faces. The usual path is to build an
 * entity from a path and parameters or by default, fill it through a setter or a decode, turn it
 * into bytes with entityData, read those back with entityWithData and compare the two. The small
 * builders at the top supply images, crop descriptions and hand-made archives, so expected sizes
 * and pixels can be worked out by hand. Tests share no mutable state. Where a test starts threads
 * or queued work, its lambdas refer to locals, so it must join or sync before it reads results or
 * returns.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <cmath>
#include <future>
#include <random>
#include <thread>

#include "fixtures.h"
#include "image/entities/GWDisplayImageEntities.h"
#include "image/entities/GWImageEntities.h"
#include "image_builders.h"
#include "platform/queue.h"

using namespace gw;

namespace {

// printf '%s' /a.jpg | md5sum ; printf '%s' /a/b.jpg | md5sum
const std::string kA = "9dd678f60ef22cf1fc31474b6abac42a";
const std::string kAB = "13b7cf79c88a1e69c00837221ab2ea93";

std::shared_ptr<GWImage> smallImage(int64_t w = 6, int64_t h = 4) {
    return fixtures::makeImage(w, h, [](int64_t x, int64_t y) {
        return fixtures::ARGB{1.f, float(x) / 8.f, float(y) / 8.f, 0.25f};
    });
}

// The description is always made for a 4000 by 3000 image, even where a test applies it to a much
// smaller one. Tests that crop for real therefore choose a rect that fits the small image.
std::shared_ptr<GWCropDescription> crop(Rect rect, double rotation) {
    auto d = GWCropDescription::descriptionForImageSize({4000, 3000});
    d->setCropRect(rect);
    d->setRotation(rotation);
    return d;
}

// An 8-bit RGB platform image; colour(x, yFromTop).
std::shared_ptr<PlatformImage> rgbImage(int64_t w, int64_t h, uint8_t value = 100) {
    // Rows are packed with no padding, so the byte count is exactly width * height * 3, which the
    // cost test relies on. The dimensions are set before allocate, and rows can be written only
    // after it.
    auto image = std::make_shared<PlatformImage>();
    image->width = w, image->height = h, image->bytesPerRow = size_t(w) * 3;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and cannot
    // be used in a function that returns one.
    EXPECT_TRUE(image->allocate());
    for (int64_t y = 0; y < h; ++y)
        for (int64_t i = 0; i < w * 3; ++i) image->row(y)[i] = value;
    return image;
}

// An empty optional leaves the Version key out altogether, which is a different case from storing
// 0. The path is the same in every archive, so the version is the only thing that varies.
ValueData archiveWithVersion(std::optional<int64_t> version) {
    KeyedArchiver archiver;
    if (version) archiver.encodeInt64("Version", *version);
    archiver.encodeString("GWOriginalGWImageEntityOriginalPathKey", "/a.jpg");
    return archiver.finishEncoding();
}

}  // namespace

// A key is the MD5 of the path in hex, an underscore and the class name, then whatever the class
// adds for its parameters. Changing any of these strings means that data stored under the old keys
// is no longer found.
TEST(EntityKeys, KeysFollowTheScheme) {
    const EntityParameters none;
    EXPECT_EQ(keyForEntity<GWProcessedImageEntity>("/a.jpg", none), kA + "_GWProcessedImageEntity");
    EXPECT_EQ(keyForEntity<GWProcessedThumbnailEntity>("/a/b.jpg", none), kAB + "_GWProcessedThumbnailEntity");
    EXPECT_EQ(keyForEntity<GWCroppedOriginalGWImageEntity>("/a.jpg", none), kA + "_GWCroppedOriginalGWImageEntity");

    // The export flag is part of the key even when the parameter is absent, in which case it
    // counts as 0. Export and normal images of one path thus never share a key.
    EXPECT_EQ(keyForEntity<GWOriginalGWImageEntity>("/a.jpg", none),
              kA + "_GWOriginalGWImageEntity_kGWOriginalGWImageEntityExportKey_0");
    EXPECT_EQ(keyForEntity<GWOriginalGWImageEntity>("/a.jpg", {{kGWOriginalGWImageEntityExportKey, 1.0}}),
              kA + "_GWOriginalGWImageEntity_kGWOriginalGWImageEntityExportKey_1");

    // The thumbnail size goes into the key as a whole number, 197.6 becoming 198, so sizes that
    // round alike share an entry. Without a size the ending is 0.
    EXPECT_EQ(keyForEntity<GWOriginalPreviewEntity>("/a.jpg", {{kGWThumbnailSizeKey, 197.6}}),
              kA + "_GWOriginalPreviewEntity_198");
    EXPECT_EQ(keyForEntity<GWOriginalPreviewEntity>("/a.jpg", none), kA + "_GWOriginalPreviewEntity_0");

    struct FaceCase {
        EntityParameters parameters;
        std::string ending;
    };
    // Unlike the classes above, absent parameters add nothing here. A crop adds two underscores
    // and its rect, and the rotation follows only when it is not 0. With both crop and export, no
    // underscore stands between the closing braces and the export part; the expected text keeps
    // that form exactly.
    const FaceCase faces[] = {
        {{}, "_GWFaceEntity"},
        {{{kGWFaceEntityCropDescriptionKey, crop(makeRect(0, 0, 4000, 3000), 0)}},
         "_GWFaceEntity__{{0, 0}, {4000, 3000}}"},
        {{{kGWFaceEntityCropDescriptionKey, crop(makeRect(0, 0, 4000, 3000), 0.5)}},
         "_GWFaceEntity__{{0, 0}, {4000, 3000}}_0.5"},
        {{{kGWFaceEntityForExportKey, 1.0}}, "_GWFaceEntity_kGWFaceEntityForExportKey_1"},
        {{{kGWFaceEntityCropDescriptionKey, crop(makeRect(10, 20, 30, 40), 0)}, {kGWFaceEntityForExportKey, 1.0}},
         "_GWFaceEntity__{{10, 20}, {30, 40}}kGWFaceEntityForExportKey_1"},
    };
    for (const auto& c : faces) EXPECT_EQ(keyForEntity<GWFaceEntity>("/a.jpg", c.parameters), kA + c.ending);
}

TEST(EntityArchive, UntrustedBytesGiveNull) {
    // Version 0, version 2 and a missing version must all be refused.
    for (std::optional<int64_t> version : {std::optional<int64_t>(0), std::optional<int64_t>(2), std::optional<int64_t>()})
        EXPECT_EQ(entityWithData<GWOriginalGWImageEntity>(archiveWithVersion(version)), nullptr);
    // The control case: the same archive with version 1 is read, so the nulls above come from the
    // version and not from something else in the archive.
    ASSERT_NE(entityWithData<GWOriginalGWImageEntity>(archiveWithVersion(1)), nullptr);

    // The fixed seed makes the 20 random buffers the same on every run, so a failure can be
    // repeated.
    std::mt19937 random(7);
    for (int round = 0; round < 20; ++round) {
        ValueData bytes(64);
        for (auto& b : bytes) b = uint8_t(random());
        EXPECT_EQ(entityWithData<GWProcessedImageEntity>(bytes), nullptr);
    }
    // Every truncation of a real archive.
    auto entity = GWOriginalGWImageEntity::create("/a.jpg", {});
    // The image makes the archive long enough for cuts to land inside the pixel data as well as in
    // the keys.
    entity->setCachedImage(smallImage());
    const ValueData full = *entity->entityData();
    // Cut lengths go 0, 7, 14 and so on, starting with empty input and staying below the full
    // size. A failure prints the length.
    for (size_t n = 0; n < full.size(); n += 7) {
        ValueData cut(full.begin(), full.begin() + std::ptrdiff_t(n));
        EXPECT_EQ(entityWithData<GWOriginalGWImageEntity>(cut), nullptr) << n;
    }
    // An archive of another class's keys with a wrong value type.
    KeyedArchiver wrong;
    // Version 1 is the accepted one, so the version cannot be what makes this archive fail.
    wrong.encodeInt64("Version", 1);
    wrong.encodeString("GWOriginalGWImageEntityKey", "not an image");
    EXPECT_EQ(entityWithData<GWOriginalGWImageEntity>(wrong.finishEncoding()), nullptr);
}

TEST(EntityArchive, OriginalKeepsPathAndExportWithoutImage) {
    fixtures::TempDir dir;
    // The path need not exist: creating, writing and reading back an entity do not decode the
    // picture. A missing image is a normal state that survives the trip as null, whereas a missing
    // archive file or an empty path gives no entity at all.
    auto entity = GWOriginalGWImageEntity::create("/photos/x.jpg", {{kGWOriginalGWImageEntityExportKey, 1.0}});
    ASSERT_TRUE(entity->writeToFile(dir / "e"));
    auto back = entityWithContentsOfFile<GWOriginalGWImageEntity>(dir / "e");
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->originalPath(), "/photos/x.jpg");
    EXPECT_TRUE(back->forExport());
    EXPECT_EQ(back->cachedImage(), nullptr);
    EXPECT_EQ(entityWithContentsOfFile<GWOriginalGWImageEntity>(dir / "missing"), nullptr);
    EXPECT_EQ(GWOriginalGWImageEntity::create("", {}), nullptr);
}

TEST(EntityArchive, RoundTripOfGWImageHolders) {
    auto image = smallImage();
    auto description = crop(makeRect(1, 2, 3, 4), 0.25);

    auto original = GWOriginalGWImageEntity::create("/a.jpg", {});
    original->setCachedImage(image);
    auto o = entityWithData<GWOriginalGWImageEntity>(*original->entityData());
    ASSERT_TRUE(o && o->cachedImage());
    EXPECT_EQ(o->cachedImage()->size(), image->size());
    EXPECT_EQ(o->originalPath(), "/a.jpg");
    EXPECT_FALSE(o->forExport());

    auto noData = std::make_shared<GWOriginalGWImageNoDataEntity>();
    noData->setOriginalImage(image->copyNoData());
    auto n = entityWithData<GWOriginalGWImageNoDataEntity>(*noData->entityData());
    ASSERT_TRUE(n && n->originalImage());
    EXPECT_EQ(n->originalImage()->size(), image->size());

    auto histogram = std::make_shared<GWProcessedHistogramImageEntity>();
    histogram->setHistogramImage(image);
    auto h = entityWithData<GWProcessedHistogramImageEntity>(*histogram->entityData());
    ASSERT_TRUE(h && h->histogramImage());
    // The last column and row of the 6 by 4 image, so a wrong row stride or a cut-off buffer would
    // change the value.
    EXPECT_EQ(fixtures::pixelAt(*h->histogramImage(), 5, 3), fixtures::pixelAt(*image, 5, 3));

    auto visible = std::make_shared<GWVisibleOriginalGWImageEntity>();
    visible->updateVisibleOriginalImage(image, makeRect(1, 1, 2, 2), description);
    auto v = entityWithData<GWVisibleOriginalGWImageEntity>(*visible->entityData());
    ASSERT_TRUE(v && v->visibleOriginalImage());
    EXPECT_EQ(v->visibleRect(), Rect{});  // not archived
    EXPECT_EQ(v->cropDescription(), nullptr);

    // Given both a description and a source image, create makes the crop itself; no update call is
    // needed before croppedImage.
    auto cropped = GWCroppedOriginalGWImageEntity::create(
        "/a.jpg", {{kGWCropDescriptionKey, description}, {kGWOriginalGWImageKey, smallImage(40, 30)}});
    ASSERT_TRUE(cropped->croppedImage());
    auto c = entityWithData<GWCroppedOriginalGWImageEntity>(*cropped->entityData());
    ASSERT_TRUE(c && c->croppedImage() && c->cropDescription());
    EXPECT_TRUE(c->cropDescription()->isEqual(*description));
    // The size is compared with the live entity's crop instead of a fixed number, since the crop
    // here is rotated by 0.25.
    EXPECT_EQ(c->croppedImage()->size(), cropped->croppedImage()->size());

    auto croppedNoData = std::make_shared<GWCroppedOriginalGWImageNoDataEntity>();
    croppedNoData->setCroppedImage(image->copyNoData());
    croppedNoData->setCropDescription(description);
    auto cn = entityWithData<GWCroppedOriginalGWImageNoDataEntity>(*croppedNoData->entityData());
    ASSERT_TRUE(cn && cn->croppedImage() && cn->cropDescription());
    EXPECT_TRUE(cn->cropDescription()->isEqual(*description));
}

// Every entity, a read-back one too, has a serial queue of its own named "GWEntity operation
// queue"; work put on it runs there in order, and the queue can be replaced.
TEST(EntityOperationQueue, OneSerialQueuePerEntity) {
    auto first = std::make_shared<GWProcessedHistogramImageEntity>();
    auto second = std::make_shared<GWProcessedHistogramImageEntity>();
    first->setHistogramImage(smallImage());
    auto read = entityWithData<GWProcessedHistogramImageEntity>(*first->entityData());
    ASSERT_TRUE(read);
    const auto queue = first->operationQueue();
    ASSERT_TRUE(queue);
    EXPECT_EQ(queue->name(), "GWEntity operation queue");
    // Asking again returns the same queue object, so work from different callers is kept in one
    // order.
    EXPECT_EQ(first->operationQueue(), queue);
    for (const auto& other : {second->operationQueue(), read->operationQueue()}) {
        ASSERT_TRUE(other);
        EXPECT_NE(other, queue);
        EXPECT_EQ(other->name(), "GWEntity operation queue");
    }
    // Neither this vector nor the flag has a lock: only tasks on the serial queue touch them until
    // sync returns.
    std::vector<int> order;
    bool onQueue = true;
    for (int i = 0; i < 3; ++i)
        queue->async([&, i] {
            // i is captured by value because the loop moves on before the task may run. The flag
            // is and-ed, so one task off the queue leaves it false for good.
            onQueue = onQueue && queue->isCurrent();
            order.push_back(i);
        });
    // An empty task run with sync returns only after the earlier ones on this serial queue have
    // finished. Without it the checks below would race with the tasks, which also refer to locals
    // of this test.
    queue->sync([] {});
    EXPECT_TRUE(onQueue);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    auto own = std::make_shared<SerialQueue>("own");
    second->setOperationQueue(own);
    EXPECT_EQ(second->operationQueue(), own);
}

TEST(EntityArchive, FaceEntityIsNeverEncoded) {
    fixtures::TempDir dir;
    auto faces = GWFaceEntity::create("/a.jpg", {});
    // An empty list is still a result, so the refusal to encode is not caused by having nothing
    // set. The failed write must also leave no file behind.
    faces->setFaces(std::vector<GWFace>{});
    EXPECT_FALSE(faces->entityData().has_value());
    EXPECT_FALSE(faces->writeToFile(dir / "f"));
    EXPECT_FALSE(std::filesystem::exists(dir / "f"));
}

// Bytes of memory, except the processed thumbnail and the faces, which the cache never evicts.
TEST(EntityCost, CostsAreBytes) {
    auto image = smallImage(10, 5);  // 16 bytes a pixel
    auto original = GWOriginalGWImageEntity::create("/a.jpg", {});
    EXPECT_EQ(original->cost(), 0u);
    original->setCachedImage(image);
    // 10 * 5 pixels at 16 bytes make 800. The cropped entity below holds the same image object and
    // still reports the full 800, so a shared image is counted once per holder.
    EXPECT_EQ(original->cost(), 800u);

    auto cropped = std::make_shared<GWCroppedOriginalGWImageEntity>();
    cropped->setCachedImage(image);
    EXPECT_EQ(cropped->cost(), 800u);

    auto display = std::make_shared<GWOriginalImageEntity>();
    display->setOriginalImage(rgbImage(100, 50));
    // 100 * 50 * 3 bytes. The cached rep then adds its own 10 * 10 * 3 = 300, giving 15300; the
    // 100 by 50 rect passed with it does not affect the cost.
    EXPECT_EQ(display->cost(), 15000u);
    display->cacheImageRep(rgbImage(10, 10), makeRect(0, 0, 100, 50));
    EXPECT_EQ(display->cost(), 15300u);

    auto thumbnail = std::make_shared<GWProcessedThumbnailEntity>();
    thumbnail->setProcessedThumbnail(rgbImage(4, 4));
    EXPECT_EQ(thumbnail->cost(), 0u);
    auto processed = std::make_shared<GWProcessedImageEntity>();
    processed->setCachedImage(rgbImage(4, 2));
    EXPECT_EQ(processed->cost(), 24u);
    EXPECT_EQ(GWFaceEntity().cost(), 0u);
}

TEST(OriginalEntity, TwoThreadsCauseOneDecode) {
    fixtures::TempDir dir;
    std::vector<uint8_t> rgb(size_t(40) * 30 * 3, 90);
    fixtures::writePNG(dir / "p.png", 40, 30, 2, 8, rgb);

    std::atomic<int> previews{0}, fulls{0};
    auto entity = GWOriginalGWImageEntity::create((dir / "p.png").string(), {});
    // The wrappers count calls and then pass them on to the real decoders, so the test still goes
    // through real decoding of the PNG.
    const auto real = GWOriginalGWImageEntity::defaultDecoders();
    entity->setDecoders({[&](const std::filesystem::path& p, Size box) {
                             ++previews;
                             EXPECT_EQ(box, (Size{2000, 2000}));
                             return real.preview(p, box);
                         },
                         [&](const std::filesystem::path& p, GWError* error) {
                             ++fulls;
                             // Holds the full decode open for a while, so that the second thread
                             // very likely asks while the first is still decoding.
                             std::this_thread::sleep_for(std::chrono::milliseconds(20));
                             return real.full(p, error);
                         }});
    // Both threads wait here until the other has arrived, so that their calls to originalImage
    // overlap as far as possible.
    std::barrier start(2);
    std::shared_ptr<GWImage> results[2];
    std::thread threads[2];
    for (int i = 0; i < 2; ++i)
        threads[i] = std::thread([&, i] {
            // Each thread writes only its own slot in results, and the main thread reads them
            // after join, so no lock is needed.
            start.arrive_and_wait();
            results[i] = entity->originalImage();
        });
    for (auto& t : threads) t.join();
    ASSERT_NE(results[0], nullptr);
    // Compares pointers: both callers must get the very same image, not two equal ones.
    EXPECT_EQ(results[0], results[1]);
    EXPECT_EQ(results[0]->size(), (Size{40, 30}));
    // One decode: the preview, or the full decode when there is no preview.
    EXPECT_EQ(previews.load(), 1);
    // Whether a preview exists for this PNG depends on the real decoder, so it is asked directly.
    // That call bypasses the counting wrapper and leaves previews at 1.
    EXPECT_EQ(fulls.load(), real.preview(dir / "p.png", {2000, 2000}) ? 0 : 1);
    EXPECT_EQ(entity->originalImage(), results[0]);
}

// The memory cache asks every entity's cost on each store: a decode in progress must not
// hold that answer (nor the other accessors) until it ends.
TEST(OriginalEntity, CostAndAccessorsAnswerWhileADecodeRuns) {
    fixtures::TempDir dir;
    std::vector<uint8_t> rgb(size_t(12) * 10 * 3, 90);
    fixtures::writePNG(dir / "p.png", 12, 10, 2, 8, rgb);
    auto entity = GWOriginalGWImageEntity::create((dir / "p.png").string(), {});
    const auto real = GWOriginalGWImageEntity::defaultDecoders();
    std::promise<void> started, release;
    // A shared_future can be copied into the lambda, which a plain future cannot, so the decoder
    // stays copyable.
    auto released = release.get_future().share();
    entity->setDecoders({[&, released](const std::filesystem::path& p, Size box) {
                             // A promise can be set only once, so a second preview call would
                             // throw here.
                             started.set_value();
                             released.wait();
                             return real.preview(p, box);
                         },
                         real.full});
    std::thread decoder([&] { entity->originalImage(); });
    // From here on the decoder thread is known to be inside the preview call and stays there until
    // release is set, so the checks below run in mid-decode without any sleep.
    started.get_future().wait();
    // Before the fix these waited for the decode, which waits for them: the test hung.
    EXPECT_EQ(entity->cost(), 0u);
    // Null and cost 0 are the right answers for now: the image appears only once the decode has
    // ended. These checks are EXPECT, since an early return would destroy a thread that is still
    // joinable and end the program.
    EXPECT_EQ(entity->cachedImage(), nullptr);
    EXPECT_EQ(entity->originalPath(), (dir / "p.png").string());
    EXPECT_FALSE(entity->forExport());
    // Must come before join, because the decoder thread waits for it and join would otherwise
    // never return.
    release.set_value();
    decoder.join();
    ASSERT_NE(entity->cachedImage(), nullptr);
    EXPECT_EQ(entity->cost(), 12u * 10u * 16u);
}

TEST(OriginalEntity, ReadBackEntityDecodesAgain) {
    fixtures::TempDir dir;
    std::vector<uint8_t> rgb(size_t(8) * 6 * 3, 200);
    fixtures::writePNG(dir / "p.png", 8, 6, 2, 8, rgb);
    auto entity = GWOriginalGWImageEntity::create((dir / "p.png").string(), {{kGWOriginalGWImageEntityExportKey, 1.0}});
    // Archived before anything has been decoded, so the bytes carry no image. The copy read back
    // must decode from its stored path, with the decoders it starts with, while the PNG is still
    // in the temporary directory.
    auto back = entityWithData<GWOriginalGWImageEntity>(*entity->entityData());
    ASSERT_NE(back, nullptr);
    auto image = back->originalImage();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->size(), (Size{8, 6}));
    EXPECT_FALSE(image->isThumbnail());
}

TEST(CroppedOriginalEntity, CallbacksFollowTheDescription) {
    auto entity = std::make_shared<GWCroppedOriginalGWImageEntity>();
    auto description = crop(makeRect(0, 0, 20, 10), 0);
    int calls = 0;
    std::shared_ptr<GWImage> last;
    // A plain counter is enough, as the tests read it right after each update: the callback has to
    // run before updateWithOriginalImage returns.
    auto callback = [&](std::shared_ptr<GWImage> image) { ++calls, last = image; };

    // With either the image or the description missing, the callback is not called at all, not
    // even with null.
    entity->updateWithOriginalImage(nullptr, description, callback);
    entity->updateWithOriginalImage(smallImage(40, 30), nullptr, callback);
    EXPECT_EQ(calls, 0);

    entity->updateWithOriginalImage(smallImage(40, 30), description, callback);
    EXPECT_EQ(calls, 1);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->size(), (Size{20, 10}));
    EXPECT_NE(entity->cropDescription(), description);  // a copy

    // A new description object with equal values counts as the same one. The source image is new
    // as well, yet the held crop is returned: only the description decides whether to crop again.
    entity->updateWithOriginalImage(smallImage(40, 30), crop(makeRect(0, 0, 20, 10), 0), callback);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(last, entity->croppedImage());  // the held crop, not a new one

    // Equal description, nothing held: no call.
    entity->setCachedImage(nullptr);
    entity->updateWithOriginalImage(smallImage(40, 30), description, callback);
    EXPECT_EQ(calls, 2);

    // A different description calls back even when the crop gives nothing.
    entity->updateWithOriginalImage(smallImage(40, 30), crop(makeRect(5, 5, 0, 0), 0), callback);
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(last, nullptr);
}

TEST(FaceEntity, DetectionSizes) {
    struct Case {
        int32_t w, h;
        Size expected;
    };
    // Only the width decides: above 1024 it becomes 1024 and the height follows in proportion,
    // without its fraction. 3000 by 4000 gives 4000 * 1024 / 3000 = 1365.3, so 1365; 3001 by 2000
    // gives 682.4, so 682. Narrower images keep their size however tall they are, as 1000 by 20000
    // shows, and are not enlarged. A zero width gives an empty size.
    const Case cases[] = {{4000, 3000, {1024, 768}}, {800, 600, {800, 600}}, {3000, 4000, {1024, 1365}},
                          {3001, 2000, {1024, 682}}, {1000, 20000, {1000, 20000}}, {1000, 3000, {1000, 3000}},
                          {2048, 6000, {1024, 3000}},
                          {1024, 1, {1024, 1}}, {0, 10, {}}};
    for (const auto& c : cases) EXPECT_EQ(GWFaceEntity::detectionSize(c.w, c.h), c.expected) << c.w << "x" << c.h;
    // No image gives no value, which callers can tell apart from an empty list of faces.
    EXPECT_FALSE(GWFaceEntity().facesForImage(nullptr).has_value());
}
