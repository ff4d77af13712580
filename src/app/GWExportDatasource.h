#pragma once
// The export types (the entries of the export menu) with their keys, and the sharing
// service each one uses.
#include <cstdint>
#include <vector>

#include "app/GWExportMenuItem.h"

namespace gw {

enum GWExportType : uint64_t {
    GWExportTypeDisk = 0,
    GWExportTypeFlickr = 1,
    GWExportType500px = 2,
    GWExportTypeEmail = 3,
    GWExportTypeFacebook = 4,
    GWExportTypeTwitter = 5,
    GWExportTypeInstagram = 6,
    GWExportTypeMore = 7,
    GWExportTypeMendwick = 8,
};

struct GWExportDatasource {
    // "disk", "flickr", "500px", "email", "facebook", "twitter", "instagram", "more...",
    // "mendwick" for 0..8; null for other values.
    static const char* exportTypeString(uint64_t type);
    // The sharing service of Flickr, e-mail, Facebook and Twitter; null for every other type.
    static const char* sharingServiceTypeForExportType(uint64_t type);
    // An item with the type, the localised title of its key and its two icon names (none
    // for "more..." and numbers outside the table).
    static GWExportMenuItem exportItemForType(uint64_t type);
    // The targets the export menu lists, in the order disk, Flickr, e-mail, Facebook,
    // Twitter, object removal: only those that work here (disk always, a sharing target
    // when its service exists, object removal when the application is installed).
    static std::vector<GWExportMenuItem> exportItems();
    // The order of the full table, whatever works here.
    static const std::vector<uint64_t>& menuTypes();
};

}  // namespace gw
