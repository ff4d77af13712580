// Which decoder a camera RAW file goes to, steered by the forced and skipped lists, and what
// a file the RAW decoder does not take becomes: its embedded preview. The files are small
// synthetic CR2s (camera model "Synthetic") stored under camera RAW extensions.
#include <gtest/gtest.h>

#include <fstream>

#include "dng_fixture.h"
#include "fixtures.h"
#include "image/GWImage.h"
#include "platform/bundle.h"
#include "platform/services/GWServiceUtils.h"

namespace {

using gw::GWImage;
using gw::GWServiceUtils;

// Puts a LibrawLists.txt in front of the bundle's for the test's lifetime.
class ListsFixture : public testing::Test {
protected:
    void SetUp() override { gw::Bundle::addResourceDirectory(dir_.path()); }
    void TearDown() override {
        std::filesystem::remove(dir_ / "LibrawLists.txt");
        GWServiceUtils::reloadLists();  // back to the shipped lists
    }
    void setLists(const std::string& text) {
        std::ofstream(dir_ / "LibrawLists.txt") << text;
        GWServiceUtils::reloadLists();
    }
    fixtures::TempDir dir_;
};

// A mosaic the RAW decoder renders (64 x 48, no preview).
std::filesystem::path mosaic(const fixtures::TempDir& dir, const std::string& extension) {
    auto path = dir / ("mosaic." + extension);
    fixtures::writeCR2(path, fixtures::CR2Options{});
    return path;
}

// Data the RAW decoder refuses (a slice of no columns), with a 32 x 24 preview.
std::filesystem::path withPreview(const fixtures::TempDir& dir, const std::string& extension) {
    auto path = dir / ("preview." + extension);
    fixtures::CR2Options o;
    o.slices[1] = o.slices[2] = 0;
    o.previewWidth = 32, o.previewHeight = 24;
    fixtures::writeCR2(path, o);
    return path;
}

bool byRawDecoder(const GWImage& image) { return !gw::isNeutralCamData(image.camData()) && image.rawPixels; }

TEST_F(ListsFixture, ShippedListsSendFujifilmFilesToTheOrdinaryReaders) {
    setLists("");
    std::filesystem::remove(dir_ / "LibrawLists.txt");
    GWServiceUtils::reloadLists();
    EXPECT_TRUE(GWServiceUtils::isLibrawSkippedFormat("raf"));
    EXPECT_FALSE(GWServiceUtils::isLibrawSkippedFormat("cr2"));
    EXPECT_FALSE(GWServiceUtils::isLibrawSkippedCamera(""));
    EXPECT_FALSE(GWServiceUtils::isLibrawForcedCamera(""));

    // Skipped by its format: the preview, upright and neutral, still a RAW image.
    auto image = GWImage::imageWithPath(withPreview(dir_, "raf"));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->imageWidth(), 32u);
    EXPECT_EQ(image->imageHeight(), 24u);
    EXPECT_TRUE(image->isRawImage());
    EXPECT_TRUE(gw::isNeutralCamData(image->camData()));
    gw::GWError error;
    EXPECT_TRUE(GWImage::canOpenImageAtURL(dir_ / "preview.raf", &error));
    // Without a preview there is nothing to show, and the open check and the decode say so.
    gw::GWError decodeError;
    EXPECT_FALSE(GWImage::imageWithPath(mosaic(dir_, "raf"), &decodeError));
    EXPECT_NE(decodeError.description.find("mosaic.raf: the RAW decoder does not take it and it has no embedded preview"),
              std::string::npos)
        << decodeError.description;
    EXPECT_FALSE(GWImage::canOpenImageAtURL(dir_ / "mosaic.raf", &error));
}

TEST_F(ListsFixture, ForcedAndSkippedCamerasRouteEachFile) {
    struct Case {
        const char* lists;
        const char* extension;
        bool rawDecoder;
    } cases[] = {
        {"", "cr2", true},
        {"skipped-camera Synthetic\n", "cr2", false},
        {"skipped-format cr2\n", "cr2", false},
        {"skipped-camera Other\nforced-camera Other\n", "cr2", true},
        // A forced camera wins over a skipped format and over its own skip entry.
        {"skipped-format raf\nforced-camera Synthetic\n", "raf", true},
        {"skipped-camera Synthetic\nforced-camera Synthetic\n", "cr2", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lists << c.extension);
        setLists(c.lists);
        fixtures::TempDir files;
        auto decoded = GWImage::imageWithPath(mosaic(files, c.extension));
        if (c.rawDecoder) {
            ASSERT_TRUE(decoded);
            EXPECT_TRUE(byRawDecoder(*decoded));
            EXPECT_EQ(decoded->imageWidth(), 64u);
        } else {
            EXPECT_FALSE(decoded);  // no preview to fall back on
            auto preview = GWImage::imageWithPath(withPreview(files, c.extension));
            ASSERT_TRUE(preview);
            EXPECT_FALSE(byRawDecoder(*preview));
            EXPECT_EQ(preview->imageWidth(), 32u);
        }
    }
}

}  // namespace
