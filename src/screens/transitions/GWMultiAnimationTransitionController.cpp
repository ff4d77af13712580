/*
 * Plays the gallery's change into the open screen with pictures of both screens, drawn as named
 * sprites on the overlay's canvas. Preparation comes first: it takes the pictures, hides the live
 * gallery and stores the frames that the later phases aim at. Each phase then starts from the end
 * callback of the one before, and the last one resizes the real window and reports to the caller.
 * The phases find their sprites by name, so a part that was never pictured is skipped and the
 * chain goes on. Finishing removes the overlay and makes the open screen's views opaque.
 */
#include "screens/transitions/GWMultiAnimationTransitionController.h"

#include <QScrollArea>

#include <cmath>

#include "screens/gallery/GWGalleryViewController.h"
#include "screens/window/GWGlintwellWindow.h"
#include "screens/open/GWOpenViewController.h"
#include "screens/export/GWExportViewController.h"

namespace gw {

namespace {
// The window's bottom edge stands this far above the controls' place.
constexpr int kHandOverLift = 9;

// Gives null for a key the screen does not publish, so callers test a single pointer.
QWidget* viewForKey(const GWAnimatableViews& views, const char* key) {
    auto it = views.find(key);
    return it == views.end() ? nullptr : it->second.data();
}
}  // namespace

// Open is the one mode animated here; for another mode nothing is prepared and the completion is
// not called.
void GWMultiAnimationTransitionController::actualTransitionToMode(int64_t mode, Completion completion) {
    if (mode != GWExportViewMode_Open) return;
    prepareGalleryForTransition();
    // The callbacks hold the controller weakly, so a phase that ends after its destruction starts
    // nothing further.
    QPointer<GWMultiAnimationTransitionController> self(this);
    animateGalleryCollectionHideWithCompletion([self, completion] {
        if (!self) return;
        self->animateCollectionShrinkWithCompletion([self, completion] {
            if (self) self->animateEndVCWithMode(GWExportViewMode_Open, completion);
        });
    });
}

// The order matters: the gallery is pictured before it is hidden, and the open screen is sized and
// laid out before its frames are measured.
void GWMultiAnimationTransitionController::prepareGalleryForTransition() {
    GWTransitionOverlay* overlay = view();
    // The window's shadow is left as it is: the window casts none of its own here, and a
    // compositing manager's shadow follows its frame, not what it draws, so none needs rebuilding.
    if (GWGlintwellWindow* w = window()) w->setTopConstrolsVisible(false);
    // The gallery interface is not a QObject itself, so this casts across to the object's QObject
    // side; a null gallery stays null.
    QObject* gallery = dynamic_cast<QObject*>(multiVC());
    QWidget* galleryView = screenView(gallery);
    const GWAnimatableViews views = screenAnimatableViews(gallery);

    if (auto* background = qobject_cast<GWView*>(viewForKey(views, GWGalleryViewController::kBackgroundViewKey))) {
        GWSprite* sprite = canvas()->addSprite(kGalleryBackgroundSprite, rectInView(background, galleryView));
        sprite->setBackgroundColor(background->backgroundColor().isValid() ? background->backgroundColor()
                                                                           : QColor(Qt::black));
    }
    if (auto* grid = viewForKey(views, GWGalleryViewController::kCollectionViewKey)) {
        // What shows of the grid: its scroll view's viewport.
        QWidget* shown = grid;
        // The climb stops at the nearest scroll area below the gallery's view, so rows scrolled
        // out of sight stay out of the picture. Without a scroll area the grid itself is pictured.
        for (QWidget* p = grid->parentWidget(); p && p != galleryView; p = p->parentWidget())
            if (qobject_cast<QScrollArea*>(p)) {
                shown = p;
                break;
            }
        GWSprite* sprite = canvas()->addSprite(kCollectionSprite, rectInView(shown, galleryView));
        sprite->setPixmap(snapshotWidget(shown));
    }
    if (auto* finish = viewForKey(views, kGWGalleryViewControllerExportFinishViewKey)) {
        GWSprite* sprite = canvas()->addSprite(kFinishViewSprite, rectInView(finish, galleryView));
        sprite->setPixmap(snapshotWidget(finish));
    }
    // The export button wins when both keys are present; the done button is looked up only when it
    // is absent.
    exportButton_ = viewForKey(views, GWGalleryViewController::kExportPhotosButtonKey);
    if (!exportButton_) exportButton_ = viewForKey(views, kGWGalleryViewControllerExportDoneButtonKey);
    if (exportButton_) {
        // Over the fading panel, in its place.
        GWSprite* sprite = canvas()->addSprite(kExportButtonSprite, rectInView(exportButton_, galleryView));
        sprite->setPixmap(snapshotWidget(exportButton_));
    }
    // The gallery is pictured; the live one would show around the shrinking background.
    if (galleryView) galleryView->hide();

    auto* open = qobject_cast<GWOpenViewController*>(openVC());
    if (!open) return;
    // The frames below come from this layout, so the screen first gets the size it has in its own
    // window.
    open->resize(GWGlintwellWindow::kOpenSize);
    GWOpenView* main = open->mainView();
    main->resize(open->size());
    // Never shown yet: its resize events wait, so its layout runs here.
    main->layoutView();
    main->springView()->layoutView();
    const QSizeF area = overlay->size();
    // Centred in the overlay: a 300x200 view in an 800x600 overlay gets the frame (250, 200, 300,
    // 200).
    sampleSpringFrame_ = GWMiddleRect(main->springView()->size(), area);
    sampleControlsFrame_ = GWMiddleRect(main->controlsContainer()->size(), area);
    QWidget* button = main->openButton();
    // From the controls' coordinates to the overlay's: a button at (100, 150) inside controls
    // placed at (250, 200) lands at (350, 350).
    openButtonFrame_ = rectInView(button, main->controlsContainer()).translated(sampleControlsFrame_.topLeft());

    // isVisibleTo reads the button's state even though the screen has not been shown. The button
    // is hidden while the controls are pictured, or it would appear twice, then put back.
    const bool buttonShown = button->isVisibleTo(open);
    button->setVisible(false);
    GWSprite* controls = canvas()->addSprite(kOpenControlsSprite, sampleControlsFrame_);
    controls->setPixmap(snapshotWidget(main->controlsContainer()));
    controls->setOpacity(0);
    button->setVisible(buttonShown);
    GWSprite* openButton = canvas()->addSprite(kOpenButtonSprite, openButtonFrame_);
    openButton->setPixmap(snapshotWidget(button));
    openButton->setOpacity(0);
    // The open screen's sprites were added later, so the export button is raised again to glide
    // over them.
    if (GWSprite* exportButton = canvas()->sprite(kExportButtonSprite)) canvas()->raiseSprite(exportButton);
}

// The collection's fade alone moves the chain on; the finish view fades beside it unobserved. With
// no collection the next phase starts at once, inside this call.
void GWMultiAnimationTransitionController::animateGalleryCollectionHideWithCompletion(std::function<void()> completion) {
    if (GWSprite* finish = canvas()->sprite(kFinishViewSprite))
        finish->animate("finishViewFade", GWSpriteProperty::Opacity, 0.0, kDurationMs);
    GWSprite* collection = canvas()->sprite(kCollectionSprite);
    if (!collection) {
        if (completion) completion();
        return;
    }
    collection->animate("kGWCollectionFadeAnimationKey", GWSpriteProperty::Opacity, 0.0, kDurationMs,
                        [completion](bool) {
                            if (completion) completion();
                        });
}

// The frame animation of the background ends this phase; the colour, the button and the controls
// run beside it for the same time. Position moves only the export button's top left corner, so it
// keeps its own size.
void GWMultiAnimationTransitionController::animateCollectionShrinkWithCompletion(std::function<void()> completion) {
    if (GWSprite* button = canvas()->sprite(kOpenButtonSprite)) button->setOpacity(0);
    if (GWSprite* exportButton = canvas()->sprite(kExportButtonSprite))
        exportButton->animate("exportButtonPosition", GWSpriteProperty::Position, openButtonFrame_.topLeft(), kDurationMs);
    if (GWSprite* controls = canvas()->sprite(kOpenControlsSprite)) {
        controls->setOpacity(0);
        controls->animate("openControlsFadeIn", GWSpriteProperty::Opacity, 1.0, kDurationMs);
    }
    GWSprite* background = canvas()->sprite(kGalleryBackgroundSprite);
    if (!background) {
        if (completion) completion();
        return;
    }
    background->setCornerRadius(kGWTransitionCornerRadius);
    background->animate("bgColor", GWSpriteProperty::BackgroundColor, GWTransitionDropAreaColor(), kDurationMs);
    background->animate("kGWGallerySizeAnimationKey", GWSpriteProperty::Frame, sampleSpringFrame_, kDurationMs,
                        [completion](bool) {
                            if (completion) completion();
                        });
}

// Both buttons now stand at the same top left corner, so one fades out as the other fades in.
void GWMultiAnimationTransitionController::animateEndVCWithMode(int64_t, Completion completion) {
    if (GWSprite* exportButton = canvas()->sprite(kExportButtonSprite)) {
        exportButton->setOpacity(1);
        exportButton->animate("galleryExportFadeOut", GWSpriteProperty::Opacity, 0.0, kDurationMs);
    }
    GWSprite* button = canvas()->sprite(kOpenButtonSprite);
    if (!button) {
        handOver(std::move(completion));
        return;
    }
    button->setOpacity(0);
    QPointer<GWMultiAnimationTransitionController> self(this);
    button->animate("kGWOpenButtonFadeInAnimationKey", GWSpriteProperty::Opacity, 1.0, kDurationMs,
                    [self, completion](bool) {
                        // Even when the controller is gone the caller still gets its answer, only
                        // without the window's change of size.
                        if (self) self->handOver(completion);
                        else if (completion) completion(true);
                    });
}

void GWMultiAnimationTransitionController::handOver(Completion completion) {
    if (GWGlintwellWindow* w = window()) {
        // The open screen's window stands where the shrunken content now is.
        const QPoint global = view()->mapToGlobal(sampleControlsFrame_.toAlignedRect().bottomLeft() + QPoint(0, 1));
        const QSize open = w->windowSizeForMode(GWExportViewMode_Open);
        // The place is mapped to the screen before the window changes, since the overlay moves
        // with it. For controls at (250, 200, 300, 200) in an overlay at the screen's origin, the
        // bottom is 400; an open window 200 high gets its top at 400 - 9 - 200 = 191 and its left
        // edge at 250.
        w->changeSizeMode(GWExportViewMode_Open, false,
                          QPoint(global.x(), global.y() - kHandOverLift - open.height()));
    }
    if (completion) completion(true);
}

QRect GWMultiAnimationTransitionController::openViewWindowRect(double scale) const {
    auto* open = qobject_cast<GWOpenViewController*>(openVC());
    GWGlintwellWindow* w = window();
    // A scale of zero or less is refused before the division. Controls of 301x200 at scale 2 give
    // 151x100, as lround takes 150.5 away from zero.
    if (!open || !w || scale <= 0) return {};
    const QSizeF controls = open->mainView()->controlsContainer()->size();
    const QSize size(int(std::lround(controls.width() / scale)), int(std::lround(controls.height() / scale)));
    return {w->mapFromGlobal(w->centerPointForWindowWithSize(size)), size};
}

void GWMultiAnimationTransitionController::actualFinishTransitionWithMode(int64_t mode) {
    GWExportAnimationTransitionController::actualFinishTransitionWithMode(mode);
    removeViewFromSuperview();
    // Widgets that are not a GWView have no such alpha and are passed over.
    for (const auto& [key, widget] : screenAnimatableViews(openVC()))
        if (auto* v = qobject_cast<GWView*>(widget.data())) v->setAlphaValue(1);
}

}  // namespace gw
