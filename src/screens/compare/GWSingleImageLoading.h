#pragma once
// The loading look the single-photo screens share while their photo is processed: two layers
// of drifting dots over the blurred copy, with the phase label centred on them.
#include <QSizeF>
#include <QStringList>

#include <initializer_list>
#include <string>

#include "platform/geometry.h"
#include "ui/GWLoadingAnimation.h"
#include "ui/GWPhaseLabels.h"

namespace gw {

class GWImageViewFill;

// White dots with a grey copy drifting over them, sized like sizeFrom.
GWLoadingAnimationView* makeSingleImageLoadingDots(QWidget* sizeFrom);
// A phase label asking dataSource (a GWPhaseLabelDataSource) for its texts.
GWLoadingLabelView* makeSingleImageLoadingLabel(QObject* dataSource);
// Centres the label on the dots (once).
void attachLoadingLabel(GWLoadingLabelView* label, GWLoadingAnimationView* dots);
// Lays the dots over the blurred copy, filling it (once).
void embedLoadingDots(GWLoadingAnimationView* dots, GWImageViewFill* blurredPreview);
// The size the photo at path is processed at when fitted into fitSize.
QSizeF singleImageProcessingSize(const std::string& path, Size fitSize);
// The localised phase texts for keys, each followed by suffix.
QStringList localizedPhases(std::initializer_list<const char*> keys, const QString& suffix = {});

}  // namespace gw
