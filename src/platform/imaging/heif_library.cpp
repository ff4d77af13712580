/*
 * Fills the HeifLibrary table by expanding the shared name list into one chained expression ending
 * in true.
 */
#include "platform/imaging/heif_library.h"

namespace gw {

const HeifLibrary* heifLibrary(std::string* why) {
    return lateTable<HeifLibrary>(
        GW_LIBHEIF_SONAME, [](LateLibrary& library, HeifLibrary& table) { return GW_HEIF_FUNCTIONS(GW_LATE_BIND) true; },
        why);
}

}  // namespace gw
