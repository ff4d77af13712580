#pragma once
// User defaults: a dictionary of values kept in a property list under the config folder,
// one file per suite. Values set here are written through at once (atomically, merged
// with what another process may have written); registered defaults answer for keys that
// were never set and are not stored. A file that cannot be read as a property list is
// renamed aside ("<file>.corrupt-<timestamp>") with a log line, and the suite starts empty.
// Thread-safe.
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "platform/value.h"

namespace gw {

class UserDefaults {
public:
    // "<bundle identifier>.plist" in gw::paths::configDirectory().
    static UserDefaults& standard();
    // "<name>.plist" in the same folder; one shared instance per name.
    static UserDefaults& suite(const std::string& name);
    // The application-group suite, shared with the photo-library mode.
    static UserDefaults& applicationGroup();

    explicit UserDefaults(std::filesystem::path file);
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    const std::filesystem::path& file() const { return file_; }

    void registerDefaults(const ValueDictionary& defaults);

    // Null when neither set nor registered.
    Value objectForKey(const std::string& key) const;
    bool boolForKey(const std::string& key) const;
    int64_t integerForKey(const std::string& key) const;
    float floatForKey(const std::string& key) const;
    double doubleForKey(const std::string& key) const;
    // Empty when the value is not a string.
    std::string stringForKey(const std::string& key) const;

    // A null value removes the key. Returns false when the file could not be written (the
    // value is kept in memory and a log line says why).
    bool setObject(const std::string& key, const Value& value);
    bool setBool(const std::string& key, bool value) { return setObject(key, Value(value)); }
    bool setInteger(const std::string& key, int64_t value) { return setObject(key, Value(value)); }
    bool setFloat(const std::string& key, float value) { return setObject(key, Value(value)); }
    bool setDouble(const std::string& key, double value) { return setObject(key, Value(value)); }
    bool setString(const std::string& key, const std::string& value) { return setObject(key, Value(value)); }
    bool removeObjectForKey(const std::string& key) { return setObject(key, Value()); }

    // Re-reads the file (changes made by another process) and writes what failed before.
    bool synchronize();

private:
    ValueDictionary loadLocked();
    bool writeLocked();

    std::filesystem::path file_;
    mutable std::mutex mutex_;
    ValueDictionary values_;
    ValueDictionary registered_;
    bool dirty_ = false;
};

}  // namespace gw
