// The main window's own pictures: the open screen (empty, and while photos are dragged over
// it), the title-bar menu and the about window.
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QMenu>
#include <QMimeData>

#include "screen_shots.h"
#include "screens/GWAboutWindowController.h"
#include "screens/GWGlintwellWindow.h"
#include "screens/GWGlintwellWindowController.h"
#include "screens/GWMenuController.h"

namespace {
const char* const kAstronaut = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";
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

GW_SCREEN_SHOT(title_bar_menu) {
    std::unique_ptr<QMenu> menu(gw::GWMenuController::glintwellTitleBarMainAppMenuWithTarget(nullptr));
    gw::GWMenuController::validateMenu(menu.get(), 1, false);
    menu->popup(QPoint(0, 0));
    ctx.write("title-bar-menu.png", menu.get(), 300);
    menu->hide();
}

GW_SCREEN_SHOT(about_window) {
    gw::GWAboutWindowController about;
    about.startForWindow(nullptr);
    ctx.write("about-window.png", &about, 300);
}
