#pragma once
// A gallery page: a dark background, a title and captions drawn over it.
#include <QPainter>
#include <QWidget>

#include <utility>
#include <vector>

#include "ui/GWFonts.h"

class GalleryPage : public QWidget {
public:
    GalleryPage(const QString& title, QSize size) : title_(title) {
        resize(size);
        setAutoFillBackground(true);
        QPalette pal = palette();
        pal.setColor(QPalette::Window, QColor(29, 30, 36));
        setPalette(pal);
    }
    void caption(QPoint at, const QString& text) { captions_.push_back({at, text}); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::TextAntialiasing);
        p.setPen(QColor(220, 222, 230));
        p.setFont(gw::GWFonts::font(gw::GWFonts::kDisplayBlack, 22));
        p.drawText(QPoint(24, 40), title_);
        p.setFont(gw::GWFonts::font(gw::GWFonts::kDisplayHeavy, 11));
        p.setPen(QColor(150, 152, 165));
        for (const auto& [at, text] : captions_) p.drawText(at, text);
    }

private:
    QString title_;
    std::vector<std::pair<QPoint, QString>> captions_;
};
