// The command-line enhance run as a program: state files that are not files hold nothing up,
// a file at the output's name stays, and no entity cache is left on the disk afterwards.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "image/GWImage.h"
#include "image/faces/landmark_model.h"
#include "image/face_photos.h"
#include "image_manager_test_support.h"
#include "platform/file_digest.h"
#include "platform/file_io.h"
#include "platform/imaging/image_destination.h"
#include "platform/imaging/image_source.h"
#include "platform/services/GWShareManager.h"
#include "openjpeg_reference.h"

using namespace gw;
using EnhanceHome = gw::testing::ScratchHome;
namespace fs = std::filesystem;

namespace {

constexpr const char* kEnhancedPhoto = "/usr/share/doc/libdlib19.1/examples/faces/2008_001009.jpg";
constexpr const char* kEnhanceShapePredictor = "/usr/share/dlib/shape_predictor_68_face_landmarks.dat";

// Runs gwprobe with these arguments in the test's environment; its exit status, or -1 when it
// was still running after the bound (it is killed) or ended by a signal.
// Its standard error goes to errors when given.
int runProbe(const std::vector<std::string>& arguments, std::chrono::seconds bound = std::chrono::seconds(300),
             const fs::path& errors = {}) {
    std::vector<char*> argv{const_cast<char*>(GW_GWPROBE_PATH)};
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        if (!errors.empty()) {
            const int fd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || ::dup2(fd, STDERR_FILENO) < 0) ::_exit(126);
        }
        ::execv(GW_GWPROBE_PATH, argv.data());
        ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + bound;
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

fs::path entitiesFolder(const EnhanceHome& home) {
    return home.path() / "XDG_DATA_HOME" / "Glintwell" / "com.kestrova.glintwell" / "Entities";
}

// The face models' cache of the build tree, copied in so that a run need not make it again.
void copyFaceModelCache(const EnhanceHome& home) {
    std::error_code ec;
    const fs::path models = home.path() / "XDG_CACHE_HOME" / "FaceModels";
    fs::create_directories(models, ec);
    fs::copy(facetest::buildTreeFaceModelCache(), models, fs::copy_options::recursive, ec);
}

}  // namespace

TEST(EnhanceCommand, StateFilesThatAreFIFOsHoldNothingUp) {
    EnhanceHome home;
    const auto digest = fileDigest(kEnhanceShapePredictor);
    ASSERT_TRUE(digest);
    const fs::path fifos[] = {
        home.path() / "XDG_CONFIG_HOME/Glintwell/com.kestrova.glintwell.plist",
        home.path() / "XDG_DATA_HOME/Kestrova Software/Glintwell/SuperPresets/JPG/x.gwsp",
        entitiesFolder(home) / "EntitiesStorage.map",
        entitiesFolder(home) / "EntitiesStorage.data",
        faces::LandmarkModel::cacheFile(home.path() / "XDG_CACHE_HOME/FaceModels", *digest),
    };
    for (const auto& f : fifos) {
        fs::create_directories(f.parent_path());
        ASSERT_EQ(::mkfifo(f.c_str(), 0644), 0) << f;
    }
    const fs::path out = home.path() / "out";
    EXPECT_EQ(runProbe({"enhance", kEnhancedPhoto, "--out", out.string()}), 0);
    EXPECT_TRUE(ImageSource::createWithPath(out / "2008_001009.jpg"));
}

TEST(EnhanceCommand, AFileAtTheOutputsNameStaysAndNoEntityCacheIsLeft) {
    EnhanceHome home;
    copyFaceModelCache(home);
    const fs::path out = home.path() / "out";
    fs::create_directories(out);
    const ValueData foreign{'m', 'i', 'n', 'e'};
    ASSERT_FALSE(writeFileAtomically(out / "2008_001009.jpg", foreign));
    // A killed save's temporary beside the name the run takes.
    const pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    ::waitpid(ended, nullptr, 0);
    const fs::path stale = out / ("2008_001009 2.jpg.tmp-" + std::to_string(ended) + "-0");
    ASSERT_FALSE(writeFileAtomically(stale, ValueData(1000, 0)));

    ASSERT_EQ(runProbe({"enhance", kEnhancedPhoto, "--out", out.string()}), 0);
    EXPECT_EQ(readFile(out / "2008_001009.jpg").value(), foreign);
    auto written = ImageSource::createWithPath(out / "2008_001009 2.jpg");
    ASSERT_TRUE(written);
    EXPECT_EQ(written->type(), ImageType::kJPEG);
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_FALSE(fs::exists(entitiesFolder(home) / "EntitiesStorage.data"));
}

// One photo named twice, under a hard link and under a symbolic link is one photo: the run
// ends, with one file written.
TEST(EnhanceCommand, APhotoNamedTwiceOrUnderTwoLinksIsEnhancedOnce) {
    EnhanceHome home;
    copyFaceModelCache(home);
    const fs::path photo = home.path() / "a.jpg", hard = home.path() / "b.jpg", soft = home.path() / "c.jpg";
    fs::copy_file(kEnhancedPhoto, photo);
    fs::create_hard_link(photo, hard);
    fs::create_symlink(photo, soft);
    const fs::path out = home.path() / "out";
    ASSERT_EQ(runProbe({"enhance", photo.string(), photo.string(), hard.string(), soft.string(), "--out", out.string()}), 0);
    std::vector<fs::path> written;
    for (const auto& e : fs::directory_iterator(out)) written.push_back(e.path().filename());
    EXPECT_EQ(written, std::vector<fs::path>{"a.jpg"});
}

// --type jp2 writes a JPEG 2000 file at the depth asked, with the sRGB profile, that our reader
// and OpenJPEG's own decoder both open.
TEST(EnhanceCommand, WritesJPEG2000AtTheDepthAskedWithTheProfile) {
    EnhanceHome home;
    copyFaceModelCache(home);
    const fs::path out = home.path() / "out";
    ASSERT_EQ(runProbe({"enhance", kEnhancedPhoto, "--out", out.string(), "--type", "jp2", "--depth", "16"}), 0);
    const fs::path written = out / "2008_001009.jp2";
    auto source = ImageSource::createWithPath(written);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->type(), ImageType::kJPEG2000);
    auto ours = source->createImage();
    ASSERT_TRUE(ours);
    EXPECT_EQ(ours->bitsPerComponent, 16);
    ASSERT_TRUE(ours->colorSpace);
    EXPECT_EQ(ours->colorSpace->description(), "sRGB IEC61966-2.1");
    const fs::path tiff = home.path() / "opj.tif";
    ASSERT_TRUE(gw::testing::decodeWithOpenJPEG(written, tiff));
    auto theirs = ImageSource::createWithPath(tiff)->createImage();
    ASSERT_TRUE(theirs);
    EXPECT_EQ(theirs->width, ours->width);
    EXPECT_EQ(theirs->height, ours->height);
    EXPECT_EQ(theirs->bitsPerComponent, 16);
}

// A photo whose decode fails is reported with the decoder's reason, as `gwprobe decode` gives
// it, not as a render that failed: a TIFF cut at 60 % of its bytes.
TEST(EnhanceCommand, AFailedDecodeIsReportedWithTheDecodersReason) {
    EnhanceHome home;
    copyFaceModelCache(home);
    const fs::path whole = home.path() / "whole.tiff", cut = home.path() / "cut.tiff";
    auto photo = ImageSource::createWithPath(kEnhancedPhoto)->createImage();
    ASSERT_TRUE(photo);
    ASSERT_FALSE(GWShareManager::saveImage(*photo, whole, ImageType::kTIFF, Value()));
    const ValueData bytes = readFile(whole).value();
    ASSERT_FALSE(writeFileAtomically(cut, ValueData(bytes.begin(), bytes.begin() + ptrdiff_t(bytes.size() * 6 / 10))));
    GWError decode;
    ASSERT_FALSE(GWImage::imageWithPath(cut, &decode));
    const std::string reason = "its image data cannot be decoded";
    ASSERT_NE(decode.description.find(reason), std::string::npos) << decode.description;
    const fs::path errors = home.path() / "errors.txt";
    EXPECT_EQ(runProbe({"enhance", cut.string(), "--out", (home.path() / "out").string()}, std::chrono::seconds(300),
                       errors),
              1);
    const auto text = readFile(errors);
    ASSERT_TRUE(text);
    const std::string said(text->begin(), text->end());
    EXPECT_NE(said.find("cut.tiff cannot be enhanced: " + decode.description.substr(decode.description.find(reason))),
              std::string::npos)
        << said;
    EXPECT_EQ(said.find("could not be rendered"), std::string::npos) << said;
}
