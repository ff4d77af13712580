/*
 * Runs one photo edit as a process of its own, from the command line to the exit code. Arguments
 * are parsed and paths checked before anything is set up, so a bad call ends without a folder or
 * window being made. After that come the cache folder, the application object and its services,
 * then the window, whose controller reports the end through its finished signal. That signal's
 * code ends the event loop and becomes the result. Image work is stopped while the window still
 * exists, and the main queue is unbound after it.
 */
#include "screens/extension/GWPhotoLibraryExtension.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>

#include "app/GWApp.h"
#include "app/GWAppMode.h"
#include "app/GWPanels.h"
#include "denoise/denoise_contexts_manager.h"
#include "platform/file_io.h"
#include "platform/localization.h"
#include "ui/GWFonts.h"
#include "ui/GWMainQueueBinding.h"
#include "ui/services/GWQtPanelPresenter.h"

namespace gw {

namespace {

void printUsage() {
    std::fprintf(stderr,
                 "usage: glintwell --photo-edit --input IN [--adjustment-in ADJ] --output OUT.tiff "
                 "--adjustment-out ADJ.json\n");
}

// The mode's cache folder beside the program's: $XDG_CACHE_HOME/Glintwell/PhotoExtension.
void useOwnCacheFolder() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    std::filesystem::path base;
    // A relative or empty value counts as unset. With XDG_CACHE_HOME=/tmp/c the folder is
    // /tmp/c/Glintwell/PhotoExtension; with it unset and HOME=/home/u it is
    // /home/u/.cache/Glintwell/PhotoExtension.
    if (cache && *cache == '/') base = cache;
    else if (const char* home = std::getenv("HOME"); home && *home) base = std::filesystem::path(home) / ".cache";
    else base = std::filesystem::temp_directory_path();
    const std::filesystem::path own = base / "Glintwell" / "PhotoExtension";
    std::error_code ec;
    std::filesystem::create_directories(own, ec);
    // Code that reads the variable later, child processes included, gets the mode's folder. Call
    // this once: a second call would take the new value as its base and nest the folders again. It
    // runs before the application and its threads start, as setenv is not safe beside concurrent
    // reads of the environment.
    setenv("XDG_CACHE_HOME", own.c_str(), 1);
}

// "finish" and "cancel" lines from a host that drives the mode through a pipe.
void followHostCommands(PhotoEditingViewController* controller) {
    if (isatty(STDIN_FILENO)) return;
    // A child of the controller, so it stops listening when the controller is destroyed.
    auto* notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, controller);
    // Shared between activations because a read can end in the middle of a line.
    auto buffer = std::make_shared<std::string>();
    QObject::connect(notifier, &QSocketNotifier::activated, controller, [notifier, buffer, controller] {
        char chunk[256];
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n <= 0) {
            // At end of input the descriptor stays readable, so an enabled notifier would fire
            // without pause. A last line that has no newline is not carried out.
            notifier->setEnabled(false);  // end of input: the window's buttons remain
            return;
        }
        buffer->append(chunk, size_t(n));
        // Handles every complete line and leaves the rest for the next read. If "fin" arrives
        // first and "ish\ncancel\n" after it, the first read does nothing and the second yields
        // "finish" and then "cancel".
        for (size_t end; (end = buffer->find('\n')) != std::string::npos;) {
            std::string line = buffer->substr(0, end);
            buffer->erase(0, end + 1);
            while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
            if (line == "finish") controller->finishContentEditing();
            else if (line == "cancel") controller->cancelContentEditing();
        }
    });
}

}  // namespace

// Matches the argument in any position, even where it stands as another option's value. The parser
// is stricter: in "--input --photo-edit" it takes the second word as the file name, so the mode is
// not set by it.
bool isPhotoLibraryExtensionCommandLine(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], kGWPhotoEditArgument) == 0) return true;
    return false;
}

std::optional<GWPhotoEditingInput> parsePhotoLibraryExtensionArguments(int argc, char** argv) {
    GWPhotoEditingInput input;
    const std::map<std::string, std::string*> valued{{"--input", &input.input},
                                                  {"--adjustment-in", &input.adjustmentIn},
                                                  {"--output", &input.output},
                                                  {"--adjustment-out", &input.adjustmentOut}};
    bool mode = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == kGWPhotoEditArgument) {
            if (mode) return std::nullopt;
            mode = true;
            continue;
        }
        auto it = valued.find(arg);
        // Refuses an unknown option, an option with no value after it, and a repeated one. An
        // empty string marks an option as not yet given, which is why an empty value is refused
        // below as well.
        if (it == valued.end() || i + 1 >= argc || !it->second->empty()) return std::nullopt;
        *it->second = argv[++i];  // the bytes given: a name need not be UTF-8
        if (it->second->empty()) return std::nullopt;
    }
    // --adjustment-in is the one option that may be left out.
    if (!mode || input.input.empty() || input.output.empty() || input.adjustmentOut.empty()) return std::nullopt;
    return input;
}

std::optional<std::string> photoEditingPathsClash(const GWPhotoEditingInput& input) {
    const std::filesystem::path photo = input.input, output = input.output, record = input.adjustmentOut;
    if (namesOneFile(output, record)) return "--output and --adjustment-out name one file";
    if (namesOneFile(photo, output)) return "--input and --output name one file";
    if (namesOneFile(photo, record)) return "--input and --adjustment-out name one file";
    std::error_code ec;
    // A path that does not exist yet gives false here and passes, since errors go to ec instead of
    // being thrown.
    if (std::filesystem::is_directory(output, ec)) return "--output names a folder";
    if (std::filesystem::is_directory(record, ec)) return "--adjustment-out names a folder";
    return std::nullopt;
}

// argc is a reference because QApplication keeps one to it, so the caller's variable must outlive
// the application object.
int runPhotoLibraryExtension(int& argc, char** argv) {
    const auto input = parsePhotoLibraryExtensionArguments(argc, argv);
    if (!input) {
        printUsage();
        return kGWPhotoEditingUsage;
    }
    if (auto clash = photoEditingPathsClash(*input)) {
        std::fprintf(stderr, "glintwell: %s\n", clash->c_str());
        return kGWPhotoEditingUsage;
    }
    useOwnCacheFolder();
    std::unique_ptr<QApplication> ownApp;
    if (!QCoreApplication::instance()) ownApp = std::make_unique<QApplication>(argc, argv);
    setPhotosExtensionMode(true);
    QApplication::setQuitOnLastWindowClosed(false);  // closing the window is a cancel (exit 1)
    if (!panelPresenter()) setPanelPresenter(std::make_shared<GWQtPanelPresenter>());
    GWFonts::registerDisplayFonts();
    bindMainQueueToEventLoop();

    // Stands if the event loop ends without a finished signal. It is declared outside the block
    // because the handler writes to it by reference.
    int exitCode = kGWPhotoEditingCancelled;
    {
        GWExtensionMainWindow window;
        PhotoEditingViewController* controller = window.controller();
        QObject::connect(controller, &PhotoEditingViewController::finished, qApp, [&exitCode](int code) {
            exitCode = code;
            if (code == kGWPhotoEditingSaved) {
                std::printf("done\n");
                // Standard output to a pipe is buffered, so without the flush a host would see the
                // line only later.
                std::fflush(stdout);
            }
            // Queued, so that an end reached before the event loop runs still ends it.
            QTimer::singleShot(0, qApp, [code] { QCoreApplication::exit(code); });
        });
        followHostCommands(controller);
        // Comes after the finished handler is connected, so an end reached during the start is
        // still heard.
        controller->startContentEditingWithInput(*input);
        window.show();
        startDenoiseContextsManager();
        QApplication::exec();
        // Deferred deletions still pending when the loop ends would otherwise wait, so they are
        // carried out here, before image work is stopped and the window goes.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        PhotoEditingViewController::stopImageWork(*controller->app()->managers().processManager,
                                                  std::chrono::seconds(30));
    }
    unbindMainQueue();
    waitForDenoiseContextsManager();  // this program ends through static teardown
    return exitCode;
}

}  // namespace gw
