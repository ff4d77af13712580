/*
 * Builds the form of export settings and keeps a GWExportOptionsModel in step with it. build()
 * makes the controls once; initializeWithMetadata() then creates the model and loads the controls
 * from it with settingUp_ raised, so that filling them does not count as a choice by the user.
 * After that, a change in a control runs its DidChange method, which writes to the model. A change
 * of type also switches the options page, adjusts the attached file dialog and emits typeChanged.
 */
#include "ui/services/GWExportOptionsView.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QStackedWidget>

#include <algorithm>
#include <cmath>

#include "platform/imaging/image_destination.h"
#include "platform/localization.h"

namespace gw {
namespace {

constexpr int kQualitySteps = 100;
// The values are page indexes of tabView_, so they must follow the order in which build() adds the
// pages.
enum Tab { kNoOptionsTab = 0, kQualityTab = 1, kCompressionTab = 2 };

QString text(const char* key) { return QString::fromStdString(localizedString(key)); }

}  // namespace

GWExportOptionsView::GWExportOptionsView(QWidget* parent) : QWidget(parent) { build(); }

GWExportOptionsView* GWExportOptionsView::exportOptionsViewWithMetadata(Value metadata, int32_t colorSpace,
                                                                        std::optional<std::string> saveType,
                                                                        uint64_t depth, QWidget* parent,
                                                                        UserDefaults& defaults) {
    auto* view = new GWExportOptionsView(parent);
    view->initializeWithMetadata(std::move(metadata), colorSpace, std::move(saveType), depth, defaults);
    return view;
}

std::vector<std::string> GWExportOptionsView::saveTypes() { return GWExportOptionsModel::offeredTypes(); }

// Keeps the order of saveTypes(): a row of the format pop-up, filled from these names, is used as
// an index into that list.
std::vector<std::string> GWExportOptionsView::readableSaveTypes() {
    std::vector<std::string> names;
    for (const auto& type : saveTypes()) names.push_back(ImageDestination::localizedTypeName(type));
    return names;
}

std::vector<std::string> GWExportOptionsView::extensionsForType(const std::string& type) {
    // The preferred extension stays first, because applyTypeToPanel() takes front() as the default
    // suffix and for renamed files.
    std::vector<std::string> out{ImageDestination::preferredFilenameExtension(type)};
    const char* more = type == ImageType::kJPEG ? "jpeg" : type == ImageType::kTIFF ? "tif"
                       : type == ImageType::kHEIC ? "heif" : nullptr;
    // With "jpg" preferred, JPEG gives jpg and jpeg; where the preferred extension already is the
    // extra one, it is listed once.
    if (more && out.front() != more) out.emplace_back(more);
    return out;
}

QString GWExportOptionsView::nameFilterForType(const std::string& type) {
    QStringList patterns;
    for (const auto& e : extensionsForType(type)) patterns << "*." + QString::fromStdString(e);
    // Both arguments are filled in by one call, so a percent sign in the type's name is not taken
    // for a place marker.
    return QString("%1 (%2)").arg(QString::fromStdString(ImageDestination::localizedTypeName(type)), patterns.join(' '));
}

void GWExportOptionsView::build() {
    setObjectName("GWExportOptionsView");
    auto* form = new QFormLayout(this);
    form->setContentsMargins(12, 6, 12, 6);
    form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);

    popUpButton_ = new QComboBox(this);
    form->addRow(text("Format:"), popUpButton_);

    tabView_ = new QStackedWidget(this);
    // The empty page takes index 0, for types with neither a quality nor a compression to set.
    tabView_->addWidget(new QWidget(tabView_));
    auto* qualityPage = new QWidget(tabView_);
    auto* qualityRow = new QHBoxLayout(qualityPage);
    qualityRow->setContentsMargins(0, 0, 0, 0);
    qualityRow->addWidget(new QLabel(text("Quality:"), qualityPage));
    qualitySlider_ = new QSlider(Qt::Horizontal, qualityPage);
    qualitySlider_->setRange(0, kQualitySteps);
    qualitySlider_->setMinimumWidth(160);
    qualityRow->addWidget(qualitySlider_);
    qualityRow->addStretch();
    tabView_->addWidget(qualityPage);
    auto* compressionPage = new QWidget(tabView_);
    auto* compressionRow = new QHBoxLayout(compressionPage);
    compressionRow->setContentsMargins(0, 0, 0, 0);
    compressionRow->addWidget(new QLabel(text("Compression:"), compressionPage));
    compressionPopUpButton_ = new QComboBox(compressionPage);
    // Rows keep the order of compressionItems(), because compressionDidChange() hands the model
    // the row number and not the tag stored with the item.
    for (const auto& item : GWExportOptionsModel::compressionItems())
        compressionPopUpButton_->addItem(text(item.title), QVariant::fromValue<qlonglong>(item.tag));
    compressionRow->addWidget(compressionPopUpButton_);
    compressionRow->addStretch();
    tabView_->addWidget(compressionPage);
    form->addRow(QString(), tabView_);

    // Shown only: the type decides the depth the files get.
    depthPopUpButton_ = new QComboBox(this);
    depthPopUpButton_->addItem(text("8 bits"));
    depthPopUpButton_->addItem(text("16 bits"));
    depthPopUpButton_->setEnabled(false);
    form->addRow(text("Depth:"), depthPopUpButton_);

    // Files are always written in sRGB: the pop-up says so and cannot be changed.
    colorSpaceView_ = new QWidget(this);
    auto* spaceRow = new QHBoxLayout(colorSpaceView_);
    spaceRow->setContentsMargins(0, 0, 0, 0);
    colorSpacePopUpButton_ = new QComboBox(colorSpaceView_);
    colorSpacePopUpButton_->addItem(text("sRGB"));
    colorSpacePopUpButton_->addItem(text("Adobe RGB (1998)"));
    colorSpacePopUpButton_->addItem(text("ProPhoto RGB"));
    colorSpacePopUpButton_->setEnabled(false);
    spaceRow->addWidget(colorSpacePopUpButton_);
    spaceRow->addStretch();
    form->addRow(text("Color space:"), colorSpaceView_);

    // Qt also emits these signals for changes made by code. Without the settingUp_ check, adding
    // the first name to the empty pop-up would select row 0 and set the model to the first type
    // before its own type had been looked up.
    connect(popUpButton_, &QComboBox::currentIndexChanged, this, [this] {
        if (!settingUp_) typeDidChange();
    });
    connect(qualitySlider_, &QSlider::valueChanged, this, [this] {
        if (!settingUp_) qualityDidChange();
    });
    connect(compressionPopUpButton_, &QComboBox::currentIndexChanged, this, [this] {
        if (!settingUp_) compressionDidChange();
    });
}

void GWExportOptionsView::initializeWithMetadata(Value metadata, int32_t colorSpace,
                                                 std::optional<std::string> saveType, uint64_t depth,
                                                 UserDefaults& defaults) {
    settingUp_ = true;
    // The model takes the given or remembered type (JPEG when it is not offered) and
    // remembers it at once.
    model_ = std::make_unique<GWExportOptionsModel>(std::move(metadata), colorSpace, std::move(saveType), depth,
                                                    defaults);
    defaults.synchronize();
    // Emptied first, so that setting the same view up again does not double the rows.
    popUpButton_->clear();
    for (const auto& name : readableSaveTypes()) popUpButton_->addItem(QString::fromStdString(name));
    const auto types = saveTypes();
    const auto at = std::find(types.begin(), types.end(), model_->type());
    popUpButton_->setCurrentIndex(at == types.end() ? 0 : int(at - types.begin()));
    // Called by hand because the signal is muted here; it picks the options page even when the row
    // did not change.
    typeDidChange();
    // Rounded, not cut off: 0.29 * 100 comes out just below 29 in floating point and would
    // otherwise show as 28. The model keeps its own value, as the slider's handler is muted.
    qualitySlider_->setValue(int(std::lround(model_->quality() * kQualitySteps)));
    // Setup selects row 1 each time, and the call below passes that row to the model, since the
    // muted signal does not.
    compressionPopUpButton_->setCurrentIndex(1);
    compressionDidChange();
    depthPopUpButton_->setCurrentIndex(model_->depthItem());
    colorSpacePopUpButton_->setCurrentIndex(colorSpace == 3 ? 2 : colorSpace == 2 ? 1 : 0);
    settingUp_ = false;
}

int GWExportOptionsView::colorSpaceIndex() const { return colorSpacePopUpButton_->currentIndex(); }

void GWExportOptionsView::typeDidChange() {
    if (!model_) return;
    const auto types = saveTypes();
    const int index = popUpButton_->currentIndex();
    // The index is -1 while the pop-up has no rows.
    if (index < 0 || size_t(index) >= types.size()) return;
    const std::string& type = types[size_t(index)];
    model_->setType(type);
    tabView_->setCurrentIndex(type == ImageType::kTIFF                                      ? kCompressionTab
                              : type == ImageType::kJPEG || type == ImageType::kJPEG2000 ? kQualityTab
                                                                                          : kNoOptionsTab);
    // The model must hold the new type by now, since applyTypeToPanel() reads it from there. The
    // signal goes out last, so its receivers find the model, page and panel already changed.
    applyTypeToPanel();
    emit typeChanged(QString::fromStdString(type));
}

void GWExportOptionsView::compressionDidChange() {
    if (model_) model_->setCompressionItem(compressionPopUpButton_->currentIndex());
}

void GWExportOptionsView::qualityDidChange() {
    // Slider position 85 becomes quality 0.85.
    if (model_) model_->setQuality(double(qualitySlider_->value()) / kQualitySteps);
}

// The panel is kept as a plain pointer, not owned, and is used again at each change of type, so it
// has to live as long as the view uses it. Setup and attaching may come in either order:
// applyTypeToPanel() does nothing until both the panel and the model are there.
void GWExportOptionsView::addViewToSavePanel(QFileDialog* panel) {
    panel_ = panel;
    applyTypeToPanel();
}

void GWExportOptionsView::applyTypeToPanel() {
    if (!panel_ || !model_) return;
    const auto type = model_->type();
    const auto extensions = extensionsForType(type);
    panel_->setNameFilter(nameFilterForType(type));
    // A folder's name is taken as typed: the type's extension goes on the files in it.
    if (panel_->fileMode() == QFileDialog::Directory) return;
    panel_->setDefaultSuffix(QString::fromStdString(extensions.front()));
    // A name typed with another image type's extension takes this type's.
    auto* edit = panel_->findChild<QLineEdit*>("fileNameEdit");
    // The field is found by the object name it has in Qt's own dialog; where there is no such
    // field, the typed name is left alone.
    if (!edit) return;
    const QFileInfo name(edit->text());
    const QString suffix = name.suffix().toLower();
    // A name without an extension gets one from the default suffix set above.
    if (suffix.isEmpty()) return;
    for (const auto& t : saveTypes())
        for (const auto& e : extensionsForType(t))
            if (suffix == QString::fromStdString(e)) {
                // Only the last extension is replaced: with TIFF chosen and "tiff" preferred,
                // "trip.day1.JPG" becomes "trip.day1.tiff". A suffix that belongs to no offered
                // type, as in "photo.v2", is taken as part of the name and stays.
                edit->setText(name.completeBaseName() + "." + QString::fromStdString(extensions.front()));
                return;
            }
}

}  // namespace gw
