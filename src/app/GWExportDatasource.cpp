#include "app/GWExportDatasource.h"

#include "platform/services/GWShareManager.h"

namespace gw {

const char* GWExportDatasource::exportTypeString(uint64_t type) {
    static const char* const kKeys[] = {"disk",    "flickr",    "500px", "email",   "facebook",
                                        "twitter", "instagram", "more...", "mendwick"};
    return type < sizeof kKeys / sizeof kKeys[0] ? kKeys[type] : nullptr;
}

const char* GWExportDatasource::sharingServiceTypeForExportType(uint64_t type) {
    switch (type) {
        case GWExportTypeFlickr: return GWSharingService::kPostImageOnFlickr;
        case GWExportTypeEmail: return GWSharingService::kComposeEmail;
        case GWExportTypeFacebook: return GWSharingService::kPostOnFacebook;
        case GWExportTypeTwitter: return GWSharingService::kPostOnTwitter;
        default: return nullptr;
    }
}

}  // namespace gw
