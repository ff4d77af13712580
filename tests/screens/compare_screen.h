#pragma once
// A photo compare in a window of its own, with the curtain on, for the screens' tests.
#include <QApplication>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QPointer>

#include "screens/compare/GWSCompareViewController.h"
#include "ui/ui_test_support.h"

namespace gw::comparetest {

inline void settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

inline QImage solid(int w, int h, QColor c) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(c);
    return img;
}

struct Screen {
    QWidget* window;
    GWSImageViewController* vc = nullptr;
    explicit Screen(int w = 864, int h = 576, const QImage& before = solid(600, 400, QColor(90, 90, 90)),
                    const QImage& after = solid(600, 400, QColor(160, 160, 160)))
        : window(uitest::makeWindow(w, h)) {
        vc = GWSImageViewController::initWithOriginalImage(before, window);
        vc->setGeometry(0, 0, w, h);
        vc->setProcessedImage(after);
        vc->setCurtainEnabled(true);
        settle();
    }
    ~Screen() { delete window; }
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    // The line centre: the middle of the drawn line in the controller's coordinates.
    double lineCentre() const {
        settle();
        return vc->splitLineContainer()->x() + vc->splitLineView()->lineRect().center().x();
    }
    // Presses go to the widget under the pointer; moves and releases to the pressed one.
    QPointer<QWidget> grabber;
    void mouse(QEvent::Type type, double x, double y = 300) {
        if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick)
            grabber = window->childAt(vc->mapTo(window, QPoint(int(x), int(y))));
        QWidget* target = grabber;
        if (!target) return;
        const QPointF global = vc->mapToGlobal(QPointF(x, y));
        const QPointF local = target->mapFromGlobal(global);
        QMouseEvent e(type, local, local, global, Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &e);
        settle();
    }
};

}  // namespace gw::comparetest
