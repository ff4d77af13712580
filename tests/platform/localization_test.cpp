/*
 * Checks text lookup by language and the filling of placeholders in the text found. The lookup
 * tests share process-wide state, the current language and the list of resource directories, so
 * each sets its language before it looks anything up. Tables go to disk as property lists under
 * l10n/<language>, and their directory is registered before the first lookup that needs it.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "platform/bundle.h"
#include "platform/localization.h"
#include "platform/property_list.h"

namespace {

// A false result from writeFile counts as success. The fatal assertion needs a void function and
// returns only from this helper, not from the calling test.
void writeTable(const std::filesystem::path& root, const std::string& language, const gw::ValueDictionary& strings) {
    auto dir = root / "l10n" / language;
    std::filesystem::create_directories(dir);
    ASSERT_FALSE(gw::PropertyList::writeFile(dir / "Localizable.plist", gw::Value(strings), gw::PropertyList::Format::XML));
}

TEST(Localization, LanguageThenEnglishThenTheKey) {
    gw::setLocalizationLanguage("en");
    EXPECT_EQ(gw::localizedString("<AppName>"), "Glintwell");  // shipped table

    // The process id keeps test processes running at the same time out of each other's tables.
    auto root = std::filesystem::path(::testing::TempDir()) / ("l10n-test-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    writeTable(root, "de", {{"Layer", "Ebene"}, {"Amount", "Stärke %@"}});
    writeTable(root, "en", {{"Only English", "English text"}});
    gw::Bundle::addResourceDirectory(root);

    // The region and encoding must not prevent a match with the "de" directory.
    gw::setLocalizationLanguage("de_DE.UTF-8");
    EXPECT_EQ(gw::localizedString("Layer"), "Ebene");
    EXPECT_EQ(gw::localizedString("Amount"), "Stärke %@");  // placeholders survive
    EXPECT_EQ(gw::localizedString("Only English"), "English text");
    EXPECT_EQ(gw::localizedString("Untranslated key"), "Untranslated key");
    EXPECT_EQ(gw::localizedString("Layer", "NoSuchTable"), "Layer");

    // Neither table written here for English nor one for French has "Layer", so the key returns;
    // the German "Ebene" must not linger after the switch.
    gw::setLocalizationLanguage("fr");
    EXPECT_EQ(gw::localizedString("Layer"), "Layer");
    std::filesystem::remove_all(root);
}

}  // namespace

namespace {

TEST(Localization, AppNameInsideATextBecomesTheApplicationsName) {
    gw::setLocalizationLanguage("en");
    EXPECT_EQ(gw::localizedString("<AppName> Plugin successfully installed!"), "Glintwell Plugin successfully installed!");
    EXPECT_EQ(gw::localizedString("<AppName> and <AppName>"), "Glintwell and Glintwell");
}

TEST(Localization, PlaceholdersAreFilledByTokenReplacement) {
    struct Case {
        const char* format;
        std::vector<std::string> arguments;
        const char* expected;
    };
    // In "%lux%lupx" each %lu is one placeholder and the x after it is plain text, giving
    // 800x600px. With one argument for three %@, the last two become empty and leave their spaces.
    const Case cases[] = {
        {"This %@ is not supported", {"xyz"}, "This xyz is not supported"},
        {"at least %lux%lupx", {"800", "600"}, "at least 800x600px"},
        {"%2$@ before %1$@", {"a", "b"}, "b before a"},
        {"100%% sure %d", {"7"}, "100% sure 7"},
        // A translation with more placeholders than arguments, or printf-only conversions,
        // never reads beyond what was given.
        {"%@ %@ %@ %n %x %s", {"one"}, "one   %n %x "},
        {"%s%s%s", {"%@", "%n"}, "%@%n"},  // arguments are never read as formats
        {"trailing %", {}, "trailing %"},
    };
    for (const auto& c : cases) EXPECT_EQ(gw::fillPlaceholders(c.format, c.arguments), c.expected) << c.format;
}

}  // namespace
