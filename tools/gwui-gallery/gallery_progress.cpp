#include "gallery_progress.h"

#include "gallery_page.h"

#include <QPainter>

#include "ui/GWFonts.h"
#include "ui/GWImageViews.h"
#include "ui/GWLoadingAnimation.h"
#include "ui/GWPhaseLabels.h"
#include "ui/GWProgress.h"
#include "ui/GWRandom.h"

using namespace gw;

namespace {

struct Phases : QObject, GWPhaseLabelDataSource {
    QSizeF processingImageSize(GWPhaseLabelView*) override { return {4000, 3000}; }
    QStringList phaseDescriptions(GWPhaseLabelView*) override {
        return {"Analyzing Image", "Looking for Faces", "Adjusting Exposure", "Enhancing Colors", "Saving"};
    }
};

QImage photo() {
    QImage img(520, 300, QImage::Format_RGB32);
    QPainter p(&img);
    QLinearGradient g(0, 0, 520, 300);
    g.setColorAt(0, QColor(70, 60, 90));
    g.setColorAt(1, QColor(30, 50, 70));
    p.fillRect(img.rect(), g);
    return img;
}

}  // namespace

QWidget* progressPage(const std::function<void()>& settle) {
    GWRandom::seed(2024);
    auto* page = new GalleryPage("Glintwell progress", {1180, 600});
    page->show();
    int y = 70;

    page->caption({24, y}, "GWLineProgressView: 0, 0.35, 0.7 with its flare, 1.0, one-pixel height, three-colour gradient");
    const double values[] = {0, 0.35, 0.7, 1.0};
    std::vector<GWLineProgressView*> lines;
    for (int i = 0; i < 4; ++i) {
        auto* line = new GWLineProgressView(page);
        line->setGeometry(24 + i * 190, y + 16, 170, 8);
        line->startProgress();
        line->setProgress(values[i]);
        lines.push_back(line);
    }
    auto* thin = new GWLineProgressView(page);
    thin->setGeometry(784, y + 16, 170, 8);
    thin->setOnePixelHeight(true);
    thin->startProgress();
    thin->setProgress(0.6);
    auto* colours = new GWLineProgressView(page);
    colours->setGeometry(974, y + 16, 180, 8);
    colours->setColors({QColor(84, 92, 220), QColor(72, 180, 120), QColor(255, 197, 73)});
    colours->startProgress();
    colours->setProgress(0.9);
    y += 60;

    page->caption({24, y}, "GWProgressView: 4 parts at 0, 1, 2 and 4 reached, over the moving stripes; GWHorizontalProgressView");
    const unsigned parts[] = {0, 1, 2, 4};
    for (int i = 0; i < 4; ++i) {
        auto* bar = GWBasicView::create<GWProgressView>(page);
        bar->setGeometry(24 + i * 240, y + 14, 222, 14);
        bar->setBackgroundColor(Qt::black);
        bar->setRoundsCornersToFitHeight(true);
        bar->setPartsCount(4);
        bar->setCurrentPart(parts[i]);
        bar->show();
        bar->startAnimation();
    }
    auto* loop = new GWHorizontalProgressView(page);
    loop->setGeometry(990, y + 8, 80, 26);
    loop->show();
    y += 70;

    page->caption({24, y}, "GWLoadingLabelView and GWExportingLabelView: phase texts paced by the learned seconds per megapixel");
    static Phases phases;
    auto* loading = GWLoadingLabelView::loadingLabelView(page);
    loading->setGeometry(24, y + 10, 300, 26);
    loading->setDataSource(&phases);
    loading->startAnimation();
    auto* exporting = GWExportingLabelView::exportingLabelView(page);
    exporting->setGeometry(360, y + 10, 300, 26);
    exporting->setDataSource(&phases);
    exporting->startAnimation();
    auto* last = GWExportingLabelView::exportingLabelView(page);
    last->setGeometry(700, y + 10, 300, 26);
    last->setDataSource(&phases);
    last->startAnimation();
    last->showLastPhase();
    for (QWidget* w : {static_cast<QWidget*>(loading), static_cast<QWidget*>(exporting), static_cast<QWidget*>(last)})
        w->show();
    y += 60;

    page->caption({24, y}, "GWLoadingAnimationView over a blurred preview, with a copy of other colour inside it");
    auto* preview = GWBasicView::create<GWImageViewFill>(page);
    preview->setGeometry(24, y + 12, 520, 300);
    preview->setImage(photo());
    preview->show();
    auto* dots = GWBasicView::create<GWLoadingAnimationView>(preview);
    dots->setGeometry(0, 0, 520, 300);
    dots->setDotsCount(104);
    dots->setDotsRadius(1.44);
    dots->setDotsAlpha(0.534);
    dots->strongDotConnectionDinstanceRate = 0.126;
    dots->weakDotConnectionDinstanceRate = 0.2;
    dots->mouseRadiusRate = 0.8;
    dots->pointerLocation = [] { return QPointF(260, 150); };
    dots->show();
    GWLoadingAnimationView* inner = dots->copy(dots);
    inner->setDotsColor(QColor(181, 181, 181));
    inner->pointerLocation = dots->pointerLocation;
    inner->show();

    page->caption({570, y}, "GWProgressWithPercentsWindow overlays: with percentage (43%), indeterminate");
    auto* target1 = new QWidget(page);
    target1->setGeometry(570, y + 12, 280, 300);
    target1->setAutoFillBackground(true);
    QPalette pal = target1->palette();
    pal.setColor(QPalette::Window, QColor(200, 200, 205));
    target1->setPalette(pal);
    target1->show();
    auto* target2 = new QWidget(page);
    target2->setGeometry(870, y + 12, 284, 300);
    target2->setAutoFillBackground(true);
    target2->setPalette(pal);
    target2->show();
    GWProgress::beginProgressWithPercentsForWindow(target1, "Exporting photos");
    GWProgress::setProgressForWindow(0.426, target1);
    GWProgress::beginProgressForWindow(target2, "Processing");

    settle();
    for (GWLineProgressView* line : lines) line->forceHangAnimation();
    settle();
    // Mid-sweep for the picture.
    return page;
}
