// The main window's own pictures: the open screen (empty, and while photos are dragged over
// it), the title-bar menu and the about window.
#include <QMenu>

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

GW_SCREEN_SHOT(open_screen_drag_hover) {
    gw::GWGlintwellWindowController controller;
    controller.showWindow();
    ctx.advance(500);
    if (auto* open = qobject_cast<gw::GWOpenViewController*>(controller.currentVC())) {
        open->updateBlurredImageWithURL(QUrl::fromLocalFile(kAstronaut));
        open->handleDragDidMoveWhileDragging(QPointF(300, 160));
    }
    ctx.write("open-screen-drag-hover.png", controller.window(), 3000);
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
