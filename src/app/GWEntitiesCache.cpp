/*
 * Runs an in-memory store keyed by strings, with one serial queue that makes the changes to the
 * entities and their touch dates. Stores and removals are queued and return at once, while a
 * lookup waits its turn and so sees stores queued earlier. Each store is followed by an eviction
 * check. A separate locked record of held and queued keys mirrors the queue's work, so that
 * holdsKey can answer without waiting for it.
 */
#include "app/GWEntitiesCache.h"

#include <algorithm>
#include <cstdio>

#include "platform/large_buffer.h"
#include "platform/log.h"
#include "platform/md5.h"

namespace gw {

std::shared_ptr<GWEntitiesCache> GWEntitiesCache::sharedCache() {
    static const auto shared = std::make_shared<GWEntitiesCache>();
    return shared;
}

GWEntitiesCache::GWEntitiesCache() = default;

GWEntitiesCache::TouchDate GWEntitiesCache::now() {
    return {std::chrono::steady_clock::now(), sequence_.fetch_add(1)};
}

void GWEntitiesCache::setEntity(std::shared_ptr<GWEntity> entity, const std::string& key) {
    if (!entity) return;
    if (key.empty()) {
        GWLOG(kGWLogLevelError, "Entity stored without a key: ignored");
        return;
    }
    const TouchDate date = now();
    {
        std::lock_guard lock(heldKeysLock_);
        // Counted before queueing, so holdsKey is true as soon as this call returns. It is a count
        // because stores of one key can overlap: two make 2, the first block lowers it to 1, the
        // second removes the entry.
        ++queuedStores_[key];
    }
    queue_.async([this, entity = std::move(entity), key, date] {
        entitiesDictionary_[key] = entity;
        touchDatesDictionary_[key] = date;
        {
            std::lock_guard lock(heldKeysLock_);
            heldKeys_.insert(key);
            if (auto it = queuedStores_.find(key); it != queuedStores_.end() && --it->second == 0) queuedStores_.erase(it);
        }
        evictIfNeeded();
    });
}

bool GWEntitiesCache::holdsKey(const std::string& key) const {
    std::lock_guard lock(heldKeysLock_);
    return heldKeys_.count(key) != 0 || queuedStores_.count(key) != 0;
}

// queuedStores_ is left alone: a store still waiting will bring the key back.
void GWEntitiesCache::eraseKey(const std::string& key) {
    entitiesDictionary_.erase(key);
    touchDatesDictionary_.erase(key);
    std::lock_guard lock(heldKeysLock_);
    heldKeys_.erase(key);
}

std::shared_ptr<GWEntity> GWEntitiesCache::entityForKey(const std::string& key) {
    if (key.empty()) return nullptr;
    const TouchDate date = now();
    std::shared_ptr<GWEntity> entity;
    queue_.sync([&] {
        auto it = entitiesDictionary_.find(key);
        if (it != entitiesDictionary_.end()) entity = it->second;
        // A miss leaves a date with no entity, which evictIfNeeded must skip and cleanCacheForPath
        // sweeps separately.
        touchDatesDictionary_[key] = date;
    });
    return entity;
}

void GWEntitiesCache::cleanCache() {
    queue_.async([this] {
        entitiesDictionary_.clear();
        touchDatesDictionary_.clear();
        std::lock_guard lock(heldKeysLock_);
        heldKeys_.clear();
    });
}

void GWEntitiesCache::cleanCacheForPath(const std::string& path) {
    queue_.async([this, prefix = MD5(path.data(), path.size())] {
        for (auto it = entitiesDictionary_.begin(); it != entitiesDictionary_.end();) {
            if (it->first.rfind(prefix, 0) == 0) {
                // Done before the entity's erase, which destroys the key that it->first refers to.
                touchDatesDictionary_.erase(it->first);
                {
                    std::lock_guard lock(heldKeysLock_);
                    heldKeys_.erase(it->first);
                }
                it = entitiesDictionary_.erase(it);
            } else {
                ++it;
            }
        }
        // Lookups that missed left dates of their own: a long batch would keep every photo's.
        for (auto it = touchDatesDictionary_.begin(); it != touchDatesDictionary_.end();)
            it = it->first.rfind(prefix, 0) == 0 ? touchDatesDictionary_.erase(it) : std::next(it);
    });
}

// An eviction of these keys at once: as in the eviction check, entities of cost 0 stay.
void GWEntitiesCache::removeEntitiesForKeys(std::vector<std::string> keys) {
    if (keys.empty()) return;
    queue_.async([this, keys = std::move(keys)] {
        for (const auto& key : keys) {
            auto it = entitiesDictionary_.find(key);
            if (it == entitiesDictionary_.end() || it->second->cost() == 0) continue;
            eraseKey(key);
        }
    });
}

// A fixed threshold above what the machine can give would end with the process killed for want
// of memory, taking the user's unsaved work with it.
uint64_t GWEntitiesCache::evictionThreshold(uint64_t held) {
    const size_t available = availableMemoryBytes();
    // SIZE_MAX selects the fixed ceiling and also keeps the sum below from wrapping. Counting held
    // keeps the limit from shrinking as the cache itself fills: 8 GB available and 4 GB held give
    // a threshold of 3 GB.
    if (available == SIZE_MAX) return kEvictionThreshold;
    return std::min(kEvictionThreshold, (uint64_t(available) + held) / 4);
}

// The costs are read once: an entity whose cost changes while it is cached (a processed
// image that keeps a larger render) cannot make the running total disagree with the walk.
void GWEntitiesCache::evictIfNeeded() {
    std::map<std::string, uint64_t> costs;
    uint64_t total = 0;
    for (const auto& [key, entity] : entitiesDictionary_) {
        const uint64_t cost = entity->cost();
        costs[key] = cost;
        total += cost;
    }
    const uint64_t threshold = evictionThreshold(total);
    if (total <= threshold) return;
    // The ratio is about 0.7: a threshold of 3,000,000,000 gives a target near 2,100,000,000. The
    // gap keeps the following stores from each starting an eviction.
    const uint64_t target = uint64_t(double(threshold) * (double(kEvictionTarget) / double(kEvictionThreshold)));
    // A sorted copy, since eraseKey changes the map during the walk.
    std::vector<std::pair<std::string, TouchDate>> byDate(touchDatesDictionary_.begin(), touchDatesDictionary_.end());
    std::sort(byDate.begin(), byDate.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    for (const auto& [key, date] : byDate) {
        auto it = costs.find(key);
        // No cost entry means a date left by a missed lookup.
        if (it == costs.end() || it->second == 0) continue;
        eraseKey(key);
        total -= it->second;
        if (total < target) return;
    }
}

// The queue is serial, so an empty block runs after those queued before it.
void GWEntitiesCache::waitForQueuedWork() {
    queue_.sync([] {});
}

std::vector<std::string> GWEntitiesCache::keys() {
    std::vector<std::string> result;
    queue_.sync([&] {
        for (const auto& entry : entitiesDictionary_) result.push_back(entry.first);
    });
    return result;
}

// Also true after a lookup that missed.
bool GWEntitiesCache::hasTouchDateForKey(const std::string& key) {
    bool found = false;
    queue_.sync([&] { found = touchDatesDictionary_.count(key) != 0; });
    return found;
}

uint64_t GWEntitiesCache::totalCost() {
    uint64_t total = 0;
    queue_.sync([&] {
        // Costs are read afresh, so the sum can differ from the one the last eviction check used.
        for (const auto& entry : entitiesDictionary_) total += entry.second->cost();
    });
    return total;
}

}  // namespace gw
