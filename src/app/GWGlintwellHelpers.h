#pragma once
// Stateless helpers every screen and manager uses: the open and export panels, the minimum
// photo size, the tell-a-friend e-mail, the logger's set-up, and the document types the
// application opens.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/value.h"

namespace gw {

inline constexpr int64_t kGWMinimumImageWidth = 800;
inline constexpr int64_t kGWMinimumImageHeight = 600;

struct GWExportPanelResult;

class GWGlintwellHelpers {
public:
    // (panel result, file or folder chosen, folder shown, type identifier, depth, properties)
    using ExportDialogCompletion = std::function<void(int64_t result, const std::string& url,
                                                      const std::string& directoryURL, const std::string& type,
                                                      int64_t depth, const Value& imageProperties)>;
    using ChooseFilesHandler = std::function<void(std::optional<std::vector<std::string>> paths)>;

    // A file panel named after the last photo (without extension; "Untitled" without one), or
    // a folder chooser for several photos.
    static void showExportDialogWithPaths(const std::vector<std::string>& paths, ExportDialogCompletion completion);
    // The same panel, answering its whole result (depth and properties filled in as above).
    static void showExportPanelWithPaths(const std::vector<std::string>& paths,
                                         std::function<void(const GWExportPanelResult&)> completion);
    static void showAndHandleChooseFilesPanelHandler(ChooseFilesHandler handler);
    // At least 800 x 600, or 600 x 800 upright; an unreadable photo (0 x 0) fails.
    static bool validateSizeForPath(const std::filesystem::path& path);
    static bool validateSize(double width, double height);
    static void tellFriendAction();
    // The logger's configuration and file in the application group's "Logs" folder, then
    // analytics logging on.
    static void setupLogger();
    // "group.<bundle identifier>" without ".photoextension".
    static std::string applicationGroupIdentifier();

    // The extensions (lower case, no dot) of every document type the application declares
    // (the resource "DocumentTypes.plist"), in order; read once. The open panel's filter.
    static const std::vector<std::string>& openableFileTypes();

    static bool isOpenPanelShowed();
    static bool isSavePanelShowed();

    // The types the export panel offers, the first preselected; and the depth an export of
    // a type is written with (16 for TIFF and JPEG 2000, else 8).
    static const std::vector<std::string>& exportTypes();
    static int64_t exportDepthForType(const std::string& type);
};

}  // namespace gw
