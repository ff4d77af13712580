#pragma once
// Localised texts. Tables are XML property lists (key -> text) under the resources'
// "l10n/<language>/<table>.plist"; the language comes from LC_ALL, LC_MESSAGES or LANG
// ("de_DE.UTF-8" tries "de_DE", then "de"), then "en". A key without a translation is
// its own text. Texts keep their placeholders: fill them in after the lookup, never use
// a translation as a printf format. "<AppName>" inside a text becomes the application's
// name (the translation of the key "<AppName>").
#include <string>
#include <vector>

namespace gw {

inline constexpr const char* kGWDefaultLocalizationTable = "Localizable";

std::string localizedString(const std::string& key, const std::string& table = kGWDefaultLocalizationTable);

// Fills a text's placeholders with the arguments, by token replacement: "%@", "%s" and the
// integer forms ("%d", "%i", "%u", with "l", "ll" or "z") take the next argument, "%N$@"
// (and "%N$lu"...) the N-th, "%%" is a percent sign. Other sequences stay as they are; a
// placeholder without an argument becomes empty. Safe for any translated text.
std::string fillPlaceholders(const std::string& format, const std::vector<std::string>& arguments);
// localizedString(key), then fillPlaceholders.
std::string localizedFormat(const std::string& key, const std::vector<std::string>& arguments);

// Forces a language (tests, tools); an empty name goes back to the environment's. Drops
// the tables loaded so far.
void setLocalizationLanguage(const std::string& language);

}  // namespace gw
