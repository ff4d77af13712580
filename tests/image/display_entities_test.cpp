#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "image/GWImageUtils.h"
#include "image/entities/GWDisplayImageEntities.h"
#include "image/entities/display_image.h"
#include "platform/imaging/tiff_writer.h"
#include "platform/thread_priority.h"

using namespace gw;

namespace {

// An 8-bit RGB image whose samples are value(x, yFromTop).
std::shared_ptr<PlatformImage> rgbImage(int64_t w, int64_t h, const std::function<uint8_t(int64_t, int64_t)>& value) {
    auto image = std::make_shared<PlatformImage>();
    image->width = w, image->height = h, image->bytesPerRow = size_t(w) * 3;
    EXPECT_TRUE(image->allocate());
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x) std::fill_n(image->row(y) + x * 3, 3, value(x, y));
    return image;
}
std::shared_ptr<PlatformImage> flat(int64_t w, int64_t h, uint8_t v = 100) {
    return rgbImage(w, h, [v](int64_t, int64_t) { return v; });
}

Size sizeOf(const DisplayImage& image) { return {double(image->width), double(image->height)}; }

// Every sample of the image lies in [lo, hi].
bool allSamplesWithin(const PlatformImage& image, int lo, int hi) {
    for (int64_t y = 0; y < image.height; ++y)
        for (size_t i = 0; i < size_t(image.width) * 3; ++i)
            if (image.row(y)[i] < lo || image.row(y)[i] > hi) return false;
    return true;
}

std::shared_ptr<GWProcessedImageEntity> processed(Size original) {
    return GWProcessedImageEntity::create("/a.jpg", {{kGWOriginalImageSizeEntityKey, original}});
}

}  // namespace

TEST(DisplayImage, RegionIsCountedFromTheBottom) {
    // Bottom half 40, top half 220.
    auto image = rgbImage(100, 80, [](int64_t, int64_t y) { return uint8_t(y < 40 ? 220 : 40); });
    auto bottom = imageFromRect(*image, makeRect(0, 0, 100, 40), {50, 50});
    ASSERT_NE(bottom, nullptr);
    EXPECT_EQ(sizeOf(bottom), (Size{50, 20}));
    EXPECT_TRUE(allSamplesWithin(*bottom, 40, 40));
    auto whole = imageFitToSize(*image, {10, 10});
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(sizeOf(whole), (Size{10, 8}));
    EXPECT_EQ(imageFromRect(*image, makeRect(0, 0, 10, 10), {0, 0}), nullptr);
    EXPECT_EQ(imageFromRect(*image, makeRect(500, 500, 10, 10), {10, 10}), nullptr);

    auto back = display::imageWithData(display::TIFFRepresentation(*bottom));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(sizeOf(back), sizeOf(bottom));
    EXPECT_TRUE(allSamplesWithin(*back, 40, 40));
}

// The archived form is encoded in memory: no temporary folder is needed, and regions sized
// beyond what any image may hold are refused instead of allocated.
TEST(DisplayImage, EncodesWithoutATemporaryFolderAndRefusesHugeRegions) {
    auto image = rgbImage(6, 4, [](int64_t x, int64_t y) { return uint8_t(x * 40 + y); });
    const char* old = std::getenv("TMPDIR");
    const std::string saved = old ? old : "";
    setenv("TMPDIR", "/nonexistent/glintwell-tmp", 1);
    ValueData bytes;
    EXPECT_NO_THROW(bytes = display::TIFFRepresentation(*image));
    old ? setenv("TMPDIR", saved.c_str(), 1) : unsetenv("TMPDIR");
    auto back = display::imageWithData(bytes);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(sizeOf(back), (Size{6, 4}));
    for (int64_t y = 0; y < 4; ++y)
        for (int64_t x = 0; x < 6; ++x) EXPECT_EQ(back->row(y)[x * 3 + 1], uint8_t(x * 40 + y)) << x << "," << y;

    const double huge = 4294967296.0;  // 2^32: its square of float pixels wraps a 64-bit size
    EXPECT_EQ(imageFromRect(*image, makeRect(0, 0, 6, 4), {huge, huge}), nullptr);
}

// The archived form is written uncompressed now; entries that earlier runs wrote with
// Deflate (either tag) or LZW still read back to the same pixels.
TEST(DisplayImage, ArchivedFormsOfEveryCompressionReadBack) {
    auto image = rgbImage(37, 23, [](int64_t x, int64_t y) { return uint8_t((x * 7 + y * 13) % 256); });
    std::string why;
    const struct {
        const char* name;
        ValueData bytes;
    } cases[] = {{"current", display::TIFFRepresentation(*image)},
                 {"deflate", encodeTIFF(*image, 8, why)},
                 {"adobe deflate", encodeTIFF(*image, 32946, why)},
                 {"lzw", encodeTIFF(*image, 5, why)}};
    for (const auto& c : cases) {
        auto back = display::imageWithData(c.bytes);
        ASSERT_NE(back, nullptr) << c.name;
        ASSERT_EQ(sizeOf(back), (Size{37, 23})) << c.name;
        for (int64_t y = 0; y < 23; ++y)
            ASSERT_EQ(std::memcmp(back->row(y), image->row(y), 37 * 3), 0) << c.name << " row " << y;
    }
    // Uncompressed: the pixels' own bytes, with no more than a header around them.
    EXPECT_GE(cases[0].bytes.size(), size_t(37 * 23 * 3));
    EXPECT_LT(cases[0].bytes.size(), size_t(37 * 23 * 3 + 4096));
}

// The memory cache asks the cost on its own queue while renditions are drawn and recorded on
// the getters' queues.
TEST(OriginalImageEntity, CostAnswersWhileRenditionsAreRecorded) {
    auto entity = GWOriginalImageEntity::create("/a.jpg", {});
    entity->setOriginalImage(flat(400, 300));
    const uint64_t fullCost = entity->cost();
    std::atomic<bool> done{false};
    std::atomic<long> lower{0};
    // Both sides are queue workers in the program and run at the workers' priority: an asker at
    // the main thread's would starve the drawing's parallel loops on a busy machine.
    std::thread drawing([&] {
        lowerCurrentThreadPriority();
        for (int i = 0; i < 200; ++i) {
            const double side = 40 + i % 50;
            entity->originalImageForRect({}, {side, side});
            entity->originalImageForRect(makeRect(10, 10, 100, 80), {side, side});
        }
        done = true;
    });
    std::thread asking([&] {
        lowerCurrentThreadPriority();
        while (!done) {
            if (entity->cost() < fullCost) ++lower;
            std::this_thread::yield();  // asks between draws, not in place of them
        }
    });
    drawing.join();
    asking.join();
    EXPECT_EQ(lower.load(), 0);
    EXPECT_EQ(entity->representations().size(), 2u);
}

TEST(OriginalImageEntity, WholeImageRenditions) {
    auto entity = GWOriginalImageEntity::create("/a.jpg", {});
    auto full = flat(4000, 3000);
    entity->setOriginalImage(full);

    // A box larger than the image: the image itself, nothing recorded.
    EXPECT_EQ(entity->originalImageForRect({}, {5000, 5000}), full);
    EXPECT_TRUE(entity->representations().empty());

    auto first = entity->originalImageForRect({}, {400, 400});
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(sizeOf(first), (Size{400, 300}));
    ASSERT_EQ(entity->representations().count(GWOriginalImageEntity::kScaledImageKey), 1u);
    EXPECT_EQ(entity->representations().at(GWOriginalImageEntity::kScaledImageKey).image, first);

    // Mark the rendition so that the next draw shows where it came from.
    auto marked = flat(400, 300, 7);
    entity->cacheImageRep(marked, makeRect(0, 0, 4000, 3000));
    auto second = entity->originalImageForRect(makeRect(0, 0, 4000, 3000), {200, 200});
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(sizeOf(second), (Size{200, 150}));
    EXPECT_TRUE(allSamplesWithin(*second, 7, 7));
    EXPECT_EQ(entity->representations().at(GWOriginalImageEntity::kScaledImageKey).image, second);
}

TEST(OriginalImageEntity, RegionRenditions) {
    auto entity = std::make_shared<GWOriginalImageEntity>();
    entity->setOriginalImage(flat(400, 300));
    const Rect region = makeRect(10, 20, 100, 50);
    auto first = entity->originalImageForRect(region, {60, 60});
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(sizeOf(first), (Size{60, 30}));
    EXPECT_EQ(entity->originalImageForRect(region, {60, 60}), first);
    EXPECT_EQ(entity->originalImageForRect(region, {60, 90}), first);  // width matches, height within
    auto larger = entity->originalImageForRect(region, {80, 80});
    ASSERT_NE(larger, nullptr);
    EXPECT_NE(larger, first);
    EXPECT_EQ(sizeOf(larger), (Size{80, 40}));
}

// Values are not truncated to whole numbers before they are compared: the super preset's sliders
// move the effects' values by fractions. One step of the JPEG preset's Light slider (0 to 1)
// moves the auto exposure from 0 to 0.303, the highlights from -10 to -10.404 and the shadows
// from 5 to 5.177, which render differently; compared whole, the entity would keep the render
// of the old values, and the export, which reuses a held full-size render, would write it.
TEST(ProcessedImageEntity, ParameterValuesCompareExactly) {
    struct Case {
        ParamsValues a, b;
        bool equal;
    };
    const Case cases[] = {
        {{}, {}, true},
        {{{"x", 50.2}}, {{"x", 50.9}}, false},
        {{{"GWAutoExposureCorrectEffect_Amount", 0}, {"GWTonalMapEffect_Highlights", -10}, {"GWTonalMapEffect_Shadows", 5}},
         {{"GWAutoExposureCorrectEffect_Amount", 0.303}, {"GWTonalMapEffect_Highlights", -10.404},
          {"GWTonalMapEffect_Shadows", 5.17675}},
         false},
        {{{"x", -0.9}}, {{"x", 0.9}}, false},
        {{{"x", 10}}, {{"x", 10}}, true},
        {{{"x", 0}}, {{"y", 0}}, true},  // a missing key reads 0
        {{{"x", 1}}, {}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(GWProcessedImageEntity::isParamsValues(c.a, c.b), c.equal);
}

TEST(ProcessedImageEntity, UpdateKeepsOrReplaces) {
    auto entity = processed({4000, 3000});
    auto big = flat(1000, 750);
    entity->updateProcessedImage(big, {}, {{"amount", 10}});
    EXPECT_EQ(entity->visibleRect(), makeRect(0, 0, 4000, 3000));

    entity->updateProcessedImage(flat(500, 375), {}, {{"amount", 10}});
    EXPECT_EQ(entity->cachedImage(), big);  // same values and region, smaller
    auto changed = flat(500, 375);
    entity->updateProcessedImage(changed, {}, {{"amount", 11}});
    EXPECT_EQ(entity->cachedImage(), changed);
    auto fraction = flat(400, 300);
    entity->updateProcessedImage(fraction, {}, {{"amount", 11.4}});
    EXPECT_EQ(entity->cachedImage(), fraction);
    auto region = flat(100, 100);
    entity->updateProcessedImage(region, makeRect(0, 0, 10, 10), {{"amount", 11.4}});
    EXPECT_EQ(entity->cachedImage(), region);

    // Read back: no values, so the next update with values replaces.
    auto back = entityWithData<GWProcessedImageEntity>(*entity->entityData());
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(back->paramsValues().empty());
    EXPECT_EQ(back->visibleRect(), makeRect(0, 0, 10, 10));
    EXPECT_EQ(back->originalSize(), (Size{4000, 3000}));
    ASSERT_NE(back->cachedImage(), nullptr);
    auto next = flat(50, 50);
    back->updateProcessedImage(next, makeRect(0, 0, 10, 10), {{"amount", 11.4}});
    EXPECT_EQ(back->cachedImage(), next);
}

TEST(ProcessedImageEntity, ServesWholeImageAndRegions) {
    auto entity = processed({4000, 3000});
    // Bottom-left quarter (y up) 50, the rest 200.
    auto render = rgbImage(1000, 750, [](int64_t x, int64_t y) { return uint8_t(x < 500 && y >= 375 ? 50 : 200); });
    entity->updateProcessedImage(render, {}, {});

    EXPECT_EQ(entity->processedImageForVisibleRect({}, {800, 800}), render);
    EXPECT_EQ(entity->processedImageForVisibleRect({}, {2000, 2000}), nullptr);
    auto quarter = entity->processedImageForVisibleRect(makeRect(0, 0, 2000, 1500), {400, 400});
    ASSERT_NE(quarter, nullptr);
    EXPECT_EQ(sizeOf(quarter), (Size{400, 300}));
    EXPECT_TRUE(allSamplesWithin(*quarter, 50, 50));

    auto held = processed({4000, 3000});
    auto small = flat(500, 500);
    held->updateProcessedImage(small, makeRect(100, 100, 1000, 1000), {});
    EXPECT_EQ(held->processedImageForVisibleRect(makeRect(100.1, 100.1, 999.9, 999.9), {400, 400}), small);
    EXPECT_EQ(held->processedImageForVisibleRect(makeRect(90, 100, 1000, 1000), {400, 400}), nullptr);
    EXPECT_EQ(processed({10, 10})->processedImageForVisibleRect({}, {}), nullptr);
    EXPECT_EQ(GWProcessedImageEntity::create("", {}), nullptr);
}

TEST(DisplayEntities, ArchiveRoundTrip) {
    auto original = std::make_shared<GWOriginalImageEntity>();
    original->setOriginalImage(flat(40, 30, 9));
    original->cacheImageRep(flat(20, 15, 8), makeRect(0, 0, 40, 30));
    original->cacheImageRep(flat(5, 5, 7), makeRect(1, 2, 3, 4));
    auto o = entityWithData<GWOriginalImageEntity>(*original->entityData());
    ASSERT_TRUE(o && o->originalImage());
    EXPECT_TRUE(allSamplesWithin(*o->originalImage(), 9, 9));
    ASSERT_EQ(o->representations().size(), 2u);
    EXPECT_EQ(o->representations().at(GWOriginalImageEntity::kTiledImageKey).rect, makeRect(1, 2, 3, 4));
    EXPECT_EQ(sizeOf(o->representations().at(GWOriginalImageEntity::kScaledImageKey).image), (Size{20, 15}));

    auto cropped = std::make_shared<GWCroppedImageEntity>();
    cropped->setCroppedImage(flat(6, 4));
    auto description = GWCropDescription::descriptionForImageSize({6, 4});
    cropped->setCropDescription(description);
    auto c = entityWithData<GWCroppedImageEntity>(*cropped->entityData());
    ASSERT_TRUE(c && c->croppedImage() && c->cropDescription());
    EXPECT_TRUE(c->cropDescription()->isEqual(*description));

    auto thumbnail = std::make_shared<GWProcessedThumbnailEntity>();
    thumbnail->setProcessedThumbnail(flat(8, 8, 3));
    auto t = entityWithData<GWProcessedThumbnailEntity>(*thumbnail->entityData());
    ASSERT_TRUE(t && t->processedThumbnail());
    EXPECT_TRUE(allSamplesWithin(*t->processedThumbnail(), 3, 3));

    auto preview = GWOriginalPreviewEntity::create("/a.jpg", {{kGWThumbnailSizeKey, 50.0}, {kGWThumbImageKey, flat(30, 20)}});
    auto p = entityWithData<GWOriginalPreviewEntity>(*preview->entityData());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->JPEGData(), preview->JPEGData());
    EXPECT_EQ(p->size(), 50);

    // Empty entities write only the version and read back empty.
    auto empty = entityWithData<GWOriginalImageEntity>(*GWOriginalImageEntity().entityData());
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->originalImage(), nullptr);
}

TEST(PreviewEntity, ImageFromParameters) {
    auto large = GWOriginalPreviewEntity::create("/a.jpg", {{kGWThumbnailSizeKey, 198.0}, {kGWThumbImageKey, flat(3000, 2000)}});
    ASSERT_NE(large->image(), nullptr);
    EXPECT_EQ(sizeOf(large->image()), (Size{198, 132}));
    EXPECT_GE(large->cost(), large->JPEGData().size() + 198u * 132u * 3u);

    auto small = GWOriginalPreviewEntity::create("/b.jpg", {{kGWThumbnailSizeKey, 198.0}, {kGWThumbImageKey, flat(150, 100)}});
    ASSERT_NE(small->image(), nullptr);
    EXPECT_EQ(sizeOf(small->image()), (Size{150, 100}));

    const auto sizes = GWOriginalPreviewEntity::allCachedThumbSizes();
    EXPECT_EQ(std::count(sizes.begin(), sizes.end(), 198.0), 1);

    // The same object changes nothing; another image replaces the data.
    const ValueData before = small->JPEGData();
    auto shown = small->image();
    small->updateImageWithImage(shown);
    EXPECT_EQ(small->image(), shown);
    EXPECT_EQ(small->JPEGData(), before);
    small->updateImageWithImage(flat(400, 200, 30));
    auto replaced = small->image();
    ASSERT_NE(replaced, nullptr);
    EXPECT_NE(replaced, shown);
    EXPECT_EQ(sizeOf(replaced), (Size{198, 99}));

    auto copy = small->copy();
    EXPECT_EQ(copy->JPEGData(), small->JPEGData());
    EXPECT_EQ(copy->size(), 198);
    EXPECT_EQ(GWOriginalPreviewEntity::blurredPathFromPath("/x/y.jpg"), "/x/y.jpg_blurred");
    EXPECT_EQ(GWOriginalPreviewEntity::create("", {}), nullptr);
}

// The memory cache hands one entity object to every thread: a writer changing it while screen
// threads read it (a lazy decode, a render handed over) must never leave a reader with a
// freed or half-replaced image. Each case runs one writer against one reader.
TEST(DisplayEntitiesShared, ReadersSeeWholeImagesWhileAWriterReplacesThem) {
    struct Case {
        const char* name;
        int updates;
        std::function<void(int)> write;
        std::function<bool()> read;  // false: an image no writer ever made
    };
    auto preview = GWOriginalPreviewEntity::create("/p.jpg", {{kGWThumbnailSizeKey, 198.0}, {kGWThumbImageKey, flat(150, 100)}});
    const DisplayImage wide = flat(400, 300, 50), tall = flat(300, 400, 200);
    auto rendered = processed(Size{2000, 1500});
    const Case cases[] = {
        {"preview", 300, [&](int i) { preview->updateImageWithImage(i % 2 ? wide : tall); },
         [&] {
             auto image = preview->image();
             return !image || (image->width > 0 && image->width <= 198 && image->height > 0 && image->height <= 198 &&
                               image->row(image->height - 1)[0] != 0);
         }},
        // A fresh render each time, as the processing worker hands over: the one replaced is freed.
        {"processed image", 20000,
         [&](int i) { rendered->updateProcessedImage(flat(16, 12, uint8_t(1 + i % 2)), Rect{}, {{"p", double(i % 2)}}); },
         [&] {
             auto image = rendered->cachedImage();
             auto part = rendered->processedImageForVisibleRect(Rect{}, Size{16, 12});
             return (!image || image->row(11)[47] != 0) && (!part || part->row(0)[0] != 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> stop{false};
        std::atomic<long> bad{0};
        std::thread reader([&] {
            lowerCurrentThreadPriority();  // a queue's worker in the program, as the writer's loops are
            while (!stop.load()) {
                if (!c.read()) ++bad;
                std::this_thread::yield();
            }
        });
        for (int i = 0; i < c.updates; ++i) c.write(i);
        stop = true;
        reader.join();
        EXPECT_EQ(bad.load(), 0);
    }
}
