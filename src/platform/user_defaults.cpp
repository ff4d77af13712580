/*
 * Keeps named sets of settings in memory, each backed by an XML property list, with registered
 * defaults as a fallback. Changes are saved at once or gathered in waiting_ for a write on a
 * serial queue, and a save normally rereads the file first and lays the new changes over it.
 * ioMutex_ puts the saves in order and mutex_ guards the values; where both are needed, ioMutex_
 * is taken first. dirty_ marks a failed save: until one succeeds, memory counts rather than the
 * file.
 */
#include "platform/user_defaults.h"

#include <chrono>
#include <ctime>
#include <map>

#include "platform/bundle.h"
#include "platform/error.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/property_list.h"
#include "platform/queue.h"

namespace gw {
namespace {

// A null value removes the key.
void assign(ValueDictionary& values, const std::string& key, const Value& value) {
    if (value.isNull())
        values.erase(key);
    else
        values.insert_or_assign(key, value);
}

std::string timestamp() {
    std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
    gmtime_r(&now, &utc);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &utc);
    return buf;
}

void setAside(const std::filesystem::path& file, const std::string& reason) {
    std::error_code ec;
    auto aside = file;
    aside += ".corrupt-" + timestamp();
    // The stamp has whole seconds, so a second file set aside within the same one gets the ending
    // "-1", the next "-2".
    for (int i = 1; std::filesystem::exists(aside, ec) && i < 1000; ++i) {
        aside = file;
        aside += ".corrupt-" + timestamp() + "-" + std::to_string(i);
    }
    std::filesystem::rename(file, aside, ec);
    if (ec)
        GWLOG(kGWLogLevelError, "User defaults %s unreadable (%s) and could not be set aside: %s", file.c_str(),
              reason.c_str(), ec.message().c_str());
    else
        GWLOG(kGWLogLevelError, "User defaults %s unreadable (%s); moved to %s, starting empty", file.c_str(),
              reason.c_str(), aside.c_str());
}

}  // namespace

UserDefaults& UserDefaults::standard() { return suite(Bundle::kBundleIdentifier); }

UserDefaults& UserDefaults::applicationGroup() { return suite(std::string("group.") + Bundle::kBundleIdentifier); }

UserDefaults& UserDefaults::suite(const std::string& name) {
    GW_REQUIRE(!name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos,
               "suite name is a plain file name");
    static std::mutex mutex;
    static auto* suites = new std::map<std::string, std::unique_ptr<UserDefaults>>;  // never destroyed
    std::lock_guard lock(mutex);
    auto& slot = (*suites)[name];
    // Suites last until the process ends, so references to them stay valid, but their destructor
    // never runs: synchronize() is what saves waiting changes before exit.
    if (!slot) slot = std::make_unique<UserDefaults>(paths::configDirectory() / (name + ".plist"));
    return *slot;
}

UserDefaults::UserDefaults(std::filesystem::path file) : file_(std::move(file)) {
    std::lock_guard lock(mutex_);
    values_ = loadLocked();
}

UserDefaults::~UserDefaults() {
    queue_.reset();  // a write it still runs finds the members alive
    synchronize();
}

// Touches no member but file_, so writeWaiting can call it while holding only ioMutex_. A missing
// file counts as empty.
ValueDictionary UserDefaults::loadLocked() {
    std::error_code ec;
    if (!std::filesystem::exists(file_, ec)) return {};
    auto plist = PropertyList::readFile(file_);
    if (!plist) {
        // Only an error in the content moves the file away; on another kind of error it stays
        // where it is.
        if (plist.error().domain == PropertyList::kErrorDomain)
            setAside(file_, plist.error().description);
        else
            GWLOG(kGWLogLevelError, "User defaults %s: %s", file_.c_str(), plist.error().description.c_str());
        return {};
    }
    if (!plist->isDictionary()) {
        setAside(file_, "not a dictionary");
        return {};
    }
    return std::move(*plist->dictionary());
}

bool UserDefaults::writeLocked() {
    std::error_code ec;
    std::filesystem::create_directories(file_.parent_path(), ec);
    auto failure = PropertyList::writeFile(file_, Value(values_), PropertyList::Format::XML);
    dirty_ = failure.has_value();
    if (failure) GWLOG(kGWLogLevelError, "User defaults not saved: %s", failure->description.c_str());
    return !dirty_;
}

void UserDefaults::registerDefaults(const ValueDictionary& defaults) {
    std::lock_guard lock(mutex_);
    for (const auto& [key, value] : defaults) registered_.insert_or_assign(key, value);
}

Value UserDefaults::objectForKey(const std::string& key) const {
    std::lock_guard lock(mutex_);
    // A saved value hides the registered one; setting null erases the saved value, so the
    // registered one shows again.
    if (auto it = values_.find(key); it != values_.end()) return it->second;
    if (auto it = registered_.find(key); it != registered_.end()) return it->second;
    return Value();
}

bool UserDefaults::boolForKey(const std::string& key) const { return objectForKey(key).toBool(); }
int64_t UserDefaults::integerForKey(const std::string& key) const { return objectForKey(key).toInt(); }
float UserDefaults::floatForKey(const std::string& key) const { return float(objectForKey(key).toDouble()); }
double UserDefaults::doubleForKey(const std::string& key) const { return objectForKey(key).toDouble(); }
std::string UserDefaults::stringForKey(const std::string& key) const { return objectForKey(key).toString(); }

bool UserDefaults::setObject(const std::string& key, const Value& value) {
    std::lock_guard io(ioMutex_);
    std::lock_guard lock(mutex_);
    // Start from the file so that keys another process wrote meanwhile survive.
    if (!dirty_) {
        // The reread drops changes that are only in memory, so those still waiting are laid over
        // it again, before the new value so that it wins for the same key.
        values_ = loadLocked();
        applyWaitingLocked();
    }
    assign(values_, key, value);
    waiting_.clear();  // written with the rest
    return writeLocked();
}

void UserDefaults::setObjectInBackground(const std::string& key, const Value& value) {
    {
        std::lock_guard lock(mutex_);
        // Noted twice: values_ lets readers see the change at once, waiting_ lets it survive the
        // next reread of the file.
        waiting_.insert_or_assign(key, value);
        assign(values_, key, value);
        if (writeQueued_) return;
        writeQueued_ = true;
        if (!queue_) queue_ = std::make_unique<SerialQueue>("User defaults " + file_.filename().string());
        queue_->async([this] { writeWaiting(); });
    }
}

void UserDefaults::applyWaitingLocked() {
    for (const auto& [key, value] : waiting_) assign(values_, key, value);
}

// The file is read and written outside mutex_, so readers on the GUI thread never wait for it.
void UserDefaults::writeWaiting() {
    std::lock_guard io(ioMutex_);
    bool reload = false;
    {
        std::lock_guard lock(mutex_);
        // Cleared before the changes are collected: one arriving during the read below joins this
        // write and also queues another, which finds waiting_ empty and returns. Cleared after the
        // file write, it would leave a change made during that write with none queued for it.
        writeQueued_ = false;
        if (waiting_.empty()) return;
        // dirty_ changes only under ioMutex_, held here throughout, so the decision still stands
        // after mutex_ is released.
        reload = !dirty_;
    }
    ValueDictionary fromFile;
    if (reload) fromFile = loadLocked();
    Value snapshot;
    {
        std::lock_guard lock(mutex_);
        if (reload) {
            values_ = std::move(fromFile);
            applyWaitingLocked();
        }
        // Emptied before the write is known to succeed: after a failure dirty_ keeps the next save
        // from rereading, and values_ still holds the changes.
        waiting_.clear();
        snapshot = Value(values_);
    }
    std::error_code ec;
    std::filesystem::create_directories(file_.parent_path(), ec);
    auto failure = PropertyList::writeFile(file_, snapshot, PropertyList::Format::XML);
    if (failure) GWLOG(kGWLogLevelError, "User defaults not saved: %s", failure->description.c_str());
    std::lock_guard lock(mutex_);
    dirty_ = failure.has_value();
}

bool UserDefaults::synchronize() {
    std::lock_guard io(ioMutex_);
    std::lock_guard lock(mutex_);
    if (dirty_ || !waiting_.empty()) {
        if (!dirty_) {
            values_ = loadLocked();
            applyWaitingLocked();
        }
        waiting_.clear();
        return writeLocked();
    }
    // With nothing to save, this picks up what other processes wrote.
    values_ = loadLocked();
    return true;
}

}  // namespace gw
