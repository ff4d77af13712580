#include "gallery_progress.h"

QWidget* progressPage(const std::function<void()>&) {
    auto* page = new QWidget;
    page->resize(400, 200);
    return page;
}
