/*
 * Carries the open screen over into the single view or the gallery while the window takes its new
 * size. The open screen is pictured as sprites first, then the window is reshaped and the sprites
 * are shifted to match, and only then does anything move. The growth spreads the background and
 * the preview over the window and moves the buttons to their places; for the gallery, cell sprites
 * also spring to their places after a delay. Whichever of these is the last step calls runEnd,
 * which embeds the live end screen and fades its picture in. Steps find their sprites by name and
 * skip absent ones.
 */
#include "screens/transitions/GWOpenAnimationTransitionController.h"

#include <QCoreApplication>

#include "app/GWApp.h"
#include "screens/window/GWGlintwellWindow.h"
#include "screens/export/GWExportBeginView.h"
#include "screens/open/GWOpenViewController.h"
#include "ui/GWCommon.h"
#include "ui/GWMainQueueBinding.h"
#include "ui/GWUIImage.h"

namespace gw {

namespace {

// The drag's preview picture, filled into the drop area; its enlargement and drift are the
// sprite's content transform, which the growth takes back to none.
QPixmap previewPicture(GWBlurredMovableImageView* preview) {
    // No preview, no picture: the sprite draws nothing until one arrives.
    if (!preview || preview->image().isNull()) return {};
    // The view's own scaled picture when there is one: the whole photo scaled again would stall
    // the GUI thread as the transition starts.
    if (const QPixmap scaled = preview->scaledPicture(); !scaled.isNull()) return scaled;
    // Reached only while the view has no scaled picture of its own; the sprite then scales the
    // full one.
    return QPixmap::fromImage(preview->image());
}
constexpr double kOpenButtonMargin = 11;
}  // namespace

// The picture is a still: later changes in the source view do not reach the sprite. The frame is
// in the open screen's coordinates plus the offset. Null when the source or the open screen is
// absent, so callers check before using it.
GWSprite* GWOpenAnimationTransitionController::spriteFromView(const char* name, QWidget* source,
                                                              const QPointF& offset) {
    auto* open = qobject_cast<GWOpenViewController*>(openVC());
    if (!source || !open) return nullptr;
    GWSprite* sprite = canvas()->addSprite(name, rectInView(source, open).translated(offset));
    sprite->setPixmap(snapshotWidget(source));
    return sprite;
}

void GWOpenAnimationTransitionController::actualTransitionToMode(int64_t mode, Completion completion) {
    GWTransitionOverlay* overlay = view();
    // The open screen is pictured as it stands, before the window changes size under it.
    prepareOpenViewForTransitionWithInitialRect({});
    prepareTopBarForTransitionWithInitialRect({});
    const QSizeF oldSize = prepareWindowForMode(mode);
    // Read after the window's change of shape; without a window the overlay's own size stands in
    // and nothing grows beyond it.
    const QSizeF newSize = window() ? QSizeF(window()->size()) : QSizeF(overlay->size());
    overlay->setGeometry(QRect(QPoint(0, 0), newSize.toSize()));
    const QRectF initial = calculateInitialRect(oldSize, newSize);
    // The sprites were recorded with no offset, in the old window's coordinates. With an initial
    // rect starting at (200, 150), one recorded at (10, 20) moves to (210, 170). The background
    // was made with an empty rect and gets its real frame just after.
    for (GWSprite* sprite : canvas()->sprites()) sprite->setFrame(sprite->frame().translated(initial.topLeft()));
    if (GWSprite* background = canvas()->sprite(kBackgroundSprite)) background->setFrame(initial);

    QPointer<GWOpenAnimationTransitionController> self(this);
    // Runs the end phase whether the last animation finished or was interrupted; if the controller
    // is gone the caller is told false.
    auto end = [self, mode, completion](bool) {
        if (self) self->runEnd(mode, completion);
        else if (completion) completion(false);
    };
    if (mode == GWExportViewMode_SingleView) {
        animateOpenViewBackgroundColor(Qt::black);
        animateOpenViewWithInitialRect(initial, newSize, end);
        return;
    }
    const std::vector<QRectF> rects = prepareCellRects();
    animateOpenViewBackgroundColor(GWTransitionDropAreaColor());
    if (rects.empty()) {
        // No cell to aim at: the screen still comes, after the growth.
        animateOpenViewWithInitialRect(initial, newSize, end);
        return;
    }
    // No completion is passed here: the growth must not end the transition, because the cells are
    // still on their way and the last of them reports instead.
    animateOpenViewWithInitialRect(initial, newSize);
    // Sprites can be destroyed during the delay, so they are held weakly and the dead ones are
    // dropped when it is over. If none is left, animateCells completes at once.
    std::vector<QPointer<GWSprite>> cells;
    for (GWSprite* cell : createCells(rects)) cells.push_back(cell);
    performAfterDelay(this, kCellsDelayMs, [self, cells, rects, end] {
        if (!self) return;
        std::vector<GWSprite*> alive;
        for (const auto& c : cells)
            if (c) alive.push_back(c);
        self->animateCells(alive, rects, end);
    });
}

// Gives the new mode's shape to the window and returns the size it had before, which the caller
// needs to work out where the old content lies in the new window.
QSizeF GWOpenAnimationTransitionController::prepareWindowForMode(int64_t mode) {
    GWGlintwellWindow* w = window();
    if (!w) return view()->size();
    const QRect old = w->geometry();
    w->setSizeMode(mode);
    auto* d = delegateAs<GWOpenAnimationDelegate>();
    // Only the single view fits the window to its image, and only if the delegate can tell the
    // image's size; otherwise the mode's own shape is used.
    if (mode == GWExportViewMode_SingleView && d && d->answersImageSize()) {
        w->updateWindowShapeWithCurrentModeAndPreferredSize(d->exportAnimationTransitionImageSize(this), false);
        // Half of the growth is taken from each coordinate: a 400x300 window at (300, 200) that
        // becomes 600x500 moves to (200, 100). Read the size back from the window, as it need not
        // equal the preferred one.
        const QSize size = w->size();
        // The centre stays where it was.
        w->setPosition(QPoint(old.x() - int(std::lround((size.width() - old.width()) * 0.5)),
                              old.y() - int(std::lround((size.height() - old.height()) * 0.5))));
        w->setTopConstrolsVisible(false);
    } else {
        w->updateWindowShapeWithCurrentModeAndAnimated(false);
    }
    return old.size();
}

// Lays the screen out first so that the rects are current, then adds the sprites from back to
// front: background, preview, controls, open button.
void GWOpenAnimationTransitionController::prepareOpenViewForTransitionWithInitialRect(const QRectF& initialRect) {
    auto* open = qobject_cast<GWOpenViewController*>(openVC());
    if (!open) return;
    GWOpenView* main = open->mainView();
    GWOpenSpringView* spring = main->springView();
    const QPointF offset = initialRect.topLeft();
    main->layoutIfNeeded();

    GWSprite* background = canvas()->addSprite(kBackgroundSprite, initialRect);
    background->setBackgroundColor(spring->backgroundView()->backgroundColor());
    background->setCornerRadius(kGWTransitionCornerRadius);

    GWSprite* blurred = canvas()->addSprite(kBlurredSprite, rectInView(spring, open).translated(offset));
    // As the user sees it: enlarged and drifted with the pointer.
    GWBlurredMovableImageView* preview = spring->blurredView();
    blurred->setPixmap(previewPicture(preview));
    // Its transform as it shows: enlarged (by the view's centred scale too) and drifted.
    blurred->setContentScale(preview->imageScale() * preview->contentScale());
    // The drift is scaled by the view's centred scale alone, not by the enlargement. With an
    // enlargement of 1.2, a centred scale of 0.5 and a drift of (10, 4), the sprite gets scale 0.6
    // and offset (5, 2).
    blurred->setContentOffset(preview->contentOffset() * preview->contentScale());
    // A drop can come before the drag's preview is made: the sprite takes it when it arrives.
    QObject::connect(preview, &GWBlurredMovableImageView::contentsUpdated, blurred,
                     [blurred, preview] { blurred->setPixmap(previewPicture(preview)); });
    // The picture keeps covering the sprite, cropped where needed, while the sprite's proportions
    // change to the window's.
    blurred->setContentMode(GWSpriteContentMode::AspectFill);
    blurred->setCornerRadius(kGWTransitionCornerRadius);
    // This scales the whole sprite, whereas the content scale above acts on the picture inside it.
    blurred->setScale(spring->popScale());
    // A preview asked for (by the drag or the open panel) is the one the transition shows.
    blurred->setContentOpacity(main->blurImageURL().isEmpty() ? 0 : 1);

    // The controls without the open button, which moves on its own.
    QWidget* button = main->openButton();
    // The button is hidden just long enough to keep it out of the controls' picture, then gets its
    // earlier state back before it is pictured itself.
    const bool buttonShown = button->isVisibleTo(open);
    button->setVisible(false);
    spriteFromView(kControlsSprite, main->controlsContainer(), offset);
    button->setVisible(buttonShown);
    if (GWSprite* sprite = spriteFromView(kOpenButtonSprite, button, offset))
        sprite->setOpacity(main->openButton()->alphaValue());
}

// Pictures the title bar's buttons and the logo where they are now, and caches where they belong
// inside the bar. The cached values leave out the offset, because the growth uses them as end
// positions in the new window.
void GWOpenAnimationTransitionController::prepareTopBarForTransitionWithInitialRect(const QRectF& initialRect) {
    auto* open = qobject_cast<GWOpenViewController*>(openVC());
    auto* bar = open ? qobject_cast<GWGlintwellTopBarView*>(open->mainView()->titleBarView()) : nullptr;
    if (!bar) return;
    const QPointF offset = initialRect.topLeft();
    QWidget* buttons = bar->titleBarButtons();
    spriteFromView(kTitleBarButtonsSprite, buttons, offset);
    cachedTitleBarButtonsTopLeft_ = rectInView(buttons, bar).topLeft();
    QWidget* logo = bar->glintwellButton();
    // A hidden logo gets no sprite, so the growth has nothing to move for it; its top is cached
    // all the same.
    if (logo->isVisibleTo(bar)) spriteFromView(kLogoSprite, logo, offset);
    cachedGlintwellButtonTop_ = rectInView(logo, bar).y();
}

void GWOpenAnimationTransitionController::animateOpenViewBackgroundColor(const QColor& color) {
    if (GWSprite* background = canvas()->sprite(kBackgroundSprite))
        background->animate("overlayColor", GWSpriteProperty::BackgroundColor, color, kDurationMs);
}

// Starts all the growth's animations together for the same duration. The unnamed rect is not used,
// as the sprites already stand at their start. The end is reported by the controls' fade, or at
// once when there is no controls sprite.
void GWOpenAnimationTransitionController::animateOpenViewWithInitialRect(const QRectF&, QSizeF size,
                                                                         Completion completion) {
    const double W = size.width(), H = size.height();
    const int64_t mode = currentTransition_.endMode;
    auto centred = [W, H](QSizeF s) { return GWMiddleRect(s, QSizeF(W, H)); };
    if (GWSprite* background = canvas()->sprite(kBackgroundSprite))
        background->animate("overlaySize", GWSpriteProperty::Frame, centred({W, H}), kDurationMs);
    if (GWSprite* blurred = canvas()->sprite(kBlurredSprite)) {
        // The preview grows about its centre to the whole window.
        const QPointF c = blurred->frame().center();
        // For an 800x600 window and a preview centred at (400, 310) the target is (0, 10, 800,
        // 600).
        blurred->animate("blurredSize", GWSpriteProperty::Frame, QRectF(c.x() - W * 0.5, c.y() - H * 0.5, W, H),
                         kDurationMs);
        // The picture's enlargement and drift end: it comes to rest filled and centred.
        blurred->animate("blurredContentsTransform", GWSpriteProperty::ContentScale, 1.0, kDurationMs);
        blurred->animate("blurredContentsPosition", GWSpriteProperty::ContentOffset, QPointF(0, 0), kDurationMs);
        const GWAnimatableViews openViews = screenAnimatableViews(openVC());
        const auto blurIsShown = openViews.find(kGWOpenViewControllerBlurIsShownKey);
        // On the way to the gallery the preview fades out from full. Otherwise it fades in, but
        // only if the open screen publishes the blur flag as true; with the flag unset or false it
        // keeps the opacity given at preparation.
        if (mode == GWExportViewMode_MultipleView) {
            blurred->setContentOpacity(1);
            blurred->animate("blurredContentsOpacity", GWSpriteProperty::ContentOpacity, 0.0, kDurationMs);
        } else if (blurIsShown != openViews.end() && blurIsShown->second.flag.value_or(false)) {
            blurred->setContentOpacity(0);
            blurred->animate("blurredContentsOpacity", GWSpriteProperty::ContentOpacity, 1.0, kDurationMs);
        }
    }
    if (GWSprite* controls = canvas()->sprite(kControlsSprite)) {
        // Kept in a member so that the fade's callback can take it out; an empty completion simply
        // makes that callback do nothing.
        openAnimationFinishedHandler_ = std::move(completion);
        QPointer<GWOpenAnimationTransitionController> self(this);
        // Interrupted or not, the fade's end moves the transition on.
        controls->animate("controlsOpacity", GWSpriteProperty::Opacity, 0.0, kDurationMs, [self](bool) {
            if (!self || !self->openAnimationFinishedHandler_) return;
            auto handler = std::move(self->openAnimationFinishedHandler_);
            // A moved-from std::function has no defined content, so it is emptied explicitly.
            // Doing so before the call makes the handler run once and lets it start work that
            // stores a new one.
            self->openAnimationFinishedHandler_ = {};
            handler(true);
        });
    } else if (completion) {
        completion(true);
    }
    if (GWSprite* button = canvas()->sprite(kOpenButtonSprite)) {
        const QSizeF s = button->frame().size();
        // The button comes to rest in the bottom right corner: with a 100x30 button in an 800x600
        // window, at (689, 559).
        button->animate("position", GWSpriteProperty::Position,
                        QPointF(W - s.width() - kOpenButtonMargin, H - s.height() - kOpenButtonMargin), kDurationMs);
    }
    if (GWSprite* buttons = canvas()->sprite(kTitleBarButtonsSprite))
        buttons->animate("position", GWSpriteProperty::Position, cachedTitleBarButtonsTopLeft_, kDurationMs);
    // Centred across the new width at its old height in the bar: a logo 120 wide in a window 800
    // wide goes to x = 340.
    if (GWSprite* logo = canvas()->sprite(kLogoSprite))
        logo->animate("position", GWSpriteProperty::Position,
                      QPointF(W * 0.5 - logo->frame().width() * 0.5, cachedGlintwellButtonTop_), kDurationMs);
}

std::vector<QRectF> GWOpenAnimationTransitionController::prepareCellRects() {
    auto* d = delegateAs<GWOpenAnimationDelegate>();
    // An empty result tells the caller to go on without cells.
    if (!d || !d->answersGalleryCellRects()) return {};
    const double H = view()->height();
    std::vector<QRectF> rects;
    // The delegate measures from the bottom edge and the sprites from the top, so y is turned
    // over: in an overlay 600 high, a cell at y = 20 and 100 high goes to 600 - 20 - 100 = 480.
    // The overlay must already have its new height.
    for (const QRectF& r : d->exportAnimationTransitionCalculateGalleryCellRects(this))
        rects.emplace_back(r.x(), H - r.y() - r.height(), r.width(), r.height());
    return rects;
}

std::vector<GWSprite*> GWOpenAnimationTransitionController::createCells(const std::vector<QRectF>& rects) {
    std::vector<GWSprite*> cells;
    if (rects.empty()) return cells;
    GWExportMultiContainerAnimatable* gallery = multiVC();
    const std::vector<std::string> paths = gallery ? gallery->imagePaths() : std::vector<std::string>{};
    // All cells start stacked in the middle at the first cell's size and spread out from there.
    const QRectF start = GWMiddleRect(rects.front().size(), view()->size());
    const QSizeF thumb = gallery ? gallery->cellSize() : QSizeF();
    const double dpr = canvas()->devicePixelRatioF();  // the manager is asked in device pixels
    for (size_t i = 0; i < rects.size(); ++i) {
        GWSprite* cell = canvas()->addSprite(kCellSpritePrefix + QString::number(i), start);
        cell->setContentMode(GWSpriteContentMode::AspectFit);
        cell->setContentInset(gallery ? gallery->cellInset() : 0);
        cells.push_back(cell);
        // A rect without a path still gets a sprite, so cells and rects keep matching by index.
        if (i >= paths.size()) continue;
        // Thumbnails that never come leave their cell empty; nothing waits for them.
        const Size pixels{std::round(thumb.width() * dpr), std::round(thumb.height() * dpr)};
        // The size asked for is in whole device pixels: a 100x80 cell on a display with ratio 1.5
        // asks for 150x120.
        GWApp::instance()->fetchCachedImageWithPath(paths[i], pixels,
                                                    onGuiThreadWithUIImages(cell, [cell](const QImage& image) {
                                                        if (!image.isNull()) cell->setImage(image);
                                                    }));
    }
    return cells;
}

void GWOpenAnimationTransitionController::animateCells(const std::vector<GWSprite*>& cells,
                                                       const std::vector<QRectF>& rects, Completion completion) {
    const size_t n = std::min(cells.size(), rects.size());
    if (n == 0) {
        if (completion) completion(true);
        return;
    }
    for (size_t i = 0; i < n; ++i) {
        // Only the last spring reports.
        Completion done;
        // All springs start together with the same parameters, so one can speak for all and the
        // completion runs once: of three cells, the one at index 2 reports.
        if (i + 1 == n)
            done = [completion](bool) {
                if (completion) completion(true);
            };
        cells[i]->springFrame("cellFrame", rects[i], GWSpringFrameParams::defaultParams(), std::move(done));
    }
}

// Puts the live end screen into the overlay and lays it out at once, because animateEndVCWithMode
// takes its picture straight afterwards.
void GWOpenAnimationTransitionController::prepareEndVCWithMode(int64_t mode) {
    QWidget* end = screenView(endVC());
    if (end) {
        view()->embedLiveView(end);
        if (auto* v = qobject_cast<GWView*>(end)) v->layoutIfNeeded();
    }
    if (GWGlintwellWindow* w = window()) {
        w->setTitleBarVisible(true);
        // The button for importing more belongs to the gallery alone and is turned off for other
        // modes.
        w->setShowImportMoreButton(mode == GWExportViewMode_MultipleView);
    }
}

void GWOpenAnimationTransitionController::animateEndVCWithMode(int64_t mode, Completion completion) {
    QList<GWView*> fading;
    if (mode != GWExportViewMode_SingleView && window())
        if (auto* more = qobject_cast<GWView*>(window()->animatableViews()[kGWGalleryViewControllerCollectionViewKey].data()))
            fading << more;
    // This call takes seconds, unlike the sprites' milliseconds, hence the division.
    if (!fading.isEmpty()) appear(true, true, kDurationMs / 1000.0, fading);
    QWidget* end = screenView(endVC());
    // The end screen, pictured as it stands, fades in over the moved controls.
    GWSprite* sprite = canvas()->addSprite(kEndScreenSprite, QRectF(QPointF(0, 0), QSizeF(view()->size())));
    sprite->setPixmap(snapshotWidget(end));
    // Starts transparent so that the moved sprites show until the fade covers them; the end of
    // this fade is the end of the transition.
    sprite->setOpacity(0);
    sprite->animate("endScreenFade", GWSpriteProperty::Opacity, 1.0, kDurationMs, [completion](bool) {
        if (completion) completion(true);
    });
}

// The order is fixed: the picture that fades in is taken from the screen embedded and laid out by
// the first call.
void GWOpenAnimationTransitionController::runEnd(int64_t mode, Completion completion) {
    prepareEndVCWithMode(mode);
    animateEndVCWithMode(mode, std::move(completion));
}

// The base class finishes first, while the overlay is still in place; the overlay is taken away
// last.
void GWOpenAnimationTransitionController::actualFinishTransitionWithMode(int64_t mode) {
    GWExportAnimationTransitionController::actualFinishTransitionWithMode(mode);
    removeViewFromSuperview();
}

}  // namespace gw
