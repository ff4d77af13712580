#pragma once
// Localised texts. Tables are XML property lists (key -> text) under the resources'
// "l10n/<language>/<table>.plist"; the language comes from LC_ALL, LC_MESSAGES or LANG
// ("de_DE.UTF-8" tries "de_DE", then "de"), then "en". A key without a translation is
// its own text. Texts keep their placeholders: fill them in after the lookup, never use
// a translation as a printf format.
#include <string>

namespace gw {

inline constexpr const char* kGWDefaultLocalizationTable = "Localizable";

std::string localizedString(const std::string& key, const std::string& table = kGWDefaultLocalizationTable);

// Forces a language (tests, tools); an empty name goes back to the environment's. Drops
// the tables loaded so far.
void setLocalizationLanguage(const std::string& language);

}  // namespace gw
