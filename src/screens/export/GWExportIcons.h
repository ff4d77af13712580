#pragma once
// The export targets' icons (22 x 22 points), drawn by code: "SafetoDisk", "email",
// "mendwick", "flickr", "Facebook", "Twitter", "500px", "Instagram", each also as
// "<name>_selected" for a highlighted row (white on black).
#include <QImage>
#include <QString>

namespace gw::GWExportIcons {

// Null for a name that is not an export icon. 88 x 88 pixels, shown at 22 x 22 points.
QImage imageNamed(const QString& name);

}  // namespace gw::GWExportIcons
