// The program a user starts: the main window at the open screen, with the photos named on
// the command line opened in it.
#include <QApplication>
#include <QDirIterator>
#include <QFile>
#include <QIcon>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "denoise/denoise_contexts_manager.h"
#include "effects/GWEffectClasses.h"
#include "decode/DecodeWorkerPool.h"
#include "image/faces/dlib_face_detection.h"
#include "kernels/gwsimd.h"
#include "gw_config.h"
#include "platform/imaging/image_destination.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/queue.h"
#include "platform/services/GWSPluginModeManager.h"
#include "screens/window/GWGlintwellWindowController.h"
#include "screens/GWMenuController.h"
#include "screens/extension/GWPhotoLibraryExtension.h"
#include "screens/web/GWWebWindowController.h"
#include "ui/GWAppDelegate.h"
#include "ui/GWAppInstance.h"
#include "ui/GWDesktopEntry.h"
#include "ui/GWFonts.h"
#include "ui/GWMainQueueBinding.h"
#include "ui/services/GWQtPanelPresenter.h"

namespace {

bool hasDisplay() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && *platform) return true;
    for (const char* var : {"DISPLAY", "WAYLAND_DISPLAY"})
        if (const char* v = std::getenv(var); v && *v) return true;
    return false;
}

// The photos named on the command line (the toolkit has taken its own options), absolute, as
// the bytes given: a name need not be UTF-8. After "--" every argument is a photo.
std::vector<std::string> filesFromArguments(const std::vector<std::string>& arguments) {
    std::vector<std::string> files;
    bool optionsEnded = false;
    for (const std::string& a : arguments) {
        if (!optionsEnded && a == "--") {
            optionsEnded = true;
            continue;
        }
        if (a.empty() || (!optionsEnded && a[0] == '-')) continue;
        std::error_code ec;
        const auto absolute = std::filesystem::absolute(a, ec);
        files.push_back(ec ? a : absolute.lexically_normal().string());
    }
    return files;
}

// The first option the program does not know among those the toolkit left, or empty.
std::string unknownOption(const std::vector<std::string>& arguments) {
    for (const std::string& a : arguments) {
        if (a == "--") break;
        if (a.size() > 1 && a[0] == '-') return a;
    }
    return {};
}

void printUsage(std::FILE* out) {
    std::fprintf(out,
                 "Usage: glintwell [FILE...]\n"
                 "       glintwell --photo-edit --input IN [--adjustment-in ADJ] --output OUT.tiff --adjustment-out ADJ.json\n"
                 "Enhances photos automatically: opens its window with the photos given (JPEG, PNG, TIFF, WebP,\n"
                 "HEIF, JPEG 2000, camera RAW, DNG). While Glintwell runs, a later start hands its photos to that\n"
                 "window.\n"
                 "\n"
                 "  --help       print this help and exit\n"
                 "  --version    print the version and exit\n"
                 "  --           every argument after it is a photo, even one starting with '-'\n"
                 "\n"
                 "  --photo-edit         the editing mode a host photo manager runs: one photo in a window of its\n"
                 "                       own; \"finish\" or \"cancel\" lines on its input end it as the buttons do.\n"
                 "                       Exit status: 0 saved (\"done\" printed), 1 cancelled, 2 wrong options,\n"
                 "                       3 the photo cannot be read, 4 it cannot be rendered, 134 it is too small\n"
                 "  --input IN           the photo to edit\n"
                 "  --adjustment-in ADJ  the host's record of an earlier edit (accepted; the edit starts afresh)\n"
                 "  --output OUT.tiff    where the edited photo is written, as a TIFF\n"
                 "  --adjustment-out ADJ.json\n"
                 "                       where the settings of this edit are written\n");
}

// --help and --version print and end the program; answers whether one of them was given.
bool printedHelpOrVersion(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--") return false;
        if (a == "--version") {
            std::printf("Glintwell %s\n", GW_VERSION_STRING);
            return true;
        }
        if (a == "--help" || a == "-h") {
            printUsage(stdout);
            return true;
        }
    }
    return false;
}

// The window's icon and, when no package installed one, the user's desktop entry naming this
// program (the desktop and the host plug-in's bridge find the program by it).
void setUpDesktopIntegration() {
    QGuiApplication::setDesktopFileName(QStringLiteral("com.glintwell.na"));
    QIcon icon;
    gw::GWDesktopEntryFiles files;
    QDirIterator it(QStringLiteral(":/desktop/icons/hicolor"), QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (!it.fileInfo().isFile() || !file.open(QIODevice::ReadOnly)) continue;
        const QByteArray bytes = file.readAll();
        files.icons.emplace_back(path.mid(int(qstrlen(":/desktop/icons/hicolor/"))).toStdString(), bytes.toStdString());
        icon.addFile(path);
    }
    QApplication::setWindowIcon(icon);
    QFile entry(QStringLiteral(":/desktop/com.glintwell.na.desktop"));
    if (!entry.open(QIODevice::ReadOnly)) return;
    files.entry = entry.readAll().toStdString();
    std::vector<std::filesystem::path> dataDirs;
    const QString dirs = qEnvironmentVariable("XDG_DATA_DIRS", QStringLiteral("/usr/local/share:/usr/share"));
    for (const QString& d : dirs.split(':', Qt::SkipEmptyParts)) dataDirs.emplace_back(d.toStdString());
    // The program's path as bytes (the toolkit's is decoded text).
    std::error_code ec;
    std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) program = QCoreApplication::applicationFilePath().toStdString();
    if (gw::installUserDesktopEntry(program, files, gw::paths::applicationSupportDirectory().parent_path(), dataDirs))
        GWLOG(gw::kGWLogLevelInfo, "Installed the desktop entry for %s", program.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (printedHelpOrVersion(argc, argv)) return 0;
    // The host photo manager's editing mode is a program of its own (it makes its application).
    if (gw::isPhotoLibraryExtensionCommandLine(argc, argv)) return gw::runPhotoLibraryExtension(argc, argv);

    std::vector<std::string> arguments(argv + 1, argv + argc);
    auto& pluginMode = gw::GWSPluginModeManager::sharedManager();
    pluginMode.configureWithArguments(arguments);

    if (!hasDisplay()) {
        std::fprintf(stderr, "glintwell: no display to show the window on (set DISPLAY or WAYLAND_DISPLAY)\n");
        return 2;
    }
    // A later start hands its photos over before the face model and the toolkit start, so it
    // returns at once; one with options (the toolkit's take values) goes the long way below.
    if (!pluginMode.isPluginMode() &&
        std::none_of(arguments.begin(), arguments.end(), [](const std::string& a) { return a.rfind('-', 0) == 0; }) &&
        gw::GWAppInstance::handOverBeforeStart(filesFromArguments(arguments))) {
        std::fflush(nullptr);
        std::_Exit(0);
    }

    simd_detect();
    dlib_init(dlib_shape_predictor_path().c_str());

    // Qt sees only what the toolkit may take: what comes before "--" (after it "-reverse" is a
    // photo's name), and in plug-in mode none of the options that load code.
    const auto photosOnly = std::find(arguments.begin(), arguments.end(), std::string("--"));
    std::vector<std::string> toolkit = gw::GWSPluginModeManager::toolkitArguments({arguments.begin(), photosOnly});
    std::vector<std::string> storage;
    storage.reserve(toolkit.size() + 1);
    storage.emplace_back(argv[0]);
    storage.insert(storage.end(), toolkit.begin(), toolkit.end());
    std::vector<char*> qtArgv;
    for (auto& s : storage) qtArgv.push_back(s.data());
    qtArgv.push_back(nullptr);
    int qtArgc = int(storage.size());

    gw::GWWebWindowController::prepareApplication();
    QApplication app(qtArgc, qtArgv.data());
    QApplication::setApplicationName(QStringLiteral("Glintwell"));
    QApplication::setQuitOnLastWindowClosed(true);

    // What the toolkit left of its arguments, as bytes (its own list is decoded text, which
    // loses a name that is not UTF-8), then "--" and what follows it.
    std::vector<std::string> left(qtArgv.begin() + 1, qtArgv.begin() + std::max(qtArgc, 1));
    left.insert(left.end(), photosOnly, arguments.end());
    if (const std::string option = unknownOption(left); !pluginMode.isPluginMode() && !option.empty()) {
        std::fprintf(stderr, "glintwell: unknown option %s\n", option.c_str());
        printUsage(stderr);
        std::fflush(nullptr);
        std::_Exit(2);  // the face model may still be loading on a worker thread
    }
    const std::vector<std::string> files =
        pluginMode.isPluginMode() ? pluginMode.photoCollection() : filesFromArguments(left);
    // A standalone start while one already runs in this session hands its files over and ends;
    // the host's plug-in starts always run on their own.
    std::unique_ptr<gw::GWAppInstance> instance;
    if (!pluginMode.isPluginMode() &&
        gw::GWAppInstance::claimOrHandOver(files, &instance) == gw::GWAppInstance::Start::HandedOver) {
        std::fflush(nullptr);
        std::_Exit(0);  // the face model may still be loading on a worker thread
    }

    setUpDesktopIntegration();
    gw::GWFonts::registerDisplayFonts();
    gw::GWRegisterEffectClasses();
    gw::bindMainQueueToEventLoop();
    gw::keepToolkitPoolAtGuiPriority();
    gw::setPanelPresenter(std::make_shared<gw::GWQtPanelPresenter>());

    int status = 0;
    {
        gw::GWAppDelegate delegate([](gw::GWAppDelegate* d) {
            auto* controller = new gw::GWGlintwellWindowController();
            controller->setDelegate(d);
            return controller;
        });
        gw::GWMenuController::setFirstResponder(&delegate);
        delegate.applicationWillFinishLaunching();
        // Devices, contexts and kernels are made off the GUI thread while the window opens, so
        // the first photo's denoise finds them ready; the program ends by _Exit, so no static
        // teardown meets a build still under way.
        startDenoiseContextsManager();
        // So is a decode worker, for the first photo, and the HEIF library, opened the first
        // time it is needed: the export panel asks on the GUI thread whether HEIF can be written.
        gw::dispatchGlobal(gw::GlobalPriority::Default, [] {
            if (auto* workers = gw::DecodeWorkerPool::shared()) workers->startWorker();
            gw::ImageDestination::canWriteType(gw::ImageType::kHEIC);
        });
        if (instance)
            instance->setHandlers([&delegate](std::vector<std::string> paths) { delegate.openFiles(std::move(paths)); },
                                  [&delegate] { delegate.activateApplication(); });

        if (files.empty()) delegate.applicationOpenUntitledFile();
        else delegate.openFiles(files);

        status = app.exec();
        instance.reset();  // later starts no longer find this one
        delegate.applicationWillTerminate();
        gw::GWMenuController::setFirstResponder(nullptr);
    }
    gw::setPanelPresenter(nullptr);
    gw::unbindMainQueue();
    // The caches are emptied and the storage removed by now; image work past the quit's bound
    // may still be finishing on worker threads, so the process ends without tearing down the
    // statics those threads use.
    std::fflush(nullptr);
    std::_Exit(status);
}
