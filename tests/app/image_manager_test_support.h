#pragma once
// What the image manager tests share: a scratch folder that is also the XDG home of the
// test, fresh stores per test, an entity of settable cost and a bounded wait.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "app/GWIManager.h"
#include "app/GWSuperPresetManager.h"

namespace gw::testing {

// Before anything of the program reads them (the logger keeps the first log path it finds),
// the XDG folders point into a temporary folder of this process, never the real home.
inline const bool kTemporaryHome = [] {
    const auto home = std::filesystem::temp_directory_path() / ("gw-imgmgr-home-" + std::to_string(::getpid()));
    for (const char* v : {"XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"})
        ::setenv(v, (home / v).c_str(), 1);
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(
            std::filesystem::temp_directory_path() / ("gw-imgmgr-home-" + std::to_string(::getpid())), ec);
    });
    return true;
}();

inline const std::filesystem::path kFacePhotos = "/usr/share/doc/libdlib19.1/examples/faces";

// The fixture photos (JPEG) in name order.
inline std::vector<std::filesystem::path> facePhotos() {
    std::vector<std::filesystem::path> photos;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(kFacePhotos, ec))
        if (entry.path().extension() == ".jpg") photos.push_back(entry.path());
    std::sort(photos.begin(), photos.end());
    return photos;
}

class ScratchHome {
public:
    ScratchHome() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        path_ = std::filesystem::temp_directory_path() /
                ("gw-imgmgr-" + std::to_string(::getpid()) + "-" + info->test_suite_name() + "-" + info->name());
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
        for (const char* v : {"XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"})
            ::setenv(v, (path_ / v).c_str(), 1);
    }
    ~ScratchHome() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A memory cache, a storage in its own folder and an entity queue for one test.
inline GWIManager::Stores freshStores(const std::filesystem::path& folder) {
    return {std::make_shared<GWEntitiesCache>(), std::make_shared<GWEntitiesStorage>(folder / "Entities"),
            std::make_shared<GWOperationQueue>()};
}

// Cancels the manager's work and waits until nothing of it runs any more (a decode still
// running at exit would outlive the program's statics).
inline void cancelAndWaitForImageManager(GWIManager& manager) {
    manager.cancelAll();
    manager.waitUntilIdle(std::chrono::minutes(10));
}

// An entity whose cost the test sets; it archives its cost.
class CostEntity : public GWEntity {
public:
    static constexpr const char* kClassName = "TestCostEntity";
    explicit CostEntity(uint64_t cost = 0) : cost_(cost) {}
    std::string className() const override { return kClassName; }
    uint64_t cost() const override { return cost_.load(); }
    void setCost(uint64_t cost) { cost_.store(cost); }
    void encodeWithCoder(KeyedArchiver& coder) const override {
        GWEntity::encodeWithCoder(coder);
        coder.encodeUInt64("cost", cost_.load());
    }

protected:
    bool decodeEntity(KeyedUnarchiver& coder) override {
        cost_.store(coder.decodeUInt64("cost"));
        return true;
    }

private:
    std::atomic<uint64_t> cost_;
};

// Counts what happens on other threads and lets the test wait for a count, with a bound.
class Counter {
public:
    void add(int n = 1) {
        std::lock_guard lock(mutex_);
        count_ += n;
        changed_.notify_all();
    }
    int count() {
        std::lock_guard lock(mutex_);
        return count_;
    }
    bool waitFor(int n, std::chrono::seconds bound = std::chrono::seconds(120)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, bound, [&] { return count_ >= n; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
};

// The facade's stand-in: the built-in super preset of the photo's kind.
class PresetDelegate : public GWIManagerProtocol {
public:
    GWParametersValues actualParametersValuesForImage(const GWImagePtr& image, const std::string& path) override {
        std::lock_guard lock(mutex_);
        ++asked;
        const std::string ext = std::filesystem::path(path).extension().string();
        auto preset = presets_->superPresetForFileExtention(ext.empty() ? ext : ext.substr(1),
                                                            image && image->isRawImage(),
                                                            image && image->isAppleMobileImage(),
                                                            presets_->faceAreaPercent());
        return preset ? preset->properParametersValues() : GWParametersValues{};
    }
    std::atomic<int> asked{0};

private:
    std::mutex mutex_;
    std::shared_ptr<GWSuperPresetManager> presets_ = GWSuperPresetManager::create();
};

}  // namespace gw::testing
