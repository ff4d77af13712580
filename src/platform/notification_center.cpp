/*
 * Delivers named notifications to registered callbacks, synchronously on the posting thread. The
 * mutex guards the observer list, while callbacks run from a copy of the matching entries.
 */
#include "platform/notification_center.h"

#include <algorithm>

namespace gw {

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter center;
    return center;
}

ObserverToken NotificationCenter::addObserver(std::string name, const void* object, Callback callback) {
    std::lock_guard lock(mutex_);
    const uint64_t id = nextId_++;
    auto observer = std::make_shared<Observer>();
    observer->id = id;
    observer->name = std::move(name);
    observer->object = object;
    observer->callback = std::move(callback);
    observers_.push_back(std::move(observer));
    return ObserverToken{id};
}

// An unknown or already removed token is ignored. The flag is set besides erasing the entry
// because a post in progress may still hold it in its own list.
void NotificationCenter::removeObserver(ObserverToken token) {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(observers_.begin(), observers_.end(), [&](auto& o) { return o->id == token.id; });
    if (it == observers_.end()) return;
    (*it)->removed = true;
    observers_.erase(it);
}

// Observers are called in the order they were added. One added by a callback misses the current
// post, and one removed before its turn is skipped.
void NotificationCenter::post(const std::string& name, const void* object, Value userInfo) {
    // Call without the lock, so that observers may add, remove and post themselves.
    std::vector<std::shared_ptr<Observer>> matching;
    {
        // An empty name or a null object in the observer matches everything.
        std::lock_guard lock(mutex_);
        for (auto& o : observers_)
            if ((o->name.empty() || o->name == name) && (!o->object || o->object == object)) matching.push_back(o);
    }
    const Notification notification{name, object, std::move(userInfo)};
    for (auto& o : matching)
        if (!o->removed) o->callback(notification);
}

}  // namespace gw
