/*
 * Carries the stored paths from the choice of a target to the receiver's closing call. The disk
 * route asks a dialog for the destination, object removal writes the first photo into a temporary
 * folder and launches a program on it, and sharing saves each photo as a temporary JPEG before
 * handing the files over together. The first two meet in writeToDisk. Callbacks hold the manager
 * weakly and go through onMain to reach the receiver. The paths, the export path and the last
 * failures are guarded by mutex_, and prepareExportPaths has to come before exportWithType.
 */
#include "app/GWExportManager.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app/GWGAHelper.h"
#include "app/GWGlintwellAlerts.h"
#include "app/GWGlintwellHelpers.h"
#include "app/GWIManager+Export.h"
#include "app/GWIManager.h"
#include "app/GWPanels.h"
#include "image/GWImage.h"
#include "platform/imaging/image_destination.h"
#include "platform/log.h"
#include "platform/md5.h"
#include "platform/paths.h"
#include "platform/process_launch.h"
#include "platform/queue.h"
#include "platform/services/GWShareManager.h"

namespace gw {
namespace {

// Used both where the folder is made and in cleanCache; the two must agree or the cleaning misses
// the files.
constexpr const char* kImagesCacheFolder = "GWImagesCache";
constexpr const char* kSharingTag = "#glintwell";
// The object-removal application, by desktop entry, in the order asked.
constexpr const char* kMendwickIdentifiers[] = {"com.kestrova.mendwickpro", "com.kestrova.mendwick"};
constexpr const char* kMendwickWebPage = "https://www.kestrova.com/mendwick";
constexpr int32_t kSRGBColorSpaceType = 1;

// The export's analytics events, as every export sends them.
void sendImageEdit(const std::vector<std::string>& paths, uint64_t type, const std::string& extension) {
    const char* key = GWExportDatasource::exportTypeString(type);
    // A type outside the key table gives a null key, which is sent as an empty string.
    GWGAHelper::sendImageEdit(std::vector<std::filesystem::path>(paths.begin(), paths.end()), key ? key : "", extension);
}

// The desktop entry of an application identifier, in the XDG data folders.
std::optional<std::filesystem::path> desktopEntry(const std::string& identifier) {
    std::vector<std::filesystem::path> roots;
    // A variable that is set but empty counts as unset, as the XDG rules ask. The user's folder
    // goes in first, so an entry there wins over a system one with the same name.
    if (const char* home = std::getenv("XDG_DATA_HOME"); home && *home)
        roots.emplace_back(home);
    else if (const char* h = std::getenv("HOME"); h && *h)
        roots.emplace_back(std::filesystem::path(h) / ".local/share");
    std::string dirs = std::getenv("XDG_DATA_DIRS") && *std::getenv("XDG_DATA_DIRS") ? std::getenv("XDG_DATA_DIRS")
                                                                                    : "/usr/local/share:/usr/share";
    std::stringstream list(dirs);
    for (std::string d; std::getline(list, d, ':');)
        if (!d.empty()) roots.emplace_back(d);
    for (const auto& root : roots) {
        auto entry = root / "applications" / (identifier + ".desktop");
        // The error_code overload keeps an unreadable or absent folder from throwing; it simply
        // counts as no entry.
        std::error_code ec;
        if (std::filesystem::is_regular_file(entry, ec)) return entry;
    }
    return std::nullopt;
}

// The Exec line of a desktop entry as arguments, the file put in place of its field code.
std::vector<std::string> execArguments(const std::filesystem::path& entry, const std::string& file) {
    std::ifstream in(entry);
    std::string line;
    bool inEntry = false;
    while (std::getline(in, line)) {
        // Each group header switches the flag, so an Exec line in an action group such as
        // "[Desktop Action New]" is not taken for the application's own.
        if (!line.empty() && line[0] == '[') inEntry = line == "[Desktop Entry]";
        if (!inEntry || line.rfind("Exec=", 0) != 0) continue;
        std::vector<std::string> args;
        std::string current;
        // quoted is true between double quotes, any says that an argument has begun (even an empty
        // one), and placed that the file has already taken the place of a field code.
        bool quoted = false, any = false, placed = false;
        auto push = [&] {
            if (!any) return;
            // The field code must be the whole argument to be replaced. With the file /t/a.jpg,
            // "app --open %f" becomes app, --open, /t/a.jpg. Other two-character codes, such as %i
            // or %c, are dropped, since the program would take them literally.
            if (current == "%f" || current == "%F" || current == "%u" || current == "%U") {
                args.push_back(file);
                placed = true;
            } else if (!(current.size() == 2 && current[0] == '%')) {
                args.push_back(current);
            }
            current.clear();
            any = false;
        };
        // Starts at 5, the length of "Exec=".
        for (size_t i = 5; i < line.size(); ++i) {
            const char c = line[i];
            if (c == '"') {
                quoted = !quoted;
                // Set on the quote itself, so that "" yields an empty argument instead of
                // vanishing.
                any = true;
            } else if (c == '\\' && quoted && i + 1 < line.size()) {
                // Inside quotes a backslash takes the next character as it stands, so an escaped
                // quote does not end the argument.
                current += line[++i];
            } else if ((c == ' ' || c == '\t') && !quoted) {
                push();
            } else {
                current += c;
                any = true;
            }
        }
        // The last argument has no blank after it to push it.
        push();
        // An entry without a file code still gets the file, as its last argument.
        if (!args.empty() && !placed) args.push_back(file);
        return args;
    }
    return {};
}

}  // namespace

std::shared_ptr<GWExportManager> GWExportManager::create(std::shared_ptr<GWIManager> imageManager) {
    // The manager has to be owned by a shared_ptr from the start, because onMain and the weak
    // captures rely on enable_shared_from_this.
    return std::shared_ptr<GWExportManager>(new GWExportManager(std::move(imageManager)));
}

GWExportManager::GWExportManager(std::shared_ptr<GWIManager> imageManager)
    : imageManager_(std::move(imageManager)), dialog_(panelExportDialog()) {}

GWExportManager::ExportDialog GWExportManager::panelExportDialog() {
    // Adapts the panel's result to DialogResult, so the export code knows only the ExportDialog
    // signature and setExportDialog can put another dialog in its place.
    return [](const std::vector<std::string>& paths, std::function<void(const DialogResult&)> completion) {
        GWGlintwellHelpers::showExportPanelWithPaths(
            paths, [completion = std::move(completion)](const GWExportPanelResult& panel) {
                DialogResult r;
                r.ok = panel.result == kGWModalResponseOK;
                r.url = panel.url;
                r.directoryURL = panel.directoryURL;
                r.fileType = panel.type;
                // A panel that gives no depth means 8.
                r.depth = uint64_t(panel.depth.value_or(8));
                r.properties = panel.imageProperties;
                r.replaceConfirmedAt = panel.replaceConfirmedAt;
                if (completion) completion(r);
            });
    };
}

// --- paths and receiver

bool GWExportManager::prepareExportPaths(const std::vector<std::string>& paths) {
    std::lock_guard lock(mutex_);
    // An empty list is stored too; it then counts as no export, just like a reset paths_, and the
    // answer is false.
    paths_ = paths;
    return !paths.empty();
}

std::vector<std::string> GWExportManager::paths() const {
    std::lock_guard lock(mutex_);
    return paths_.value_or(std::vector<std::string>{});
}

uint64_t GWExportManager::numberOfImagesToExport() const {
    std::lock_guard lock(mutex_);
    return paths_ ? paths_->size() : 0;
}

std::string GWExportManager::exportPath() const {
    std::lock_guard lock(mutex_);
    return exportPath_;
}

std::shared_ptr<GWExportProgressUpdatable> GWExportManager::progressUpdater() const { return progress_.receiver(); }

void GWExportManager::setProgressUpdater(const std::shared_ptr<GWExportProgressUpdatable>& updater) {
    progress_.setReceiver(updater);
}

void GWExportManager::setExportDialog(ExportDialog dialog) { dialog_ = std::move(dialog); }

std::vector<GWExportFailure> GWExportManager::lastExportFailures() const {
    std::lock_guard lock(mutex_);
    return lastFailures_;
}

bool GWExportManager::isExportTypeAvailable(uint64_t type) {
    // Object removal counts as available even without the application, since objectRemovalCommand
    // then falls back to a web page. Use isObjectRemovalInstalled to learn whether the program is
    // there.
    if (type == GWExportTypeDisk || type == GWExportTypeMendwick) return true;
    const char* service = GWExportDatasource::sharingServiceTypeForExportType(type);
    return service && GWShareManager::isSharingServiceAvailable(service);
}

bool GWExportManager::isObjectRemovalInstalled() {
    for (const char* identifier : kMendwickIdentifiers)
        if (desktopEntry(identifier)) return true;
    return false;
}

// --- exports

void GWExportManager::exportWithType(uint64_t type) {
    {
        std::lock_guard lock(mutex_);
        if (!paths_ || paths_->empty()) return;
        // Resetting before any route starts makes the first report part 0 of this export. The
        // counter's own mutex is taken inside mutex_ here, so code that holds the counter's mutex
        // must not wait for mutex_.
        progress_.reset(paths_->size());
    }
    if (type == GWExportTypeMendwick)
        objectRemovalExport();
    else if (type != GWExportTypeDisk)
        sharingExport(type);
    else
        diskExport();
}

void GWExportManager::diskExport() {
    // The copy keeps this export's list fixed while the dialog is open, even if paths_ is reset or
    // replaced meanwhile.
    const auto exportPaths = paths();
    if (!dialog_) {
        GWLOG(kGWLogLevelInfo, "no export dialog: disk export cancelled");
        // Without a dialog the export ends as cancelled, so the receiver is not left waiting.
        onMain([](GWExportManager& m) { m.cancelExport(); });
        return;
    }
    std::weak_ptr<GWExportManager> weak = weak_from_this();
    dialog_(exportPaths, [weak, exportPaths](const DialogResult& result) {
        auto self = weak.lock();
        // A manager released while the dialog was open drops the export here.
        if (!self) return;
        if (exportPaths.size() > 1) self->saveExportHistoryIfNeededWithDestinationURL(result.url);
        if (!result.ok) {
            self->onMain([](GWExportManager& m) { m.cancelExport(); });
            return;
        }
        sendImageEdit(exportPaths, GWExportTypeDisk,
                      evaluateExportExtension(exportPaths.size(), result.url, result.fileType));
        auto options = GWImageExportOptions::imageExportOptionsWithDepth(result.depth, result.fileType, result.properties);
        const bool single = exportPaths.size() == 1;
        // One photo is written to the very file the user named; several go into the chosen folder
        // under names the batch gives.
        const auto destination = single ? result.url : result.directoryURL;
        // The consent to replace belongs to the one file named in the dialog, so a folder export
        // passes none and replaces nothing.
        self->writeToDisk(exportPaths, destination, options, single ? result.replaceConfirmedAt : std::nullopt, {});
    });
}

void GWExportManager::exportToDisk(const std::vector<std::string>& paths, const std::filesystem::path& outputPath,
                                   const GWImageExportOptions& options, Completion completion) {
    // The completion runs after failed writes too and carries no result; lastExportFailures tells
    // what went wrong.
    writeToDisk(paths, outputPath, options, std::nullopt, [completion = std::move(completion)](const GWExportResult&) {
        if (completion) completion();
    });
}

void GWExportManager::writeToDisk(const std::vector<std::string>& paths, const std::filesystem::path& outputPath,
                                  const GWImageExportOptions& options,
                                  std::optional<GWExportBatch::Clock::time_point> replaceSince,
                                  std::function<void(const GWExportResult&)> completion) {
    std::weak_ptr<GWExportManager> weak = weak_from_this();
    // The whole start runs on the main queue, as the receiver expects its calls there.
    onMain([weak, paths, outputPath, options, replaceSince, completion = std::move(completion)](GWExportManager& m) {
        // Comes before the export is launched, so onExportStarted and part 0 reach the receiver
        // ahead of the first photo's progress.
        m.beginUpdateProgress();
        GWIManagerExport::exportImagesAtPaths(
            *m.imageManager_, paths, outputPath, options.type, int64_t(options.depth), kSRGBColorSpaceType,
            options.paramsDic,
            [weak](double) {
                // The fraction is ignored: each call stands for one photo handled, and the counter
                // moves by one part.
                if (auto self = weak.lock()) self->onMain([](GWExportManager& s) { s.updateProgress(); });
            },
            [weak, paths, outputPath, single = paths.size() < 2, completion](const GWExportResult& result) {
                auto self = weak.lock();
                // With the manager gone, the completion is not called either.
                if (!self) return;
                self->onMain([paths, outputPath, single, completion, result](GWExportManager& s) {
                    {
                        // What can be shown: the file written (which may have taken another
                        // name), or the folder that received some; nothing when none was written.
                        std::lock_guard lock(s.mutex_);
                        s.exportPath_ = result.written.empty() ? std::string()
                                        : single             ? result.written.front().string()
                                                             : outputPath.string();
                        s.lastFailures_ = result.failures;
                    }
                    // Only photos absent from the failures are noted as exported. The match is by
                    // source path, so a path listed twice counts as failed if either of its writes
                    // failed.
                    for (const auto& path : paths)
                        if (std::none_of(result.failures.begin(), result.failures.end(),
                                         [&](const GWExportFailure& f) { return f.sourcePath == path; }))
                            s.imageManager_->noteExportedSourcePath(path);
                    if (!result.failures.empty()) s.reportFailures(result.failures);
                    // The paths are cleared and the receiver has heard of the end before the
                    // completion runs, so a completion may already prepare the next export.
                    s.finishExport();
                    if (completion) completion(result);
                });
            },
            replaceSince);
    });
}

void GWExportManager::objectRemovalExport() {
    // Only the first photo is handed over, however many paths are stored.
    const auto first = paths().front();
    std::weak_ptr<GWExportManager> weak = weak_from_this();
    exportImageToDiskToTempDirectory(first, [weak](std::filesystem::path file) {
        if (weak.lock()) openMendwick(file);
    });
}

std::filesystem::path GWExportManager::imageCachePathForSourcePath(const std::string& path) {
    // The whole digest, so two photos never share a hand-off file.
    const auto folder = imageCacheDirectory();
    // An empty folder is returned as it is; joined with the name it would become a relative path
    // in the working directory.
    return folder.empty() ? folder : folder / (MD5(path) + ".jpg");
}

void GWExportManager::exportImageToDiskToTempDirectory(const std::string& path,
                                                       std::function<void(std::filesystem::path)> completion) {
    std::error_code ec;
    std::filesystem::create_directories(imageCacheDirectory(), ec);
    // The file name depends on the source path alone, so a repeated hand-off meets the earlier
    // file. The time_point::max() passed below is later than any modification time, which lets the
    // batch replace it in every case.
    const auto file = imageCachePathForSourcePath(path);
    // Written again on every hand-off, the photo's look may have changed since the last one:
    // in place of the earlier file (this process's own folder), and what was written is opened.
    writeToDisk({path}, file, GWImageExportOptions::defaultOptions(), GWExportBatch::Clock::time_point::max(),
                [completion = std::move(completion)](const GWExportResult& result) {
                    // The completion runs only when a file was written. A failed write reaches the
                    // user through the receiver's onExportFailed, and no program is opened.
                    if (completion && !result.written.empty()) completion(result.written.front());
                });
}

std::vector<std::string> GWExportManager::objectRemovalCommand(const std::filesystem::path& file) {
    // The first identifier whose entry exists and gives a usable command wins; an entry without an
    // Exec line lets the search go on to the next one.
    for (const char* identifier : kMendwickIdentifiers)
        if (auto entry = desktopEntry(identifier))
            if (auto args = execArguments(*entry, file.string()); !args.empty()) return args;
    return {"xdg-open", kMendwickWebPage};
}

bool GWExportManager::openMendwick(const std::filesystem::path& file) {
    auto command = objectRemovalCommand(file);
    // launchProcess answers with an error or nothing. True therefore means that the command
    // started, which may be the browser for the web page, and not that the photo was opened.
    if (auto error = launchProcess(command)) {
        GWLOG(kGWLogLevelError, "cannot hand %s over: %s", file.c_str(), error->description.c_str());
        return false;
    }
    return true;
}

std::filesystem::path GWExportManager::temporaryImagePathForSourcePath(const std::string& path,
                                                                      const std::string& filename) {
    // A folder per source path keeps two a.jpg from different folders apart, while the
    // attachment keeps its readable name; all of them in the process's private folder, where
    // nobody else can plant a name first.
    const auto base = paths::privateTemporaryDirectory();
    if (base.empty()) return {};  // no folder of our own: the write fails
    auto folder = base / MD5(path);
    std::error_code ec;
    // An existing folder from an earlier share is no error. If the folder cannot be made, the
    // later save fails and the photo counts as one without a file.
    std::filesystem::create_directory(folder, ec);
    auto stem = std::filesystem::path(path).stem().string();
    // For /p/a.jpg and "sharing" the name is a_sharing.jpeg, in the folder named by the path's
    // digest. stem() drops the last extension only, so a.b.jpg gives a.b_sharing.jpeg.
    return folder / (stem + "_" + filename + ".jpeg");
}

void GWExportManager::sharingExport(uint64_t type) {
    const char* service = GWExportDatasource::sharingServiceTypeForExportType(type);
    if (!service) return;
    if (!GWShareManager::isSharingServiceAvailable(service)) {
        GWLOG(kGWLogLevelInfo, "sharing service %s is not available here", service);
        // Ends the export as cancelled before onExportStarted has been sent.
        onMain([](GWExportManager& m) { m.cancelExport(); });
        return;
    }
    const auto sharePaths = paths();
    // The files are saved as JPEG whatever the source was, hence the fixed extension.
    sendImageEdit(sharePaths, type, "jpeg");
    onMain([](GWExportManager& m) { m.beginUpdateProgress(); });
    // Shared by every photo's callback, which may come on different threads: the files saved so
    // far and the number of photos settled, with or without a file.
    struct Shared {
        std::mutex mutex;
        std::vector<std::string> files;
        size_t handled = 0;
    };
    auto shared = std::make_shared<Shared>();
    std::weak_ptr<GWExportManager> weak = weak_from_this();
    const std::string serviceName = service;
    // Must run exactly once for each path. A missing call would leave the share waiting for good,
    // and an extra one would reach the count too early.
    auto handledOne = [weak, shared, serviceName, sharePaths](std::optional<std::string> file) {
        std::vector<std::string> files;
        {
            std::lock_guard lock(shared->mutex);
            if (file) shared->files.push_back(*file);
            // Every call but the last returns here. With three photos of which one fails, the
            // third call goes on with two files, in the order the saves ended and not in that of
            // the paths.
            if (++shared->handled < sharePaths.size()) return;
            // Copied under the lock so that the share below runs without holding it.
            files = shared->files;
        }
        auto self = weak.lock();
        if (!self) return;
        // Not one photo could be saved, so there is nothing to share.
        if (files.empty()) {
            self->onMain([](GWExportManager& m) { m.cancelExport(); });
            return;
        }
        // The object gets its own copy of the file list, as the provider may be called after this
        // function has returned.
        GWSharingObject object{[files] { return files; }, serviceName, {}, {}};
        GWShareManager::configureCustomSharingText(kSharingTag);
        // The end of the export waits for the service's answer; until then the receiver has seen
        // progress only.
        GWShareManager::performWithSharingObject(object, [weak, sharePaths](bool ok, std::optional<GWError> error) {
            auto s = weak.lock();
            if (!s) return;
            if (ok) return s->onMain([](GWExportManager& m) { m.finishExport(); });
            GWLOG(kGWLogLevelError, "sharing failed: %s", error ? error->description.c_str() : "");
            // The panel goes back to its start without a word; the user hears of the failure
            // from here, once the screen has its photo back.
            s->onMain([sharePaths](GWExportManager& m) {
                // cancelExport first, then the alert in a further main-queue block, so the
                // receiver finishes its return before the alert appears.
                m.cancelExport();
                mainQueue().async([sharePaths] { GWGlintwellAlerts::showAlertPhotosCannotBeEmailed(sharePaths); });
            });
        });
    };
    for (const auto& path : sharePaths) {
        GWIManagerExport::generateImageForExportWithSourcePath(
            *imageManager_, path, [weak, path, handledOne](const DisplayImage& image) {
                auto self = weak.lock();
                if (!self) return;
                self->onMain([](GWExportManager& m) { m.updateProgress(); });
                // A photo without an image still counts, so the share (or its cancel) comes.
                if (!image) return handledOne(std::nullopt);
                // Stays null when the image manager has no record of the source; the photo is
                // saved all the same.
                Value properties;
                if (auto noData = self->imageManager_->originalGWImageNoDataForSourcePath(path))
                    properties = noData->imageProperties();
                // Encoding and writing leave the render callback's thread for the writer queue.
                // The captured image keeps the pixels alive until the save has ended.
                GWShareManager::writerQueue().async([image, path, properties, handledOne] {
                    const auto file = temporaryImagePathForSourcePath(path, "sharing");
                    auto error = GWShareManager::saveImage(*image, file, ImageType::kJPEG, properties);
                    // A failed save passes no file but still counts, so the remaining photos are
                    // shared.
                    handledOne(error ? std::nullopt : std::optional<std::string>(file.string()));
                });
            });
    }
}

void GWExportManager::cancelProcessing() {
    // The export's own renders only: the gallery's requests go on.
    std::vector<std::string> exporting;
    {
        std::lock_guard lock(mutex_);
        // Copied before the reset, since the image manager needs the list to know which renders to
        // stop, and it is called without the lock. This method sends the receiver nothing.
        if (paths_) exporting = *paths_;
        paths_.reset();
    }
    imageManager_->cancelExportProcessingWithPaths(exporting);
}

// --- progress funnel

void GWExportManager::onMain(std::function<void(GWExportManager&)> block) {
    // The strong reference keeps the manager alive until the block has run, so callers may let go
    // of theirs right after posting. shared_from_this throws if no shared_ptr owns the manager.
    auto self = shared_from_this();
    mainQueue().async([self, block = std::move(block)] { block(*self); });
}

void GWExportManager::beginUpdateProgress() { progress_.begin(*this); }

void GWExportManager::updateProgress() { progress_.update(); }

void GWExportManager::cancelExport() {
    {
        std::lock_guard lock(mutex_);
        // Cleared before the receiver is told, so numberOfImagesToExport already answers 0 inside
        // onExportCanceled. The lock ends first because the receiver may call paths(), which takes
        // the same mutex.
        paths_.reset();
    }
    if (auto receiver = progressUpdater()) receiver->onExportCanceled(*this);
}

void GWExportManager::finishExport() {
    {
        std::lock_guard lock(mutex_);
        // Same order as in cancelExport: a receiver that stores new paths inside onExportFinished
        // does not have them wiped afterwards.
        paths_.reset();
    }
    if (auto receiver = progressUpdater()) receiver->onExportFinished(*this);
}

void GWExportManager::reportFailures(const std::vector<GWExportFailure>& failures) {
    if (auto receiver = progressUpdater()) receiver->onExportFailed(*this, failures);
}

// --- folders and names

std::filesystem::path GWExportManager::cachesDirectory() { return paths::cachesDirectory(); }

std::filesystem::path GWExportManager::imageCacheDirectory() {
    const auto base = paths::privateTemporaryDirectory();
    // An empty base stays empty, so callers can tell that there is no folder and nothing lands in
    // the working directory.
    return base.empty() ? base : base / kImagesCacheFolder;
}

void GWExportManager::cleanCache() {
    // Only a folder this run has made: one made here just to be emptied would stay behind.
    const auto base = paths::madePrivateTemporaryDirectory();
    if (base.empty()) return;
    std::error_code ec;
    // Errors go into ec and are ignored; an absent cache folder is none. The later remove() takes
    // a directory only when it is empty.
    std::filesystem::remove_all(base / kImagesCacheFolder, ec);
    // Gone too when nothing else is left in it (sharing files stay, and it with them).
    std::filesystem::remove(base, ec);
}

std::string GWExportManager::evaluateExportExtension(uint64_t count, const std::filesystem::path& exportURL,
                                                     const std::string& extensionType) {
    if (count > 1) {
        // Several photos have no single file name to read, so the part after the type's last dot
        // serves: "x.y.png" gives "png", and a type without a dot gives an empty string.
        const auto dot = extensionType.find_last_of('.');
        return dot == std::string::npos ? std::string() : extensionType.substr(dot + 1);
    }
    const auto extension = exportURL.extension().string();
    // extension() includes the dot: photo.jpg gives ".jpg", returned as "jpg". The empty case is
    // kept apart because substr(1) on an empty string throws.
    return extension.empty() ? extension : extension.substr(1);
}

}  // namespace gw
