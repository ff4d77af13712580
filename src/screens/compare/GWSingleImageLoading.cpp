/*
 * Builds the loading look as one widget tree rooted in the white dots: the grey dots are copied
 * from them, the phase label becomes their child, and they become a child of the blurred preview.
 * The two attaching functions may be called repeatedly, since each returns early once the parent
 * is right.
 */
#include "screens/compare/GWSingleImageLoading.h"

#include "app/GWPhotoSizes.h"
#include "image/GWImageUtils.h"
#include "ui/GWCommon.h"
#include "ui/GWImageViews.h"
#include "ui/GWView.h"

namespace gw {

GWLoadingAnimationView* makeSingleImageLoadingDots(QWidget* sizeFrom) {
    auto* dots = new GWLoadingAnimationView;
    dots->setGeometry(sizeFrom->rect());
    dots->initialize();
    dots->setDotsCount(104);
    dots->setDotsRadius(1.44);
    dots->setDotsAlpha(1.0);
    dots->setDotsColor(QColor(Qt::white));
    dots->mouseRadiusRate = 0.534;
    dots->strongDotConnectionDinstanceRate = 0.027;
    dots->weakDotConnectionDinstanceRate = 0.126;
    // Copied after the counts and rates are set, so both layers share them and differ here in
    // colour alone.
    GWLoadingAnimationView* second = dots->copy(dots);
    second->setDotsColor(QColor::fromRgbF(0.71f, 0.71f, 0.71f, 1.0f));
    embedInContainer(second);
    second->show();
    return dots;
}

GWLoadingLabelView* makeSingleImageLoadingLabel(QObject* dataSource) {
    GWLoadingLabelView* label = GWLoadingLabelView::loadingLabelView();
    label->setDataSource(dataSource);
    return label;
}

void attachLoadingLabel(GWLoadingLabelView* label, GWLoadingAnimationView* dots) {
    if (label->parentWidget() == dots) return;
    label->setParent(dots);
    // Qt hides a widget when its parent changes, so it has to be shown again.
    label->show();
    addLayoutRule(label, GWLayoutRule::CenterInSuperview);
}

void embedLoadingDots(GWLoadingAnimationView* dots, GWImageViewFill* blurredPreview) {
    if (dots->parentWidget() == blurredPreview) return;
    dots->setParent(blurredPreview);
    embedInContainer(dots);
    dots->show();
}

QSizeF singleImageProcessingSize(const std::string& path, Size fitSize) {
    // The photo's size is looked up by its path; no image is decoded here.
    const Size fitted = imageSize(GWPhotoSizes::knownSizeForPath(path), fitSize);
    return {fitted.width, fitted.height};
}

QStringList localizedPhases(std::initializer_list<const char*> keys, const QString& suffix) {
    QStringList phases;
    for (const char* key : keys) phases << GWSLocalization::localizedStringForKey(key) + suffix;
    return phases;
}

}  // namespace gw
