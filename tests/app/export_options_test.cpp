// Export options and their defaults, the export types' keys, and the options accessory's
// model: offered types, the remembered type, depth and the properties it hands on.
#include <gtest/gtest.h>

#include "app/GWExportDatasource.h"
#include "app/GWExportOptionsModel.h"
#include "app/GWImageExportOptions.h"
#include "platform/imaging/image_destination.h"
#include "platform/services/GWShareManager.h"
#include "preset_test_support.h"

using namespace gw;
using gw::testing::ScratchFolder;

// The whole parameter dictionary is compared, so an added, missing or changed default key fails
// the test.
TEST(ImageExportOptions, Defaults) {
    const auto options = GWImageExportOptions::defaultOptions();
    EXPECT_EQ(options.depth, 8u);
    EXPECT_EQ(options.type, "public.jpeg");
    Value expected = ValueDictionary{};
    expected["Depth"] = 8;
    expected["kCGImageDestinationLossyCompressionQuality"] = 0.85;
    expected["{TIFF}"]["Compression"] = 5;
    EXPECT_EQ(options.paramsDic, expected);
    const auto description = options.description();
    // The search starts at position 0, so only a true prefix gives 0. The object's address differs
    // from run to run, so the text is checked in two pieces, one before the address and one after
    // it.
    EXPECT_EQ(description.rfind("<GWImageExportOptions: 0x", 0), 0u) << description;
    EXPECT_NE(description.find("> depth: 8, type: public.jpeg, params: "), std::string::npos) << description;
}

TEST(ExportDatasource, TypeKeysAndSharingServices) {
    // A key's position in this array is its export type number, so the order matters: 3 must give
    // "email" and 8 "mendwick".
    const char* keys[] = {"disk", "flickr", "500px", "email", "facebook", "twitter", "instagram", "more...", "mendwick"};
    for (uint64_t t = 0; t < 9; ++t) EXPECT_STREQ(GWExportDatasource::exportTypeString(t), keys[t]);
    // One past the last type gives a null pointer, not an empty string, so callers must test for
    // null before building a string from it.
    EXPECT_EQ(GWExportDatasource::exportTypeString(9), nullptr);
    for (uint64_t t : {0, 2, 6, 7, 8, 9}) EXPECT_EQ(GWExportDatasource::sharingServiceTypeForExportType(t), nullptr) << t;
    EXPECT_STREQ(GWExportDatasource::sharingServiceTypeForExportType(3), GWSharingService::kComposeEmail);
    EXPECT_STREQ(GWExportDatasource::sharingServiceTypeForExportType(1), GWSharingService::kPostImageOnFlickr);
    EXPECT_STREQ(GWExportDatasource::sharingServiceTypeForExportType(4), GWSharingService::kPostOnFacebook);
    EXPECT_STREQ(GWExportDatasource::sharingServiceTypeForExportType(5), GWSharingService::kPostOnTwitter);
}

namespace {
// The folder is declared before the defaults because their initialiser reads its path; members are
// built in that order and destroyed in reverse. Each test gets its own fixture, so a remembered
// type cannot leak from one test into another.
struct OptionsModelTest : ::testing::Test {
    ScratchFolder folder;
    UserDefaults defaults{folder.path() / "defaults.plist"};
};
}  // namespace

TEST_F(OptionsModelTest, TypeIsGivenOrRememberedOrJPEG) {
    // Nothing has been remembered yet, so this must run before a model that stores a type.
    EXPECT_EQ(GWExportOptionsModel(Value(), 1, std::nullopt, 8, defaults).type(), "public.jpeg");
    {
        GWExportOptionsModel model(Value(), 1, std::string("public.png"), 8, defaults);
        EXPECT_EQ(model.type(), "public.png");
        // Constructing a model with a given type stores it at once, without a call to setType.
        EXPECT_EQ(defaults.stringForKey(kPreviousExportImageTypeKey), "public.png");
        model.setType("public.tiff");
    }
    // A new model with no type of its own reads what setType stored through the earlier one, which
    // is already destroyed.
    EXPECT_EQ(GWExportOptionsModel(Value(), 1, std::nullopt, 8, defaults).type(), "public.tiff");
    // A remembered type counts only while it is offered; this one is written straight to the
    // defaults, past the model, to reach the fallback.
    defaults.setString(kPreviousExportImageTypeKey, "com.microsoft.bmp");
    EXPECT_EQ(GWExportOptionsModel(Value(), 1, std::nullopt, 8, defaults).type(), "public.jpeg");
    // A type that is not offered, given outright, also falls back.
    EXPECT_EQ(GWExportOptionsModel(Value(), 1, std::string("com.compuserve.gif"), 8, defaults).type(), "public.jpeg");
}

TEST_F(OptionsModelTest, OfferedTypesAreTheWritableOnesWithoutTheExcluded) {
    const auto offered = GWExportOptionsModel::offeredTypes();
    // Vector equality covers order too, so the offered list must follow the order of the image
    // writer's identifiers.
    EXPECT_EQ(offered, ImageDestination::typeIdentifiers());
    for (const auto& t : GWExportOptionsModel::excludedTypes())
        EXPECT_EQ(std::find(offered.begin(), offered.end(), t), offered.end()) << t;
    EXPECT_EQ(GWExportOptionsModel::excludedTypes().size(), 14u);
}

// The type alone decides the depth written; the depth given at set-up only picks the item the
// depth pop-up shows.
TEST_F(OptionsModelTest, TheTypeAloneDecidesTheDepth) {
    const struct {
        const char* type;
        uint64_t depth;
    } cases[] = {{"public.tiff", 16}, {"public.jpeg-2000", 16}, {"public.jpeg", 8}, {"public.png", 8},
                 {"org.webmproject.webp", 8}, {"public.heic", 8}};
    const auto offered = GWExportOptionsModel::offeredTypes();
    // Only 8 selects depth item 0. Both 0 and 16 select item 1, so an unset depth shows the same
    // item as 16.
    for (uint64_t setUpDepth : {0, 8, 16}) {
        GWExportOptionsModel model(Value(), 0, std::string("public.jpeg"), setUpDepth, defaults);
        EXPECT_EQ(model.depthItem(), setUpDepth == 8 ? 0 : 1) << setUpDepth;
        for (const auto& c : cases) {
            // Types the image writer does not offer here are skipped, since choosing one would
            // fall back to JPEG and test the wrong row.
            if (std::find(offered.begin(), offered.end(), c.type) == offered.end()) continue;
            model.setType(c.type);
            EXPECT_EQ(model.depth(), c.depth) << c.type << " set up with " << setUpDepth;
            EXPECT_EQ(model.imageProperties()["Depth"].toInt(), int64_t(c.depth)) << c.type;
            // Changing the type leaves the pop-up item alone, so the two can differ: set up with 8
            // and switched to TIFF, the model shows item 0 but reports depth 16.
            EXPECT_EQ(model.depthItem(), setUpDepth == 8 ? 0 : 1) << c.type;
        }
    }
}

TEST_F(OptionsModelTest, ImagePropertiesCarryCompressionQualityAndDepth) {
    Value metadata = ValueDictionary{};
    metadata["{TIFF}"]["Make"] = "M";
    GWExportOptionsModel model(metadata, 1, std::string("public.tiff"), 8, defaults);
    EXPECT_EQ(model.compressionItem(), 1);
    Value p = model.imageProperties();
    // The model adds to the caller's metadata: Make stays in the nested dictionary that also
    // receives Compression.
    EXPECT_EQ(p["{TIFF}"]["Make"], Value("M"));
    // The item is an index, not the value written: item 1 becomes 5 and item 0 becomes 1.
    EXPECT_EQ(p["{TIFF}"]["Compression"].toInt(), 5);
    EXPECT_EQ(p["kCGImageDestinationLossyCompressionQuality"].toDouble(), 0.85);
    // The set-up depth was 8, but the TIFF type raises the written depth to 16.
    EXPECT_EQ(p["Depth"].toInt(), 16);
    model.setCompressionItem(0);
    model.setQuality(0.5);
    // The properties are fetched again because the setters show in what the next call returns.
    p = model.imageProperties();
    EXPECT_EQ(p["{TIFF}"]["Compression"].toInt(), 1);
    EXPECT_EQ(p["kCGImageDestinationLossyCompressionQuality"].toDouble(), 0.5);
    // A compression in the metadata gives way to the pop-up's starting item, LZW.
    metadata["{TIFF}"]["Compression"] = 32773;
    // No type is given, so this model takes the TIFF type that the first one stored in the same
    // defaults.
    GWExportOptionsModel fromMetadata(metadata, 1, std::nullopt, 8, defaults);
    EXPECT_EQ(fromMetadata.compressionItem(), 1);
    EXPECT_EQ(fromMetadata.imageProperties()["{TIFF}"]["Compression"].toInt(), 5);
    // Only Compression is replaced; the neighbouring Make entry survives.
    EXPECT_EQ(fromMetadata.imageProperties()["{TIFF}"]["Make"], Value("M"));
    fromMetadata.setCompressionItem(0);
    EXPECT_EQ(fromMetadata.imageProperties()["{TIFF}"]["Compression"].toInt(), 1);
}
