/*
 * Runs one photo through an editing session and reports how it ended as an exit code. A session
 * needs both the photo and the first showing; whichever comes later starts a size check off the
 * GUI thread, which leads to a refusal or, after a short delay, to the image screen. Finishing
 * renders through the image manager, writes the results and returns to the GUI thread to clean up,
 * while cancelling stops the manager's work. Flags for presented, finishing and ended keep these
 * steps from running twice. The window at the end puts the controller above its two buttons.
 */
#include "screens/extension/PhotoEditingViewController.h"

#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstdio>
#include <mutex>

#include "app/GWApp.h"
#include "app/GWGAHelper.h"
#include "app/GWGlintwellAlerts.h"
#include "app/GWGlintwellHelpers.h"
#include "app/GWIManager+Export.h"
#include "app/GWPhotoSizes.h"
#include "image/GWImage.h"
#include "image/faces/dlib_face_detection.h"
#include "kernels/gwsimd.h"
#include "platform/bundle.h"
#include "platform/file_io.h"
#include "platform/imaging/image_destination.h"
#include "platform/imaging/image_source.h"
#include "platform/log.h"
#include "platform/md5.h"
#include "platform/queue.h"
#include "platform/services/GWShareManager.h"
#include "ui/GWAnimation.h"
#include "ui/GWAppDelegate.h"
#include "ui/GWMainQueueBinding.h"
#include "ui/GWUIImage.h"

namespace gw {

namespace {
// Milliseconds between a passed size check and showing the photo; a finish asked for in this gap
// is remembered and carried out afterwards.
constexpr int kAcceptDelayMs = 100;
constexpr const char* kTIFFType = "public.tiff";

// The TIFF's name as the record holds it: JSON text, so a name that is not UTF-8 is kept in
// its readable form; the MD5 beside it tells the file apart.
QString recordedFileName(const std::filesystem::path& tiff) { return QString::fromStdString(tiff.filename().string()); }

// A default-made outcome means saved, which is why writeResults can answer success with empty
// braces. The message goes to the log only; the code becomes the exit status.
struct FinishOutcome {
    int code = kGWPhotoEditingSaved;
    std::string message;
};

// On the processing thread: the TIFF and the record are written beside their names and
// only then both renamed, so the host finds the old pair or the new one, never a mix.
FinishOutcome writeResults(const DisplayImage& rendered, const GWPhotoEditingInput& input) {
    if (!rendered) return {kGWPhotoEditingRenderFailed, "the photo could not be rendered"};
    const std::filesystem::path output = input.output, record = input.adjustmentOut;
    // Checked before the encoding and before either file is touched. On POSIX systems a rename
    // needs rights on the folder only, so it would replace a read-only file without complaint.
    for (const auto& path : {output, record})
        if (isReadOnlyFile(path)) return {kGWPhotoEditingRenderFailed, path.string() + " is read-only"};
    auto tiff = ImageDestination::encode(*rendered, kTIFFType, Value());
    if (!tiff) return {kGWPhotoEditingRenderFailed, "the rendered photo could not be encoded: " + tiff.error().description};
    // The MD5 is taken from the encoded bytes in memory, the same ones written below, and must be
    // computed before those bytes are moved into the write call.
    QJsonObject fields{{"formatIdentifier", photoExtensionBundleIdentifier()},
                       {"formatVersion", kGWAdjustmentFormatVersion},
                       {"data", QString::fromLatin1(QByteArray(kGWAdjustmentData).toBase64())},
                       {kGWAdjustmentRenderedFileKey, recordedFileName(output)},
                       {kGWAdjustmentRenderedMD5Key, QString::fromStdString(MD5(tiff->data(), tiff->size()))}};
    const QByteArray json = QJsonDocument(fields).toJson(QJsonDocument::Indented);
    if (auto error = writeFilesAtomically({{output, std::move(*tiff)}, {record, ValueData(json.begin(), json.end())}}))
        return {kGWPhotoEditingRenderFailed, "the result could not be written: " + error->description};
    return {};
}
}  // namespace

// Written into each record and demanded again when a record is read, so a changed value turns
// existing records unreadable.
QString photoExtensionBundleIdentifier() { return QString(Bundle::kBundleIdentifier) + ".photoextension"; }

// Tests run from cheap to costly: the record's format, the presence of its keys, the file name,
// and only then the whole TIFF for its MD5.
GWAdjustmentRecordPairing adjustmentRecordPairing(const std::string& record, const std::string& output) {
    auto bytes = readFile(record);
    if (!bytes) return GWAdjustmentRecordPairing::unreadable;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(reinterpret_cast<const char*>(bytes->data()),
                                                                      qsizetype(bytes->size())));
    // Text that is not JSON gives a null document, which is no object either, so it ends here too.
    if (!document.isObject() || document.object()["formatIdentifier"].toString() != photoExtensionBundleIdentifier())
        return GWAdjustmentRecordPairing::unreadable;
    const QJsonObject fields = document.object();
    // Only a record lacking both keys counts as unnamed. One that has just one of them goes on and
    // ends as torn, because the missing value matches nothing below.
    if (!fields.contains(kGWAdjustmentRenderedFileKey) && !fields.contains(kGWAdjustmentRenderedMD5Key))
        return GWAdjustmentRecordPairing::unnamed;
    const std::filesystem::path tiffPath = output;
    if (fields[kGWAdjustmentRenderedFileKey].toString() != recordedFileName(tiffPath))
        return GWAdjustmentRecordPairing::torn;
    auto tiff = readFile(tiffPath, ImageSource::kMaxFileSize);
    if (!tiff || fields[kGWAdjustmentRenderedMD5Key].toString().toStdString() != MD5(tiff->data(), tiff->size()))
        return GWAdjustmentRecordPairing::torn;
    return GWAdjustmentRecordPairing::belongs;
}

// The test keeps a controller that never took a photo, or has already cleaned up, from reaching
// for the app and emptying the manager's caches.
PhotoEditingViewController::~PhotoEditingViewController() {
    if (singleImageController_ || exportPathStorage_) clearContent();
}

// The container has to exist before viewDidLoad, which hides it.
void PhotoEditingViewController::initialize() {
    GWView::initialize();
    setBackgroundColor(Qt::black);
    containerView_ = GWBasicView::create<GWView>(this);
    embedInContainer(containerView_);
    viewDidLoad();
}

std::shared_ptr<GWApp> PhotoEditingViewController::app() const { return app_ ? app_ : GWApp::instance(); }

// Later controllers skip the whole block; a caller on another thread waits until the first run is
// through.
void PhotoEditingViewController::prepareProcess() {
    static std::once_flag once;
    std::call_once(once, [] {
        GWApp::start();  // the shared container and the logger
        simd_detect();
        dlib_init(dlib_shape_predictor_path().c_str());
        GWGAHelper::sendInit();
    });
}

// Cancelling comes first so that the bound is not spent on work still queued. The result is the
// manager's answer to the wait.
bool PhotoEditingViewController::stopImageWork(GWIManager& manager, std::chrono::milliseconds bound) {
    manager.cancelAll();
    return manager.waitUntilIdle(bound);
}

// The container stays hidden until acceptPhoto, so only the black background shows while the photo
// is checked.
void PhotoEditingViewController::viewDidLoad() {
    prepareProcess();
    containerView_->hide();
}

// Held by a QPointer, so a screen destroyed elsewhere reads as null and the next call makes a new
// one. Ask hasSingleImageController when no screen should be made.
GWExtensionSingleImageViewController* PhotoEditingViewController::singleImageController() {
    if (!singleImageController_) {
        singleImageController_ = GWSImageViewController::initWithOriginalImage<GWExtensionSingleImageViewController>({});
        singleImageController_->setApp(app());
    }
    return singleImageController_;
}

void PhotoEditingViewController::startContentEditingWithInput(const GWPhotoEditingInput& input) {
    GWLOG(1, "%s", __func__);
    input_ = input;
    if (isControllerWillAppear_) presentContent();
}

// Qt sends this on every showing; the presented flag makes the repeats harmless.
void PhotoEditingViewController::showEvent(QShowEvent* e) {
    GWView::showEvent(e);
    viewWillAppear();
}

void PhotoEditingViewController::viewWillAppear() {
    isControllerWillAppear_ = true;
    if (input_) presentContent();
}

void PhotoEditingViewController::presentContent() {
    // Runs once, when the later of the photo and the first showing arrives.
    if (presented_ || !input_) return;
    // Set before the header is read, so a second trigger during the read does not start a second
    // check.
    presented_ = true;
    const std::string path = input_->input;
    // The header is read off the GUI thread; the window goes on meanwhile.
    auto checked = onGuiThread(this, [this, path](const Size& size) {
        // Tested before the minimum size: an unreadable photo, with a size of 0 x 0, would
        // otherwise be refused as too small with 134 instead of 3.
        if (size.width <= 0 || size.height <= 0) {
            GWLOG(32, "cannot read %s", path.c_str());
            refusePhoto(kGWPhotoEditingUnreadableInput, [] { GWGlintwellAlerts::showAlertSourceNotAvailable(); });
            return;
        }
        if (!GWGlintwellHelpers::validateSize(size.width, size.height)) {
            refusePhoto(kGWPhotoEditingTooSmall, [] { GWGlintwellAlerts::showAlertLessThanMinimumSize(); });
            return;
        }
        QPointer<PhotoEditingViewController> weak(this);
        performAfterDelay(this, kAcceptDelayMs, [weak, path] {
            if (weak) weak->acceptPhoto(path);
        });
    });
    dispatchGlobal(GlobalPriority::High, [checked, path] { checked(GWPhotoSizes::readSizeForPath(path)); });
}

void PhotoEditingViewController::refusePhoto(int exitCode, void (*alert)()) {
    // The alert waits for the user; a host's finish meanwhile ends the mode with this code.
    refusal_ = exitCode;
    if (!finishRequested_) alert();
    // If a finish during the alert has already ended the mode, the ended flag drops this call.
    end(exitCode);
}

void PhotoEditingViewController::acceptPhoto(const std::string& path) {
    containerView_->show();
    containerView_->update();
    // The storage must be in place before showImageController and finishContentEditing, which both
    // turn back without it.
    exportPathStorage_ = std::make_unique<GWExportImageDatasource>(GWPathList{path}, app());
    exportPathStorage_->setDelegate(this);
    showImageController();
    if (finishRequested_) finishContentEditing();
}

void PhotoEditingViewController::showImageController() {
    if (!exportPathStorage_ || exportPathStorage_->count() == 0) return;
    const std::string path = exportPathStorage_->paths()->front();
    GWExtensionSingleImageViewController* screen = singleImageController();
    // The window shows at once; the preview decodes off the GUI thread and comes when it can.
    app()->fetchOriginalPreviewForPath(
        path, {double(width()), double(height())},
        onGuiThreadWithUIImages(screen, [screen](const std::string&, const QImage& preview) {
            // The preview only fills an empty screen, so one that comes late does not replace an
            // image already set.
            if (!preview.isNull() && screen->originalImage().isNull()) screen->setOriginalImage(preview);
        }));
    screen->setParent(containerView_);
    embedInContainer(screen);
    // Qt hides a widget when its parent changes, so it has to be shown again.
    screen->show();
    screen->updateWithOriginalImagePath(path);
    screen->updateWithProcessedImagePath(path);
}

bool PhotoEditingViewController::exportImagePaths(const GWPathList&, const std::string& didProcessImageWithPath) {
    singleImageController()->updateWithProcessedImagePath(didProcessImageWithPath);
    return true;
}

void PhotoEditingViewController::finishContentEditing() {
    GWLOG(1, "%s", __func__);
    // A finish before there is any input is dropped, not remembered; one that comes after the
    // input but before the photo is taken is kept below.
    if (finishing_ || ended_ || !input_) return;
    if (refusal_) return end(*refusal_);
    if (!exportPathStorage_ || exportPathStorage_->count() == 0) {
        finishRequested_ = true;  // asked before the photo was taken: saved once it is
        return;
    }
    // From here on a cancel is ignored, so the results are not called off halfway.
    finishing_ = true;
    const std::string path = exportPathStorage_->paths()->front();
    // Copied for the callbacks, which run away from the GUI thread and so never read the member.
    const GWPhotoEditingInput input = *input_;
    // Weak, so that a waiting callback does not keep the manager alive; if it is gone, the save
    // ends with code 4.
    std::weak_ptr<GWIManager> weakManager = app()->managers().processManager;
    // Back on the GUI thread; dropped when the controller is gone.
    std::function<void(FinishOutcome)> report = onGuiThread(this, [this](const FinishOutcome& outcome) {
        if (outcome.code != kGWPhotoEditingSaved) GWLOG(32, "saving the edit failed: %s", outcome.message.c_str());
        // Cleaning comes before the end, because the finished signal may lead to the program's
        // exit.
        clearContent();
        end(outcome.code);
    });
    app()->managers().processManager->getOriginalGWImageNoDataForSourcePath(
        path, [weakManager, report, input](const std::string& p, const GWImagePtr& image) {
            auto manager = weakManager.lock();
            if (!manager || !image) return report({kGWPhotoEditingRenderFailed, "the photo could not be read"});
            GWIManagerExport::processImageForExportWithPath(
                *manager, p, "", image->exportDepth(), image->colorSpaceType(), image->imageProperties(),
                [report, input](const DisplayImage& rendered) { report(writeResults(rendered, input)); });
        });
}

void PhotoEditingViewController::cancelContentEditing() {
    GWLOG(1, "%s", __func__);
    if (finishing_ || ended_) return;
    // Cancelled before the caches are emptied; the other way round, work still queued could fill
    // them again.
    app()->managers().processManager->cancelAll();
    clearContent();
    end(kGWPhotoEditingCancelled);
}

void PhotoEditingViewController::clearContent() {
    if (singleImageController_) {
        singleImageController_->hide();
        singleImageController_->setParent(nullptr);
        // Deleted later, not at once, as the call may come from within one of the screen's own
        // events.
        singleImageController_->deleteLater();
        singleImageController_ = nullptr;
    }
    exportPathStorage_.reset();
    app()->managers().processManager->cleanCache();
}

void PhotoEditingViewController::end(int exitCode) {
    if (ended_) return;
    // Set before the signal, so a slot that closes the window and thereby cancels finds the mode
    // already ended.
    ended_ = true;
    emit finished(exitCode);
}

// ---- GWExtensionMainWindow ----

GWExtensionMainWindow::GWExtensionMainWindow(QWidget* parent) : QWidget(parent) {
    setWindowTitle("Glintwell");
    setObjectName("GWExtensionMainWindow");
    followApplicationActiveStateWithSharedEntityQueue(this);
    resize(kWidth, kHeight);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    controller_ = GWBasicView::create<PhotoEditingViewController>(nullptr);
    // The stretch gives the controller the height the bar leaves: 680 - 52 = 628 at the opening
    // size. The layout also makes the window its parent.
    column->addWidget(controller_, 1);
    auto* bar = new QWidget(this);
    bar->setFixedHeight(kBarHeight);
    bar->setAutoFillBackground(true);
    QPalette pal = bar->palette();
    pal.setColor(QPalette::Window, QColor(40, 40, 40));
    bar->setPalette(pal);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 8, 12, 8);
    row->addStretch(1);
    cancel_ = new QPushButton(GWSLocalization::localizedStringForKey("Cancel"), bar);
    save_ = new QPushButton(GWSLocalization::localizedStringForKey("Save Changes"), bar);
    save_->setDefault(true);
    row->addWidget(cancel_);
    row->addWidget(save_);
    column->addWidget(bar);
    connect(cancel_, &QPushButton::clicked, controller_, &PhotoEditingViewController::cancelContentEditing);
    connect(save_, &QPushButton::clicked, this, [this] {
        // Nothing here enables the buttons again. While a finish still waits for the photo,
        // closing the window can cancel it.
        cancel_->setEnabled(false);
        save_->setEnabled(false);
        controller_->finishContentEditing();
    });
}

void GWExtensionMainWindow::closeEvent(QCloseEvent* e) {
    // Does nothing during a save or after the end, so closing then leaves the exit code as it is.
    controller_->cancelContentEditing();
    QWidget::closeEvent(e);
}

}  // namespace gw
