#pragma once
// Recording stand-ins for what the services show and play, and small photo files.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/GWPanels.h"
#include "app/GWSoundManager.h"
#include "image/GWImageUtils.h"
#include "platform/file_io.h"
#include "platform/imaging/jpeg_writer.h"

namespace gw::testing {

// Records every alert and answers with a scripted button (kGWAlertFirstButtonReturn + n).
class RecordingPresenter : public GWPanelPresenter {
public:
    int64_t runAlert(const GWAlertDescription& alert) override {
        alerts.push_back(alert);
        return kGWAlertFirstButtonReturn + buttonToPress;
    }
    void beginOpenPanel(const GWOpenPanelRequest& request,
                        std::function<void(std::optional<std::vector<std::string>>)> done) override {
        openRequests.push_back(request);
        pendingOpen = std::move(done);
    }
    void beginExportPanel(const GWExportPanelRequest& request, std::function<void(GWExportPanelResult)> done) override {
        exportRequests.push_back(request);
        pendingExport = std::move(done);
    }
    bool composeEmail(const std::string& subject, const std::string& body) override {
        mails.emplace_back(subject, body);
        return true;
    }

    int64_t buttonToPress = 0;
    std::vector<GWAlertDescription> alerts;
    std::vector<GWOpenPanelRequest> openRequests;
    std::vector<GWExportPanelRequest> exportRequests;
    std::function<void(std::optional<std::vector<std::string>>)> pendingOpen;
    std::function<void(GWExportPanelResult)> pendingExport;
    std::vector<std::pair<std::string, std::string>> mails;
};

// Installs a recording presenter for the scope of a test.
class PresenterScope {
public:
    PresenterScope() : presenter(std::make_shared<RecordingPresenter>()) { setPanelPresenter(presenter); }
    ~PresenterScope() { setPanelPresenter(nullptr); }
    std::shared_ptr<RecordingPresenter> presenter;
};

class RecordingSoundPlayer : public GWSoundPlayer {
public:
    void play(const std::filesystem::path& file) override { played.push_back(file.stem().string()); }
    std::vector<std::string> played;
};

// A JPEG of width x height whose pixels are a plain gradient.
inline void writePhoto(const std::filesystem::path& path, int width, int height) {
    std::vector<uint8_t> rgb(size_t(width) * size_t(height) * 3);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t((i / 3 % size_t(width)) * 255 / size_t(width));
    auto image = imageFromBitmapRGB(rgb.data(), uint64_t(width), uint64_t(height));
    ASSERT_TRUE(image);
    std::string why;
    auto bytes = encodeJPEG(*image, 80, why);
    ASSERT_FALSE(bytes.empty()) << why;
    std::filesystem::create_directories(path.parent_path());
    ASSERT_FALSE(writeFileAtomically(path, bytes).has_value());
}

// An executable shell script at path (a stand-in for a desktop program) running body; programs
// it calls are named by their full paths, as PATH may hold only the script's folder.
inline void writeScript(const std::filesystem::path& path, const std::string& body) {
    std::filesystem::create_directories(path.parent_path());
    const std::string text = "#!/bin/sh\n" + body + "\n";
    ASSERT_FALSE(writeFileAtomically(path, ValueData(text.begin(), text.end())).has_value());
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

}  // namespace gw::testing
