/*
 * Turns a photo count into a window mode and a mode into its log name, keeping no state.
 */
#include "screens/GWScreenProtocols.h"

namespace gw {

int64_t viewModeFromPathsCount(size_t count) {
    if (count == 0) return GWExportViewMode_Open;
    return count == 1 ? GWExportViewMode_SingleView : GWExportViewMode_MultipleView;
}

const char* viewModeLogName(int64_t mode) {
    switch (mode) {
        case GWExportViewMode_Open: return "GWExportViewMode_Open";
        case GWExportViewMode_SingleView: return "GWExportViewMode_SingleView";
        case GWExportViewMode_MultipleView: return "GWExportViewMode_MultipleView";
        // The parameter is a plain integer, so values outside the enum can arrive here.
        default: return "None";
    }
}

}  // namespace gw
