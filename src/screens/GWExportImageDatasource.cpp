#include "screens/GWExportImageDatasource.h"

#include <algorithm>
#include <filesystem>
#include <future>
#include <set>
#include <utility>

#include "app/GWApp.h"
#include "app/GWGAHelper.h"
#include "platform/queue.h"
#include "platform/services/GWAnalytics.h"
#include "ui/GWMainQueueBinding.h"

namespace gw {

const char* const kGWAppDidUpdateSource = "GWAppDidUpdateSource";

namespace {
// Telling the photos' kinds apart opens every file: for hundreds of photos that is seconds,
// so it runs on a queue of its own, never on the GUI thread that opens them.
void sendWelcome(const GWPathList& paths) {
    if (paths.empty() || !GWAnalytics::isLoggingEvents()) return;
    static SerialQueue* queue = new SerialQueue("WelcomeQueue");  // lives as long as the process
    queue->async([list = std::vector<std::filesystem::path>(paths.begin(), paths.end())] {
        GWGAHelper::sendWelcome(list);
    });
}
}  // namespace

GWExportImageDatasource::GWExportImageDatasource(const GWPathList& paths, std::shared_ptr<GWApp> app)
    : app_(app ? std::move(app) : GWApp::instance()), paths_(paths) {
    app_->managers().sourceManager->setImagesPaths(paths, false);
    subscribeForChanges();
    sendWelcome(paths);
}

GWExportImageDatasource::~GWExportImageDatasource() { unsubscribe(); }

void GWExportImageDatasource::addPaths(const GWPathList& paths) {
    const GWPathList old = paths_.value_or(GWPathList{});
    GWPathList fresh;
    for (const auto& p : paths)
        if (std::find(old.begin(), old.end(), p) == old.end()) fresh.push_back(p);
    app_->managers().sourceManager->addImageWithPaths(fresh);
    GWPathList all = old;
    all.insert(all.end(), fresh.begin(), fresh.end());
    paths_ = std::move(all);
    sendWelcome(paths);
}

void GWExportImageDatasource::saveTempPath(const std::optional<std::string>& path) {
    if (path) tempPaths_ = GWPathList{*path};
}

void GWExportImageDatasource::clear() {
    const auto& m = app_->managers();
    m.processManager->cancelAll();
    m.processManager->cleanCache();
    m.sourceManager->setImagesPaths({});
    paths_.reset();
}

GWPathList GWExportImageDatasource::validateFilenames(const GWPathList& paths) {
    return GWSourceManager::validatedFilenames(paths);
}

namespace {
SerialQueue& fileChecksQueue() {
    static auto* queue = new SerialQueue("Photo file checks");
    return *queue;
}
}  // namespace

void GWExportImageDatasource::validateFilenamesAsync(QObject* guard, GWPathList paths,
                                                     std::function<void(const GWPathList& valid)> completion,
                                                     GWPathList listed) {
    auto batch = onGuiThread(guard, [completion](GWPathList valid) {
        if (completion) completion(valid);
        fileChecksQueue().async([valid = std::move(valid)] {});
    });
    auto finish = onGuiThread(guard, [completion](GWPathList rest, GWSourceManager::FilenamesCheck check) {
        // The window takes its photos before an alert waits for the user; with none to take,
        // the alerts come before the window gives up (a plug-in host is told cancel after them).
        if (check.valid.empty()) GWSourceManager::showAlertsForCheck(check);
        if (completion && (check.valid.empty() || !rest.empty())) completion(rest);
        if (!check.valid.empty()) GWSourceManager::showAlertsForCheck(check);
        // A refusal of many paths takes a while to free: not on the GUI thread.
        fileChecksQueue().async([rest = std::move(rest), check = std::move(check)] {});
    });
    fileChecksQueue().async([paths = std::move(paths), listed = std::move(listed), batch, finish]() mutable {
        // Paths listed already need no second look: they count as taken when nothing else is.
        GWPathList again;
        if (!listed.empty()) {
            const std::set<std::string> known(listed.begin(), listed.end());
            GWPathList fresh;
            for (auto& p : paths) (known.count(p) ? again : fresh).push_back(std::move(p));
            paths = std::move(fresh);
        }
        GWPathList pending;
        bool first = true;
        const auto began = std::chrono::steady_clock::now();
        auto last = began;
        const size_t firstRun = std::min(paths.size(), GWSourceManager::kFilenamesCheckRun);
        auto check = GWSourceManager::checkFilenames(paths, [&](const GWPathList& valid, size_t told) {
            pending.insert(pending.end(), valid.begin(), valid.end());
            const auto now = std::chrono::steady_clock::now();
            // The first photos go together, as one drop (its transition shows them all), once
            // the first run of them is answered; alone, when the rest keep them waiting (one
            // of them hangs).
            const bool firstDue = (pending.size() >= 2 && told >= firstRun) ||
                                  now - began >= GWSourceManager::kFilenamesCheckPatience;
            if (pending.empty() || (first ? !firstDue : now - last < kFilenamesBatchInterval)) return;
            batch(std::exchange(pending, {}));
            first = false;
            last = now;
        });
        finish(check.valid.empty() ? std::move(again) : std::move(pending), std::move(check));
    });
}

bool GWExportImageDatasource::waitForFileChecks(std::chrono::milliseconds bound) {
    auto done = std::make_shared<std::promise<void>>();
    auto ran = done->get_future();
    fileChecksQueue().async([done] { done->set_value(); });
    return ran.wait_for(bound) == std::future_status::ready;
}

DisplayImage GWExportImageDatasource::originalImageForPath(const std::string& path, Size fitSize) const {
    return app_->managers().processManager->originalPreviewForSourcePath(path, fitSize);
}

void GWExportImageDatasource::subscribeForChanges() {
    if (!observers_.empty()) return;
    auto& center = NotificationCenter::defaultCenter();
    observers_.push_back(center.addObserver(kGWAppDidDeleteSourceItem, nullptr,
                                            [this](const Notification&) { copyPathsAndNotify(); }));
    observers_.push_back(center.addObserver(kGWAppCouldNotReadSource, nullptr, [this](const Notification& n) {
        checkUnreadablePath(n.userInfo.toString());
    }));
    observers_.push_back(center.addObserver(kGWAppDidUpdateSource, nullptr, [this](const Notification& n) {
        GWPathList list;
        if (const auto* a = n.userInfo.array())
            for (const auto& v : *a) list.push_back(v.toString());
        applicationDidUpdateSource(list);
    }));
}

void GWExportImageDatasource::checkUnreadablePath(const std::string& path) {
    if (!paths_ || std::find(paths_->begin(), paths_->end(), path) == paths_->end() || !delegate_) return;
    // A photo can change after its check (moved, or swapped for a FIFO): checked again, the
    // user hears of it through the alerts a drop of it would have shown.
    auto finish = onGuiThread(delegate_.data(), [](const GWSourceManager::FilenamesCheck& check) {
        if (check.valid.empty()) GWSourceManager::showAlertsForCheck(check);
    });
    fileChecksQueue().async([path, finish] { finish(GWSourceManager::checkFilenames({path})); });
}

void GWExportImageDatasource::unsubscribe() {
    for (auto token : observers_) NotificationCenter::defaultCenter().removeObserver(token);
    observers_.clear();
}

GWExportImageDatasourceDelegate* GWExportImageDatasource::delegateObject() const {
    return dynamic_cast<GWExportImageDatasourceDelegate*>(delegate_.data());
}

void GWExportImageDatasource::copyPathsAndNotify() {
    paths_ = app_->managers().sourceManager->imagesPaths();
    if (auto* d = delegateObject()) d->exportImagePathsDidChange(*paths_);
}

void GWExportImageDatasource::applicationDidUpdateSource(const GWPathList& paths) {
    if (paths.size() == 1) {
        if (auto* d = delegateObject()) d->exportImagePaths(paths_.value_or(GWPathList{}), paths.front());
        return;
    }
    copyPathsAndNotify();
}

}  // namespace gw
