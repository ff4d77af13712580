// The main road as a user walks it in the real program: under a virtual X server with a
// window manager and a session bus of its own, driven only by keys and by clicks at places
// taken from the window's geometry; only the screen, the disk and what the programs print and
// how they end are read.
#include <gtest/gtest.h>

#include <QColor>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QImage>
#include <QTemporaryDir>

#include <exiv2/exiv2.hpp>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <sstream>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/imaging/image_source.h"
#include "screens/fake_file_manager.h"
#include "screens/program_test_support.h"
#include "screens/text_rows.h"

namespace gw {
namespace {
namespace fs = std::filesystem;
using namespace programtest;
using std::chrono::seconds;

constexpr const char* kRawPhoto = "/usr/share/doc/rawtran/IMG_5952.CR2";
constexpr const char* kCamera = "Journey Camera";

struct WindowGeometry {
    int x = 0, y = 0, width = 0, height = 0;
};

// Exif text of a file's key, or "<none>".
std::string exifText(const fs::path& file, const char* key) {
    try {
        auto image = Exiv2::ImageFactory::open(file.string());
        image->readMetadata();
        auto it = image->exifData().findKey(Exiv2::ExifKey(key));
        return it == image->exifData().end() ? "<none>" : it->toString();
    } catch (const std::exception&) {
        return "<unreadable>";
    }
}

std::vector<fs::path> filesIn(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

class Journey : public ::testing::Test {
protected:
    void SetUp() override {
        if (capture("command -v Xvfb xdotool xprop openbox dbus-run-session >/dev/null && echo yes") != "yes\n")
            GTEST_SKIP() << "needs Xvfb, xdotool, xprop, openbox and dbus-run-session";
        if (!fs::exists(kRawPhoto)) GTEST_SKIP() << "needs the raw photo of rawtran-doc";
        ASSERT_TRUE(home.isValid());
        ASSERT_TRUE(screen.start(path("screen"), {"openbox", "--sm-disable", "--config-file", writeOpenboxConfig()}));
        shots = fs::current_path() / "journey-screens";
        // The photos: a JPEG whose camera is named in its Exif data, a PNG and the raw photo.
        QImage picture(1200, 800, QImage::Format_RGB32);
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x) picture.setPixel(x, y, qRgb(x * 255 / 1200, y * 255 / 800, 90));
        ASSERT_TRUE(picture.save(QString::fromStdString(path("photos/beach.jpg")), "JPEG", 90));
        auto image = Exiv2::ImageFactory::open(path("photos/beach.jpg"));
        image->readMetadata();
        image->exifData()["Exif.Image.Model"] = kCamera;
        image->writeMetadata();
        ASSERT_TRUE(picture.mirrored(true, false).save(QString::fromStdString(path("photos/hills.png")), "PNG"));
        fs::copy_file(kRawPhoto, path("photos/IMG_5952.CR2"));
    }
    void TearDown() override {
        endProgram(program);
        for (pid_t part : desktopParts) endProgram(part);
    }

    std::string path(const std::string& name) const {
        const fs::path p = home.path().toStdString() + "/" + name;
        fs::create_directories(p.parent_path());
        return p.string();
    }
    // Openbox's own configuration with its default key bindings off, so every key reaches the
    // program, new windows focused, a window resized by Alt and the right button dragged, and
    // closed by its frame's close button.
    std::string writeOpenboxConfig() const {
        const std::string file = path("openbox/rc.xml");
        std::ofstream(file) << "<?xml version=\"1.0\"?>\n"
                               "<openbox_config xmlns=\"http://openbox.org/3.4/rc\">\n"
                               "<focus><focusNew>yes</focusNew><followMouse>no</followMouse></focus>\n"
                               "<desktops><number>1</number></desktops>\n"
                               "<keyboard></keyboard>\n"
                               "<mouse><context name=\"Frame\"><mousebind button=\"A-Right\" action=\"Drag\">"
                               "<action name=\"Resize\"/></mousebind></context>"
                               "<context name=\"Close\"><mousebind button=\"Left\" action=\"Click\">"
                               "<action name=\"Close\"/></mousebind></context></mouse>\n"
                               "</openbox_config>\n";
        return file;
    }

    // The environment of a desktop session, with every message of the toolkit marked by its
    // kind ("Qt warning [category] text"), so that its warnings can be told from other lines.
    std::vector<std::string> environment() const {
        const std::string h = home.path().toStdString();
        const std::string runtime = path("runtime/.keep");
        fs::permissions(fs::path(runtime).parent_path(), fs::perms::owner_all);
        // Leaks of the toolkit's and the bus's libraries at exit are not this program's.
        std::vector<std::string> env{"DISPLAY=" + screen.display(), "QT_QPA_PLATFORM=xcb", "HOME=" + h,
                                     "XDG_CONFIG_HOME=" + h + "/config", "XDG_CACHE_HOME=" + h + "/cache",
                                     "XDG_DATA_HOME=" + h + "/data",
                                     "XDG_RUNTIME_DIR=" + fs::path(runtime).parent_path().string(),
                                     "ASAN_OPTIONS=detect_leaks=0", "QT_MESSAGE_PATTERN=Qt %{type} [%{category}] %{message}"};
        if (!programsFirst.empty()) env.push_back("PATH=" + programsFirst + ":" + std::getenv("PATH"));
        env.insert(env.end(), moreEnvironment.begin(), moreEnvironment.end());
        return env;
    }
    // A desktop program of the program's (ahead of the machine's on its PATH), a shell script.
    void desktopProgram(const std::string& name, const std::string& script) {
        programsFirst = fs::path(path("bin/.keep")).parent_path().string();
        std::ofstream(programsFirst + "/" + name) << "#!/bin/sh\n" << script << "\n";
        fs::permissions(programsFirst + "/" + name, fs::perms::owner_all);
    }
    std::string logText() const { return logsUnder(home.path().toStdString()); }

    // Starts the program on a session bus of its own, which later starts can find through
    // busAddress(); its standard error is kept. In the working folder given (where a file
    // panel opens first), or in the test's.
    void start(std::vector<std::string> photos, const std::string& folder = {}) {
        std::vector<std::string> words{"dbus-run-session", "--", "sh", "-c",
                                       "printf '%s\\n' \"$DBUS_SESSION_BUS_ADDRESS\" > \"$0\" && exec \"$@\"",
                                       path("bus-address"), GW_GLINTWELL_PATH};
        if (!folder.empty()) words.insert(words.begin(), {"env", "-C", folder});
        words.insert(words.end(), photos.begin(), photos.end());
        program = spawn(words, environment(), path("glintwell.err"));
        ASSERT_GT(program, 0);
    }
    std::string busAddress() const {
        std::string address;
        pollUntil(
            [&] {
                address = capture("cat '" + path("bus-address") + "' 2>/dev/null");
                return !address.empty() && address.back() == '\n';
            },
            seconds(30));
        return address.empty() ? address : address.substr(0, address.size() - 1);
    }

    // The lines of a standard error file that the toolkit wrote as warnings (or worse).
    std::vector<std::string> toolkitWarnings(const std::string& errorFile) const {
        std::vector<std::string> found;
        std::ifstream in(errorFile);
        for (std::string line; std::getline(in, line);)
            for (const char* kind : {"Qt warning ", "Qt critical ", "Qt fatal "})
                if (line.rfind(kind, 0) == 0) found.push_back(line);
        return found;
    }
    void expectNoToolkitWarnings(const std::string& errorFile) const {
        std::string listed;
        for (const auto& line : toolkitWarnings(errorFile)) listed += "\n  " + line;
        EXPECT_TRUE(listed.empty()) << "the toolkit warned:" << listed;
    }

    // Keeps what the screen shows, named after the step, and says where; with what the
    // program wrote to its standard error.
    std::string keepScreen(const std::string& step) const {
        fs::create_directories(shots);
        const fs::path file = shots / (step + ".png");
        const QImage image = screen.grab();
        const std::string errors = "\nstandard error:\n" + capture("cat '" + path("glintwell.err") + "' 2>/dev/null");
        if (image.isNull() || !image.save(QString::fromStdString(file.string())))
            return "(the screen could not be read)" + errors;
        return "screen kept in " + file.string() + errors;
    }

    // The id of the visible window with this exact title, once there is one.
    std::string windowNamed(const std::string& title, seconds bound) const {
        std::string id;
        pollUntil(
            [&] {
                const std::string ids = screen.xdotool("search --onlyvisible --name '^" + title + "$'");
                id = ids.substr(0, ids.find('\n'));
                return !id.empty();
            },
            bound);
        return id;
    }
    WindowGeometry geometry(const std::string& id) const {
        WindowGeometry g;
        std::stringstream in(screen.xdotool("getwindowgeometry --shell " + id));
        for (std::string line; std::getline(in, line);) {
            const auto eq = line.find('=');
            if (eq == std::string::npos) continue;
            const std::string key = line.substr(0, eq);
            const int value = std::atoi(line.c_str() + eq + 1);
            if (key == "X") g.x = value;
            if (key == "Y") g.y = value;
            if (key == "WIDTH") g.width = value;
            if (key == "HEIGHT") g.height = value;
        }
        return g;
    }
    // The main window once it has this size (any height for 0).
    WindowGeometry mainWindowOfSize(int width, int height, seconds bound) {
        WindowGeometry g;
        pollUntil(
            [&] {
                mainWindow = windowNamed("Glintwell", seconds(1));
                if (mainWindow.empty()) return false;
                g = geometry(mainWindow);
                return g.width == width && (height == 0 || g.height == height);
            },
            bound);
        return g;
    }
    // The screen's colour at a place given from the window's bottom-right corner.
    QRgb colourFromBottomRight(const WindowGeometry& g, int left, int up) const {
        const QImage image = screen.grab();
        const QPoint at(g.x + g.width - left, g.y + g.height - up);
        return image.valid(at) ? image.pixel(at) : 0;
    }
    // The pointer moved to a place of the screen, and only when it is not there already: a move
    // to where the pointer is waits, under some window managers, for a motion that never comes.
    void pointAt(int x, int y) {
        const std::string at = screen.xdotool("getmouselocation --shell");
        if (at.rfind("X=" + std::to_string(x) + "\nY=" + std::to_string(y) + "\n", 0) == 0) return;
        screen.xdotool("mousemove --sync " + std::to_string(x) + " " + std::to_string(y));
    }
    // A click at a place given from the window's bottom-right corner.
    void clickFromBottomRight(const WindowGeometry& g, int left, int up) {
        pointAt(g.x + g.width - left, g.y + g.height - up);
        screen.xdotool("click 1");
    }
    void key(const std::string& keys) { screen.xdotool("key --clearmodifiers " + keys); }
    // The export pill is white, not translucent: the photos are enhanced and it takes clicks.
    // Right of its title, however long: a run of 9 px, wider than any of the white dots the
    // photo's progress draws behind the pill while it is still translucent.
    bool exportPillWhite(const WindowGeometry& g) const {
        const QImage image = screen.grab();
        for (int left = 20; left <= 28; ++left) {
            const QPoint at(g.x + g.width - left, g.y + g.height - 33);
            if (!image.valid(at) || !white(image.pixel(at))) return false;
        }
        return true;
    }
    void type(const std::string& text) { screen.xdotool("type --delay 15 '" + text + "'"); }

    static bool white(QRgb c) { return qRed(c) > 230 && qGreen(c) > 230 && qBlue(c) > 230; }
    static bool black(QRgb c) { return qRed(c) < 40 && qGreen(c) < 40 && qBlue(c) < 40; }
    // The window but for the export menu's corner, where the pointer stays out of the picture.
    static QRect besideExportMenu(const WindowGeometry& g) { return {g.x, g.y, g.width - 280, g.height}; }

    // EXPORT clicked until its menu has sprung open and come to rest: its top row, topRow up
    // from the window's bottom, white right of its title, then the window's picture (dimmed
    // around the menu) the same for 300 ms. The window comes to rest before each click: the
    // export controls turn clicks away while the photo comes back, and the pill stays white
    // meanwhile; a click the menu did not answer is tried again. A place already white before
    // the click tells nothing: the menu is then taken as open once the window rests. False
    // when it never opened.
    bool openExportMenu(const WindowGeometry& g, int topRow) {
        const QRect frame(g.x, g.y, g.width, g.height);
        for (int attempt = 0; attempt < 4; ++attempt) {
            screen.settles(frame, std::chrono::milliseconds(700), scaled(seconds(30)));
            const QRgb before = colourFromBottomRight(g, 40, topRow);
            clickFromBottomRight(g, 78, 33);
            const bool opened = white(before) || pollUntil(
                                                     [&] {
                                                         const QRgb c = colourFromBottomRight(g, 40, topRow);
                                                         return c != before && white(c);
                                                     },
                                                     scaled(seconds(5)));
            if (opened) return screen.settles(frame, std::chrono::milliseconds(300), scaled(seconds(10)));
        }
        return false;
    }
    // A click on the open menu's row `up` from the window's bottom, once the row takes the
    // pointer: it turns black under it (the pointer is nudged at each look, as a hand would).
    // The menu takes the click when the window beside it changes (the dimming goes as the
    // menu springs shut); a click it does not take is reported at once, as the fault it is.
    bool chooseMenuRow(const WindowGeometry& g, int up) {
        int look = 0;
        const bool lit = pollUntil(
            [&] {
                pointAt(g.x + g.width - 200 + look++ % 2, g.y + g.height - up);
                return black(colourFromBottomRight(g, 40, up));
            },
            scaled(seconds(10)));
        if (!lit) {
            ADD_FAILURE() << "the menu's row did not light under the pointer " << keepScreen("menu-row-unlit");
            return false;
        }
        const QImage dimmed = screen.grab().copy(besideExportMenu(g));
        screen.xdotool("click 1");
        const bool taken = pollUntil([&] { return screen.grab().copy(besideExportMenu(g)) != dimmed; }, scaled(seconds(5)));
        EXPECT_TRUE(taken) << "the click on the menu's row was lost " << keepScreen("menu-row-click-lost");
        return taken;
    }

    // EXPORT, then DISK in its menu: the pill sits in the window's bottom-right corner and
    // its menu opens upwards, 44 high a row, DISK first and CANCEL last; e-mail is offered
    // between them where the desktop has its mail helper. The dialog's id, once it has the
    // keyboard.
    std::string exportToDisk(const std::string& window, const std::string& dialogTitle) {
        const int rows = capture("command -v xdg-email").empty() ? 2 : 3;
        std::string dialog;
        // The pill takes clicks once the photos are enhanced (it turns white) and the screen's
        // transition has ended: a click before that is tried again, as a user would. The
        // dialog is waited for long enough (scaled to the build) that a click tried again
        // never lands on it as it comes.
        for (int attempt = 0; attempt < 4 && dialog.empty(); ++attempt) {
            const WindowGeometry g = geometry(window);  // where the window is now
            if (!pollUntil([&] { return exportPillWhite(g); }, scaled(seconds(100)))) break;
            const int diskRow = 33 + 44 * (rows - 1);
            if (!openExportMenu(g, diskRow)) continue;
            if (!chooseMenuRow(g, diskRow)) break;
            dialog = windowNamed(dialogTitle, scaled(seconds(20)));
        }
        return dialog;
    }

    // At least count files in a folder, each result written beside its name first and renamed:
    // done once no temporary is left.
    bool savedInto(const fs::path& folder, size_t count, seconds bound) const {
        return pollUntil(
            [&] {
                const auto files = filesIn(folder);
                return files.size() >= count && std::none_of(files.begin(), files.end(), [](const fs::path& f) {
                           return f.filename().string().find(".tmp-") != std::string::npos;
                       });
            },
            bound);
    }

    // A result: a JPEG in sRGB with the Exif data of its source (its camera, for the JPEG).
    void expectEnhancedJPEG(const fs::path& file, const std::string& camera) {
        SCOPED_TRACE(file.string());
        auto source = ImageSource::createWithPath(file);
        ASSERT_TRUE(source);
        EXPECT_EQ(source->type(), "public.jpeg");
        auto written = source->createImage();
        ASSERT_TRUE(written && written->colorSpace);
        EXPECT_EQ(written->colorSpace->description(), "sRGB IEC61966-2.1");
        if (!camera.empty()) {
            EXPECT_EQ(exifText(file, "Exif.Image.Model"), camera);
        }
    }

    // Ctrl+Q asks once and Return ("Quit anyway") quits: the program ends well, leaves no
    // entity data, and the toolkit warned of nothing all along.
    void quitAfterOneQuestion(const std::string& step) {
        // Ctrl+Q again only when no question came: a window that had not yet taken the focus
        // never saw the first one.
        std::vector<std::string> question;
        const bool asked = pollUntil(
            [&] {
                screen.xdotool("windowactivate --sync " + mainWindow);
                key("ctrl+q");
                return pollUntil([&] { return !(question = dialogsBut({})).empty(); }, seconds(5));
            },
            scaled(seconds(60)));
        ASSERT_TRUE(asked) << keepScreen(step + "-question");
        ASSERT_EQ(question.size(), 1u) << keepScreen(step + "-questions");
        screen.xdotool("windowactivate --sync " + question.front());
        key("Return");
        const int status = waitFor(program, scaled(seconds(60)));
        EXPECT_EQ(status, 0) << keepScreen(step);
        if (status >= 0) program = 0;
        EXPECT_FALSE(entityDataLeft());
        expectNoToolkitWarnings(path("glintwell.err"));
    }

    // The visible dialog windows (by their window type) but for those given.
    std::vector<std::string> dialogsBut(const std::vector<std::string>& known) const {
        std::vector<std::string> found;
        std::stringstream ids(screen.xdotool("search --onlyvisible --name '.*'"));
        for (std::string id; std::getline(ids, id);)
            if (!id.empty() && std::find(known.begin(), known.end(), id) == known.end() &&
                capture(screen.xprop("-id " + id + " _NET_WM_WINDOW_TYPE")).find("_NET_WM_WINDOW_TYPE_DIALOG") !=
                    std::string::npos)
                found.push_back(id);
        return found;
    }
    // One photo alone in the window, once it is enhanced (the export pill turns white).
    bool startEnhancedSingle(const std::string& photo, const std::string& folder = {}) {
        start({photo}, folder);
        const WindowGeometry single = mainWindowOfSize(864, 576, seconds(120));
        if (single.width != 864) return false;
        return pollUntil(
            [&] {
                const QRgb pill = colourFromBottomRight(single, 135, 33);
                return qRed(pill) > 230 && qGreen(pill) > 230 && qBlue(pill) > 230;
            },
            seconds(300));
    }

    bool entityDataLeft() const {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(home.path().toStdString() + "/cache", ec);
             it != fs::recursive_directory_iterator(); ++it)
            if (it->path().filename() == "EntitiesStorage.data") return true;
        return false;
    }

    // A part of the desktop beside the program (a panel, a compositing manager, a white
    // background), once the X server has taken it.
    pid_t startDesktopPart(std::vector<std::string> words) {
        const std::string ready = path("desktop-parts/" + std::to_string(desktopParts.size()) + ".ready");
        words.insert(words.begin(), GW_DESKTOP_PART_PATH);
        words.push_back(ready);
        const pid_t pid = spawn(words, {"DISPLAY=" + screen.display()});
        desktopParts.push_back(pid);
        EXPECT_TRUE(pollUntil([&] { return fs::exists(ready); }, seconds(30))) << words[1];
        return pid;
    }
    void endDesktopPart(pid_t pid) {
        endProgram(pid);
        desktopParts.erase(std::remove(desktopParts.begin(), desktopParts.end(), pid), desktopParts.end());
    }

    // A later start of the program with these photos, on the first start's session bus (which
    // hands them to its window); its exit status.
    int startLater(const std::vector<std::string>& photos) {
        std::vector<std::string> env = environment();
        env.push_back("DBUS_SESSION_BUS_ADDRESS=" + busAddress());
        std::vector<std::string> words{GW_GLINTWELL_PATH};
        words.insert(words.end(), photos.begin(), photos.end());
        const pid_t pid = spawn(words, env, path("later.err"));
        return pid > 0 ? waitFor(pid, seconds(60)) : -1;
    }

    // The main window's frame once it has not changed for a second (its animations ended).
    WindowGeometry restingGeometry(seconds bound) const {
        WindowGeometry before = geometry(mainWindow), now;
        pollUntil(
            [&] {
                std::this_thread::sleep_for(seconds(1));
                now = geometry(mainWindow);
                const bool same = std::tie(now.x, now.y, now.width, now.height) ==
                                  std::tie(before.x, before.y, before.width, before.height);
                before = now;
                return same;
            },
            bound);
        return now;
    }

    // The program started with these photos, once its gallery is shown and the transition to
    // it has ended (the window's picture has come to rest).
    WindowGeometry galleryAtRest(const std::vector<std::string>& photos) {
        start(photos);
        const WindowGeometry gallery = mainWindowOfSize(1008, 0, scaled(seconds(40)));
        if (gallery.width != 1008) return gallery;
        const QRect frame(gallery.x, gallery.y, gallery.width, gallery.height);
        EXPECT_TRUE(screen.settles(frame, std::chrono::milliseconds(1000), scaled(seconds(30))))
            << keepScreen("1-gallery-rest");
        return gallery;
    }

    // The centre of the before/after line on a row of the screen: the first narrow run of its
    // white (the photos here have none: their blue stays far below); -1 where there is none.
    int lineCentreOnRow(const WindowGeometry& g, int y) const {
        const QImage image = screen.grab();
        if (!image.valid(0, y)) return -1;
        auto white = [&](int x) {
            const QRgb p = image.pixel(x, y);
            return qRed(p) > 235 && qGreen(p) > 235 && qBlue(p) > 235;
        };
        const int end = std::min(image.width(), g.x + g.width);
        for (int x = std::max(0, g.x); x < end; ++x) {
            if (!white(x)) continue;
            int last = x;
            while (last + 1 < end && white(last + 1)) ++last;
            if (last - x < 8) return (x + last + 1) / 2;
            x = last;
        }
        return -1;
    }
    // A press at (x, y) on the window at rest in frame g, dragged by dx and released. The
    // toolkit drags on the pointer's motion between press and release: the pointer moves in
    // steps of 10 px, each once the last has shown, on the line on row lineRow (which follows
    // the pointer from where it was pressed, up to the window's right edge) or on the window's
    // frame (which must not follow it).
    void dragBy(const WindowGeometry& g, int x, int y, int dx, int lineAtPress, int lineRow) {
        screen.xdotool("mousemove --sync " + std::to_string(x) + " " + std::to_string(y) + " mousedown 1");
        const int steps = std::max(1, std::abs(dx) / 10);
        const int right = g.x + g.width;
        for (int step = 1; step <= steps; ++step) {
            const int moved = dx * step / steps;
            screen.xdotool("mousemove --sync " + std::to_string(x + moved) + " " + std::to_string(y));
            const int expected = lineAtPress + moved;
            pollUntil(
                [&] {
                    const int line = lineCentreOnRow(g, lineRow);
                    if (std::abs(line - expected) <= 2 || (expected >= right - 5 && line >= right - 5)) return true;
                    const WindowGeometry now = geometry(mainWindow);
                    return std::tie(now.x, now.y, now.width, now.height) != std::tie(g.x, g.y, g.width, g.height);
                },
                scaled(seconds(5)));
        }
        screen.xdotool("mouseup 1");
    }

    // A photo of one colour, named after it.
    std::string solidPhoto(const std::string& name, QRgb colour) const {
        QImage picture(1200, 800, QImage::Format_RGB32);
        picture.fill(colour);
        const std::string file = path("photos/" + name + ".jpg");
        EXPECT_TRUE(picture.save(QString::fromStdString(file), "JPEG", 95));
        return file;
    }
    // The screen's colour at a point of the window.
    QRgb colourInWindow(const WindowGeometry& g, QPoint at) const {
        const QImage image = screen.grab();
        const QPoint p(g.x + at.x(), g.y + at.y());
        return image.valid(p) ? image.pixel(p) : 0;
    }
    // The middle of a cell of the gallery's first row in its 1008-wide window: four columns of
    // 222 x 156, 20 from the edges and the rest shared out between them, below the 36 of the bar.
    static QPoint cellCentre(int column) {
        const double spacing = (1008 - 2 * 20 - 4 * 222) / 3.0;
        return {int(20 + column * (222 + spacing) + 111), 36 + 20 + 78};
    }
    // A point of a cell's photo beside its middle, where the pointer's picture (which the
    // screen shows) does not lie after a click there.
    static QPoint besideCellCentre(int column) { return cellCentre(column) - QPoint(40, 30); }
    // Whether a colour is the red, green or blue photo's: its channel well above the others.
    static bool ofPhoto(QRgb c, int channel) {
        const int v[3] = {qRed(c), qGreen(c), qBlue(c)};
        return v[channel] > 120 && v[channel] > v[(channel + 1) % 3] + 60 && v[channel] > v[(channel + 2) % 3] + 60;
    }
    // A click of this button at a point of the window.
    void clickInWindow(const WindowGeometry& g, QPoint at, int button, const std::string& keys = {}) {
        pointAt(g.x + at.x(), g.y + at.y());
        screen.xdotool((keys.empty() ? "" : "keydown " + keys + " ") + "click " + std::to_string(button) +
                       (keys.empty() ? "" : " keyup " + keys));
    }
    // The main menu, opened by F10 on the main window and walked by these keys, each once the
    // last has shown (the screen changed and came to rest); Return then takes the row reached.
    // False when a key showed nothing.
    bool chooseFromMainMenu(const std::vector<std::string>& keys) {
        screen.xdotool("windowactivate --sync " + mainWindow);
        std::vector<std::string> steps{"F10"};
        steps.insert(steps.end(), keys.begin(), keys.end());
        for (const std::string& k : steps) {
            const QImage before = screen.grab();
            key(k);
            if (!pollUntil([&] { return screen.grab() != before; }, scaled(seconds(5)))) return false;
            screen.settles(before.rect(), std::chrono::milliseconds(300), scaled(seconds(10)));
        }
        key("Return");
        return true;
    }
    // A click on the close button of a window's frame, at the right of its title bar.
    void clickCloseButtonOf(const std::string& window) {
        // Where the window is on the screen (xwininfo counts a framed window's place as it is)
        // and its frame: "_NET_FRAME_EXTENTS(CARDINAL) = left, right, top, bottom".
        const std::string info = capture("DISPLAY=" + screen.display() + " xwininfo -id " + window);
        auto field = [&](const std::string& name) {
            const auto at = info.find(name + ":");
            return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + name.size() + 1);
        };
        const int x = field("Absolute upper-left X"), y = field("Absolute upper-left Y"), width = field("Width");
        const std::string told = capture(screen.xprop("-id " + window + " _NET_FRAME_EXTENTS"));
        std::stringstream extents(told.substr(told.find('=') + 1));
        int left = 0, right = 0, top = 0;
        char comma;
        extents >> left >> comma >> right >> comma >> top;
        ASSERT_GT(top, 8) << "no title bar";
        ASSERT_GE(y, top) << info;
        clickInWindow({}, QPoint(x + width + right - top / 2 - 2, y - top / 2), 1);
    }
    // Ctrl+Q on the main window until its question shows; the question's id.
    std::string askToQuit(const std::string& step) {
        std::vector<std::string> question;
        pollUntil(
            [&] {
                screen.xdotool("windowactivate --sync " + mainWindow);
                key("ctrl+q");
                return pollUntil([&] { return !(question = dialogsBut({})).empty(); }, seconds(5));
            },
            scaled(seconds(60)));
        EXPECT_EQ(question.size(), 1u) << keepScreen(step);
        return question.empty() ? std::string() : question.front();
    }

    QTemporaryDir home;
    std::string programsFirst;  // a folder ahead of the machine's PATH, or none
    std::vector<std::string> moreEnvironment;  // in place of the variables of the same names
    VirtualScreen screen;
    std::vector<pid_t> desktopParts;
    fs::path shots;
    pid_t program = 0;
    std::string mainWindow;
};

TEST_F(Journey, ThreePhotosSavedToAFolderThenQuit) {
    // 1. Three photos open in the gallery.
    start({path("photos/beach.jpg"), path("photos/hills.png"), path("photos/IMG_5952.CR2")});
    WindowGeometry gallery = mainWindowOfSize(1008, 762, scaled(seconds(40)));
    ASSERT_EQ(gallery.width, 1008) << keepScreen("1-gallery");

    // 2. EXPORT, DISK: the folder is typed into the folder dialog and Return saves.
    const fs::path out = path("out/.keep");
    std::ofstream(fs::path(out).parent_path() / "beach.jpg") << "mine";  // an earlier file of the same name
    const std::string folderDialog = exportToDisk(mainWindow, "Choose a folder");  // once the photos are enhanced
    ASSERT_FALSE(folderDialog.empty()) << keepScreen("2-folder-dialog");
    const WindowGeometry dialogFrame = geometry(folderDialog);
    EXPECT_GE(dialogFrame.width, 500) << keepScreen("2-folder-dialog-size");  // room for a file view
    EXPECT_GE(dialogFrame.height, 300);
    type(fs::path(out).parent_path().string());
    key("Return");
    const fs::path outFolder = fs::path(out).parent_path();
    ASSERT_TRUE(savedInto(outFolder, 4, scaled(seconds(140)))) << keepScreen("2-folder-export");
    std::vector<fs::path> results;
    for (const auto& f : filesIn(outFolder))
        if (f.filename() != "beach.jpg") results.push_back(f);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(capture("cat '" + (outFolder / "beach.jpg").string() + "'"), "mine");
    for (const auto& f : results) {
        EXPECT_EQ(f.extension(), ".jpg");
        const std::string stem = f.stem().string();
        expectEnhancedJPEG(f, stem.rfind("beach", 0) == 0 ? kCamera : "");
        if (stem.rfind("IMG_5952", 0) == 0) {
            EXPECT_EQ(exifText(f, "Exif.Image.Make"), "Canon");
        }
    }

    // 3. Ctrl+Q asks once; Return quits.
    quitAfterOneQuestion("3-quit");
}

// A photo whose decode ends its worker, here past the worker's memory (the program's watch
// kills the worker in the middle of the camera RAW's decode), is that photo's failure: the
// window stays, the other photos of the drop are enhanced and saved, the photo's failure is
// told in an alert at the export's end, and the program goes on.
TEST_F(Journey, APhotoThatEndsItsDecoderLeavesTheOtherPhotosAndTheWindowAsTheyWere) {
    // Room for the two small photos' decodes and the camera RAW's preview, not for its pixels.
    moreEnvironment = {"GW_DECODE_MEMORY_MB=200"};
    start({path("photos/beach.jpg"), path("photos/hills.png"), path("photos/IMG_5952.CR2")});
    const WindowGeometry gallery = mainWindowOfSize(1008, 0, scaled(seconds(40)));
    ASSERT_EQ(gallery.width, 1008) << keepScreen("1-gallery");
    // The worker was killed while it decoded the camera RAW, not refused before.
    const std::string killed = "IMG_5952.CR2 gave no answer (it needs more memory than allowed, status 9)";
    ASSERT_TRUE(pollUntil([&] { return logText().find(killed) != std::string::npos; }, scaled(seconds(120))))
        << logText() << keepScreen("1-no-kill");

    // EXPORT, DISK: the two others are saved, enhanced; the camera RAW is not.
    const fs::path outFolder = fs::path(path("out/.keep")).parent_path();
    const std::string folderDialog = exportToDisk(mainWindow, "Choose a folder");
    ASSERT_FALSE(folderDialog.empty()) << keepScreen("2-folder-dialog");
    type(outFolder.string());
    key("Return");
    ASSERT_TRUE(savedInto(outFolder, 2, scaled(seconds(140)))) << keepScreen("2-export");
    // One alert, once the export has tried every photo: the camera RAW cannot be exported.
    std::vector<std::string> alerts;
    pollUntil([&] { return !(alerts = dialogsBut({mainWindow, folderDialog})).empty(); }, scaled(seconds(200)));
    ASSERT_EQ(alerts.size(), 1u) << keepScreen("3-alert");
    std::vector<std::string> stems;
    for (const auto& f : filesIn(outFolder)) {
        stems.push_back(f.stem().string().substr(0, 5));
        expectEnhancedJPEG(f, f.stem().string().rfind("beach", 0) == 0 ? kCamera : "");
    }
    EXPECT_EQ(stems, (std::vector<std::string>{"beach", "hills"}));
    screen.xdotool("windowactivate --sync " + alerts.front());
    key("Return");
    EXPECT_TRUE(pollUntil([&] { return dialogsBut({mainWindow, folderDialog}).empty(); }, scaled(seconds(20))))
        << keepScreen("3-alert-stays");

    // The same window goes on, and quits when asked.
    EXPECT_EQ(windowNamed("Glintwell", seconds(5)), mainWindow) << keepScreen("4-window");
    quitAfterOneQuestion("4-quit");
}

TEST_F(Journey, OnePhotoSavedUnderATypedNameThenALaterStartHandsItsPhotoOver) {
    // 1. One photo opens alone; once it is enhanced the curtain shows and the export pill
    //    turns from translucent to white.
    start({path("photos/hills.png")});
    const WindowGeometry single = mainWindowOfSize(864, 576, scaled(seconds(40)));
    ASSERT_EQ(single.width, 864) << keepScreen("1-single");
    const bool enhanced = pollUntil([&] { return exportPillWhite(single); }, scaled(seconds(100)));
    ASSERT_TRUE(enhanced) << keepScreen("1-curtain");

    // A click on the photo that moves nothing leaves the window where it is when the pointer
    // moves on (the window manager is asked to move it only once the pointer is dragged).
    screen.xdotool("mousemove --sync " + std::to_string(single.x + single.width / 2) + " " +
                   std::to_string(single.y + single.height - 60) + " click 1");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    screen.xdotool("mousemove --sync " + std::to_string(single.x + single.width / 2 - 150) + " " +
                   std::to_string(single.y + single.height - 160));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const WindowGeometry afterClick = geometry(mainWindow);
    EXPECT_EQ(std::make_pair(afterClick.x, afterClick.y), std::make_pair(single.x, single.y)) << keepScreen("1-click");

    // 2. EXPORT, DISK: the name field holds the photo's name, selected; a typed path replaces
    //    it and Return saves, with the type's extension added.
    const fs::path outFolder = fs::path(path("out/.keep")).parent_path();
    const std::string saveDialog = exportToDisk(mainWindow, "Save");
    ASSERT_FALSE(saveDialog.empty()) << keepScreen("2-save-dialog");
    type((outFolder / "evening").string());
    key("Return");
    // Written beside its name first and renamed: done once the file is there and nothing else.
    const bool saved = pollUntil([&] { return filesIn(outFolder) == std::vector<fs::path>{outFolder / "evening.jpg"}; },
                                 scaled(seconds(100)));
    ASSERT_TRUE(saved) << keepScreen("2-saved");
    expectEnhancedJPEG(outFolder / "evening.jpg", "");

    // 3. A later start with another photo hands it to the running window over the session
    //    bus and ends at once: within twice what the bare start of the program takes (its
    //    --version, measured alongside) and a second scaled to the build; the window takes the
    //    photo (two: the gallery).
    const std::string singleWindow = mainWindow;
    const std::string bus = busAddress();
    ASSERT_FALSE(bus.empty());
    std::vector<std::string> env = environment();
    env.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus);
    auto run = [&](const std::vector<std::string>& words, int& status) {
        const auto begin = std::chrono::steady_clock::now();
        const pid_t pid = spawn(words, env, path("later.err"));
        status = pid > 0 ? waitFor(pid, seconds(60), {}, std::chrono::milliseconds(5)) : -1;
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin).count();
    };
    int bareStatus = -1, laterStatus = -1;
    const auto bare = run({GW_GLINTWELL_PATH, "--version"}, bareStatus);
    const auto later = run({GW_GLINTWELL_PATH, path("photos/beach.jpg")}, laterStatus);
    EXPECT_EQ(bareStatus, 0);
    EXPECT_EQ(laterStatus, 0);
    EXPECT_LT(later, 2 * bare + 1000 * kBuildSlowness) << "the later start took " << later << " ms, a bare start " << bare << " ms";
    const WindowGeometry gallery = mainWindowOfSize(1008, 0, scaled(seconds(40)));
    EXPECT_EQ(gallery.width, 1008) << keepScreen("3-handed-over");
    EXPECT_EQ(mainWindow, singleWindow);  // the same window took it, no second one came
    EXPECT_EQ(screen.xdotool("search --onlyvisible --name '^Glintwell$'"), mainWindow + "\n");

    // 4. Ctrl+Q asks once; Return quits.
    quitAfterOneQuestion("4-quit");
    expectNoToolkitWarnings(path("later.err"));
}

// A photo saved into a folder with no room: the program says so in an alert, which names the
// photo, and nothing is left in the folder.
TEST_F(Journey, OnePhotoSavedIntoAFullFolderShowsTheFailure) {
    const fs::path full = fs::path(path("full/.keep")).parent_path();
    if (capture("mount -t tmpfs -o size=64k tmpfs '" + full.string() + "' 2>/dev/null && echo mounted") != "mounted\n")
        GTEST_SKIP() << "no right to mount a small filesystem here";
    struct Unmount {
        fs::path at;
        ~Unmount() { capture("umount -l '" + at.string() + "'"); }
    } unmount{full};
    capture("dd if=/dev/zero of='" + (full / "filler").string() + "' bs=4k 2>/dev/null");

    ASSERT_TRUE(startEnhancedSingle(path("photos/hills.png"))) << keepScreen("1-single");
    const std::string saveDialog = exportToDisk(mainWindow, "Save");
    ASSERT_FALSE(saveDialog.empty()) << keepScreen("1-save-dialog");
    type((full / "evening").string());
    key("Return");
    std::vector<std::string> alerts;
    pollUntil([&] { return !(alerts = dialogsBut({mainWindow, saveDialog})).empty(); }, seconds(300));
    ASSERT_EQ(alerts.size(), 1u) << keepScreen("2-no-alert");
    EXPECT_EQ(filesIn(full), std::vector<fs::path>{full / "filler"});
    screen.xdotool("windowactivate --sync " + alerts.front());
    key("Return");
    EXPECT_TRUE(pollUntil([&] { return dialogsBut({mainWindow, saveDialog}).empty(); }, seconds(30)))
        << keepScreen("2-alert-stays");
    quitAfterOneQuestion("3-quit");
}

// SHOW IN FOLDER asks the desktop's file manager on the session bus for the file saved, by the
// address of its bytes: a photo whose name is not UTF-8, saved under its own name, is asked
// for with that name's bytes percent-encoded.
TEST_F(Journey, ShowInFolderAsksTheFileManagerForTheSavedFileByItsBytes) {
    const fs::path outFolder = fs::path(path("out/.keep")).parent_path();
    const fs::path photo = fs::path(path("photos/hills.png")).parent_path() / "caf\xe9.png";
    fs::rename(path("photos/hills.png"), photo);
    ASSERT_TRUE(startEnhancedSingle(photo.string(), outFolder.string())) << keepScreen("1-single");
    const WindowGeometry single = geometry(mainWindow);

    // The file manager, on the program's bus.
    const QString bus = QString::fromStdString(busAddress());
    ASSERT_FALSE(bus.isEmpty());
    screenstest::FakeFileManager fileManager;
    {
        QDBusConnection connection = QDBusConnection::connectToBus(bus, "journey-file-manager");
        ASSERT_TRUE(connection.isConnected());
        ASSERT_TRUE(connection.registerService("org.freedesktop.FileManager1"));
        ASSERT_TRUE(connection.registerVirtualObject("/org/freedesktop/FileManager1", &fileManager));
    }
    struct Disconnect {
        ~Disconnect() { QDBusConnection::disconnectFromBus("journey-file-manager"); }
    } disconnect;

    // EXPORT, DISK: the panel opens in the working folder with the photo's name; Return saves.
    const std::string saveDialog = exportToDisk(mainWindow, "Save");
    ASSERT_FALSE(saveDialog.empty()) << keepScreen("2-save-dialog");
    key("Return");
    const fs::path saved = outFolder / "caf\xe9.jpg";
    ASSERT_TRUE(pollUntil([&] { return filesIn(outFolder) == std::vector<fs::path>{saved}; }, scaled(seconds(100))))
        << keepScreen("2-saved");

    // The end view's SHOW IN FOLDER sits in the middle of the window, 330 px from its top.
    const QRect frame(single.x, single.y, single.width, single.height);
    screen.settles(frame, std::chrono::milliseconds(1000), scaled(seconds(30)));
    const bool asked = pollUntil(
        [&] {
            clickInWindow(single, QPoint(single.width / 2, 330), 1);
            return pollUntil(
                [&] {
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
                    return !fileManager.shown.isEmpty();
                },
                seconds(5));
        },
        scaled(seconds(60)));
    ASSERT_TRUE(asked) << keepScreen("3-show-in-folder");
    const QByteArray bytes = QByteArray::fromStdString(saved.string());
    EXPECT_EQ(fileManager.shown, QStringList{"file://" + QString::fromLatin1(bytes.toPercentEncoding("/"))})
        << fileManager.shown.join(' ').toStdString();
    quitAfterOneQuestion("4-quit");
    fs::remove(saved);
    fs::remove(photo);  // the temporary folder's removal reads names as text
}

// Saving under the name of a file that is there: the save panel asks, Yes replaces that file
// with the photo, and no second file appears.
TEST_F(Journey, OnePhotoSavedOverAnExistingFileReplacesItWhenConfirmed) {
    const fs::path outFolder = fs::path(path("out/.keep")).parent_path();
    std::ofstream(outFolder / "evening.jpg") << "an earlier file";
    ASSERT_TRUE(startEnhancedSingle(path("photos/hills.png"))) << keepScreen("1-single");
    const std::string saveDialog = exportToDisk(mainWindow, "Save");
    ASSERT_FALSE(saveDialog.empty()) << keepScreen("1-save-dialog");
    type((outFolder / "evening").string());
    key("Return");
    // The question comes over the panel, titled as the panel; Alt+Y answers Yes.
    std::vector<std::string> questions;
    pollUntil([&] { return !(questions = dialogsBut({mainWindow, saveDialog})).empty(); }, seconds(30));
    ASSERT_EQ(questions.size(), 1u) << keepScreen("2-no-question");
    screen.xdotool("windowactivate --sync " + questions.front());
    key("alt+y");
    const bool replaced = pollUntil(
        [&] {
            const auto files = filesIn(outFolder);
            return files == std::vector<fs::path>{outFolder / "evening.jpg"} &&
                   capture("head -c 15 '" + (outFolder / "evening.jpg").string() + "'") != "an earlier file";
        },
        seconds(300));
    ASSERT_TRUE(replaced) << keepScreen("2-not-replaced");
    expectEnhancedJPEG(outFolder / "evening.jpg", "");
    quitAfterOneQuestion("3-quit");
}

// The window manager resizes the gallery, asked by another program or with Alt and the right
// button dragged over it: the window keeps the gallery's ratio within its limits (the window
// manager keeps its minimum and maximum, and the ratio as it drags) and rests there.
TEST_F(Journey, TheGalleryResizedByTheWindowManagerTakesItsRatioBack) {
    const WindowGeometry gallery = galleryAtRest({path("photos/beach.jpg"), path("photos/hills.png")});
    ASSERT_EQ(gallery.width, 1008) << keepScreen("1-gallery");
    const double ratio = 1008.0 / gallery.height;
    // The window once it has this width at the gallery's ratio (a window manager keeping the
    // ratio may round the height its own way), and still after a second.
    auto settlesAt = [&](int width, const std::string& step) {
        WindowGeometry g;
        const auto atRatio = [&] {
            g = geometry(mainWindow);
            return std::abs(g.width - width) <= 1 && std::abs(g.height - g.width / ratio) < 1;
        };
        const bool kept = pollUntil(atRatio, scaled(seconds(10)));
        EXPECT_TRUE(kept) << g.width << "x" << g.height << " " << keepScreen(step);
        std::this_thread::sleep_for(seconds(1));
        const WindowGeometry later = geometry(mainWindow);
        EXPECT_EQ(std::make_tuple(later.x, later.y, later.width, later.height),
                  std::make_tuple(g.x, g.y, g.width, g.height))
            << keepScreen(step + "-rest");
        return g;
    };

    // 1. Another program asks for a wider window: the height follows.
    screen.xdotool("windowsize " + mainWindow + " 1150 800");
    settlesAt(1150, "1-wider");
    // 2. Past the screen: the window manager stops at the maximum, the screen; the largest
    //    window at the ratio is as high as the screen.
    screen.xdotool("windowsize " + mainWindow + " 2000 2000");
    settlesAt(int(std::lround(900 * ratio)), "2-past-the-screen");
    // 3. Back to the gallery's size, then Alt and the right button dragged right from the
    //    bottom-right quarter: the window manager widens it, the height follows all along.
    screen.xdotool("windowsize " + mainWindow + " 1008 " + std::to_string(gallery.height));
    const WindowGeometry before = settlesAt(1008, "3-back");
    const int x = before.x + before.width - 150, y = before.y + before.height - 150;
    screen.xdotool("mousemove --sync " + std::to_string(x) + " " + std::to_string(y) + " keydown alt mousedown 3");
    for (int step = 1; step <= 6; ++step) {
        screen.xdotool("mousemove --sync " + std::to_string(x + step * 20) + " " + std::to_string(y));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const WindowGeometry during = geometry(mainWindow);
        EXPECT_LT(std::abs(during.height - during.width / ratio), 1) << during.width << "x" << during.height;
    }
    screen.xdotool("mouseup 3 keyup alt");
    settlesAt(1008 + 120, "3-alt-drag");

    // 4. Ctrl+Q asks once; Return quits.
    quitAfterOneQuestion("4-quit");
}

// A panel along the top of the desktop: the window the user moved low on the screen takes a
// portrait photo taller than the room the panel leaves, and stays whole within that room, its
// title bar in reach.
TEST_F(Journey, APortraitPhotoKeepsTheWindowInTheRoomAPanelLeaves) {
    startDesktopPart({"panel", "top", "40"});
    const bool reserved = pollUntil(
        [&] { return capture(screen.xprop("-root _NET_WORKAREA")).find("0, 40, 1440, 860") != std::string::npos; },
        seconds(30));
    ASSERT_TRUE(reserved) << capture(screen.xprop("-root _NET_WORKAREA"));
    QImage portrait(800, 1200, QImage::Format_RGB32);
    for (int y = 0; y < portrait.height(); ++y)
        for (int x = 0; x < portrait.width(); ++x) portrait.setPixel(x, y, qRgb(x * 255 / 800, 120, y * 255 / 1200));
    ASSERT_TRUE(portrait.save(QString::fromStdString(path("photos/tower.jpg")), "JPEG", 90));

    start({});
    const WindowGeometry open = mainWindowOfSize(452, 440, seconds(120));
    ASSERT_EQ(open.width, 452) << keepScreen("1-open");
    screen.xdotool("windowmove " + mainWindow + " 300 420");
    ASSERT_TRUE(pollUntil([&] { return geometry(mainWindow).y == 420; }, seconds(20))) << keepScreen("1-moved");

    EXPECT_EQ(startLater({path("photos/tower.jpg")}), 0);
    ASSERT_TRUE(pollUntil([&] { return geometry(mainWindow).width != 452; }, seconds(120))) << keepScreen("2-photo");
    const WindowGeometry g = restingGeometry(seconds(30));
    EXPECT_GE(g.y, 40) << g.x << "," << g.y << " " << g.width << "x" << g.height << " " << keepScreen("2-photo");
    EXPECT_LE(g.y + g.height, 900) << g.height;
    EXPECT_GE(g.x, 0);
    EXPECT_LE(g.x + g.width, 1440);
    EXPECT_GT(g.height, g.width);  // still the photo's shape
}

// The before/after line is taken by a press near it, not only on its few pixels: the drag
// moves the line and never the window, also where the line stands at the window's right edge,
// within the window's resize margin.
TEST_F(Journey, APressNearTheBeforeAfterLineDragsTheLineNotTheWindow) {
    start({path("photos/hills.png")});
    const WindowGeometry single = mainWindowOfSize(864, 576, scaled(seconds(40)));
    ASSERT_EQ(single.width, 864) << keepScreen("1-single");
    ASSERT_TRUE(pollUntil([&] { return exportPillWhite(single); }, scaled(seconds(100)))) << keepScreen("1-enhanced");
    // The pointer is pressed on one row; the line is read on another, where the pointer's
    // picture (which the screen shows) does not cover it.
    const int row = single.y + single.height / 2, lineRow = row + 80;
    // The curtain's line, not a dot of the progress: white where it stands on two rows more.
    // It comes with the enhanced photo, and is the wait for it: on a busy machine the pill's
    // place has been seen white while the photo was still being enhanced.
    ASSERT_TRUE(pollUntil(
        [&] {
            const int at = lineCentreOnRow(single, lineRow);
            if (at <= 0) return false;
            const QImage image = screen.grab();
            for (const int y : {lineRow - 120, lineRow - 200})
                if (!image.valid(at, y) || !white(image.pixel(at, y))) return false;
            return true;
        },
        scaled(seconds(100))))
        << keepScreen("1-curtain");
    // The curtain's reveal comes to rest.
    const QRect frame(single.x, single.y, single.width, single.height);
    ASSERT_TRUE(screen.settles(frame, std::chrono::milliseconds(1000), scaled(seconds(30)))) << keepScreen("1-rest");
    int centre = lineCentreOnRow(single, lineRow);
    ASSERT_GT(centre, single.x + 100) << keepScreen("1-line");
    auto expectWindowAsItWas = [&](const std::string& step) {
        const WindowGeometry g = geometry(mainWindow);
        EXPECT_EQ(std::make_tuple(g.x, g.y, g.width, g.height),
                  std::make_tuple(single.x, single.y, single.width, single.height))
            << keepScreen(step);
    };
    // Eleven pixels right of the line's centre, then ten left of it: beside its orange and the
    // container it is drawn in, where a press used to move the window.
    for (const auto& [offset, by] : {std::pair{11, -150}, std::pair{-10, 100}}) {
        const std::string step = "2-drag-from-" + std::to_string(offset);
        dragBy(single, centre + offset, row, by, centre, lineRow);
        int moved = -1;
        EXPECT_TRUE(pollUntil([&] { return std::abs((moved = lineCentreOnRow(single, lineRow)) - (centre + by)) <= 2; },
                              scaled(seconds(10))))
            << "the line stands at " << moved << ", not " << centre + by << " " << keepScreen(step);
        expectWindowAsItWas(step);
        if (moved > 0) centre = moved;
    }
    // Parked at the right edge, within the window's resize margin, it comes back from there.
    dragBy(single, centre, row, single.x + single.width + 40 - centre, centre, lineRow);
    pollUntil([&] { return (centre = lineCentreOnRow(single, lineRow)) >= single.x + single.width - 5; },
              scaled(seconds(10)));
    ASSERT_GE(centre, single.x + single.width - 5) << keepScreen("3-parked");
    expectWindowAsItWas("3-parked");
    dragBy(single, single.x + single.width - 2, row, -200, centre, lineRow);
    int back = -1;
    EXPECT_TRUE(pollUntil([&] { return std::abs((back = lineCentreOnRow(single, lineRow)) - (centre - 200)) <= 2; },
                          scaled(seconds(10))))
        << "the line stands at " << back << ", not " << centre - 200 << " " << keepScreen("3-back");
    expectWindowAsItWas("3-back");
}

// Without a compositing manager the window draws nothing translucent, which would show black:
// the open screen's margin shows the desktop. It follows a compositing manager that starts
// (the margin is drawn for it to blend: black here, where nothing blends) and stops.
TEST_F(Journey, WithoutACompositingManagerTheDesktopShowsAroundTheOpenScreen) {
    startDesktopPart({"backdrop"});
    start({});
    const WindowGeometry open = mainWindowOfSize(452, 440, seconds(120));
    ASSERT_EQ(open.width, 452) << keepScreen("1-open");
    auto marginShowsTheDesktop = [&] {
        const QImage image = screen.grab();
        for (const QPoint p : {QPoint(open.x + 5, open.y + open.height / 2), QPoint(open.x + open.width / 2, open.y + 4),
                               QPoint(open.x + open.width - 3, open.y + open.height - 3)}) {
            const QRgb c = image.valid(p) ? image.pixel(p) : 0;
            if (qRed(c) < 230 || qGreen(c) < 230 || qBlue(c) < 230) return false;
        }
        return true;
    };
    EXPECT_TRUE(pollUntil(marginShowsTheDesktop, seconds(20))) << keepScreen("1-margin");
    const pid_t compositor = startDesktopPart({"compositor"});
    EXPECT_TRUE(pollUntil([&] { return !marginShowsTheDesktop(); }, seconds(20))) << keepScreen("2-compositor");
    endDesktopPart(compositor);
    EXPECT_TRUE(pollUntil(marginShowsTheDesktop, seconds(20))) << keepScreen("3-no-compositor");
}

// EXPORT, DISK in the gallery with a folder typed that does not exist yet: the window asks,
// Return makes the folder under its own name, and the photos go into it.
TEST_F(Journey, PhotosExportedIntoATypedFolderThatIsMadeAfterAsking) {
    ASSERT_EQ(galleryAtRest({path("photos/beach.jpg"), path("photos/hills.png")}).width, 1008)
        << keepScreen("1-gallery");
    const std::string folderDialog = exportToDisk(mainWindow, "Choose a folder");
    ASSERT_FALSE(folderDialog.empty()) << keepScreen("2-folder-dialog");
    const fs::path typed = fs::path(home.path().toStdString()) / "Pictures" / "out6";
    ASSERT_FALSE(fs::exists(typed));
    type(typed.string());
    key("Return");
    // The question comes as a second window of the dialog's title; Return answers Yes.
    const bool asked = pollUntil(
        [&] {
            const std::string ids = screen.xdotool("search --onlyvisible --name '^Choose a folder$'");
            return std::count(ids.begin(), ids.end(), '\n') >= 2;
        },
        scaled(seconds(20)));
    ASSERT_TRUE(asked) << keepScreen("2-question");
    key("Return");
    // Each result is written beside its name first and renamed: done once no temporary is left.
    const bool saved = pollUntil(
        [&] {
            const auto files = filesIn(typed);
            return files.size() == 2 && std::none_of(files.begin(), files.end(), [](const fs::path& f) {
                       return f.filename().string().find(".tmp-") != std::string::npos;
                   });
        },
        scaled(seconds(140)));
    ASSERT_TRUE(saved) << keepScreen("3-saved");
    EXPECT_TRUE(fs::is_directory(typed));
    EXPECT_FALSE(fs::exists(typed.string() + ".jpg"));
    for (const auto& f : filesIn(typed)) {
        EXPECT_EQ(f.extension(), ".jpg");
        expectEnhancedJPEG(f, f.stem().string().rfind("beach", 0) == 0 ? kCamera : "");
    }
    quitAfterOneQuestion("4-quit");
}

// A right click acts on the photo under the pointer: on one outside the selection it makes
// that photo the selection first, so "Delete 1 images" removes the photo clicked and not the
// one selected before.
TEST_F(Journey, TheGalleryMenuActsOnThePhotoRightClicked) {
    const std::vector<std::string> photos{solidPhoto("red", qRgb(230, 30, 30)), solidPhoto("green", qRgb(30, 210, 40)),
                                          solidPhoto("blue", qRgb(30, 40, 230))};
    const WindowGeometry gallery = galleryAtRest(photos);
    ASSERT_EQ(gallery.width, 1008) << keepScreen("1-gallery");
    auto cellsShow = [&](std::vector<int> channels) {
        for (size_t i = 0; i < channels.size(); ++i)
            if (!ofPhoto(colourInWindow(gallery, besideCellCentre(int(i))), channels[i])) return false;
        return true;
    };
    ASSERT_TRUE(pollUntil([&] { return cellsShow({0, 1, 2}); }, scaled(seconds(60)))) << keepScreen("1-cells");

    // The red photo selected, the green one right-clicked: its menu's second row, Delete.
    clickInWindow(gallery, cellCentre(0), 1);
    clickInWindow(gallery, cellCentre(1), 3);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the menu comes up under the pointer
    key("Down Down Return");
    EXPECT_TRUE(pollUntil([&] { return cellsShow({0, 2}); }, scaled(seconds(30))))
        << "the red and the blue photo should stay " << keepScreen("2-deleted");
    quitAfterOneQuestion("3-quit");
}

// The quit question can be dismissed: Escape and its window's close button answer "Save
// first", which leaves the window as it was; Return then quits.
TEST_F(Journey, TheQuitQuestionIsDismissedByEscapeAndItsCloseButton) {
    const WindowGeometry gallery = galleryAtRest({path("photos/beach.jpg"), path("photos/hills.png")});
    ASSERT_EQ(gallery.width, 1008) << keepScreen("1-gallery");
    auto dismissed = [&](const std::string& step) {
        EXPECT_TRUE(pollUntil([&] { return dialogsBut({}).empty(); }, scaled(seconds(20)))) << keepScreen(step);
        EXPECT_EQ(waitFor(program, seconds(1)), -1) << "the program ended";
        EXPECT_EQ(windowNamed("Glintwell", seconds(5)), mainWindow) << keepScreen(step);
    };
    // 1. Escape.
    std::string question = askToQuit("1-question");
    ASSERT_FALSE(question.empty());
    screen.xdotool("windowactivate --sync " + question);
    key("Escape");
    dismissed("1-escape");
    // 2. The close button of the window manager's frame, at the right of its title bar.
    question = askToQuit("2-question");
    ASSERT_FALSE(question.empty());
    clickCloseButtonOf(question);
    dismissed("2-close-button");
    quitAfterOneQuestion("3-quit");
}

// The zoom button: on a window already at its largest nothing moves (it used to take the
// maximised state and jump to the screen's corner); the gallery grows to the largest frame at
// its ratio inside the work area and comes back to where the user had it.
TEST_F(Journey, TheZoomButtonTogglesTheLargestFrameAndMovesNothingForNothing) {
    // The zoom button: the third of the bar's buttons, 12 points wide, 16 apart, from x 14 and y 12.
    const QPoint zoomButton(10 + 32 + 4 + 6, 8 + 4 + 6);
    start({path("photos/hills.png")});
    const WindowGeometry single = mainWindowOfSize(864, 576, scaled(seconds(40)));
    ASSERT_EQ(single.width, 864) << keepScreen("1-single");
    const WindowGeometry rest = restingGeometry(scaled(seconds(30)));
    clickInWindow(rest, zoomButton, 1);
    const WindowGeometry after = restingGeometry(scaled(seconds(30)));
    EXPECT_EQ(std::make_tuple(after.x, after.y, after.width, after.height),
              std::make_tuple(rest.x, rest.y, rest.width, rest.height))
        << keepScreen("1-zoomed-single");
    EXPECT_EQ(capture(screen.xprop("-id " + mainWindow + " _NET_WM_STATE")).find("MAXIMIZED"), std::string::npos);

    // Two photos: the gallery.
    EXPECT_EQ(startLater({path("photos/beach.jpg")}), 0);
    ASSERT_EQ(mainWindowOfSize(1008, 0, scaled(seconds(40))).width, 1008) << keepScreen("2-gallery");
    const WindowGeometry user = restingGeometry(scaled(seconds(30)));
    const double ratio = double(user.width) / user.height;
    clickInWindow(user, zoomButton, 1);
    WindowGeometry zoomed;
    // As high as the work area, but for the window manager's rounding at the ratio.
    const bool grew = pollUntil([&] { return (zoomed = geometry(mainWindow)).height >= 899; }, scaled(seconds(20)));
    zoomed = restingGeometry(scaled(seconds(30)));
    EXPECT_TRUE(grew) << zoomed.width << "x" << zoomed.height << " " << keepScreen("2-zoomed");
    EXPECT_NEAR(zoomed.width, 900 * ratio, 2) << keepScreen("2-zoomed");
    EXPECT_EQ(zoomed.x, user.x);  // room enough on its right: it grows from where it is
    EXPECT_EQ(zoomed.y, 0);
    clickInWindow(zoomed, zoomButton, 1);
    WindowGeometry back;
    EXPECT_TRUE(pollUntil(
        [&] {
            back = geometry(mainWindow);
            return std::tie(back.x, back.y, back.width, back.height) == std::tie(user.x, user.y, user.width, user.height);
        },
        scaled(seconds(20))))
        << back.x << "," << back.y << " " << back.width << "x" << back.height << " " << keepScreen("3-back");
    quitAfterOneQuestion("4-quit");
}

// A 24-megapixel photo handed over while the gallery exports three photos to TIFF waits for the
// export to end: it never shows, sharp, over the export's blurred overlay, the export writes
// only the photos it took, and the photo joins the gallery once DONE takes the overlay down.
TEST_F(Journey, APhotoHandedOverDuringATIFFExportJoinsWhenTheExportIsOver) {
    // The export's type, as a user left it last time.
    std::ofstream(path("config/Glintwell/com.kestrova.glintwell.plist"))
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>PreviousExportImageTypeKey</key><string>public.tiff</string></dict></plist>\n";
    QImage big(6000, 4000, QImage::Format_RGB32);
    big.fill(qRgb(255, 0, 255));
    const std::string magenta = path("photos/big.jpg");
    ASSERT_TRUE(big.save(QString::fromStdString(magenta), "JPEG", 90));
    const WindowGeometry gallery =
        galleryAtRest({path("photos/beach.jpg"), path("photos/hills.png"), path("photos/IMG_5952.CR2")});
    ASSERT_EQ(gallery.width, 1008) << keepScreen("1-gallery");
    const std::string folderDialog = exportToDisk(mainWindow, "Choose a folder");
    ASSERT_FALSE(folderDialog.empty()) << keepScreen("2-folder-dialog");
    const fs::path outFolder = fs::path(path("out/.keep")).parent_path();
    type(outFolder.string());
    key("Return");
    // The fourth cell's place was empty when the overlay's snapshot was taken: magenta there,
    // however dimmed, is the handed-over photo drawn through the overlay.
    auto magentaShows = [&] {
        const QPoint centre = cellCentre(3);
        const WindowGeometry at = geometry(mainWindow);  // where the window is now, should it have moved
        const QImage image = screen.grab().copy(at.x + centre.x() - 111, at.y + centre.y() - 78, 222, 156);
        for (int y = 0; y < image.height(); y += 2)
            for (int x = 0; x < image.width(); x += 2) {
                const QRgb c = image.pixel(x, y);
                if (qRed(c) > 100 && qBlue(c) > 100 && qGreen(c) < 60) return true;
            }
        return false;
    };
    auto written = [&] {
        size_t done = 0;
        for (const auto& f : filesIn(outFolder))
            if (f.filename().string().find(".tmp-") == std::string::npos) ++done;
        return done;
    };
    // Handed over once the export is under way (the overlay is up), before it is over.
    ASSERT_TRUE(pollUntil([&] { return !filesIn(outFolder).empty(); }, scaled(seconds(60)))) << keepScreen("2-export");
    const size_t writtenBefore = written();
    EXPECT_EQ(startLater({magenta}), 0);
    bool seen = false;
    const bool saved = pollUntil(
        [&] {
            seen = seen || magentaShows();
            return written() == 3;
        },
        scaled(seconds(140)));
    ASSERT_TRUE(saved) << keepScreen("3-export");
    // The end view comes up over the same overlay.
    const WindowGeometry exporting = geometry(mainWindow);
    const QRect frame(exporting.x, exporting.y, exporting.width, exporting.height);
    EXPECT_TRUE(screen.settles(frame, std::chrono::milliseconds(1500), scaled(seconds(30)))) << keepScreen("3-end");
    seen = seen || magentaShows();
    EXPECT_LT(writtenBefore, 3u) << "the export was over before the photo was handed over";
    EXPECT_FALSE(seen) << "the handed-over photo showed over the export " << keepScreen("3-magenta");
    EXPECT_EQ(filesIn(outFolder).size(), 3u);
    for (const auto& f : filesIn(outFolder)) EXPECT_EQ(f.extension(), ".tiff") << f;
    // The end view names no failure: no alert came up over it.
    EXPECT_TRUE(dialogsBut({}).empty()) << keepScreen("3-alert");
    // DONE, where the pill was: the photo joins the gallery, the fourth cell.
    const WindowGeometry ended = geometry(mainWindow);
    clickFromBottomRight(ended, 78, 33);
    EXPECT_TRUE(pollUntil(
        [&] {
            const QRgb c = colourInWindow(ended, besideCellCentre(3));
            return qRed(c) > 200 && qBlue(c) > 200 && qGreen(c) < 80;
        },
        scaled(seconds(60))))
        << keepScreen("4-joined");
    quitAfterOneQuestion("5-quit");
}

// Whether the folder holds n files, each written whole (a result is written beside its name
// first and renamed).
bool writtenWhole(const fs::path& folder, size_t n) {
    const auto files = filesIn(folder);
    return files.size() == n && std::none_of(files.begin(), files.end(), [](const fs::path& f) {
               return f.filename().string().find(".tmp-") != std::string::npos;
           });
}

// The largest difference of a colour channel between neighbouring pixels of the screen along a
// line of n pixels from `from` in the direction `step`.
int largestStep(const QImage& image, QPoint from, QPoint step, int n) {
    int largest = 0;
    for (int i = 0; i + 1 < n; ++i) {
        const QPoint a = from + step * i, b = a + step;
        if (!image.valid(a) || !image.valid(b)) return 256;
        const QRgb p = image.pixel(a), q = image.pixel(b);
        largest = std::max({largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                            std::abs(qBlue(p) - qBlue(q))});
    }
    return largest;
}

// The end view lays the gallery under a Gaussian blur of radius 10 as one opaque picture: across
// the edges of a thumbnail the screen's brightness rises without a jump. A Gaussian of deviation
// s moves a sample by at most range * (2 Phi(1 / 2s) - 1) from one pixel to the next (the
// kernel's change over a one-pixel shift, summed, times half the range), 0.0399 of the range for
// s = 10: at most 10.2 for 8-bit samples, 6.1 of it left under the dimming (black at 0.4), and 8
// with the rounding of the blur and of the dimming. The sharp thumbnail's edge jumps far more.
TEST_F(Journey, TheEndViewBlursTheGalleryWithoutAHardEdge) {
    constexpr int kLargestBlurredStep = 8;
    const WindowGeometry gallery =
        galleryAtRest({solidPhoto("pale", qRgb(225, 225, 225)), solidPhoto("light", qRgb(235, 235, 235))});
    ASSERT_EQ(gallery.width, 1008) << keepScreen("1-gallery");
    ASSERT_TRUE(pollUntil([&] { return qGreen(colourInWindow(gallery, besideCellCentre(0))) > 150; },
                          scaled(seconds(60))))
        << keepScreen("1-cells");
    // Across the first thumbnail's left edge on its middle row, and across its top edge on its
    // middle column, from the grid's margin to well inside the photo.
    const QPoint centre = cellCentre(0) + QPoint(gallery.x, gallery.y);
    const QPoint leftFrom(gallery.x + 2, centre.y()), topFrom(centre.x(), gallery.y + 40);
    const int leftLength = centre.x() - 40 - leftFrom.x(), topLength = centre.y() - 30 - topFrom.y();
    const QImage sharp = screen.grab();
    ASSERT_GT(largestStep(sharp, leftFrom, {1, 0}, leftLength), 3 * kLargestBlurredStep) << keepScreen("1-left");
    ASSERT_GT(largestStep(sharp, topFrom, {0, 1}, topLength), 3 * kLargestBlurredStep) << keepScreen("1-top");

    const std::string folderDialog = exportToDisk(mainWindow, "Choose a folder");
    ASSERT_FALSE(folderDialog.empty()) << keepScreen("2-folder-dialog");
    const fs::path outFolder = fs::path(path("out/.keep")).parent_path();
    type(outFolder.string());
    key("Return");
    ASSERT_TRUE(pollUntil([&] { return writtenWhole(outFolder, 2); }, scaled(seconds(140)))) << keepScreen("2-export");
    const QRect frame(gallery.x, gallery.y, gallery.width, gallery.height);
    ASSERT_TRUE(screen.settles(frame, std::chrono::milliseconds(1500), scaled(seconds(30)))) << keepScreen("3-end");
    const QImage blurred = screen.grab();
    EXPECT_LE(largestStep(blurred, leftFrom, {1, 0}, leftLength), kLargestBlurredStep) << keepScreen("3-left");
    EXPECT_LE(largestStep(blurred, topFrom, {0, 1}, topLength), kLargestBlurredStep) << keepScreen("3-top");
    quitAfterOneQuestion("4-quit");
}

// A photo handed over while the export's save panel is open leaves the panel as it is: the
// export the user then confirms writes the three photos it took, and the photo joins the
// gallery once DONE takes the export down, as during a running export.
TEST_F(Journey, APhotoHandedOverWhileTheSavePanelIsOpenWaitsForTheExport) {
    const std::string magenta = solidPhoto("magenta", qRgb(255, 0, 255));
    const WindowGeometry gallery = galleryAtRest(
        {path("photos/beach.jpg"), path("photos/hills.png"), solidPhoto("grey", qRgb(128, 128, 128))});
    ASSERT_EQ(gallery.width, 1008) << keepScreen("1-gallery");
    const std::string folderDialog = exportToDisk(mainWindow, "Choose a folder");
    ASSERT_FALSE(folderDialog.empty()) << keepScreen("2-folder-dialog");
    const fs::path outFolder = fs::path(path("out/.keep")).parent_path();
    EXPECT_EQ(startLater({magenta}), 0);
    // The window has taken the photo over once its log says so.
    ASSERT_TRUE(pollUntil([&] { return logText().find("continueAppOpenFiles: 1 paths") != std::string::npos; },
                          scaled(seconds(60))))
        << keepScreen("2-handed-over");
    auto fourthCellMagenta = [&] {
        const QRgb c = colourInWindow(geometry(mainWindow), besideCellCentre(3));
        return qRed(c) > 200 && qBlue(c) > 200 && qGreen(c) < 80;
    };
    EXPECT_FALSE(pollUntil(fourthCellMagenta, seconds(3))) << keepScreen("2-joined-too-soon");
    ASSERT_EQ(windowNamed("Choose a folder", seconds(5)), folderDialog) << keepScreen("2-panel-gone");
    // The window came forward with the hand-over and the panel kept the keyboard: what is typed
    // goes to it (the window took the keys, and the user had to click the panel first).
    ASSERT_EQ(screen.xdotool("getactivewindow"), folderDialog + "\n") << keepScreen("2-panel-inactive");
    // Typed just before Return, as in the other journeys: a completion list that opened while the
    // panel waited would take the Return.
    type(outFolder.string());
    key("Return");
    ASSERT_TRUE(pollUntil([&] { return writtenWhole(outFolder, 3); }, scaled(seconds(140)))) << keepScreen("3-export");
    const WindowGeometry ended = geometry(mainWindow);
    EXPECT_TRUE(screen.settles(QRect(ended.x, ended.y, ended.width, ended.height), std::chrono::milliseconds(1500),
                               scaled(seconds(30))))
        << keepScreen("3-end");
    EXPECT_FALSE(fourthCellMagenta()) << keepScreen("3-magenta");
    // DONE, where the pill was: the photo joins the gallery, the fourth cell.
    clickFromBottomRight(ended, 78, 33);
    EXPECT_TRUE(pollUntil(fourthCellMagenta, scaled(seconds(60)))) << keepScreen("4-joined");
    EXPECT_EQ(filesIn(outFolder).size(), 3u);
    quitAfterOneQuestion("5-quit");
}

// A helper program that starts and then fails says so: an e-mail program that gives up at once
// or after a second brings an alert, and the single-photo screen back to its photo, as a
// dismissed save panel does; a file manager that gives up after SHOW IN FOLDER brings an alert.
TEST_F(Journey, AHelperProgramThatFailsSaysSoAndTheScreenComesBack) {
    desktopProgram("xdg-email", "exit 3");
    ASSERT_TRUE(startEnhancedSingle(path("photos/hills.png"))) << keepScreen("1-single");
    const WindowGeometry single = geometry(mainWindow);
    ASSERT_TRUE(pollUntil([&] { return exportPillWhite(single); }, scaled(seconds(100)))) << keepScreen("1-enhanced");
    const QRect frame(single.x, single.y, single.width, single.height);
    ASSERT_TRUE(screen.settles(frame, std::chrono::milliseconds(1000), scaled(seconds(30)))) << keepScreen("1-rest");
    // The photo's upper half, above the export's texts: its mean colour at rest.
    const QRect photoArea(single.x + 40, single.y + 50, single.width - 80, single.height / 2 - 60);
    auto mean = [&] {
        const QImage image = screen.grab().copy(photoArea);
        double sum = 0;
        for (int y = 0; y < image.height(); y += 3)
            for (int x = 0; x < image.width(); x += 3) sum += qGray(image.pixel(x, y));
        return sum / ((image.height() + 2) / 3 * ((image.width() + 2) / 3));
    };
    const double atRest = mean();
    for (const char* script : {"exit 3", "sleep 1; exit 3"}) {
        SCOPED_TRACE(script);
        desktopProgram("xdg-email", script);
        // EXPORT, then EMAIL: the menu's second row from the bottom, above CANCEL.
        ASSERT_TRUE(pollUntil([&] { return exportPillWhite(single); }, scaled(seconds(60)))) << keepScreen("2-pill");
        ASSERT_TRUE(openExportMenu(single, 33 + 44 * 2)) << keepScreen("2-menu");
        ASSERT_TRUE(chooseMenuRow(single, 33 + 44));
        std::vector<std::string> alerts;
        ASSERT_TRUE(pollUntil([&] { return !(alerts = dialogsBut({mainWindow})).empty(); }, scaled(seconds(60))))
            << keepScreen("2-no-alert");
        screen.xdotool("windowactivate --sync " + alerts.front());
        key("Return");
        EXPECT_TRUE(pollUntil([&] { return dialogsBut({mainWindow}).empty(); }, scaled(seconds(20))))
            << keepScreen("2-alert-stays");
        double now = 0;
        EXPECT_TRUE(pollUntil([&] { return std::abs((now = mean()) - atRest) < 6; }, scaled(seconds(30))))
            << "the photo's part of the window reads " << now << ", at rest " << atRest << " " << keepScreen("2-back");
    }
    const std::string log = logText();
    size_t told = 0;
    for (size_t at = log.find("xdg-email ended with status 3"); at != std::string::npos;
         at = log.find("xdg-email ended with status 3", at + 1))
        ++told;
    EXPECT_EQ(told, 2u) << log;

    // SHOW IN FOLDER, with no file manager on the bus and an xdg-open that gives up.
    desktopProgram("xdg-open", "exit 3");
    const fs::path outFolder = fs::path(path("out/.keep")).parent_path();
    const std::string saveDialog = exportToDisk(mainWindow, "Save");
    ASSERT_FALSE(saveDialog.empty()) << keepScreen("3-save-dialog");
    type((outFolder / "evening").string());
    key("Return");
    ASSERT_TRUE(pollUntil([&] { return filesIn(outFolder) == std::vector<fs::path>{outFolder / "evening.jpg"}; },
                          scaled(seconds(100))))
        << keepScreen("3-saved");
    screen.settles(frame, std::chrono::milliseconds(1000), scaled(seconds(30)));
    std::vector<std::string> alerts;
    const bool alerted = pollUntil(
        [&] {
            clickInWindow(single, QPoint(single.width / 2, 330), 1);
            return pollUntil([&] { return !(alerts = dialogsBut({mainWindow, saveDialog})).empty(); }, seconds(5));
        },
        scaled(seconds(60)));
    ASSERT_TRUE(alerted) << keepScreen("3-show-in-folder");
    EXPECT_NE(logText().find("xdg-open ended with status 3"), std::string::npos) << logText();
    screen.xdotool("windowactivate --sync " + alerts.front());
    key("Return");
    EXPECT_TRUE(pollUntil([&] { return dialogsBut({mainWindow, saveDialog}).empty(); }, scaled(seconds(20))))
        << keepScreen("3-alert-stays");
    quitAfterOneQuestion("4-quit");
}

// Help > Send Feedback... as root (as in a container): the web engine, which cannot start its
// sandbox as root and ended the whole program, starts without one. Its window shows at its
// fixed size and closes by its frame's button, and the program goes on.
TEST_F(Journey, TheFeedbackWindowOpensAsRootAndTheProgramGoesOn) {
    if (geteuid() != 0) GTEST_SKIP() << "the case of a program run as root";
    if (capture("ldd '" GW_GLINTWELL_PATH "' | grep -c libQt6WebEngineCore") == "0\n")
        GTEST_SKIP() << "built without web windows";
    // As a user starts it: no sandbox switch of the engine's given (the web engine's own
    // sanitizer findings are not this program's). Its page goes through a proxy that never
    // answers, so that the window stays as it opened, with or without a network here.
    unsetenv("QTWEBENGINE_DISABLE_SANDBOX");
    unsetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    const SilentLocalServer proxy;
    ASSERT_GT(proxy.port(), 0);
    moreEnvironment = {"ASAN_OPTIONS=detect_leaks=0:new_delete_type_mismatch=0",
                       "QTWEBENGINE_CHROMIUM_FLAGS=--proxy-server=127.0.0.1:" + std::to_string(proxy.port())};
    start({});
    ASSERT_EQ(mainWindowOfSize(452, 440, scaled(seconds(40))).width, 452) << keepScreen("1-open");
    // Help is the last menu; Send Feedback... its third row.
    ASSERT_TRUE(chooseFromMainMenu({"Up", "Right", "Down", "Down"})) << keepScreen("1-menu");
    std::vector<std::string> windows;
    const bool shown = pollUntil(
        [&] { return waitFor(program, seconds(0)) == -1 && !(windows = dialogsBut({mainWindow})).empty(); },
        scaled(seconds(60)));
    ASSERT_EQ(waitFor(program, seconds(0)), -1) << "the program ended " << keepScreen("2-ended");
    ASSERT_TRUE(shown) << keepScreen("2-no-feedback-window");
    ASSERT_EQ(windows.size(), 1u);
    const WindowGeometry feedback = geometry(windows.front());
    EXPECT_EQ(std::make_pair(feedback.width, feedback.height), std::make_pair(768, 462)) << keepScreen("2-size");
    EXPECT_NE(logText().find("The web engine runs without its sandbox, as root"), std::string::npos) << logText();
    clickCloseButtonOf(windows.front());
    EXPECT_TRUE(pollUntil([&] { return dialogsBut({mainWindow}).empty(); }, scaled(seconds(20))))
        << keepScreen("3-feedback-stays");
    EXPECT_EQ(waitFor(program, seconds(1)), -1) << "the program ended " << keepScreen("3-ended");
    EXPECT_EQ(windowNamed("Glintwell", seconds(5)), mainWindow) << keepScreen("3-main-window");
}

// Help > Send Feedback... with no way to the product's site (the web engine's own setting
// sends every page through a proxy on a local port where nothing listens): the feedback window
// does not stay empty; it goes and a notice says that the page cannot be loaded, after which
// the program goes on.
TEST_F(Journey, SendFeedbackWithoutANetworkSaysThePageCannotBeLoaded) {
    if (capture("ldd '" GW_GLINTWELL_PATH "' | grep -c libQt6WebEngineCore") == "0\n")
        GTEST_SKIP() << "built without web windows";
    const int port = refusingLocalPort();
    ASSERT_GT(port, 0);
    unsetenv("QTWEBENGINE_DISABLE_SANDBOX");
    moreEnvironment = {"ASAN_OPTIONS=detect_leaks=0:new_delete_type_mismatch=0",
                       "QTWEBENGINE_CHROMIUM_FLAGS=--proxy-server=127.0.0.1:" + std::to_string(port)};
    start({});
    ASSERT_EQ(mainWindowOfSize(452, 440, scaled(seconds(40))).width, 452) << keepScreen("1-open");
    // Help is the last menu; Send Feedback... its third row.
    ASSERT_TRUE(chooseFromMainMenu({"Up", "Right", "Down", "Down"})) << keepScreen("1-menu");
    // One window beside the main window, and not the feedback window's 768 x 462: the notice.
    std::vector<std::string> windows;
    const bool noticed = pollUntil(
        [&] {
            windows = dialogsBut({mainWindow});
            if (windows.size() != 1) return false;
            const WindowGeometry g = geometry(windows.front());
            return g.width > 0 && std::make_pair(g.width, g.height) != std::make_pair(768, 462);
        },
        scaled(seconds(60)));
    ASSERT_TRUE(noticed) << keepScreen("2-no-notice");
    EXPECT_NE(logText().find("cannot be loaded"), std::string::npos) << logText();
    screen.xdotool("windowactivate --sync " + windows.front());
    key("Return");
    EXPECT_TRUE(pollUntil([&] { return dialogsBut({mainWindow}).empty(); }, scaled(seconds(20))))
        << keepScreen("3-notice-stays");
    EXPECT_EQ(waitFor(program, seconds(1)), -1) << "the program ended " << keepScreen("3-ended");
    EXPECT_EQ(windowNamed("Glintwell", seconds(5)), mainWindow) << keepScreen("3-main-window");
}

// Glintwell > Tell a Friend... runs xdg-open with a mailto: address; one that gives up (no
// e-mail program behind it) brings an alert, as Help, SHOW IN FOLDER and EMAIL do, and the
// window goes on.
TEST_F(Journey, TellAFriendWithAFailingMailProgramSaysSo) {
    const std::string asked = path("xdg-open.args");
    desktopProgram("xdg-open", "printf '%s\\n' \"$@\" > '" + asked + "'; exit 3");
    start({});
    ASSERT_EQ(mainWindowOfSize(452, 440, scaled(seconds(40))).width, 452) << keepScreen("1-open");
    // Glintwell is the first menu; Tell a Friend... its fourth row (About, Install Plug-in...,
    // the sounds, Tell a Friend...).
    ASSERT_TRUE(chooseFromMainMenu({"Down", "Right", "Down", "Down", "Down"})) << keepScreen("1-menu");
    std::vector<std::string> alerts;
    ASSERT_TRUE(pollUntil([&] { return !(alerts = dialogsBut({mainWindow})).empty(); }, scaled(seconds(30))))
        << keepScreen("2-no-alert");
    EXPECT_EQ(capture("cut -c1-7 '" + asked + "'"), "mailto:\n");
    EXPECT_NE(logText().find("xdg-open ended with status 3"), std::string::npos) << logText();
    ASSERT_EQ(alerts.size(), 1u) << keepScreen("2-alerts");
    screen.xdotool("windowactivate --sync " + alerts.front());
    key("Return");
    EXPECT_TRUE(pollUntil([&] { return dialogsBut({mainWindow}).empty(); }, scaled(seconds(20))))
        << keepScreen("2-alert-stays");
    EXPECT_EQ(waitFor(program, seconds(0)), -1) << "the program ended";
}

// A very tall photo (1000 x 6000): the window took the sizing rule's maximum, below what its
// controls need (150 x 900 here): the title ran over the window's buttons, BEFORE and the
// export menu were cut at the left edge. The window keeps the open screen's width at least
// and shows the whole photo inside: its top and its bottom band, BEFORE and the open export
// menu all inside the window.
TEST_F(Journey, AVeryTallPhotoKeepsItsControlsInsideTheWindow) {
    QImage picture(1000, 6000, QImage::Format_RGB32);
    picture.fill(qRgb(40, 140, 40));
    for (int y = 0; y < 600; ++y)
        for (int x = 0; x < 1000; ++x) {
            picture.setPixel(x, y, qRgb(170, 30, 30));
            picture.setPixel(x, 5999 - y, qRgb(30, 30, 170));
        }
    const std::string photo = path("photos/tower.jpg");
    ASSERT_TRUE(picture.save(QString::fromStdString(photo), "JPEG", 90));
    start({photo});
    // As high as the rule has it (900 / 1.5, times 1.5, give or take the window manager's
    // rounding at the window's ratio), once the window has left the open screen.
    WindowGeometry tall;
    pollUntil(
        [&] {
            mainWindow = windowNamed("Glintwell", seconds(1));
            return !mainWindow.empty() && (tall = geometry(mainWindow)).height >= 890;
        },
        scaled(seconds(60)));
    ASSERT_GE(tall.height, 890) << keepScreen("1-single");
    EXPECT_GE(tall.width, 452) << keepScreen("1-narrow");
    ASSERT_TRUE(pollUntil([&] { return exportPillWhite(tall); }, scaled(seconds(100)))) << keepScreen("1-enhanced");
    tall = restingGeometry(scaled(seconds(30)));
    const QRect frame(tall.x, tall.y, tall.width, tall.height);
    ASSERT_TRUE(screen.settles(frame, std::chrono::milliseconds(1000), scaled(seconds(30)))) << keepScreen("1-rest");

    // The whole photo: its red top and blue bottom band, left of the line in the middle.
    const int column = tall.width / 2 - 40;
    auto hue = [&](int y, int channel) { return ofPhoto(colourInWindow(tall, QPoint(column, y)), channel); };
    EXPECT_TRUE(hue(tall.height / 2, 1)) << keepScreen("2-middle");
    EXPECT_TRUE(hue(40, 0)) << keepScreen("2-top");
    EXPECT_TRUE(hue(tall.height - 40, 2)) << keepScreen("2-bottom");

    // BEFORE, a white label on the row 52 to 78 from the top, left of the line, whole: white
    // within the left half and not at the window's left edge.
    const QImage shot = screen.grab();
    const int row = tall.y + 65;
    int firstWhite = -1;
    for (int x = tall.x; x < tall.x + tall.width / 2 && firstWhite < 0; ++x)
        if (white(shot.pixel(x, row))) firstWhite = x;
    EXPECT_GT(firstWhite, tall.x + 2) << keepScreen("3-before-label");

    // The export menu opens whole inside the window: its rows' left part is white.
    const int rows = capture("command -v xdg-email").empty() ? 2 : 3;
    const int topRow = 33 + 44 * (rows - 1);
    ASSERT_TRUE(openExportMenu(tall, topRow)) << keepScreen("4-menu");
    EXPECT_GE(tall.width - 11 - 250, 0);
    EXPECT_TRUE(white(colourFromBottomRight(tall, 11 + 240, topRow))) << keepScreen("4-menu-cut");
    key("Escape");
}

// Glintwell > About Glintwell: the two contact rows stand whole in the credits' area from the
// first look. They scrolled in from below, and the Press row was cut in half for seconds after
// the window opened (at 1920 x 1080, scale 1).
TEST_F(Journey, TheAboutWindowShowsBothContactRowsWhole) {
    start({});
    ASSERT_EQ(mainWindowOfSize(452, 440, scaled(seconds(40))).width, 452) << keepScreen("1-open");
    // Glintwell is the first menu; About Glintwell its first row.
    ASSERT_TRUE(chooseFromMainMenu({"Down", "Right"})) << keepScreen("1-menu");
    // The about window: a frameless one of 400 x 300 beside the main window.
    WindowGeometry about;
    auto aboutShown = [&] {
        std::stringstream ids(screen.xdotool("search --onlyvisible --name '.*'"));
        for (std::string id; std::getline(ids, id);) {
            if (id.empty() || id == mainWindow) continue;
            const WindowGeometry g = geometry(id);
            if (g.width == 400 && g.height == 300) {
                about = g;
                return true;
            }
        }
        return false;
    };
    ASSERT_TRUE(pollUntil(aboutShown, scaled(seconds(30)))) << keepScreen("2-no-about");
    // The names' column of the credits' area (40, 112, 320 x 110 in the window, names from
    // 110 in): light text lines, counted from the moment the title shows, for 3 s.
    const QRect names(about.x + 40 + 110, about.y + 112, 320 - 110, 110);
    const QRect title(about.x, about.y + 34, 400, 36);
    using screentest::lightTextRows;
    ASSERT_TRUE(pollUntil([&] { return !lightTextRows(screen.grab().copy(title)).empty(); }, scaled(seconds(20))))
        << keepScreen("2-no-title");
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    int looks = 0;
    do {
        const auto lines = lightTextRows(screen.grab().copy(names));
        ++looks;
        ASSERT_EQ(lines.size(), 2u) << "look " << looks << keepScreen("3-rows");
        EXPECT_GT(lines.front().first, 0) << "look " << looks << keepScreen("3-top-cut");
        EXPECT_LT(lines.back().second, names.height() - 1) << "look " << looks << keepScreen("3-press-cut");
        // Whole lines of text are at least 8 rows high.
        EXPECT_GE(lines.back().second - lines.back().first, 7) << "look " << looks << keepScreen("3-press-half");
    } while (std::chrono::steady_clock::now() < end);
    key("Escape");
}

// The decode workers of a program as they appear, each handed to act once (in the order of
// their ids: a worker started later has a later id), from a thread of their own while the test
// watches the screen.
class DecodeWorkerWatch {
public:
    // act(a worker seen for the first time): whether it acted on it; count actions are taken.
    DecodeWorkerWatch(pid_t program, size_t count, std::function<bool(pid_t)> act)
        : thread_([this, program, count, act = std::move(act)] {
              std::set<pid_t> seen;
              while (!stop_ && actedCount_ < count) {
                  for (pid_t pid : workersOf(program)) {
                      if (actedCount_ >= count || !seen.insert(pid).second) continue;
                      if (act(pid)) ++actedCount_;
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
              }
          }) {}
    ~DecodeWorkerWatch() {
        stop_ = true;
        thread_.join();
    }
    size_t actedCount() const { return actedCount_; }

    // The processes named glintwell-decode under the program, by id.
    static std::vector<pid_t> workersOf(pid_t program) {
        std::vector<pid_t> found;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator("/proc", ec)) {
            const std::string name = entry.path().filename().string();
            if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
            if (statusOf(std::stoi(name)).comm != "glintwell-decod") continue;
            for (pid_t up = std::stoi(name); up > 1; up = statusOf(up).parent)
                if (up == program) {
                    found.push_back(std::stoi(name));
                    break;
                }
        }
        std::sort(found.begin(), found.end());
        return found;
    }
    // A file of the folder the process has open (a descriptor or a mapping of it); empty: none.
    static std::string fileIn(pid_t pid, const std::string& folder) {
        const std::string proc = "/proc/" + std::to_string(pid);
        std::error_code ec;
        for (const auto& fd : fs::directory_iterator(proc + "/fd", ec))
            if (const std::string target = fs::read_symlink(fd.path(), ec).string(); target.starts_with(folder))
                return target;
        std::ifstream maps(proc + "/maps");
        for (std::string line; std::getline(maps, line);)
            if (const auto at = line.find(folder); at != std::string::npos) return line.substr(at);
        return {};
    }
    static bool holdsFileIn(pid_t pid, const std::string& folder) { return !fileIn(pid, folder).empty(); }
    struct Status {
        std::string comm;
        char state = 0;
        pid_t parent = 0;
    };
    static Status statusOf(pid_t pid) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(in, line);
        Status s;
        const auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) return s;
        s.comm = line.substr(open + 1, close - open - 1);
        std::istringstream rest(line.substr(close + 1));
        rest >> s.state >> s.parent;
        return s;
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<size_t> actedCount_{0};
    std::thread thread_;
};

class DecodeJourney : public Journey {
protected:
    static constexpr int kPhotos = 12;
    // Twelve photos from 1600 to 3360 px wide, each of a hue of its own.
    std::vector<std::string> twelvePhotos() const {
        std::vector<std::string> photos;
        for (int i = 0; i < kPhotos; ++i) {
            const int width = 1600 + i * 160, height = width * 2 / 3;
            QImage picture(width, height, QImage::Format_RGB32);
            for (int y = 0; y < height; ++y) {
                auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
                const QRgb c = QColor::fromHsv(i * 30, 230, 150 + 80 * y / height).rgb();
                std::fill(row, row + width, c);
            }
            char name[32];
            std::snprintf(name, sizeof name, "photos/p%02d.jpg", i);
            photos.push_back(path(name));
            EXPECT_TRUE(picture.save(QString::fromStdString(photos.back()), "JPEG", 90));
        }
        return photos;
    }
    // The gallery's cell i (four to a row in its 1008-wide window) shows a photo: its middle
    // holds a colour, where the gallery itself is grey.
    bool cellShowsPhoto(const WindowGeometry& g, int i) const {
        const double spacing = (1008 - 2 * 20 - 4 * 222) / 3.0;
        const QPoint at(int(20 + (i % 4) * (222 + spacing) + 111 - 40), 36 + 20 + (i / 4) * 176 + 78 - 30);
        const QRgb c = colourInWindow(g, at);
        return std::max({qRed(c), qGreen(c), qBlue(c)}) - std::min({qRed(c), qGreen(c), qBlue(c)}) > 50;
    }
    int photosShown(const WindowGeometry& g) const {
        int n = 0;
        while (n < kPhotos && cellShowsPhoto(g, n)) ++n;
        return n;
    }
    // The alerts the program's log holds ("alert: message | text").
    std::vector<std::string> alertsLogged() const {
        std::vector<std::string> found;
        std::istringstream in(logText());
        for (std::string line; std::getline(in, line);)
            if (const auto at = line.find("alert: "); at != std::string::npos) found.push_back(line.substr(at + 7));
        return found;
    }
};

// Decode workers killed at their first photo (by the system's memory killer, say) cost no
// photo: each photo whose worker ended is tried again in a fresh one, and no alert calls it
// unsupported. Two photos' workers are killed: a photo whose fresh worker ends as well is
// refused, as it should be, and where the workers start one at a time (two cores) the second
// worker to start is often the first one's photo tried again.
TEST_F(DecodeJourney, WorkersKilledAsTheyStartLoseNoPhoto) {
    const auto photos = twelvePhotos();
    start(photos);
    const std::string folder = fs::path(photos.front()).parent_path().string() + "/";
    std::set<std::string> killedPhotos;  // the watch's thread alone reads and writes it
    DecodeWorkerWatch killer(program, 2, [&killedPhotos, folder](pid_t pid) {
        std::string photo;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (photo.empty() && std::chrono::steady_clock::now() < deadline &&
               DecodeWorkerWatch::statusOf(pid).comm == "glintwell-decod") {
            photo = DecodeWorkerWatch::fileIn(pid, folder);
            if (photo.empty()) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        if (photo.empty() || !killedPhotos.insert(photo).second) return false;
        return kill(pid, SIGKILL) == 0;
    });
    const WindowGeometry gallery = mainWindowOfSize(1008, 0, scaled(seconds(60)));
    ASSERT_EQ(gallery.width, 1008) << keepScreen("1-gallery");
    EXPECT_TRUE(pollUntil([&] { return photosShown(gallery) == kPhotos; }, scaled(seconds(120))))
        << photosShown(gallery) << " photos shown; " << keepScreen("1-twelve");
    EXPECT_EQ(killer.actedCount(), 2u);
    // Every photo passed: no alert, now or after the window came to rest.
    EXPECT_TRUE(screen.settles(QRect(gallery.x, gallery.y, gallery.width, gallery.height),
                               std::chrono::milliseconds(1000), scaled(seconds(60))));
    EXPECT_TRUE(dialogsBut({mainWindow}).empty()) << keepScreen("2-alert");
    const auto alerts = alertsLogged();
    EXPECT_TRUE(alerts.empty()) << alerts.front();
    quitAfterOneQuestion("3-quit");
}

// A worker that stops answering holds up its own photo only, on a machine of any number of
// cores: the eleven others reach the gallery while it is stopped, and it is refused as a photo
// that took too long to open once the check's time limit passes. The cells are counted with no
// alert over them.
TEST_F(DecodeJourney, AWorkerThatHangsHoldsUpOnlyItsPhoto) {
    const auto photos = twelvePhotos();
    const auto checkSeconds = scaled(seconds(40)).count();
    moreEnvironment = {"GW_CHECK_SECONDS=" + std::to_string(checkSeconds)};
    start(photos);
    std::atomic<pid_t> hung{0};
    // Stopped while it checks a photo: a worker stopped while it waits is passed over by the
    // program, which finds it does not answer. One that finished its photo before the stop
    // goes on and is caught at a later one.
    const std::string folder = fs::path(photos.front()).parent_path().string() + "/";
    DecodeWorkerWatch stopper(program, 1, [&hung, folder](pid_t pid) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < deadline) {
            if (DecodeWorkerWatch::holdsFileIn(pid, folder)) {
                kill(pid, SIGSTOP);
                if (DecodeWorkerWatch::holdsFileIn(pid, folder)) {
                    hung = pid;
                    return true;
                }
                kill(pid, SIGCONT);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return true;  // the first worker only, stopped or not
    });
    const WindowGeometry gallery = mainWindowOfSize(1008, 0, scaled(seconds(60)));
    ASSERT_EQ(gallery.width, 1008) << keepScreen("1-gallery");
    // An alert before the eleven would mean they waited for the stopped photo's time limit.
    pollUntil([&] { return !dialogsBut({mainWindow}).empty() || photosShown(gallery) == kPhotos - 1; },
              scaled(seconds(60)));
    ASSERT_TRUE(dialogsBut({mainWindow}).empty()) << keepScreen("1-early-alert");
    ASSERT_EQ(photosShown(gallery), kPhotos - 1) << keepScreen("1-eleven");
    // Still stopped, and nothing told yet.
    ASSERT_NE(hung.load(), 0);
    EXPECT_EQ(DecodeWorkerWatch::statusOf(hung).state, 'T') << "the stopped worker was ended before the photos came";

    // The check's limit passes: one alert, naming the photo it held.
    std::vector<std::string> alerts;
    ASSERT_TRUE(pollUntil([&] { return !(alerts = dialogsBut({mainWindow})).empty(); },
                          seconds(checkSeconds) + scaled(seconds(60))))
        << keepScreen("2-no-alert");
    EXPECT_EQ(alerts.size(), 1u) << keepScreen("2-alerts");
    const auto told = alertsLogged();
    ASSERT_EQ(told.size(), 1u);
    // "“pNN.jpg” took too long to open | ...", the marks three bytes each.
    EXPECT_EQ(told.front().find(" took too long to open | "), 13u) << told.front();
    const std::string named = told.front().substr(3, 7);
    EXPECT_TRUE(std::find_if(photos.begin(), photos.end(), [&](const std::string& p) {
                    return fs::path(p).filename() == named;
                }) != photos.end())
        << told.front();
    screen.xdotool("windowactivate --sync " + alerts.front());
    key("Return");
    EXPECT_TRUE(pollUntil([&] { return dialogsBut({mainWindow}).empty(); }, scaled(seconds(20))))
        << keepScreen("3-alert-stays");
    EXPECT_TRUE(pollUntil([&] { return photosShown(gallery) == kPhotos - 1; }, scaled(seconds(20))))
        << photosShown(gallery) << " photos shown; " << keepScreen("3-after");
    quitAfterOneQuestion("3-quit");
}


}  // namespace
}  // namespace gw
