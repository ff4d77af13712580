#pragma once
// GWEntitiesCache: the memory level of the entity store. Entities stay under their keys until
// the total cost passes the threshold; then the least recently touched go until the total is
// below the target. Entities of cost 0 are never evicted. The threshold follows the machine:
// at most kEvictionThreshold, and no more than a quarter of the memory the system can still
// give with what the cache holds counted in (the target keeps the same ratio).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "image/entities/GWEntity.h"
#include "platform/queue.h"

namespace gw {

class GWEntitiesCache {
public:
    static constexpr uint64_t kEvictionThreshold = 4'999'999'999ULL;
    static constexpr uint64_t kEvictionTarget = 3'500'000'000ULL;
    // The threshold when the cache holds held bytes.
    static uint64_t evictionThreshold(uint64_t held);

    // The last store or lookup of a key: the time taken on the calling thread, then the call's
    // sequence number so that two calls within one clock tick keep their order.
    struct TouchDate {
        std::chrono::steady_clock::time_point time;
        uint64_t sequence = 0;
        bool operator<(const TouchDate& other) const {
            return time != other.time ? time < other.time : sequence < other.sequence;
        }
    };

    static std::shared_ptr<GWEntitiesCache> sharedCache();
    GWEntitiesCache();

    // Queued: returns at once. A null entity and an empty key are ignored.
    void setEntity(std::shared_ptr<GWEntity> entity, const std::string& key);
    // Waits for the stores queued before it; records the touch also on a miss. Never from a
    // block running on the cache's queue.
    std::shared_ptr<GWEntity> entityForKey(const std::string& key);
    // Whether the key's entity is held or a store of it is queued, without waiting for the
    // queue (the interface thread asks it for each cell it shows). Touches nothing.
    bool holdsKey(const std::string& key) const;
    void cleanCache();
    // Removes every key that begins with the MD5 text of the path.
    void cleanCacheForPath(const std::string& path);
    // Queued: removes these keys' entities and touch dates, an eviction at once (entities of
    // cost 0 stay, as in eviction; what is not held is ignored).
    void removeEntitiesForKeys(std::vector<std::string> keys);

    // Waits until everything queued so far has run.
    void waitForQueuedWork();
    // Snapshots for tools and tests (they wait for queued work first).
    std::vector<std::string> keys();
    bool hasTouchDateForKey(const std::string& key);
    uint64_t totalCost();

    SerialQueue& operationQueue() { return queue_; }

private:
    TouchDate now();
    void evictIfNeeded();
    // On the queue: drops the entity and touch date of the key.
    void eraseKey(const std::string& key);

    std::atomic<uint64_t> sequence_{0};
    // What holdsKey answers from: the keys held, and the stores queued per key. The queue
    // changes them together with the dictionaries.
    mutable std::mutex heldKeysLock_;
    std::unordered_set<std::string> heldKeys_;
    std::unordered_map<std::string, uint32_t> queuedStores_;
    // Touched on the queue only.
    std::map<std::string, std::shared_ptr<GWEntity>> entitiesDictionary_;
    std::map<std::string, TouchDate> touchDatesDictionary_;
    // Last, so that it finishes its blocks before the dictionaries go.
    SerialQueue queue_{"GWEntitiesCache operation queue"};
};

}  // namespace gw
