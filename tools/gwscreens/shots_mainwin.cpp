// The main window's own pictures: the open screen (empty, while photos are dragged over it
// and while dropped ones are checked), one enhanced photo (mode 1), the gallery (mode 2), the title-bar and main menus and the
// about window.
#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>
#include <QDragEnterEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "app/GWApp.h"
#include "screen_shots.h"
#include "screens/GWAboutWindowController.h"
#include "screens/window/GWGlintwellWindow.h"
#include "screens/window/GWGlintwellWindowController.h"
#include "screens/gallery/GWGalleryGrid.h"
#include "screens/gallery/GWGalleryViewController.h"
#include "screens/GWMenuController.h"
#include "screens/export/GWExportSingleImageViewController.h"

namespace {
const char* const kAstronaut = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";
// Real photos large enough for the window (800 x 600 at least).
const char* const kFaces = "/usr/share/doc/libdlib19.1/examples/faces/bald_guys.jpg";
const char* const kDogs = "/usr/share/doc/libdlib19.1/examples/faces/dogs.jpg";
const char* const kSky = "/usr/lib/python3/dist-packages/skimage/data/hubble_deep_field.jpg";
const char* const kRaw = "/usr/share/doc/rawtran/IMG_5952.CR2";

// Lets the image work the shot started end before the window goes.
void finishImageWork() {
    gw::GWApp::processManager()->ipQueue().waitUntilAllOperationsAreFinished(std::chrono::seconds(120));
}
}

GW_SCREEN_SHOT(open_screen) {
    gw::GWGlintwellWindowController controller;
    controller.showWindow();
    ctx.write("open-screen.png", controller.window());
}

// A photo dragged over the window: the drop area grown, the blurred preview under the pointer.
GW_SCREEN_SHOT(open_screen_drag_hover) {
    gw::GWGlintwellWindowController controller;
    controller.showWindow();
    ctx.advance(500);
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(kAstronaut)});
    QDragEnterEvent enter(QPoint(300, 160), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(controller.dragView(), &enter);
    QDragMoveEvent move(QPoint(300, 160), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(controller.dragView(), &move);
    if (auto* open = qobject_cast<gw::GWOpenViewController*>(controller.currentVC())) {
        auto* preview = open->mainView()->springView()->blurredView();
        ctx.advanceUntil([&] { return !preview->image().isNull() && preview->alphaValue() == 1; });
    }
    ctx.write("open-screen-drag-hover.png", controller.window(), 2000);
}

// Dropped photos still being checked: the open screen under the indeterminate progress.
GW_SCREEN_SHOT(open_screen_checking) {
    gw::GWGlintwellWindowController controller;
    controller.showWindow();
    ctx.advance(500);
    controller.showCheckInProgress(controller.currentVC(), true);
    ctx.write("open-screen-checking.png", controller.window(), 1000);
}

void showEnhancedSinglePhoto(gw::GWGlintwellWindowController& controller, gwscreens::ShotContext& ctx,
                             const char* photo) {
    controller.showWindow();
    ctx.advance(300);
    controller.simulateDrop({photo ? photo : kFaces});
    ctx.answerFileChecks();
    ctx.advanceUntil([&] {
        auto* single = qobject_cast<gw::GWExportSingleImageViewController*>(controller.currentVC());
        return single && single->currentState() == gw::GWExportImageViewControllerState_Processed &&
               !single->hasLoadingAnimationView();
    });
}

GW_SCREEN_SHOT(main_window_single) {
    gw::GWGlintwellWindowController controller;
    showEnhancedSinglePhoto(controller, ctx);
    ctx.write("main-window-single.png", controller.window(), 1500);
    finishImageWork();
}

// A very tall photo (1000 x 6000, a real photo repeated down a strip): the window keeps the
// room its controls need and shows the whole photo inside.
GW_SCREEN_SHOT(main_window_tall_photo) {
    QTemporaryDir folder;
    const QImage photo = QImage(kFaces).scaledToWidth(1000, Qt::SmoothTransformation);
    QImage strip(1000, 6000, QImage::Format_RGB32);
    QPainter p(&strip);
    for (int y = 0; y < strip.height(); y += photo.height()) p.drawImage(0, y, photo);
    p.end();
    const QString file = folder.filePath("tower.jpg");
    if (!strip.save(file, "JPEG", 90)) return;
    gw::GWGlintwellWindowController controller;
    showEnhancedSinglePhoto(controller, ctx, file.toUtf8().constData());
    ctx.write("main-window-tall-photo.png", controller.window(), 1500);
    finishImageWork();
}

// What an X server shows of the window and around it (a window manager without a compositing
// manager blends nothing): taken from the server's screen, only when run on one.
void writeAsTheXServerShowsIt(gwscreens::ShotContext& ctx, const QString& fileName, QWidget* window) {
    window->show();
    ctx.advanceUntil([&] { return window->windowHandle() && window->windowHandle()->isExposed(); });
    for (int i = 0; i < 50; ++i) {  // the server draws what the window sent it
        ctx.advance(16);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const QRect around = window->frameGeometry().adjusted(-24, -24, 24, 24);
    ctx.write(fileName, window->screen()->grabWindow(0, around.x(), around.y(), around.width(), around.height()).toImage());
}

GW_SCREEN_SHOT(open_screen_x11) {
    if (QGuiApplication::platformName() != "xcb") return;
    gw::GWGlintwellWindowController controller;
    controller.showWindow();
    writeAsTheXServerShowsIt(ctx, "open-screen.png", controller.window());
}

GW_SCREEN_SHOT(main_window_single_x11) {
    if (QGuiApplication::platformName() != "xcb") return;
    gw::GWGlintwellWindowController controller;
    showEnhancedSinglePhoto(controller, ctx);
    writeAsTheXServerShowsIt(ctx, "main-window-single.png", controller.window());
    finishImageWork();
}

// Mode 2: the gallery of several photos, each enhanced.
GW_SCREEN_SHOT(main_window_gallery) {
    gw::GWGlintwellWindowController controller;
    controller.showWindow();
    ctx.advance(300);
    controller.simulateDrop({kFaces, kDogs, kSky, kRaw});
    ctx.answerFileChecks();
    ctx.advanceUntil([&] {
        auto* gallery = controller.galleryViewController();
        if (!gallery) return false;
        const auto items = gallery->collectionView()->visibleItems();
        if (items.empty()) return false;
        for (gw::GWGallerySlide* item : items)
            if (item->mainView()->processedPreview()->image().isNull()) return false;
        return true;
    });
    ctx.write("main-window-gallery.png", controller.window(), 1500);
    finishImageWork();
}

GW_SCREEN_SHOT(title_bar_menu) {
    std::unique_ptr<QMenu> menu(gw::GWMenuController::glintwellTitleBarMainAppMenuWithTarget(nullptr));
    gw::GWMenuController::validateMenu(menu.get(), 1, false);
    menu->popup(QPoint(0, 0));
    ctx.write("title-bar-menu.png", menu.get(), 300);
    menu->hide();
}

// The main menu and its menus side by side, as with one photo on screen.
GW_SCREEN_SHOT(main_menu) {
    gw::GWGlintwellWindowController controller;
    ctx.advance(100);  // the open screen is in place (and has validated for no photo)
    QMenu* main = gw::GWMenuController::mainMenu();
    gw::GWMenuController::validateMenu(main, 1, false);
    std::vector<QImage> menus;
    for (QMenu* menu : {main, gw::GWMenuController::appMenu(), gw::GWMenuController::fileMenu(),
                        gw::GWMenuController::shareMenuItem()->menu(), main->actions().back()->menu()}) {
        menu->popup(QPoint(0, 0));
        ctx.advance(300);
        menus.push_back(menu->grab().toImage());
        menu->hide();
    }
    constexpr int kGap = 12;
    int width = kGap, height = 0;
    for (const QImage& shown : menus) width += shown.width() + kGap, height = std::max(height, shown.height());
    QImage sheet(width, height + 2 * kGap, QImage::Format_ARGB32);
    sheet.fill(QColor(236, 236, 236));
    QPainter p(&sheet);
    int x = kGap;
    for (const QImage& shown : menus) p.drawImage(x, kGap, shown), x += shown.width() + kGap;
    p.end();
    ctx.write("main-menu.png", sheet);
}

GW_SCREEN_SHOT(about_window) {
    gw::GWAboutWindowController about;
    about.startForWindow(nullptr);
    // The credits scroll in from below the visible area: taken halfway through a pass.
    ctx.write("about-window.png", &about, 5000);
}
