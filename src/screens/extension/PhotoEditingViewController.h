#pragma once
// The one-photo editing mode: another application hands over one photo (a file), the
// program enhances it, and on "Save Changes" writes the rendered photo as a TIFF and an
// adjustment record where the host asked. Photos under 800 x 600 are refused with an alert.
#include <QPointer>
#include <QString>
#include <QWidget>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "screens/GWExportImageDatasource.h"
#include "screens/extension/GWExtensionSingleImageViewController.h"

class QPushButton;

namespace gw {

class GWApp;
class GWIManager;

// How the mode ends, as the process's exit status.
enum GWPhotoEditingExitCode : int {
    kGWPhotoEditingSaved = 0,
    kGWPhotoEditingCancelled = 1,
    kGWPhotoEditingUsage = 2,
    kGWPhotoEditingUnreadableInput = 3,
    kGWPhotoEditingRenderFailed = 4,
    kGWPhotoEditingTooSmall = 134,
};

// What the host hands over: the photo and where the results go, as the bytes given (a name
// need not be UTF-8).
struct GWPhotoEditingInput {
    std::string input;
    std::string adjustmentIn;  // accepted and never read: earlier edits are not resumed
    std::string output;        // the rendered TIFF
    std::string adjustmentOut; // the adjustment record (JSON)
};

// The adjustment record's values.
inline constexpr const char* kGWAdjustmentFormatVersion = "1.0";
inline constexpr const char* kGWAdjustmentData = "GlintwellExtentionAdjustData";
// The identifier of the editing mode's bundle, the record's format identifier.
QString photoExtensionBundleIdentifier();
// The record names the TIFF written with it: its file name and the MD5 of its bytes. The
// TIFF and the record are renamed into place one after the other, so after a crash between
// the two renames a reader finds a pair that does not belong together.
inline constexpr const char* kGWAdjustmentRenderedFileKey = "renderedContentFile";
inline constexpr const char* kGWAdjustmentRenderedMD5Key = "renderedContentMD5";

enum class GWAdjustmentRecordPairing {
    belongs,     // the record names this TIFF
    torn,        // it names another file or other bytes: one of the two is left from before
    unnamed,     // a record written before records named their TIFF: taken as it is
    unreadable,  // no record, or not one of ours
};
GWAdjustmentRecordPairing adjustmentRecordPairing(const std::string& record, const std::string& output);

class PhotoEditingViewController : public GWView, public GWExportImageDatasourceDelegate {
    Q_OBJECT
public:
    using GWView::GWView;
    ~PhotoEditingViewController() override;
    void initialize() override;

    // The facade used (the shared one when never set); set before the photo arrives.
    void setApp(std::shared_ptr<GWApp> app) { app_ = std::move(app); }
    std::shared_ptr<GWApp> app() const;

    const std::optional<GWPhotoEditingInput>& input() const { return input_; }
    GWView* containerView() const { return containerView_; }
    bool isControllerWillAppear() const { return isControllerWillAppear_; }
    // Made on first read.
    GWExtensionSingleImageViewController* singleImageController();
    bool hasSingleImageController() const { return singleImageController_ != nullptr; }
    GWExportImageDatasource* exportPathStorage() const { return exportPathStorage_.get(); }
    bool shouldShowCancelConfirmation() const { return false; }
    bool isFinishing() const { return finishing_; }

    // The host's calls.
    static bool canHandleAdjustmentData(const QByteArray&) { return false; }
    void startContentEditingWithInput(const GWPhotoEditingInput& input);
    // Renders the photo at full size and writes the TIFF and the record; ends with
    // finished(0), or finished(4) when nothing could be rendered or written.
    void finishContentEditing();
    // Writes nothing; ends with finished(1).
    void cancelContentEditing();

    void viewWillAppear();
    void presentContent();
    void showImageController();
    // Drops the screen and empties the image manager's caches and entity store.
    void clearContent();

    // GWExportImageDatasourceDelegate
    bool exportImagePaths(const GWPathList& paths, const std::string& didProcessImageWithPath) override;

    // Start-up of the process, once: processor features, face model, logger, analytics.
    static void prepareProcess();
    // Before the process ends: cancels the manager's work and waits, at most for the bound,
    // until none of it runs any more (a worker left running meets torn-down statics).
    static bool stopImageWork(GWIManager& manager, std::chrono::milliseconds bound);

signals:
    // The mode is over; the program exits with the code.
    void finished(int exitCode);

protected:
    void viewDidLoad();
    void showEvent(QShowEvent* e) override;

private:
    void acceptPhoto(const std::string& path);
    // Ends with the code after the alert; a host that asked to finish first gets no alert.
    void refusePhoto(int exitCode, void (*alert)());
    void end(int exitCode);

    std::shared_ptr<GWApp> app_;
    std::optional<GWPhotoEditingInput> input_;
    GWView* containerView_ = nullptr;
    bool isControllerWillAppear_ = false;
    bool presented_ = false;
    bool finishing_ = false;
    bool ended_ = false;
    bool finishRequested_ = false;
    std::optional<int> refusal_;  // the code a refused photo ends the mode with
    QPointer<GWExtensionSingleImageViewController> singleImageController_;
    std::unique_ptr<GWExportImageDatasource> exportPathStorage_;
};

// The mode's own window: the controller's view over a host bar with "Cancel" and
// "Save Changes".
class GWExtensionMainWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 960, kHeight = 680, kBarHeight = 52;
    explicit GWExtensionMainWindow(QWidget* parent = nullptr);
    PhotoEditingViewController* controller() const { return controller_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* saveButton() const { return save_; }

protected:
    // Closing the window is the host's cancel, unless the mode has ended.
    void closeEvent(QCloseEvent* e) override;

private:
    PhotoEditingViewController* controller_;
    QPushButton* cancel_;
    QPushButton* save_;
};

}  // namespace gw
