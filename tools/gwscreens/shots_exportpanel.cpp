// The export panel over a photo: the menu shut and open, an export of one and of several
// photos to disk in progress and complete.
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QMouseEvent>

#include <memory>

#include "app/GWPanels.h"
#include "screen_shots.h"
#include "screens/export/GWExportViewController.h"
#include "ui/GWImageViews.h"
#include "ui/services/GWQtPanelPresenter.h"

namespace {

// Drives a real export panel with synthetic mouse clicks and photographs the states it passes
// through. Screen stacks the panel over the first photo in a plain window, and exportToDisk clicks
// through the menu and accepts the save dialog. waitForState then steps the test clock until the
// panel reports the state to be pictured. shootExport runs that sequence inside a scratch folder,
// with its own panel presenter installed for the duration.
const char* const kAstronaut = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";
const char* const kCoffee = "/usr/lib/python3/dist-packages/skimage/data/coffee.png";
const char* const kChelsea = "/usr/lib/python3/dist-packages/skimage/data/chelsea.png";

void press(QWidget* w, QPoint at, bool down) {
    // The buttons argument is the state after the event, so a release carries NoButton.
    QMouseEvent e(down ? QEvent::MouseButtonPress : QEvent::MouseButtonRelease, QPointF(at), w->mapToGlobal(QPointF(at)),
                  Qt::LeftButton, down ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

class Photos : public QObject, public gw::GWExportViewControllerDataSource {
public:
    std::vector<std::string> paths;
    std::vector<std::string> exportControllerPathsToShare() override { return paths; }
};

// A window with a photo filling it and the panel over it.
struct Screen {
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    Photos photos;
    gw::GWExportViewController* panel = nullptr;

    Screen(gwscreens::ShotContext& ctx, std::vector<std::string> paths) {
        photos.paths = std::move(paths);
        window->resize(864, 576);
        window->setStyleSheet("background: black");
        auto* photo = gw::GWBasicView::create<gw::GWImageViewFill>(window.get());
        // Only the first path is displayed, however many are exported; paths must not be empty.
        photo->setImage(QImage(QString::fromStdString(photos.paths.front())));
        gw::embedInContainer(photo);
        photo->show();
        panel = gw::GWExportViewController::create(window.get());
        panel->setDataSource(&photos);
        window->show();
        ctx.advance(700);
        panel->reload();
        ctx.advance(700);
    }
    gw::GWExportSpringMenu* menu() { return qobject_cast<gw::GWExportBeginView*>(panel->exportBeginView())->exportMenu(); }
    void openMenu(gwscreens::ShotContext& ctx) {
        press(menu(), QPoint(menu()->width() - 20, 22), true);
        press(menu(), QPoint(menu()->width() - 20, 22), false);
        ctx.advance(1500);
    }
    // DISK, then the save panel answered into a scratch folder.
    void exportToDisk(gwscreens::ShotContext& ctx, const QString& folder) {
        openMenu(ctx);
        auto* list = menu()->menuContentView();
        // geometry() is in the parent's coordinates, so this point fits the list only while the
        // item views are its direct children.
        const QPoint at = list->itemViews().front()->geometry().center();
        press(list, at, true);
        press(list, at, false);
        QDialog* dialog = nullptr;
        // Polls for up to 200 steps of 16 ms, 3.2 s on the test clock, since the dialog may appear
        // only after events have run.
        for (int i = 0; i < 200 && !dialog; ++i) {
            ctx.advance(16);
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->objectName() == gw::GWQtPanelPresenter::kExportPanelObjectName && w->isVisible())
                    dialog = qobject_cast<QDialog*>(w);
        }
        if (!dialog) return;
        auto* files = qobject_cast<QFileDialog*>(dialog);
        files->setDirectory(folder);
        // A single photo gets a file name; several get only the folder.
        if (photos.paths.size() == 1) files->selectFile(folder + "/enhanced");
        // QFileDialog::accept() is protected, so the call goes through the public
        // QDialog::accept(); being virtual, it still runs the file dialog's own version.
        static_cast<QDialog*>(files)->accept();
    }
    bool waitForState(gwscreens::ShotContext& ctx, uint64_t state) {
        // Tests before advancing, so a state already reached costs no clock time. The limit is
        // 20000 x 16 ms, 320 s on the test clock.
        for (int i = 0; i < 20000; ++i) {
            if (panel->currentState() == state) return true;
            ctx.advance(16);
        }
        return false;
    }
};

void shootExport(gwscreens::ShotContext& ctx, std::vector<std::string> paths, const QString& suffix) {
    auto presenter = std::make_shared<gw::GWQtPanelPresenter>();
    gw::setPanelPresenter(presenter);
    const QString folder = QDir::tempPath() + "/gwscreens-export-" + suffix;
    // Clears what an interrupted run may have left, so the export starts in an empty folder.
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    Screen screen(ctx, std::move(paths));
    screen.exportToDisk(ctx, folder);
    if (screen.waitForState(ctx, 1)) {
        ctx.advance(900);
        // paths was moved into the screen, so the count comes from there: 3 for the "several"
        // shot.
        screen.panel->updateProgress(0, screen.photos.paths.size());
        ctx.write("export_panel_progress_" + suffix + ".png", screen.window.get(), 600);
    }
    if (screen.waitForState(ctx, 2)) ctx.write("export_panel_end_" + suffix + ".png", screen.window.get());
    gw::setPanelPresenter(nullptr);
    QDir(folder).removeRecursively();
}

}  // namespace

GW_SCREEN_SHOT(export_panel_menu) {
    Screen screen(ctx, {kCoffee});
    ctx.write("export_panel_begin.png", screen.window.get());
    screen.openMenu(ctx);
    // The pointer over the first row, as a user choosing it sees it.
    auto* list = screen.menu()->menuContentView();
    // The point is passed in window coordinates, hence the mapping up from the list.
    list->highlightItemIfNeededAtPoint(list->mapTo(list->window(), list->itemViews().front()->geometry().center()));
    ctx.write("export_panel_menu_open.png", screen.window.get(), 100);
}

GW_SCREEN_SHOT(export_panel_one_photo) { shootExport(ctx, {kAstronaut}, "one"); }

// Chelsea comes first, so it is the photo behind the panel.
GW_SCREEN_SHOT(export_panel_several_photos) { shootExport(ctx, {kChelsea, kCoffee, kAstronaut}, "several"); }
