#pragma once
// The single-photo screens' animators: the curtain reveal (the split line parked off to the
// right, then springing in to one third of the width, the compare area and the labels
// following it) and the fade that swaps one set of a controller's views for another.
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

#include "ui/GWView.h"

namespace gw {

class GWLayoutConstraint;
class GWSImageViewController;

class GWAnimator : public QObject {
    Q_OBJECT
public:
    using Completion = std::function<void(bool finished)>;
    using QObject::QObject;

    bool isAnimating() const { return animating_; }
    bool isCancelled() const { return cancelled_; }
    virtual double defaultDuration() const { return 0.5; }
    // onBegin, then the subclass's run; when it reports, onFinish and the completion.
    virtual void animateWithDuration(double seconds, Completion completion);
    void animateWithDefaultDurationAndCompletion(Completion completion) {
        animateWithDuration(defaultDuration(), std::move(completion));
    }
    void cancel();
    void onBegin();
    void onFinish() { animating_ = false; }

protected:
    virtual void actualAnimateWithDuration(double, Completion) {}
    virtual void actualCancel() {}

private:
    bool animating_ = false;
    bool cancelled_ = false;
};

class GWExportSingleImageAnimator : public GWAnimator {
    Q_OBJECT
public:
    static constexpr double kSpringSpeed = 5;
    static constexpr double kSpringBounciness = 8;
    static inline const QString kMoveKey = QStringLiteral("move");

    explicit GWExportSingleImageAnimator(GWSImageViewController* vc, QObject* parent = nullptr);
    ~GWExportSingleImageAnimator() override;
    double defaultDuration() const override { return 0.75; }

    GWSImageViewController* vc() const { return vc_; }
    // Parks the split line and the compare area off to the right and takes the labels off
    // the line.
    void hideCurtainAndDisableConstraints();
    void stopAnimationAndRestoreState();
    void stopAnimationAndRemoveObservers();
    void restoreConstraints();

    bool observesCurtainPosition() const { return observesCurtainPosition_; }
    void setObservesCurtainPosition(bool on);
    // A change of an observed value: only "position" of the observed layer counts.
    void observeValueForKeyPath(const QString& key, QObject* object, QPointF newPosition);
    std::optional<QString> curtainAnimationKey() const { return curtainAnimationKey_; }
    GWLayoutConstraint* tempBeforeAfterCenterC() const { return tempBeforeAfterCenterC_; }

protected:
    // The spring's own dynamics set the time; the duration is not used.
    void actualAnimateWithDuration(double seconds, Completion completion) override;
    void actualCancel() override { stopAnimationAndRestoreState(); }

private:
    // Where the parked line, compare area and labels go: the screen's width, or far enough
    // right of the view that none of them shows.
    double parkingOffset() const;

    bool observesCurtainPosition_ = false;
    QPointer<GWSImageViewController> vc_;
    QPointer<GWLayoutConstraint> tempBeforeAfterCenterC_;
    std::optional<QString> curtainAnimationKey_;
    QPointer<QObject> observableCurtainObject_;
    QMetaObject::Connection observation_;
};

class GWExportSingleImageFadeAnimator : public GWAnimator {
    Q_OBJECT
public:
    explicit GWExportSingleImageFadeAnimator(bool animates, QObject* parent = nullptr)
        : GWAnimator(parent), animates_(animates) {}
    bool animates() const { return animates_; }
    QList<QPointer<GWView>> viewsToShow, viewsToHide;
    // Fades the views to hide out and those to show in; the completion comes on a later turn
    // of the main queue with YES unless cancelled. Not counted as animating.
    void animateWithDuration(double seconds, Completion completion) override;

private:
    bool animates_;
};

// The view-switching operations of a controller (given by its view).
// The running switch of the controller, or null.
GWExportSingleImageFadeAnimator* fadeAnimator(QWidget* controllerView);
// Drops the request while a switch runs; otherwise embeds the views to show, fades, and on a
// completed fade removes the hidden views and runs postHide.
void changeVisibilityWithViewsToHide(QWidget* controllerView, const QList<GWView*>& viewsToHide,
                                     const QList<GWView*>& viewsToShow, bool animated,
                                     std::function<void()> postHide);
// The running fade goes on, but keeps the hidden views and skips the post-hide block.
void cancelVisibilityChange(QWidget* controllerView);
// Embeds each view in the controller's view, filling it.
void prepareToAnimateShow(QWidget* controllerView, const QList<GWView*>& views);

}  // namespace gw
