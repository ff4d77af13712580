/*
 * Checks the fixed table of export types, then which of them the export menu offers on a given
 * machine. The second test builds an artificial machine from a scratch home, a private PATH and an
 * absent system data folder, then installs one program at a time and asks for the menu again. The
 * environment must be isolated before the first query, and each later expectation builds on the
 * files already put in place.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "app/GWExportDatasource.h"
#include "app/GWExportManager.h"
#include "image_manager_test_support.h"

using namespace gw;
using gw::testing::ScratchHome;

namespace {

// Keeps the menu's order, so comparisons check the sequence as well as the membership.
std::vector<uint64_t> typesOf(const std::vector<GWExportMenuItem>& items) {
    std::vector<uint64_t> out;
    for (const auto& item : items) out.push_back(item.type);
    return out;
}

// PATH with a folder of its own first, for the programs a test puts there.
class PathScope {
public:
    explicit PathScope(const std::filesystem::path& folder) : saved_(std::getenv("PATH") ? std::getenv("PATH") : "") {
        std::filesystem::create_directories(folder);
        // The folder alone: a program the machine has (xdg-email from xdg-utils) must not count.
        ::setenv("PATH", folder.string().c_str(), 1);
    }
    ~PathScope() { ::setenv("PATH", saved_.c_str(), 1); }

private:
    // An owned copy, because the pointer from getenv may stop being valid once setenv changes the
    // variable.
    std::string saved_;
};

}  // namespace

TEST(ExportTargets, TheTableOfTypes) {
    const struct {
        uint64_t type;
        const char* key;
        const char* icon;
        const char* selected;
    } table[] = {{0, "disk", "SafetoDisk", "SafetoDisk_selected"}, {1, "flickr", "flickr", "flickr_selected"},
                 {2, "500px", "500px", "500px_selected"},         {3, "email", "email", "email_selected"},
                 {4, "facebook", "Facebook", "Facebook_selected"}, {5, "twitter", "Twitter", "Twitter_selected"},
                 {6, "instagram", "Instagram", "Instagram_selected"}, {7, "more...", "", ""},
                 {8, "mendwick", "mendwick", "mendwick_selected"}, {9, nullptr, "", ""}};
    for (const auto& row : table) {
        const char* key = GWExportDatasource::exportTypeString(row.type);
        // A std::string cannot be built from a null pointer, so both sides turn null into the same
        // marker, which also keeps null distinct from an empty key.
        EXPECT_EQ(key ? std::string(key) : "<nil>", row.key ? std::string(row.key) : "<nil>") << row.type;
        const auto item = GWExportDatasource::exportItemForType(row.type);
        EXPECT_EQ(item.type, row.type);
        EXPECT_EQ(item.title, row.key ? row.key : "") << row.type;  // English: the key is its own text
        EXPECT_EQ(item.imageName, row.icon) << row.type;
        EXPECT_EQ(item.selectedImageName, row.selected) << row.type;
        EXPECT_FALSE(item.color.has_value());
        const bool hasService = row.type == 1 || row.type == 3 || row.type == 4 || row.type == 5;
        EXPECT_EQ(GWExportDatasource::sharingServiceTypeForExportType(row.type) != nullptr, hasService) << row.type;
    }
    // These are the candidates before availability is checked; 2, 6 and 7 have table entries but
    // are not among them.
    EXPECT_EQ(GWExportDatasource::menuTypes(), (std::vector<uint64_t>{0, 1, 3, 4, 5, 8}));
}

// The menu never lists a target that does nothing here: disk always, e-mail when the
// desktop's mailer helper exists, object removal when its application is installed.
TEST(ExportTargets, TheMenuListsOnlyWhatWorksHere) {
    ScratchHome home;
    const auto bin = home.path() / "bin";
    PathScope path(bin);
    ::setenv("XDG_DATA_DIRS", (home.path() / "no-system-data").c_str(), 1);
    EXPECT_EQ(typesOf(GWExportDatasource::exportItems()), std::vector<uint64_t>{0});

    const auto mailer = bin / "xdg-email";
    // The temporary stream closes at the end of this statement, so the script is complete before
    // it is made executable.
    std::ofstream(mailer) << "#!/bin/sh\nexit 0\n";
    ::chmod(mailer.c_str(), 0755);
    // The same process sees the new helper, so a result cached from the first call would fail
    // here.
    EXPECT_EQ(typesOf(GWExportDatasource::exportItems()), (std::vector<uint64_t>{0, 3}));

    // ScratchHome must still be alive here: the entry goes into the user data folder that the
    // environment names.
    const auto applications = std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "applications";
    std::filesystem::create_directories(applications);
    std::ofstream(applications / "com.kestrova.mendwickpro.desktop")
        << "[Desktop Entry]\nType=Application\nName=Mendwick Pro\nExec=true %f\n";
    EXPECT_TRUE(GWExportManager::isObjectRemovalInstalled());
    const auto items = GWExportDatasource::exportItems();
    // Types 1, 4 and 5 are candidates too, yet stay out even now.
    EXPECT_EQ(typesOf(items), (std::vector<uint64_t>{0, 3, 8}));
    EXPECT_EQ(items.back().imageName, "mendwick");
    ::unsetenv("XDG_DATA_DIRS");
}
