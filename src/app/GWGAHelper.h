#pragma once
// The application's analytics events: fixed screens, categories, actions and labels, sent
// through GWAnalytics (which only writes them to the local log).
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace gw {

extern const char* const kGWGAScreenInit;       // "Init"
extern const char* const kGWGAScreenWelcome;    // "Welcome"
extern const char* const kGWGAScreenImageEdit;  // "Image edit"
extern const char* const kGWGAScreenSupport;    // "Support"
extern const char* const kGWGACategoryInit;     // "Init"
extern const char* const kGWGACategoryLoadImage;    // "Load image"
extern const char* const kGWGACategoryExportImage;  // "Export image"
extern const char* const kGWGACategorySupport;      // "support"

enum GWGAActionType : int64_t {
    GWGAActionStandalone = 1,
    GWGAActionPlugin = 2,
    GWGAActionFormat = 7,
    GWGAActionQuantity = 8,
    GWGAActionWhere = 9,
    GWGAActionSendFeedback = 14,
};

class GWGAHelper {
public:
    // Scope, version, then the start event with the mode the program runs in.
    static void sendInit();
    static void sendWelcome(const std::vector<std::filesystem::path>& paths);
    static void sendImageInfo(const std::vector<std::filesystem::path>& paths, const std::string& screen,
                              const std::string& category);
    // exportTypeKey: the export target's key ("disk", "email", ...).
    static void sendImageEdit(const std::vector<std::filesystem::path>& paths, const std::string& exportTypeKey,
                              const std::string& exportExtension);
    static void sendSendFeedback();

    static std::string GAActionFromActionType(int64_t type);
    static std::string gaCategoryName(const std::string& name);
    static std::string appVersion();
};

}  // namespace gw
