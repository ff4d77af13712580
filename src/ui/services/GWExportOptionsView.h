#pragma once
// The export options under the export panel's file view: the file type among the writable
// ones (the last one chosen is remembered), the JPEG quality or the TIFF compression, and
// the depth; it hands back the type, the depth and the properties the files are written with.
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/GWExportOptionsModel.h"

class QComboBox;
class QSlider;
class QStackedWidget;
class QFileDialog;

namespace gw {

class GWExportOptionsView : public QWidget {
    Q_OBJECT
public:
    // A new view set up with these values (no metadata, colour space 0, no type and depth 0
    // from the export panel).
    static GWExportOptionsView* exportOptionsViewWithMetadata(Value metadata, int32_t colorSpace,
                                                              std::optional<std::string> saveType, uint64_t depth,
                                                              QWidget* parent = nullptr,
                                                              UserDefaults& defaults = UserDefaults::standard());
    void initializeWithMetadata(Value metadata, int32_t colorSpace, std::optional<std::string> saveType,
                                uint64_t depth, UserDefaults& defaults = UserDefaults::standard());

    // The writable types without the ones never offered, and their readable names.
    static std::vector<std::string> saveTypes();
    static std::vector<std::string> readableSaveTypes();

    // The panel shows only files of the current type, and new names get its extension.
    void addViewToSavePanel(QFileDialog* panel);

    std::string type() const { return model_ ? model_->type() : std::string(); }
    uint64_t depth() const { return model_ ? model_->depth() : 8; }
    Value imageProperties() const { return model_ ? model_->imageProperties() : Value(ValueDictionary{}); }
    int32_t colorSpace() const { return model_ ? model_->colorSpace() : 0; }
    int colorSpaceIndex() const;

    // The control actions (the pop-ups and the slider call them).
    void typeDidChange();
    void compressionDidChange();
    void qualityDidChange();

    QComboBox* popUpButton() const { return popUpButton_; }
    QStackedWidget* tabView() const { return tabView_; }
    QComboBox* compressionPopUpButton() const { return compressionPopUpButton_; }
    QComboBox* depthPopUpButton() const { return depthPopUpButton_; }
    QComboBox* colorSpacePopUpButton() const { return colorSpacePopUpButton_; }
    QSlider* qualitySlider() const { return qualitySlider_; }
    QWidget* colorSpaceView() const { return colorSpaceView_; }

    // The name filter of a type for a file panel, and its extensions ("jpg", "jpeg").
    static QString nameFilterForType(const std::string& type);
    static std::vector<std::string> extensionsForType(const std::string& type);

signals:
    void typeChanged(const QString& type);

private:
    explicit GWExportOptionsView(QWidget* parent);
    void build();
    void applyTypeToPanel();

    std::unique_ptr<GWExportOptionsModel> model_;
    QComboBox* popUpButton_ = nullptr;
    QStackedWidget* tabView_ = nullptr;
    QComboBox* compressionPopUpButton_ = nullptr;
    QComboBox* depthPopUpButton_ = nullptr;
    QComboBox* colorSpacePopUpButton_ = nullptr;
    QSlider* qualitySlider_ = nullptr;
    QWidget* colorSpaceView_ = nullptr;
    QFileDialog* panel_ = nullptr;
    bool settingUp_ = false;
};

}  // namespace gw
