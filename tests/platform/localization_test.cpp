#include <gtest/gtest.h>

#include <filesystem>

#include "platform/bundle.h"
#include "platform/localization.h"
#include "platform/property_list.h"

namespace {

void writeTable(const std::filesystem::path& root, const std::string& language, const gw::ValueDictionary& strings) {
    auto dir = root / "l10n" / language;
    std::filesystem::create_directories(dir);
    ASSERT_FALSE(gw::PropertyList::writeFile(dir / "Localizable.plist", gw::Value(strings), gw::PropertyList::Format::XML));
}

TEST(Localization, LanguageThenEnglishThenTheKey) {
    gw::setLocalizationLanguage("en");
    EXPECT_EQ(gw::localizedString("<AppName>"), "Glintwell");  // shipped table

    auto root = std::filesystem::path(::testing::TempDir()) / "l10n-test";
    std::filesystem::remove_all(root);
    writeTable(root, "de", {{"Layer", "Ebene"}, {"Amount", "Stärke %@"}});
    writeTable(root, "en", {{"Only English", "English text"}});
    gw::Bundle::addResourceDirectory(root);

    gw::setLocalizationLanguage("de_DE.UTF-8");
    EXPECT_EQ(gw::localizedString("Layer"), "Ebene");
    EXPECT_EQ(gw::localizedString("Amount"), "Stärke %@");  // placeholders survive
    EXPECT_EQ(gw::localizedString("Only English"), "English text");
    EXPECT_EQ(gw::localizedString("Untranslated key"), "Untranslated key");
    EXPECT_EQ(gw::localizedString("Layer", "NoSuchTable"), "Layer");

    gw::setLocalizationLanguage("fr");
    EXPECT_EQ(gw::localizedString("Layer"), "Layer");
}

}  // namespace
