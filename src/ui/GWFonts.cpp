#include "ui/GWFonts.h"

#include <QFontDatabase>
#include <QSet>
#include <QStringList>

#include <mutex>

#include "platform/log.h"

namespace gw::GWFonts {
namespace {
struct Registered {
    QString heavy, black;
};

// The display faces by family, as fontconfig knows them wherever they are installed: the
// heavy and black weights are picked by weight within the family.
const QStringList& displayFamilies() {
    static const QStringList families = {QStringLiteral("Inter Display"), QStringLiteral("Inter")};
    return families;
}

const Registered& registered() {
    static const Registered r = [] {
        const QString family = installedFamily(displayFamilies());
        return Registered{family, family};
    }();
    return r;
}
}  // namespace

QString installedFamily(const QStringList& families) {
    static std::mutex mutex;
    static QSet<QString> reported;
    const QStringList known = QFontDatabase::families();
    for (const QString& family : families)
        if (known.contains(family, Qt::CaseInsensitive)) return family;
    std::lock_guard lock(mutex);
    const QString wanted = families.join(QStringLiteral(", "));
    if (!reported.contains(wanted)) {
        reported.insert(wanted);
        GWLOG(kGWLogLevelError, "Font family not installed: %s; the default family is used",
              qPrintable(wanted));
    }
    return {};
}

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
