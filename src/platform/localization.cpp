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
    static LocalizationState* s = new LocalizationState;
    return *s;
}

std::vector<std::string> languages(const std::string& forced) {
    std::string name = forced;
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (!name.empty()) break;
        const char* v = std::getenv(variable);
        if (v && *v) name = v;
    }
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

}  // namespace

std::string localizedString(const std::string& key, const std::string& table) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    auto it = s.tables.find(table);
    if (it == s.tables.end()) it = s.tables.emplace(table, loadTable(table, s.language)).first;
    auto text = it->second.find(key);
    return text == it->second.end() ? key : text->second.toString();
}

void setLocalizationLanguage(const std::string& language) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.language = language;
    s.tables.clear();
}

}  // namespace gw
