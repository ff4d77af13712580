/*
 * Turns an export type number into its key, its sharing service and its menu item, and builds the
 * export menu from them. exportItemForType joins the key table, whose keys are also the lookup
 * keys for the titles, with a parallel icon table. exportItems walks menuTypes in order and keeps
 * the entries that GWExportManager reports as working at the time of the call, so the list is
 * built anew on each call.
 */
#include "app/GWExportDatasource.h"

#include "app/GWExportManager.h"
#include "platform/localization.h"
#include "platform/services/GWShareManager.h"

namespace gw {

const char* GWExportDatasource::exportTypeString(uint64_t type) {
    // The position is the type's number, so an entry's place must match GWExportType: 8 gives
    // "mendwick", 9 gives null.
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

GWExportMenuItem GWExportDatasource::exportItemForType(uint64_t type) {
    struct Icons {
        const char* normal;
        const char* selected;
    };
    // Indexed like kKeys. The null pair at 7 holds the place of "more..." so that 8 still finds
    // its own icons.
    static const Icons kIcons[] = {{"SafetoDisk", "SafetoDisk_selected"}, {"flickr", "flickr_selected"},
                                   {"500px", "500px_selected"},           {"email", "email_selected"},
                                   {"Facebook", "Facebook_selected"},     {"Twitter", "Twitter_selected"},
                                   {"Instagram", "Instagram_selected"},   {nullptr, nullptr},
                                   {"mendwick", "mendwick_selected"}};
    GWExportMenuItem item;
    item.type = type;
    const char* key = exportTypeString(type);
    // A std::string must not be built from a null pointer, so an unknown type gets an empty title.
    item.title = key ? localizedString(key) : std::string();
    if (type < sizeof kIcons / sizeof kIcons[0] && kIcons[type].normal) {
        item.imageName = kIcons[type].normal;
        item.selectedImageName = kIcons[type].selected;
    }
    return item;
}

const std::vector<uint64_t>& GWExportDatasource::menuTypes() {
    static const std::vector<uint64_t> kTypes = {GWExportTypeDisk,     GWExportTypeFlickr,  GWExportTypeEmail,
                                                 GWExportTypeFacebook, GWExportTypeTwitter, GWExportTypeMendwick};
    return kTypes;
}

std::vector<GWExportMenuItem> GWExportDatasource::exportItems() {
    // Only targets that work on this machine: a sharing service or the object-removal program
    // may be missing here, and a listed target that cannot run would only fail when chosen.
    std::vector<GWExportMenuItem> items;
    for (uint64_t type : menuTypes()) {
        // isExportTypeAvailable answers true for object removal even without the application, so
        // the menu has to ask for the installation itself.
        const bool works = type == GWExportTypeMendwick ? GWExportManager::isObjectRemovalInstalled()
                                                        : GWExportManager::isExportTypeAvailable(type);
        if (works) items.push_back(exportItemForType(type));
    }
    return items;
}

}  // namespace gw
