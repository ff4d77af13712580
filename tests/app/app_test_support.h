#pragma once
// Recording stand-ins for what the services show and play, and small photo files.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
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

// The one decode worker of this process that waits for a request, stopped (SIGSTOP) for the
// scope: the next request the pool hands out goes to it and gets no answer until it goes on
// (goOn) or the pool's limit ends it. Ended at the end of the scope.
class StoppedDecodeWorker {
public:
    explicit StoppedDecodeWorker(DecodeWorkerPool& pool) {
        pool.endIdleWorkers();
        pool.startWorker();
        for (int tries = 0; tries < 600; ++tries) {
            const auto idle = idleWorkers(pool);
            if (idle.size() == 1 && kill(idle.front(), SIGSTOP) == 0) {
                pid_ = idle.front();
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~StoppedDecodeWorker() {
        if (pid_ > 0) kill(pid_, SIGKILL);
    }
    StoppedDecodeWorker(const StoppedDecodeWorker&) = delete;
    StoppedDecodeWorker& operator=(const StoppedDecodeWorker&) = delete;
    pid_t pid() const { return pid_; }
    // Still stopped (not gone on, not ended).
    bool stopped() const { return pid_ > 0 && stateOf(pid_) == 'T'; }
    void goOn() const { kill(pid_, SIGCONT); }

private:
    // pid (comm) state ppid ...
    static std::string statOf(pid_t pid) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(in, line);
        return line;
    }
    static char stateOf(pid_t pid) {
        const std::string line = statOf(pid);
        const auto close = line.rfind(')');
        return close == std::string::npos || line.size() <= close + 2 ? 0 : line[close + 2];
    }
    static std::vector<pid_t> idleWorkers(DecodeWorkerPool& pool) {
        const auto busy = pool.busyWorkerPids();
        std::vector<pid_t> idle;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
            const std::string name = entry.path().filename().string();
            if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
            const std::string line = statOf(std::stoi(name));
            const auto close = line.rfind(')');
            if (close == std::string::npos || line.find("(glintwell-decod") == std::string::npos) continue;
            std::istringstream rest(line.substr(close + 2));
            char state;
            pid_t parent = 0;
            rest >> state >> parent;
            const pid_t pid = std::stoi(name);
            if (parent == getpid() && std::find(busy.begin(), busy.end(), pid) == busy.end()) idle.push_back(pid);
        }
        return idle;
    }
    pid_t pid_ = 0;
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
