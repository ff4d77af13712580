// Writes the pictures of the screens a user sees: `gwscreens --write DIR [NAME...]`;
// `gwscreens --list` names the shots.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/GWPhotoSizes.h"
#include "platform/localization.h"
#include "platform/queue.h"
#include "screens/GWExportImageDatasource.h"
#include "screen_shots.h"
#include "ui/GWAnimation.h"
#include "ui/GWUIImage.h"
#include "ui/GWFonts.h"
#include "ui/GWMainQueueBinding.h"

namespace gwscreens {

namespace {
std::map<std::string, ShotFn>& shots() {
    static std::map<std::string, ShotFn> all;
    return all;
}
}  // namespace

bool registerShot(const char* name, ShotFn fn) {
    shots()[name] = std::move(fn);
    return true;
}

// Images converted for the screens arrive before the clock moves on, as they did when the
// conversion ran on the GUI thread: the pictures do not depend on the machine's speed.
void waitForConversions() {
    while (gw::uiImageConversionsInFlight() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The screens size their windows from the sizes the file check remembered when the photos
// came in; the shots hand their photos over without that check, so it is made here for every
// fixture photo.
void rememberFixtureSizes() {
    namespace fs = std::filesystem;
    std::error_code ec;
    for (const char* dir : {"/usr/lib/python3/dist-packages/skimage/data", "/usr/share/doc/libdlib19.1/examples/faces",
                            "/usr/share/doc/rawtran"})
        for (const auto& entry : fs::directory_iterator(dir, ec))
            if (entry.is_regular_file(ec)) gw::GWPhotoSizes::readSizeForPath(entry.path().string());
}

void ShotContext::advance(int ms) {
    for (int t = 0; t < ms; t += 16) {
        waitForConversions();
        QCoreApplication::processEvents();
        if (auto* driver = gw::GWTestAnimationDriver::current()) driver->advance(16);
    }
    waitForConversions();
    QCoreApplication::processEvents();
}

void ShotContext::answerFileChecks() {
    gw::GWExportImageDatasource::waitForFileChecks(std::chrono::minutes(2));
    QCoreApplication::processEvents();
}

bool ShotContext::advanceUntil(const std::function<bool()>& fn) {
    for (int i = 0; i < 20000 && !fn(); ++i) {
        advance(16);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (fn()) return true;
    // The picture would show a screen short of what it is meant to: the run fails.
    std::fprintf(stderr, "gwscreens: gave up waiting\n");
    ok_ = false;
    return false;
}

bool ShotContext::write(const QString& fileName, QWidget* window, int settleMs) {
    window->show();
    QApplication::setActiveWindow(window);
    advance(settleMs);
    return write(fileName, window->grab().toImage());
}

bool ShotContext::write(const QString& fileName, const QImage& image) {
    const QString path = folder_ + "/" + fileName;
    if (image.isNull() || !image.save(path)) {
        std::fprintf(stderr, "gwscreens: could not write %s\n", qPrintable(path));
        ok_ = false;
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

}  // namespace gwscreens

int main(int argc, char** argv) {
    QString folder;
    std::vector<std::string> names;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--list") == 0) {
            for (const auto& [name, fn] : gwscreens::shots()) std::printf("%s\n", name.c_str());
            return 0;
        }
        if (std::strcmp(argv[i], "--write") == 0 && i + 1 < argc) folder = argv[++i];
        else names.emplace_back(argv[i]);
    }
    if (folder.isEmpty()) {
        std::fprintf(stderr, "usage: gwscreens --write DIR [NAME...] | --list\n");
        return 2;
    }
    // Offscreen, the pictures are taken on a 1440 x 900 screen (the toolkit's own is 800 x 600),
    // the screen the main window's sizes are worked out for; with QT_SCALE_FACTOR=2 the screen has
    // twice the pixels, so the same windows are taken at twice the detail.
    QTemporaryDir screenConfig;
    if (const char* platform = std::getenv("QT_QPA_PLATFORM");
        platform && std::strcmp(platform, "offscreen") == 0 && screenConfig.isValid()) {
        const char* scaleText = std::getenv("QT_SCALE_FACTOR");
        const double scale = std::clamp(scaleText ? std::atof(scaleText) : 1.0, 1.0, 4.0);
        const QString path = screenConfig.filePath("screens.json");
        QFile file(path);
        if (file.open(QIODevice::WriteOnly)) {
            file.write(QStringLiteral(R"({"screens": [{"name": "main", "x": 0, "y": 0, "width": %1, "height": %2,)"
                                      R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})")
                           .arg(qRound(1440 * scale))
                           .arg(qRound(900 * scale))
                           .toUtf8());
            file.close();
            ::setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + path).toUtf8().constData(), 1);
        }
    }
    QApplication app(argc, argv);
    gw::setLocalizationLanguage("en");
    gw::GWFonts::registerDisplayFonts();
    gw::bindMainQueueToEventLoop();
    auto driver = std::make_unique<gw::GWTestAnimationDriver>();
    QDir().mkpath(folder);
    gwscreens::rememberFixtureSizes();
    gwscreens::ShotContext ctx(folder);
    for (const auto& [name, fn] : gwscreens::shots()) {
        if (!names.empty() && std::find(names.begin(), names.end(), name) == names.end()) continue;
        fn(ctx);
    }
    gw::unbindMainQueue();
    return ctx.ok() ? 0 : 1;
}
