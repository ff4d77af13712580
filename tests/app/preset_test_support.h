/*
 * Builds small presets in memory and writes them as files, usually into a folder that lasts as
 * long as one test. makePreset() assembles the object; one writePreset() overload archives a
 * finished preset, and the other builds one from its arguments first and hands it on.
 */
#pragma once
// A scratch folder per test and preset files written straight from their archive.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "app/GWSuperPreset.h"
#include "platform/file_io.h"

namespace gw::testing {

class ScratchFolder {
public:
    // Create this only while a test is running, since current_test_info() is null otherwise. Two
    // instances alive in the same test share one path, and the second wipes the first one's files.
    ScratchFolder() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        path_ = std::filesystem::temp_directory_path() /
                ("gw-presets-" + std::to_string(::getpid()) + "-" + info->test_suite_name() + "-" + info->name());
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~ScratchFolder() {
        // The overload with an error code doesn't throw; an exception leaving a destructor would
        // end the program.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A preset with a default state and, optionally, one 0..100 slider resting at 50 whose
// maximum list holds maxValues.
inline GWSuperPresetPtr makePreset(uint64_t kind, const GWParametersValues& state,
                                   const GWParametersValues& maxValues = {}) {
    auto preset = std::make_shared<GWSuperPreset>();
    preset->setImageExtention(kind);
    preset->defaultStateParameter()->setParametersValues(state);
    // An empty list means no slider at all, not a slider with an empty maximum.
    if (!maxValues.empty()) {
        auto slider = GWSuperParameter::parameterWithName("Amount", 0, 100, 50, "");
        slider->setParamsValuesList(GWParamsValuesListParameter::parameterWithName("", maxValues),
                                    kGWSPresetMaxParamsKey);
        preset->setSuperParametersArray({slider});
    }
    return preset;
}

// Writes the preset's archive as folder/name.gwsp without going through its setters.
inline std::filesystem::path writePreset(const std::filesystem::path& folder, const std::string& name,
                                         const GWSuperPreset& preset) {
    std::filesystem::create_directories(folder);
    // The extension is appended, not replaced, so a name with a dot survives: "a.b" becomes
    // "a.b.gwsp".
    const auto path = folder / (name + ".gwsp");
    // A returned value means the write failed. The failure is recorded against the test, but the
    // path is still returned.
    EXPECT_FALSE(writeFileAtomically(path, preset.archivedData().value()).has_value());
    return path;
}

inline std::filesystem::path writePreset(const std::filesystem::path& folder, const std::string& name,
                                         uint64_t kind, bool builtIn, const GWParametersValues& state = {}) {
    auto preset = makePreset(kind, state);
    preset->setIsMainBundlePreset(builtIn);
    return writePreset(folder, name, *preset);
}

}  // namespace gw::testing
