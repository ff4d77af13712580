#pragma once
// The alerts and file panels on Qt: modal message boxes, and file dialogs that are
// window-modal on the application's active window (native where the platform theme
// offers them). Install once at start: gw::setPanelPresenter(std::make_shared<GWQtPanelPresenter>()).
#include <QString>

#include <memory>

#include "app/GWPanels.h"

namespace gw {

class GWQtPanelPresenter : public GWPanelPresenter {
public:
    int64_t runAlert(const GWAlertDescription& alert) override;
    void beginOpenPanel(const GWOpenPanelRequest& request,
                        std::function<void(std::optional<std::vector<std::string>>)> done) override;
    void beginExportPanel(const GWExportPanelRequest& request, std::function<void(GWExportPanelResult)> done) override;
    // The open panel: a QFileDialog of this object name (the one a hand-over of photos cancels).
    static constexpr const char* kOpenPanelObjectName = "GWOpenPanel";
    // The export panel: a QFileDialog of this object name with a GWExportOptionsView under
    // its file view.
    static constexpr const char* kExportPanelObjectName = "GWExportPanel";
    // Opens a mailto: address with the desktop's e-mail program.
    bool composeEmail(const std::string& subject, const std::string& body) override;

private:
    void beginExportPanelWithOptions(const GWExportPanelRequest& request, std::function<void(GWExportPanelResult)> done);
    // The folder last saved to, where the next export panel opens (as the platform's does);
    // shared with the panels' answers, which may come after this object is gone.
    std::shared_ptr<QString> lastSavedFolder_ = std::make_shared<QString>();
};

}  // namespace gw
