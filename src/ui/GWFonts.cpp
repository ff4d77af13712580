#include "ui/GWFonts.h"

#include <QFile>
#include <QFontDatabase>
#include <QStringList>

#include <mutex>

namespace gw::GWFonts {
namespace {
struct Registered {
    QString heavy, black;
};

const Registered& registered() {
    static Registered r;
    static std::once_flag once;
    std::call_once(once, [] {
        const QStringList folders = {"/usr/share/fonts/opentype/inter/", "/usr/share/fonts/truetype/inter/",
                                     "/usr/local/share/fonts/"};
        auto load = [&](const QStringList& files) -> QString {
            for (const QString& folder : folders)
                for (const QString& file : files) {
                    const QString path = folder + file;
                    if (!QFile::exists(path)) continue;
                    const int id = QFontDatabase::addApplicationFont(path);
                    if (id < 0) continue;
                    const QStringList families = QFontDatabase::applicationFontFamilies(id);
                    if (!families.isEmpty()) return families.first();
                }
            return {};
        };
        r.heavy = load({"InterDisplay-ExtraBold.otf", "Inter-ExtraBold.otf", "Inter-ExtraBold.ttf"});
        r.black = load({"InterDisplay-Black.otf", "Inter-Black.otf", "Inter-Black.ttf"});
    });
    return r;
}
}  // namespace

bool registerDisplayFonts() { return !registered().heavy.isEmpty() || !registered().black.isEmpty(); }

QString substituteFamily(const QString& name) {
    if (name == kDisplayHeavy) return registered().heavy;
    if (name == kDisplayBlack) return registered().black;
    return name;
}

QFont font(const QString& name, double pointSize) {
    QFont f;
    const QString family = substituteFamily(name);
    if (!family.isEmpty()) f.setFamily(family);
    if (name == kDisplayHeavy) f.setWeight(QFont::ExtraBold);
    if (name == kDisplayBlack) f.setWeight(QFont::Black);
    // Points of the platform are pixels at 1x; pixel sizes keep the measurements exact.
    f.setPixelSize(std::max(1, int(pointSize + 0.5)));
    return f;
}

}  // namespace gw::GWFonts
