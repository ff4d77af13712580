#pragma once
// What the main window, its screens and the export panel know of each other: the window
// mode and the small interfaces a screen may offer. Optional members have defaults that
// mean "does not answer".
#include <QMouseEvent>
#include <QPointer>
#include <QSizeF>
#include <QWidget>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

class QAction;

namespace gw {

class GWExportMenuItem;

// The window mode, shared by the window controller, the main window's size mode and the
// transitions.
enum GWExportViewMode : int64_t {
    GWExportViewMode_Open = 0,          // nothing loaded: drop or choose photos
    GWExportViewMode_SingleView = 1,    // one photo, before/after
    GWExportViewMode_MultipleView = 2,  // gallery of several photos
};

// 0 photos give the open screen, exactly one the single photo, any other number the gallery.
int64_t viewModeFromPathsCount(size_t count);
// The mode's name in the log; "None" for a value outside the three modes.
const char* viewModeLogName(int64_t mode);

// One entry of a screen's animatable views: a view, or for a few keys a flag instead
// ("GWOpenViewControllerBlurIsShownKey").
struct GWAnimatableEntry {
    QPointer<QWidget> view;
    std::optional<bool> flag;

    GWAnimatableEntry() = default;
    GWAnimatableEntry(QWidget* v) : view(v) {}
    GWAnimatableEntry(const QPointer<QWidget>& v) : view(v) {}
    static GWAnimatableEntry boolean(bool value) {
        GWAnimatableEntry entry;
        entry.flag = value;
        return entry;
    }
    QWidget* data() const { return view.data(); }
    operator QWidget*() const { return view.data(); }
};

// Views that a mode transition may move, fade or re-parent, by key.
using GWAnimatableViews = std::map<std::string, GWAnimatableEntry>;

class GWExportContainerAnimatable {
public:
    virtual ~GWExportContainerAnimatable() = default;
    virtual GWAnimatableViews animatableViews() const = 0;
};

// The gallery as the mode transitions see it: its photos and where a photo lies in a cell.
class GWExportMultiContainerAnimatable : public GWExportContainerAnimatable {
public:
    virtual std::vector<std::string> imagePaths() const = 0;
    virtual double cellInset() const = 0;
    virtual QSizeF cellSize() const = 0;
};

// A screen from which exports run; 0 when none runs.
class GWExportableController {
public:
    virtual ~GWExportableController() = default;
    virtual uint64_t exportState() const = 0;
};

// A handle that a press near it drags (the before/after divider): the window hands it the
// press, the drag and the release instead of moving or resizing itself.
class GWPointerHandle {
public:
    virtual ~GWPointerHandle() = default;
    // Whether a press at this point (in the handle widget's coordinates) grabs the handle.
    virtual bool grabsPointerAt(QPointF point) const = 0;
    virtual void pointerPressed(QMouseEvent* press) = 0;
    virtual void pointerDragged(QMouseEvent* move) = 0;
};

class GWExportControllerUpdatable {
public:
    virtual ~GWExportControllerUpdatable() = default;
    // Sent before the window closes or starts over.
    virtual void willPrepareToHideWindow() {}
};

class GWGlintwellMenuProtocol {
public:
    virtual ~GWGlintwellMenuProtocol() = default;
    // Starts the export to the item's target; false when this object does not answer it.
    virtual bool selectShareMenuItem(const GWExportMenuItem& item) {
        (void)item;
        return false;
    }
    // True while an export runs.
    virtual bool isProcessingImages() const { return false; }
    // In plug-in mode a screen that answers validates the window's menu items itself.
    virtual bool answersValidateMenuItem() const { return false; }
    virtual bool validateMenuItem(QAction* item) {
        (void)item;
        return true;
    }
};

}  // namespace gw
