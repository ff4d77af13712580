/*
 * Builds and drives the views shown while an export runs and after it ends, all on one base that
 * owns a corner button and reports its click to a weakly held delegate. A subclass adds its
 * children in addSubviews, styles them in initialize and places them in layoutStateView, where the
 * parent's layout runs first because the lower rows hang from the title's position. In the
 * progress view the path list and the current part pick one photo. Whether that photo's full-size
 * render is stored is looked up on a request queue, and the answer decides both the phase texts
 * and the trailing dots.
 */
#include "screens/export/GWExportStateViews.h"

#include <QFontMetrics>

#include <algorithm>
#include <cmath>

#include "app/GWApp.h"
#include "app/GWPhotoSizes.h"
#include "app/GWScreenRequests.h"
#include "image/GWImageUtils.h"
#include "platform/localization.h"
#include "screens/export/GWExportShadowView.h"
#include "ui/GWAnimation.h"
#include "ui/GWFonts.h"
#include "ui/GWMainQueueBinding.h"

namespace gw {
namespace {

QString text(const std::string& key) { return QString::fromStdString(localizedString(key)); }

// These are keys for text(), in the order the label receives them. The last one is also the sole
// phase for a photo that is already rendered.
constexpr const char* kExportingPhases[] = {"Preprocessing",   "Enhancing colors", "Defining shadows", "Reducing noise",
                                            "Adjusting contrast", "Doing magic",   "Detailing",        "Saving"};

}  // namespace

// ---- action button base ----

void GWExportActionedBasicView::initialize() {
    GWView::initialize();
    setBackgroundColor(Qt::transparent);
    // The button must exist by now, so addSubviews has to run before this line.
    GWExportShadowView::addStandardShadowToView(actionButton_);
}

void GWExportActionedBasicView::addSubviews() {
    GWView::addSubviews();
    // Each level guards its own children, so a second call adds no duplicates even though the
    // parent's addSubviews is called every time.
    if (actionButton_) return;
    actionButton_ = GWBasicView::create<GWRoundedSpringButton>(this);
    actionButton_->setFontName(GWFonts::kDisplayBlack);
    actionButton_->setBackgroundColor(Qt::white);
    actionButton_->setHoverEnabled(false);
    actionButton_->clickParams().scale = 0.9;
    actionButton_->setTarget(this);
    QPointer<GWExportActionedBasicView> self(this);
    actionButton_->setAction([self] {
        if (self) self->actionButtonDidClick();
    });
    actionButton_->show();
}

void GWExportActionedBasicView::actionButtonDidClick() {
    // The cast yields null both for a missing delegate and for a QObject that does not derive from
    // the delegate class, and the click is then dropped.
    if (auto* d = dynamic_cast<GWExportActionedBasicViewDelegate*>(delegate_.data()))
        d->exportActionedBasicViewDidClickActionButton(this);
}

void GWExportActionedBasicView::resizeEvent(QResizeEvent* e) {
    GWView::resizeEvent(e);
    layoutStateView();
}

void GWExportActionedBasicView::layoutStateView() {
    const QSize s = actionButtonSize();
    // With the default 132 x 44 button and the margin of 11, a view of 800 x 600 puts the button
    // at x 657, y 545.
    actionButton_->setGeometry(width() - int(kMargin) - s.width(), height() - int(kMargin) - s.height(), s.width(),
                               s.height());
}

// ---- titled ----

void GWExportLabeledView::addSubviews() {
    GWExportActionedBasicView::addSubviews();
    if (titleLabel_) return;
    titleLabel_ = GWBasicView::create<GWLabel>(this);
    titleLabel_->setTitleColor(Qt::white);
    titleLabel_->setBackgroundColor(Qt::transparent);
    titleLabel_->setLabelFont(GWFonts::kDisplayHeavy, 15);
    titleLabel_->setSpacing(2);
    titleLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
    titleLabel_->show();
}

// The title is centred, 9 points above the middle, never wider than the view.
void GWExportLabeledView::layoutStateView() {
    // The button is placed first, then the title. In a view 600 high the centre is 291, so the
    // 18-high title runs from 282 to 300.
    GWExportActionedBasicView::layoutStateView();
    const int w = std::min(width(), titleLabel_->sizeHint().width());
    const int h = int(kTitleHeight);
    const double centerY = height() / 2.0 - 9;
    titleLabel_->setGeometry((width() - w) / 2, int(std::lround(centerY - h / 2.0)), w, h);
}

// ---- progress ----

GWExportProcessView::~GWExportProcessView() {
    // The ticker was started with DeleteWhenStopped, so stopping it also disposes of it.
    if (timer_) timer_->stop();
}

void GWExportProcessView::initialize() {
    GWExportLabeledView::initialize();
    actionButton()->setTitle("CANCEL");
    actionButton()->setFontColor(Qt::white);
    actionButton()->setBackgroundColor(QColor::fromRgbF(1, 1, 1, 0.3f));
    titleLabel()->setTitle("EXPORTING TO DISK");
}

void GWExportProcessView::addSubviews() {
    GWExportLabeledView::addSubviews();
    if (progressView_) return;
    progressView_ = GWBasicView::create<GWProgressView>(this);
    progressView_->setRoundsCornersToFitHeight(true);
    progressView_->setBackgroundColor(Qt::black);
    progressView_->show();
    exportingLabelView_ = GWExportingLabelView::exportingLabelView(this);
    // The label asks this view for its phases and image size, which is how the render flag reaches
    // the phase text.
    exportingLabelView_->setDataSource(this);
    exportingLabelView_->show();
    dotLabel_ = new GWLocalizedTextField(this);
    dotLabel_->setStringValue("...");
    dotLabel_->setFont(GWFonts::font(GWFonts::kDisplayHeavy, 15));
    QPalette pal = dotLabel_->palette();
    pal.setColor(QPalette::WindowText, Qt::white);
    dotLabel_->setPalette(pal);
    dotLabel_->setAttribute(Qt::WA_TranslucentBackground);
    dotLabel_->adjustSize();
    dotLabel_->show();
}

std::string GWExportProcessView::currentImagePath() const {
    // A part past the end gives an empty path. With three photos, parts 0 to 2 name one and part
    // 3, when all are done, names none.
    return currentPart_ < imagesPathsToShare_.size() ? imagesPathsToShare_[currentPart_] : std::string();
}

void GWExportProcessView::setImagesPathsToShare(std::vector<std::string> paths) {
    imagesPathsToShare_ = std::move(paths);
    checkCurrentImage();
}

// The stored render may be on disk only, behind the workers' writes: looked up on the screens'
// request queue, the answer kept while the photo is still the current one.
void GWExportProcessView::checkCurrentImage() {
    const std::string path = currentImagePath();
    // One look-up is made per change of photo. An empty path is remembered too, so going from the
    // end back to the first photo looks it up again.
    if (path == checkedPath_) return;
    checkedPath_ = path;
    // Until the answer comes the photo counts as not rendered, so the full phases and the dots
    // show meanwhile.
    currentRendered_ = false;
    if (path.empty()) return;
    auto answer = onGuiThread(this, [this](const std::string& p, bool rendered) {
        // An answer for a photo that is no longer current is dropped. One that matches the flag
        // changes nothing, so the phases are not restarted without need.
        if (p != currentImagePath() || rendered == currentRendered_) return;
        currentRendered_ = rendered;
        dotLabel_->setHidden(dotsHidden());
        // The phases asked for before the answer were the rendering ones.
        if (exportingLabelView_->isRunning()) exportingLabelView_->startAnimation();
        layoutStateView();
    });
    // The queued look-up holds the manager weakly so that it does not keep it alive. If the
    // manager is gone no answer is sent and the flag stays false.
    std::weak_ptr<GWIManager> weakManager = GWApp::processManager();
    screenRequestsQueue().async([weakManager, path, answer] {
        auto manager = weakManager.lock();
        if (!manager) return;
        const DisplayImage image = manager->processedImageForSourcePath(path, Rect{}, Size{});
        // A stored image counts only at the photo's own size: for a photo of 4000 x 3000, a stored
        // 2000 x 1500 image still means that rendering is to come.
        answer(path, image && Size{double(image->width), double(image->height)} == GWImageUtils::sizeForImageWithPath(path));
    });
}

void GWExportProcessView::updateTitleWithServiceType(uint64_t type, const QString* name, uint64_t filesCount) {
    QString title;
    // The missing name is tested first, so type 0 without a name also gets the plain title. For
    // other types the name becomes part of the key: "MAIL" gives "EXPORTING TO MAIL".
    if (!name) {
        title = text("EXPORTING");
    } else if (type == 0) {
        title = text(filesCount > 1 ? "EXPORTING WORKS OF ART" : "EXPORTING A MASTERPIECE");
    } else {
        // The key names the target; a translation takes the name as its argument.
        const std::string key = "EXPORTING TO " + name->toStdString();
        title = QString::fromStdString(localizedFormat(key, {name->toStdString()}));
    }
    titleLabel()->setTitle(title);
    // The title label is only as wide as its text, so a new title needs a new layout.
    layoutStateView();
}

void GWExportProcessView::prepareForReuse() {
    GWExportLabeledView::prepareForReuse();
    // The part goes back to 0 before the check, which reads the current path through it. The dot
    // ticker is not stopped here; that is left to stopAnimation.
    currentPart_ = 0;
    checkCurrentImage();
    dotString_.clear();
    progressView_->prepareForReuse();
}

bool GWExportProcessView::dotsHidden() const { return currentImagePath().empty() || isCachedProcessedImage(); }

void GWExportProcessView::startAnimation() {
    // Without this a second start would leave two tickers running, and the dots would grow twice
    // as fast.
    if (timer_) timer_->stop();
    dotLabel_->setHidden(dotsHidden());
    dotString_.clear();
    dotLabel_->setStringValue(dotString_);
    QPointer<GWExportProcessView> self(this);
    timer_ = new GWTicker(kDotTickMs, [self] {
        if (self) self->onTick();
    }, this);
    timer_->start(QAbstractAnimation::DeleteWhenStopped);
    exportingLabelView_->startAnimation();
    progressView_->startAnimation();
    layoutStateView();
}

void GWExportProcessView::stopAnimation() {
    if (timer_) timer_->stop();
    exportingLabelView_->stopAnimation();
    progressView_->stopAnimation();
}

void GWExportProcessView::onTick() {
    dotLabel_->setHidden(dotsHidden());
    // The text goes from empty to one, two and three dots and then back to empty, a cycle of four
    // ticks. The layout after it picks up a phase text that changed in between.
    dotString_ = dotString_.size() < 3 ? dotString_ + "." : QString();
    dotLabel_->setStringValue(dotString_);
    layoutStateView();
}

void GWExportProcessView::setCurrentPart(unsigned part) {
    currentPart_ = part;
    checkCurrentImage();
    if (part > 0) {
        // With three parts, part 1 or 2 shows the last phase for a second and then starts the
        // phases again for the next photo. Part 3 shows it and stops below. The progress view's
        // parts count must be set before this call.
        exportingLabelView_->showLastPhase();
        if (part < progressView_->partsCount()) {
            QPointer<GWExportingLabelView> label(exportingLabelView_);
            performAfterDelay(this, 1000, [label] {
                if (label) label->startAnimation();
            }, "restartPhases");
        }
    }
    if (part == progressView_->partsCount()) exportingLabelView_->stopAnimation();
    layoutStateView();
}

QSizeF GWExportProcessView::processingImageSize(GWPhaseLabelView*) {
    const std::string path = currentImagePath();
    if (path.empty()) return {};
    const Size s = GWPhotoSizes::knownSizeForPath(path);
    return {s.width, s.height};
}

QStringList GWExportProcessView::phaseDescriptions(GWPhaseLabelView*) {
    QStringList phases;
    // This is the reverse of dotsHidden: the dots accompany the eight rendering phases, and the
    // lone "Saving" goes without them.
    if (!currentImagePath().empty() && !isCachedProcessedImage())
        for (const char* p : kExportingPhases) phases << text(p);
    else
        phases << text("Saving");
    return phases;
}

// Title, 20 points, the bar (12 high, 40 % of the width), 10 points, the phase text with the
// dots right after it.
void GWExportProcessView::layoutStateView() {
    GWExportLabeledView::layoutStateView();
    const int barWidth = int(std::lround(width() * 0.4));
    // QRect::bottom() is the last row inside the rectangle, hence the + 1. In a view of 800 x 600
    // the title ends at 300, the bar is 320 wide at x 240, y 320, and the phase text starts at
    // 342.
    const int barTop = titleLabel()->geometry().bottom() + 1 + 20;
    progressView_->setGeometry((width() - barWidth) / 2, barTop, barWidth, 12);
    // The phase text changes on its own timer: the label spans the view with the text
    // centred, and the dots follow the text's width at every tick.
    const int phaseHeight = exportingLabelView_->sizeHint().height();
    const int phaseTop = barTop + 12 + 10;
    exportingLabelView_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    exportingLabelView_->setGeometry(0, phaseTop, width(), phaseHeight);
    const int textWidth = QFontMetrics(exportingLabelView_->font()).horizontalAdvance(exportingLabelView_->text());
    // Room for three dots is reserved from the start, so the label keeps its width while the dots
    // come and go. A centred text 100 wide in an 800 view ends at 450, which is where the dots
    // begin.
    const int dotsWidth = QFontMetrics(dotLabel_->font()).horizontalAdvance("...") + 2;
    dotLabel_->setGeometry((width() + textWidth) / 2, phaseTop, dotsWidth, phaseHeight);
}

// ---- end ----

void GWExportEndView::initialize() {
    GWExportLabeledView::initialize();
    revealButton_->clickParams().scale = 0.9;
    revealButton_->hoverParams().scale = 1.0;
    actionButton()->hoverParams().scale = 1.0;
    actionButton()->setTitle("DONE");
    titleLabel()->setTitle("EXPORT COMPLETE");
    revealButton_->setTitle("SHOW IN FOLDER");  // no Finder here: the desktop's file manager shows it
    revealShadow_ = GWExportShadowView::addStandardShadowToView(revealButton_);
    // Without a delegate the answer is no, so the button starts hidden; setOutcome and showEvent
    // ask again.
    revealButton_->setVisible(isShowRevealInFinderButton());
}

void GWExportEndView::addSubviews() {
    GWExportLabeledView::addSubviews();
    if (revealButton_) return;
    revealButton_ = GWBasicView::create<GWRoundedSpringButton>(this);
    revealButton_->setBackgroundColor(QColor::fromRgbF(1, 1, 1, 0.3f));
    revealButton_->setFontColor(Qt::white);
    revealButton_->setKerning(2);
    revealButton_->setHoverEnabled(false);
    revealButton_->setTarget(this);
    QPointer<GWExportEndView> self(this);
    revealButton_->setAction([self] {
        if (self) self->revealButtonDidClick();
    });
    writtenNameLabel_ = GWBasicView::create<GWLabel>(this);
    writtenNameLabel_->setTitleColor(Qt::white);
    writtenNameLabel_->setBackgroundColor(Qt::transparent);
    writtenNameLabel_->setLabelFont(GWFonts::kDisplayHeavy, 11);
    writtenNameLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
    writtenNameLabel_->hide();
}

// The writer reports each photo: an export with failures is not announced as complete.
const char* GWExportEndView::titleForOutcome(size_t photos, size_t failed) {
    // For five photos, no failure is complete, two failures are incomplete and five are failed. No
    // failures wins even when the photo count is 0.
    if (failed == 0) return "EXPORT COMPLETE";
    return failed >= photos ? "EXPORT FAILED" : "EXPORT INCOMPLETE";
}

void GWExportEndView::setOutcome(size_t photos, size_t failed, const std::string& writtenName) {
    titleLabel()->setTitle(titleForOutcome(photos, failed));
    writtenNameLabel_->setTitle(QString::fromStdString(writtenName));
    writtenNameLabel_->setVisible(!writtenName.empty());
    // The same end view serves one export after another, and the answer can differ between them,
    // so it is asked for each outcome.
    revealButton_->setVisible(isShowRevealInFinderButton());
    layoutStateView();
}

bool GWExportEndView::isShowRevealInFinderButton() const {
    auto* d = dynamic_cast<GWExportEndViewDelegate*>(delegateObject());
    // The delegate first says whether it answers the question at all; if it does not, the button
    // stays hidden. The cast is there because the delegate takes a non-const view.
    return d && d->answersShouldShowReveal() &&
           d->shouldShowRevealInFinderForExportEndView(const_cast<GWExportEndView*>(this));
}

void GWExportEndView::revealButtonDidClick() {
    if (auto* d = dynamic_cast<GWExportEndViewDelegate*>(delegateObject())) d->exportEndViewDidClickReveal(this);
}

// The delegate is known by the time the view is shown: the button's visibility is decided again.
void GWExportEndView::showEvent(QShowEvent* e) {
    GWExportLabeledView::showEvent(e);
    revealButton_->setVisible(isShowRevealInFinderButton());
    layoutStateView();
}

void GWExportEndView::layoutStateView() {
    GWExportLabeledView::layoutStateView();
    const int top = titleLabel()->geometry().bottom() + 1 + 20;
    // Both rows are placed even while hidden, so they appear in position. In a view of 800 x 600
    // the button is at x 268, y 320 and the file name at y 376.
    revealButton_->setGeometry((width() - 264) / 2, top, 264, 44);
    const int nameWidth = std::min(width(), writtenNameLabel_->sizeHint().width());
    writtenNameLabel_->setGeometry((width() - nameWidth) / 2, top + 44 + 12, nameWidth, 14);
}

}  // namespace gw
