#pragma once
// Notifications: observers register for a name and, optionally, one sender; a post calls
// the matching observers synchronously on the posting thread, in the order they registered.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/value.h"

namespace gw {

struct Notification {
    std::string name;
    const void* object = nullptr;  // the sender's identity; never dereferenced here
    Value userInfo;
};

struct ObserverToken {
    uint64_t id = 0;
    explicit operator bool() const { return id != 0; }
    bool operator==(const ObserverToken&) const = default;
};

class NotificationCenter {
public:
    using Callback = std::function<void(const Notification&)>;

    static NotificationCenter& defaultCenter();

    // An empty name matches every name; a null object matches every sender.
    ObserverToken addObserver(std::string name, const void* object, Callback callback);
    // From then on the callback is not called, also later in a post that is under way. A
    // call already running on another thread may still be finishing.
    void removeObserver(ObserverToken token);
    // Observers added while the post runs are not called by it.
    void post(const std::string& name, const void* object = nullptr, Value userInfo = {});

private:
    struct Observer {
        uint64_t id = 0;
        std::string name;
        const void* object = nullptr;
        Callback callback;
        std::atomic<bool> removed{false};
    };

    std::mutex mutex_;
    uint64_t nextId_ = 1;
    std::vector<std::shared_ptr<Observer>> observers_;
};

}  // namespace gw
