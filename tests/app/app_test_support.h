#pragma once
// Recording stand-ins for what the services show and play, and small photo files.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/GWPanels.h"
#include "app/GWSoundManager.h"
#include "decode/DecodeWorkerPool.h"
#include "image/GWImageUtils.h"
#include "platform/file_io.h"
#include "platform/imaging/jpeg_writer.h"
#include "platform/log.h"

namespace gw::testing {

// Records every alert and answers with a scripted button (kGWAlertFirstButtonReturn + n).
class RecordingPresenter : public GWPanelPresenter {
public:
    int64_t runAlert(const GWAlertDescription& alert) override {
        alerts.push_back(alert);
        return kGWAlertFirstButtonReturn + buttonToPress;
    }
    void beginOpenPanel(const GWOpenPanelRequest& request,
                        std::function<void(std::optional<std::vector<std::string>>)> done) override {
        openRequests.push_back(request);
        pendingOpen = std::move(done);
    }
    void beginExportPanel(const GWExportPanelRequest& request, std::function<void(GWExportPanelResult)> done) override {
        exportRequests.push_back(request);
        pendingExport = std::move(done);
    }
    bool composeEmail(const std::string& subject, const std::string& body) override {
        mails.emplace_back(subject, body);
        return true;
    }

    int64_t buttonToPress = 0;
    std::vector<GWAlertDescription> alerts;
    std::vector<GWOpenPanelRequest> openRequests;
    std::vector<GWExportPanelRequest> exportRequests;
    std::function<void(std::optional<std::vector<std::string>>)> pendingOpen;
    std::function<void(GWExportPanelResult)> pendingExport;
    std::vector<std::pair<std::string, std::string>> mails;
};

// Installs a recording presenter for the scope of a test.
class PresenterScope {
public:
    PresenterScope() : presenter(std::make_shared<RecordingPresenter>()) { setPanelPresenter(presenter); }
    ~PresenterScope() { setPanelPresenter(nullptr); }
    std::shared_ptr<RecordingPresenter> presenter;
};

// The log of a scope in a file of its own, and the alerts it holds as a support request reads
// them ("alert: message | text").
class LogCapture {
public:
    LogCapture() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        path_ = std::filesystem::temp_directory_path() /
                ("gw-log-" + std::to_string(::getpid()) + "-" + (info ? info->name() : "") + ".log");
        std::filesystem::remove(path_);
        setLogOutputPath(path_.string());
    }
    ~LogCapture() {
        setLogOutputPath("");
        std::error_code ec;
        std::filesystem::remove(path_, ec);
    }
    std::vector<std::string> alerts() const {
        std::vector<std::string> found;
        std::ifstream in(path_);
        for (std::string line; std::getline(in, line);)
            if (const auto at = line.find("alert: "); at != std::string::npos) found.push_back(line.substr(at + 7));
        return found;
    }

private:
    std::filesystem::path path_;
};

class RecordingSoundPlayer : public GWSoundPlayer {
public:
    void play(const std::filesystem::path& file) override { played.push_back(file.stem().string()); }
    std::vector<std::string> played;
};

// A JPEG of width x height whose pixels are a plain gradient.
inline void writePhoto(const std::filesystem::path& path, int width, int height) {
    std::vector<uint8_t> rgb(size_t(width) * size_t(height) * 3);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t((i / 3 % size_t(width)) * 255 / size_t(width));
    auto image = imageFromBitmapRGB(rgb.data(), uint64_t(width), uint64_t(height));
    ASSERT_TRUE(image);
    std::string why;
    auto bytes = encodeJPEG(*image, 80, why);
    ASSERT_FALSE(bytes.empty()) << why;
    std::filesystem::create_directories(path.parent_path());
    ASSERT_FALSE(writeFileAtomically(path, bytes).has_value());
}

// The pool's limits as they were, back at the end of the scope.
struct DecodeLimitsRestorer {
    DecodeWorkerPool* pool;
    DecodeWorkerLimits saved = pool->limits();
    ~DecodeLimitsRestorer() { pool->setLimits(saved); }
};

// The decode worker of this process that takes the request about photo, stopped (SIGSTOP) as
// soon as it has the photo open: its answer does not come until it goes on (goOn) or the pool's
// limit ends it. A worker is stopped while it works, not while it waits: the pool passes over a
// waiting worker that does not answer. Ended at the end of the scope.
class StoppedDecodeWorker {
public:
    StoppedDecodeWorker(DecodeWorkerPool& pool, std::filesystem::path photo)
        : photo_(std::filesystem::absolute(std::move(photo))), watcher_([this, &pool] { watch(pool); }) {}
    ~StoppedDecodeWorker() {
        done_ = true;
        watcher_.join();
        if (pid_ > 0) kill(pid_, SIGKILL);
    }
    StoppedDecodeWorker(const StoppedDecodeWorker&) = delete;
    StoppedDecodeWorker& operator=(const StoppedDecodeWorker&) = delete;
    // The stopped worker, 0 until one has the photo open.
    pid_t pid() const { return pid_; }
    // Still stopped (not gone on, not ended).
    bool stopped() const { return pid_ > 0 && stateOf(pid_) == 'T'; }
    void goOn() const { kill(pid_, SIGCONT); }

private:
    void watch(DecodeWorkerPool& pool) {
        while (!done_ && pid_ == 0) {
            for (const pid_t worker : pool.busyWorkerPids())
                if (holds(worker) && kill(worker, SIGSTOP) == 0) {
                    // The signal is taken a moment later: told once it has stopped.
                    for (int i = 0; i < 5000 && stateOf(worker) != 'T'; ++i)
                        std::this_thread::sleep_for(std::chrono::microseconds(200));
                    pid_ = worker;
                    break;
                }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    // Whether the worker has the photo open (a descriptor or a mapping of it).
    bool holds(pid_t worker) const {
        const std::string proc = "/proc/" + std::to_string(worker);
        std::error_code ec;
        for (const auto& fd : std::filesystem::directory_iterator(proc + "/fd", ec))
            if (std::filesystem::read_symlink(fd.path(), ec) == photo_) return true;
        std::ifstream maps(proc + "/maps");
        std::string line;
        while (std::getline(maps, line))
            if (line.ends_with(photo_.string())) return true;
        return false;
    }
    static char stateOf(pid_t pid) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(in, line);  // pid (comm) state ppid ...
        const auto close = line.rfind(')');
        return close == std::string::npos || line.size() <= close + 2 ? 0 : line[close + 2];
    }
    const std::filesystem::path photo_;
    std::atomic<bool> done_{false};
    std::atomic<pid_t> pid_{0};
    std::thread watcher_;
};

// An executable shell script at path (a stand-in for a desktop program) running body; programs
// it calls are named by their full paths, as PATH may hold only the script's folder.
inline void writeScript(const std::filesystem::path& path, const std::string& body) {
    std::filesystem::create_directories(path.parent_path());
    const std::string text = "#!/bin/sh\n" + body + "\n";
    ASSERT_FALSE(writeFileAtomically(path, ValueData(text.begin(), text.end())).has_value());
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

}  // namespace gw::testing
