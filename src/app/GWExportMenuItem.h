#pragma once
// One export target as the export menu and the share menu list it.
#include <cstdint>
#include <optional>
#include <string>

namespace gw {

// A colour of the services layer, components 0..1.
struct GWRGBAColor {
    double red = 0, green = 0, blue = 0, alpha = 1;
    bool operator==(const GWRGBAColor&) const = default;
};

class GWExportMenuItem {
public:
    GWExportMenuItem() = default;
    GWExportMenuItem(std::string title, std::string imageName, uint64_t type)
        : title(std::move(title)), imageName(std::move(imageName)), type(type) {}
    static GWExportMenuItem itemWithTitle(std::string title, std::string imageName, uint64_t type) {
        return GWExportMenuItem(std::move(title), std::move(imageName), type);
    }

    std::string title;
    std::string imageName;          // empty: no icon
    std::string selectedImageName;  // the icon of a highlighted row; empty: none
    uint64_t type = 0;              // GWExportType
    std::optional<GWRGBAColor> color;  // none: the row's title is black

    bool operator==(const GWExportMenuItem&) const = default;
};

}  // namespace gw
