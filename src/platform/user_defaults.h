#pragma once
// User defaults: a dictionary of values kept in a property list under the config folder,
// one file per suite. Values set here are written through at once (atomically, merged
// with what another process may have written); registered defaults answer for keys that
// were never set and are not stored. A file that cannot be read as a property list is
// renamed aside ("<file>.corrupt-<timestamp>") with a log line, and the suite starts empty.
// setObjectInBackground answers at once and leaves the file to a queue of the suite's own, for
// callers on the GUI thread. Thread-safe.
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "platform/value.h"

#include <map>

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

    // As setObject for the values read here, at once; the file is written on the suite's queue
    // (reading and syncing it can take long on a busy disk), the last value of a key winning.
    // synchronize and the destructor write what is still waiting.
    void setObjectInBackground(const std::string& key, const Value& value);

    // Re-reads the file (changes made by another process) and writes what failed before or
    // still waits for the queue.
    bool synchronize();

    ~UserDefaults();

private:
    ValueDictionary loadLocked();
    bool writeLocked();
    void applyWaitingLocked();
    void writeWaiting();

    std::filesystem::path file_;
    std::mutex ioMutex_;  // taken before mutex_ by everything that reads or writes the file
    mutable std::mutex mutex_;
    ValueDictionary values_;
    ValueDictionary registered_;
    std::map<std::string, Value> waiting_;  // set in the background, not yet in the file; null removes
    bool dirty_ = false;
    bool writeQueued_ = false;
    std::unique_ptr<class SerialQueue> queue_;  // made on first use; goes first, with its blocks
};

}  // namespace gw
