/*
 * Looks up translated texts and fills in their placeholders. A lookup goes through one
 * mutex-guarded state, which loads a table on first use by merging the files of the candidate
 * languages, then keeps it. Forcing a language empties that cache, so the next lookup loads again.
 * Placeholder filling is a pure function that runs after the lookup, outside the lock.
 */
#include "platform/localization.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

#include "platform/bundle.h"
#include "platform/log.h"
#include "platform/property_list.h"

namespace gw {
namespace {

struct LocalizationState {
    std::mutex mutex;
    std::string language;  // forced; empty: from the environment
    std::map<std::string, ValueDictionary> tables;  // merged, most specific language first
};

LocalizationState& state() {
    // Never deleted, so lookups still work while static objects are being destroyed.
    static LocalizationState* s = new LocalizationState;
    return *s;
}

// Candidate languages, most specific first. The first non-empty variable decides alone: LC_ALL=C
// gives just "en", even when LANG names another language.
std::vector<std::string> languages(const std::string& forced) {
    std::string name = forced;
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (!name.empty()) break;
        const char* v = std::getenv(variable);
        if (v && *v) name = v;
    }
    // Cuts the encoding and the modifier: "sr_RS@latin" becomes "sr_RS", which then yields
    // "sr_RS", "sr", "en".
    name = name.substr(0, name.find_first_of(".@"));
    std::vector<std::string> out;
    if (!name.empty() && name != "C" && name != "POSIX") {
        out.push_back(name);
        auto underscore = name.find('_');
        if (underscore != std::string::npos) out.push_back(name.substr(0, underscore));
    }
    out.push_back("en");
    return out;
}

// Merges key by key, so a text missing from "de_DE" can still come from "de" or "en". Missing or
// unreadable files are skipped; with none at all the table is empty.
ValueDictionary loadTable(const std::string& table, const std::string& forced) {
    ValueDictionary merged;
    for (const auto& language : languages(forced)) {
        auto path = Bundle::pathForResource(table, "plist", "l10n/" + language);
        if (!path) continue;
        auto strings = PropertyList::readFile(*path);
        if (!strings || !strings->isDictionary()) {
            GWLOG(kGWLogLevelError, "Unreadable localisation table %s", path->c_str());
            continue;
        }
        for (const auto& [key, text] : *strings->dictionary())
            if (text.isString()) merged.emplace(key, text);  // earlier languages win
    }
    return merged;
}

// Needs s.mutex held by the caller. An empty table is cached too, so its files are not searched
// again until the language is set.
std::string lookupLocked(LocalizationState& s, const std::string& key, const std::string& table) {
    auto it = s.tables.find(table);
    if (it == s.tables.end()) it = s.tables.emplace(table, loadTable(table, s.language)).first;
    auto text = it->second.find(key);
    return text == it->second.end() ? key : text->second.toString();
}

}  // namespace

std::string localizedString(const std::string& key, const std::string& table) {
    static const std::string kAppNameKey = "<AppName>";
    auto& s = state();
    std::lock_guard lock(s.mutex);
    std::string text = lookupLocked(s, key, table);
    if (key == kAppNameKey || text.find(kAppNameKey) == std::string::npos) return text;
    const std::string name = lookupLocked(s, kAppNameKey, kGWDefaultLocalizationTable);
    // The search resumes behind the inserted name. Without that, a name that itself contains the
    // token, as when the key has no translation, would be replaced forever.
    for (size_t at = text.find(kAppNameKey); at != std::string::npos; at = text.find(kAppNameKey, at + name.size()))
        text.replace(at, kAppNameKey.size(), name);
    return text;
}

// One pass from format to out: inserted arguments are not scanned again, so a "%" in them stays
// literal. "%2$@ of %1$lu" with {"5", "9"} gives "9 of 5".
std::string fillPlaceholders(const std::string& format, const std::vector<std::string>& arguments) {
    std::string out;
    out.reserve(format.size());
    size_t next = 0;
    auto argument = [&](size_t index) -> const std::string& {
        static const std::string empty;
        return index < arguments.size() ? arguments[index] : empty;
    };
    for (size_t i = 0; i < format.size(); ++i) {
        // A "%" at the very end is copied, which also keeps format[j] below within the text.
        if (format[i] != '%' || i + 1 == format.size()) {
            out += format[i];
            continue;
        }
        size_t j = i + 1;
        if (format[j] == '%') {
            out += '%';
            i = j;
            continue;
        }
        // Optional position "N$".
        size_t position = 0;
        // k looks ahead while j stays put until a "$" confirms a position; at most three digits
        // are read, so position cannot overflow.
        size_t k = j;
        while (k < format.size() && k - j < 3 && format[k] >= '0' && format[k] <= '9') position = position * 10 + size_t(format[k++] - '0');
        if (k > j && k < format.size() && format[k] == '$' && position > 0) j = k + 1;
        else position = 0;
        // Length modifiers, then the conversion.
        while (j < format.size() && (format[j] == 'l' || format[j] == 'z' || format[j] == 'q')) ++j;
        if (j < format.size() && (format[j] == '@' || format[j] == 's' || format[j] == 'd' || format[j] == 'i' || format[j] == 'u')) {
            // Positions count from 1. A positional placeholder leaves next alone, so it does not
            // shift the sequential ones.
            out += argument(position > 0 ? position - 1 : next++);
            i = j;
            continue;
        }
        // Copies just the "%"; the loop then copies what follows, so "%5d" comes out unchanged.
        out += format[i];  // not a placeholder: kept as written
    }
    return out;
}

std::string localizedFormat(const std::string& key, const std::vector<std::string>& arguments) {
    return fillPlaceholders(localizedString(key), arguments);
}

void setLocalizationLanguage(const std::string& language) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.language = language;
    s.tables.clear();
}

}  // namespace gw
