#pragma once
// The open screen (mode 0): a dark rounded drop area inviting the user to drag photos in,
// with the IMPORT button; while files are dragged over the window the area springs up and
// shows a blurred preview of the first photo that drifts with the pointer. Also the
// window-wide drop target and the assistant that turns dropping off while an export runs.
#include <QList>
#include <QPointer>
#include <QUrl>

#include <string>
#include <vector>

#include "platform/notification_center.h"
#include "screens/GWScreenProtocols.h"
#include "ui/GWImageViews.h"
#include "ui/GWSpringButton.h"

namespace gw {


inline constexpr const char* kGWOpenViewControllerExportButtonKey = "GWOpenViewControllerExportButtonKey";
inline constexpr const char* kGWOpenViewControllerBackgroundViewKey = "GWOpenViewControllerBackgroundViewKey";
inline constexpr const char* kGWOpenViewControllerBlurredBackgroundViewKey =
    "GWOpenViewControllerBlurredBackgroundViewKey";
inline constexpr const char* kGWOpenViewControllerControlsViewKey = "GWOpenViewControllerControlsViewKey";
inline constexpr const char* kGWOpenViewControllerTitleBarKey = "GWOpenViewControllerTitleBarKey";
inline constexpr const char* kGWOpenViewControllerSpringViewKey = "GWOpenViewControllerSpringViewKey";
inline constexpr const char* kGWOpenViewControllerBlurIsShownKey = "GWOpenViewControllerBlurIsShownKey";

// Screens that follow a drag the window controller forwards.
class GWDragURLsHandlingProtocol {
public:
    virtual ~GWDragURLsHandlingProtocol() = default;
    virtual void handleDragDidMoveWhileDragging(QPointF point) { (void)point; }
    virtual void handleDragDidExitWithURLs(const QList<QUrl>& urls) { (void)urls; }
};

// The blurred preview: enlarged by imageScale so that it can drift with the pointer.
class GWBlurredMovableImageView : public GWImageViewFill {
    Q_OBJECT
public:
    using GWImageViewFill::GWImageViewFill;
    void initialize() override;
    const QUrl& imageURL() const { return imageURL_; }
    double imageScale() const { return imageScale_; }
    // The same URL only re-centres the preview; another one loads it. completion runs once
    // the preview is shown (also when none could be made).
    void setImageURL(const QUrl& url, std::function<void()> completion);
    void moveContents(QPointF point);
    // The drift of the picture (translation before the scale).
    QPointF contentOffset() const { return offset_; }
    // ((x - w/2) * f, (y - h/2) * f) rounded, f = (imageScale - 1) / 1.5.
    static QPointF driftForPoint(QPointF point, QSizeF bounds, double imageScale);
    void updateContents(const QImage& image);

signals:
    // A new picture (or none) is shown.
    void contentsUpdated();

protected:
    QRectF imageRect(QSizeF bounds) const override;

private:
    QUrl imageURL_;
    double imageScale_ = 1.5;
    QPointF offset_;
    uint64_t loadGeneration_ = 0;
};

class GWOpenSpringView : public GWRoundedView {
    Q_OBJECT
public:
    using GWRoundedView::GWRoundedView;
    void initialize() override;
    double popScale() const { return popScale_; }
    GWView* backgroundView() const { return backgroundView_; }
    GWBlurredMovableImageView* blurredView() const { return blurredView_; }
    QWidget* titleBarView() const { return titleBarView_; }
    void setTitleBarView(QWidget* view) { titleBarView_ = view; }
    // Forwards to the preview; nothing is kept here.
    void setImageURL(const QUrl& url);
    QUrl imageURL() const { return {}; }
    void popUp() { animatePop(true); }
    void popOut();
    void animatePop(bool up);
    void animateBlurredImage(bool show);
    void moveContents(QPointF point);
    bool isPoppedUp() const { return poppedUp_; }
    void layoutView() override;

private:
    double popScale_ = 1.1;
    bool poppedUp_ = false;
    GWView* backgroundView_ = nullptr;
    GWBlurredMovableImageView* blurredView_ = nullptr;
    QPointer<QWidget> titleBarView_;
};

class GWOpenView : public GWView {
    Q_OBJECT
public:
    static constexpr int kSpringMargin = 14;  // the drop area's inset from the window's edges
    using GWView::GWView;
    void addSubviews() override;
    void layoutView() override;

    GWLocalizedTextField* dragPhotoLabel() const { return dragPhotoLabel_; }
    QWidget* imageView() const { return imageView_; }
    GWLocalizedTextField* orLabel() const { return orLabel_; }
    QWidget* titleBarContainer() const { return titleBarContainer_; }
    GWOpenSpringView* springView() const { return springView_; }
    GWRoundedSpringButton* openButton() const { return openButton_; }
    GWView* controlsContainer() const { return controlsContainer_; }

    QWidget* titleBarView() const { return titleBarView_; }
    void setTitleBarView(QWidget* view);
    const QUrl& blurImageURL() const { return blurImageURL_; }
    // Every set counts as a new preview request, even of an equal URL (the preview then
    // only re-centres); nothing changes when both are empty.
    void setBlurImageURL(const QUrl& url);
    QPointF dragLocation() const { return dragLocation_; }
    void setDragLocation(QPointF location);
    void configureOpenButton();
    // Fades the drag label, the icon and orLabel in (alpha 1) or out (alpha 0).
    void changeControlsVisibility(bool visible);
    // Fades the open button back to alpha 1; NO leaves it as it is.
    void animateImportButton(bool show);
    // What a fade of changeControlsVisibility left on a control: 1 when it is opaque.
    static double controlAlpha(const QWidget* control);

private:
    void animateBlurImage();
    GWLocalizedTextField* dragPhotoLabel_ = nullptr;
    QWidget* imageView_ = nullptr;
    GWLocalizedTextField* orLabel_ = nullptr;
    QWidget* titleBarContainer_ = nullptr;
    GWOpenSpringView* springView_ = nullptr;
    GWRoundedSpringButton* openButton_ = nullptr;
    GWView* controlsContainer_ = nullptr;
    QPointer<QWidget> titleBarView_;
    QUrl blurImageURL_;
    bool hasBlurImage_ = false;
    QPointF dragLocation_;
};

class GWOpenViewController;
class GWOpenViewControllerDelegate {
public:
    virtual ~GWOpenViewControllerDelegate() = default;
    virtual void openViewControllerDidOpenPaths(GWOpenViewController* controller,
                                                const std::vector<std::string>& paths) = 0;
    // The files chosen in the open panel: the delegate checks them and answers the screen's
    // didCheckChosenFiles.
    virtual void openViewControllerDidChooseFiles(GWOpenViewController* controller,
                                                  const std::vector<std::string>& paths) = 0;
};

class GWOpenViewController : public QWidget, public GWExportContainerAnimatable, public GWDragURLsHandlingProtocol {
    Q_OBJECT
public:
    explicit GWOpenViewController(QWidget* parent = nullptr);
    GWOpenView* mainView() const { return mainView_; }
    // Held weakly: a QObject that also derives from GWOpenViewControllerDelegate.
    void setDelegate(QObject* delegate) { delegate_ = delegate; }
    bool needToShowBlurredImageDuringAnimation() const { return needToShowBlurred_; }

    void insertTitleBarView(QWidget* view) { mainView_->setTitleBarView(view); }
    void updateBlurredImageWithURL(const QUrl& url) { mainView_->setBlurImageURL(url); }
    void showAndHandleChooseFilesPanel();
    void loadDocument() { showAndHandleChooseFilesPanel(); }
    void onDidOpenFiles(const std::vector<std::string>& paths);
    // The chosen files' check answered: the drop area falls back, or the valid photos go on.
    void didCheckChosenFiles(const std::vector<std::string>& valid);
    void handleDragDidMoveWhileDragging(QPointF point) override { mainView_->setDragLocation(point); }
    void handleDragDidExitWithURLs(const QList<QUrl>&) override { mainView_->setBlurImageURL(QUrl()); }
    // Top, left, bottom, right of the drop area inside the window's content.
    QMargins contentsEdgeInset() const;
    GWAnimatableViews animatableViews() const override;
    static std::vector<std::string> pathsFromURLs(const QList<QUrl>& urls);

private:
    GWOpenView* mainView_ = nullptr;
    QPointer<QObject> delegate_;
    bool needToShowBlurred_ = false;
};

class GWOpenDragView;
class GWOpenDragViewDelegate {
public:
    virtual ~GWOpenDragViewDelegate() = default;
    virtual void openDragViewDidEnter(GWOpenDragView*) {}
    virtual void openDragViewDidMoveWhileDragging(GWOpenDragView*, QPointF location) { (void)location; }
    virtual void openDragViewDidExit(GWOpenDragView*) {}
    virtual void openDragViewDidDrop(GWOpenDragView*) {}
};

// The drop target over the whole window.
class GWOpenDragView : public GWBasicView {
    Q_OBJECT
public:
    explicit GWOpenDragView(QWidget* parent = nullptr);
    bool draggingEnabled() const { return draggingEnabled_; }
    void setDraggingEnabled(bool enabled) { draggingEnabled_ = enabled; }
    void setDelegate(QObject* delegate) { delegate_ = delegate; }
    const QList<QUrl>& URLs() const { return urls_; }
    // The drag left the window (reported whether dropping is on or not).
    void draggingExited();
    Qt::DropAction currentDraggingOperation() const { return urls_.isEmpty() ? Qt::IgnoreAction : Qt::CopyAction; }

protected:
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragMoveEvent(QDragMoveEvent* e) override;
    void dragLeaveEvent(QDragLeaveEvent* e) override;
    void dropEvent(QDropEvent* e) override;

private:
    GWOpenDragViewDelegate* delegateObject() const { return dynamic_cast<GWOpenDragViewDelegate*>(delegate_.data()); }
    bool draggingEnabled_ = true;
    QPointer<QObject> delegate_;
    QList<QUrl> urls_;
};

// Turns dropping on the window off while an export runs.
class GWDragViewAssistant {
public:
    explicit GWDragViewAssistant(GWOpenDragView* dragView);
    ~GWDragViewAssistant();
    GWDragViewAssistant(const GWDragViewAssistant&) = delete;
    GWDragViewAssistant& operator=(const GWDragViewAssistant&) = delete;
    GWOpenDragView* dragView() const { return dragView_; }
    void onExportStateChanged(int64_t state);

private:
    QPointer<GWOpenDragView> dragView_;
    ObserverToken observer_;
};

}  // namespace gw
