/*
 * Checks how a number of images is turned into a range and its text, and how paths are grouped by
 * extension and split into raw files and others. The range table needs no files, while the
 * grouping test works on links and small images in a temporary folder.
 */
#include <gtest/gtest.h>

#include "fixtures.h"
#include "image/GWImagePathsInfo.h"

using namespace gw;

// A range holds its first count and the distance to its last: 25 gives {21, 9}, read as 21-30.
// Multiples of ten close a range, so 10 stays in 2-10 and 100 in 91-100.
TEST(GWImagePathsInfo, QuantityRanges) {
    struct Case {
        uint64_t count;
        GWRange range;
        const char* text;
    } cases[] = {
        {0, {0, 0}, "0-0 images"},     {1, {1, 0}, "one image"},      {2, {2, 8}, "2-10 images"},
        {10, {2, 8}, "2-10 images"},   {11, {11, 9}, "11-20 images"}, {25, {21, 9}, "21-30 images"},
        {100, {91, 9}, "91-100 images"}, {101, {101, 0}, "101 and more images"}, {5000, {101, 0}, "101 and more images"},
    };
    for (const auto& c : cases) {
        GWRange r = GWImagePathsInfo::calculateQuntityRange(c.count);
        EXPECT_EQ(r, c.range) << c.count;
        EXPECT_EQ(GWImagePathsInfo::quantityRangeDescription(r), c.text) << c.count;
    }
}

TEST(GWImagePathsInfo, CountsRawExtensionsAfterTheOthers) {
    const std::filesystem::path cr2 = "/usr/share/doc/rawtran/IMG_5952.CR2";
    // Skipping leaves the test here, so the split at its end is not checked either.
    if (!std::filesystem::exists(cr2)) GTEST_SKIP() << "rawtran-doc not installed";
    fixtures::TempDir dir;
    std::filesystem::create_symlink(cr2, dir / "a.CR2");
    std::filesystem::create_symlink(cr2, dir / "b.cr2");
    fixtures::writeJPEG(dir / "c.jpg", 2, 2, 1, std::vector<uint8_t>(4, 0));
    fixtures::writePNG(dir / "d.png", 2, 2, 0, 8, std::vector<uint8_t>(4, 0));
    GWImagePathsInfo info({dir / "a.CR2", dir / "b.cr2", dir / "c.jpg", dir / "d.png"});
    std::vector<GWImageExtentionInfo> expected = {{"notraw", 2}, {"cr2", 2}};
    EXPECT_EQ(info.splitExtentionInfo, expected);
    EXPECT_EQ(info.quantityRangeDescription(), "2-10 images");
    EXPECT_NE(info.splitExtentionInfo[1].description().find(" extension: 'cr2', count = 2"), std::string::npos);

    // The expectations inside the callback would pass unnoticed if it were not run, hence the
    // flag.
    bool called = false;
    splitRawsInImagePaths({dir / "c.jpg", dir / "a.CR2"}, [&](const auto& raws, const auto& others) {
        called = true;
        EXPECT_EQ(raws, std::vector<std::filesystem::path>{dir / "a.CR2"});
        EXPECT_EQ(others, std::vector<std::filesystem::path>{dir / "c.jpg"});
    });
    EXPECT_TRUE(called);
}
