// The program as a user starts it: under a virtual X server with a session bus of its own,
// opened with photos on the command line, then quit from its menu.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/app_test_support.h"
#include "screens/program_test_support.h"

namespace gw {
namespace {
namespace fs = std::filesystem;
using namespace programtest;

class GlintwellProgram : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (capture("command -v Xvfb xdotool dbus-run-session >/dev/null && echo yes") != "yes\n") return;
        int pipeFds[2];
        if (pipe(pipeFds) != 0) return;
        // No window manager holds a connection here: without -noreset the server resets each
        // time its last client leaves, and a program connecting meanwhile is turned away.
        // The screen is kept in a file, so a test can look at what it shows.
        frames = fs::temp_directory_path() / ("glintwell-program-screen-" + std::to_string(getpid()));
        fs::create_directories(frames);
        xvfb = spawn({"Xvfb", "-displayfd", std::to_string(pipeFds[1]), "-screen", "0", "1440x900x24", "-nolisten", "tcp",
                      "-noreset", "-fbdir", frames.string()},
                     {});
        close(pipeFds[1]);
        std::string number;
        char c;
        while (read(pipeFds[0], &c, 1) == 1 && c != '\n') number += c;  // written once the server is ready
        close(pipeFds[0]);
        if (!number.empty()) display = ":" + number;
    }
    static void TearDownTestSuite() {
        if (xvfb) kill(xvfb, SIGTERM), waitpid(xvfb, nullptr, 0);
        std::error_code ec;
        if (!frames.empty()) fs::remove_all(frames, ec);
    }
    void SetUp() override {
        if (display.empty()) GTEST_SKIP() << "needs Xvfb, xdotool and dbus-run-session";
        ASSERT_TRUE(home.isValid());
        for (const char* name : {"a.jpg", "b.jpg"}) testing::writePhoto(file(name), 1200, 800);
    }
    std::string file(const char* name) const { return home.filePath(name).toStdString(); }
    std::string xdotool(const std::string& args) const { return capture("DISPLAY=" + display + " xdotool " + args); }

    // On a session bus of its own, or on the given one (programs that must meet); in the
    // working folder given, or in the test's.
    pid_t start(std::vector<std::string> photos, const std::string& bus = {}, const std::string& folder = {}) {
        std::vector<std::string> words{GW_GLINTWELL_PATH};
        if (bus.empty()) words.insert(words.begin(), {"dbus-run-session", "--"});
        if (!folder.empty()) words.insert(words.begin(), {"env", "-C", folder});
        words.insert(words.end(), photos.begin(), photos.end());
        const std::string h = home.path().toStdString();
        // Leaks of the toolkit's and the bus's libraries at exit are not this program's.
        std::vector<std::string> env{"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb", "XDG_CONFIG_HOME=" + h + "/config",
                                     "XDG_CACHE_HOME=" + h + "/cache", "XDG_DATA_HOME=" + h + "/data",
                                     "ASAN_OPTIONS=detect_leaks=0"};
        if (!bus.empty()) env.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus);
        const pid_t pid = spawn(words, env);
        if (!bus.empty()) onPrivateBus.push_back(pid);
        return pid;
    }
    // A private session bus for this test alone; its address, or empty.
    std::string startBus() {
        int pipeFds[2];
        if (pipe(pipeFds) != 0) return {};
        busDaemon = spawn({"dbus-daemon", "--session", "--nofork", "--print-address=" + std::to_string(pipeFds[1])}, {});
        close(pipeFds[1]);
        std::string address;
        char c;
        while (read(pipeFds[0], &c, 1) == 1 && c != '\n') address += c;
        close(pipeFds[0]);
        return address;
    }
    void TearDown() override {
        // A check that failed half-way leaves no program behind on the shared display.
        for (pid_t pid : onPrivateBus) endProgram(pid);
        if (busDaemon) kill(busDaemon, SIGTERM), waitpid(busDaemon, nullptr, 0);
    }
    std::vector<std::string> visibleWindows() const {
        std::vector<std::string> ids;
        std::stringstream in(xdotool("search --onlyvisible --name '^Glintwell$'"));
        for (std::string id; std::getline(in, id);) ids.push_back(id);
        return ids;
    }
    // The main window's id and "WxH", once it has the expected size (or the last size seen).
    std::pair<std::string, std::string> windowReaching(const std::string& size) {
        std::string id, geometry;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(150);
        while (std::chrono::steady_clock::now() < end) {
            const std::string ids = xdotool("search --onlyvisible --name '^Glintwell$'");
            id = ids.substr(0, ids.find('\n'));
            if (!id.empty()) {
                geometry = xdotool("getwindowgeometry " + id);
                if (geometry.find("Geometry: " + size) != std::string::npos) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return {id, geometry};
    }
    int quit(pid_t pid, const std::string& window, bool answerQuestion) {
        xdotool("windowfocus " + window);
        xdotool("key ctrl+q");
        // With photos the start-over question comes first; Return chooses "Quit anyway".
        return waitFor(pid, std::chrono::seconds(150), [&] {
            if (answerQuestion) xdotool("key Return");
        });
    }
    // Presses Return in the program's other visible windows (its alerts) once one has come,
    // until none is left; false when none came within the bound.
    bool answerAlerts(pid_t pid, const std::string& mainWindow) {
        bool answered = false;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < end) {
            bool shown = false;
            std::stringstream in(xdotool("search --onlyvisible --pid " + std::to_string(pid)));
            for (std::string id; std::getline(in, id);)
                if (id != mainWindow) {
                    xdotool("windowfocus " + id + " key Return");
                    shown = answered = true;
                }
            if (answered && !shown) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        return answered;
    }
    bool entityDataLeft() const {
        const fs::path cache = home.path().toStdString() + "/cache";
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(cache, ec); it != fs::recursive_directory_iterator(); ++it)
            if (it->path().filename() == "EntitiesStorage.data") return true;
        return false;
    }

    // Waits (bounded) until the program's log holds the line.
    void logReaching(const std::string& line) const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(150);
        while (std::chrono::steady_clock::now() < end && logText().find(line) == std::string::npos)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }

    // What the program wrote to its log.
    std::string logText() const { return logsUnder(home.path().toStdString()); }

    // Starts the program, waits for the window's size, quits and checks nothing is left.
    void runAndQuit(const std::vector<std::string>& photos, const std::string& size, const std::string& position,
                    const std::string& logLine = {}) {
        const pid_t pid = start(photos);
        ASSERT_GT(pid, 0);
        const auto [window, geometry] = windowReaching(size);
        EXPECT_NE(geometry.find("Geometry: " + size), std::string::npos) << geometry;
        // The window takes its size as the mode's transition starts; its screen comes at the end.
        if (!logLine.empty()) logReaching(logLine);
        if (!position.empty()) EXPECT_NE(geometry.find("Position: " + position), std::string::npos) << geometry;
        EXPECT_EQ(quit(pid, window, !photos.empty()), 0);
        EXPECT_FALSE(entityDataLeft());
        if (!logLine.empty()) EXPECT_NE(logText().find(logLine), std::string::npos) << logText();
    }

    pid_t busDaemon = 0;
    std::vector<pid_t> onPrivateBus;
    static inline fs::path frames;
    static inline pid_t xvfb = 0;
    static inline std::string display;
    QTemporaryDir home;
};

TEST_F(GlintwellProgram, WithoutPhotosOpensTheOpenScreenCentredAndQuits) { runAndQuit({}, "452x440", "494,230"); }

// The denoise devices and contexts are made as the program starts, before any photo asks.
TEST_F(GlintwellProgram, TheDenoiseContextsAreMadeAsTheProgramStartsBeforeAnyPhoto) {
    runAndQuit({}, "452x440", "", "Denoise contexts ready");
}

// 1200 x 800 on 1440 x 900: fitted 576 x 384, the window 1.5 times that.
TEST_F(GlintwellProgram, OnePhotoShowsTheSinglePhotoFittedToIt) { runAndQuit({file("a.jpg")}, "864x576", ""); }

// The gallery itself is on screen, with an item for each photo.
TEST_F(GlintwellProgram, TwoPhotosShowTheGallery) {
    runAndQuit({file("a.jpg"), file("b.jpg")}, "1008x760", "", "gallery shows 2 photos");
}

// After "--" every argument is a photo, also one the toolkit would take for its own option:
// "-reverse" and "-x.jpg" both open in the gallery, and the layout is not mirrored (the
// export pill's title keeps to its left, as it does from left to right).
TEST_F(GlintwellProgram, AfterTwoDashesNamesLikeTheToolkitsOptionsArePhotos) {
    const std::string folder = home.path().toStdString();
    for (const char* name : {"-reverse", "-x.jpg"}) testing::writePhoto(folder + "/" + name, 1200, 800);
    const pid_t pid = start({"--", "-reverse", "-x.jpg"}, {}, folder);
    ASSERT_GT(pid, 0);
    const auto [window, geometry] = windowReaching("1008x760");
    ASSERT_NE(geometry.find("Geometry: 1008x760"), std::string::npos) << geometry;
    logReaching("gallery shows 2 photos");
    EXPECT_NE(logText().find("gallery shows 2 photos"), std::string::npos) << logText();

    // The pill's row, 33 px above the window's bottom: its white ends and the dark title inside.
    int x = 0, y = 0;
    std::stringstream shell(xdotool("getwindowgeometry --shell " + window));
    for (std::string line; std::getline(shell, line);) {
        if (line.rfind("X=", 0) == 0) x = std::stoi(line.substr(2));
        if (line.rfind("Y=", 0) == 0) y = std::stoi(line.substr(2));
    }
    const int row = y + 760 - 33;
    int pillLeft = -1, pillRight = -1, titleLeft = -1, titleRight = -1;
    ASSERT_TRUE(pollUntil(
        [&] {
            const QImage screen = readXwd(frames / "Xvfb_screen0");
            if (!screen.valid(x + 1007, row)) return false;
            pillLeft = pillRight = titleLeft = titleRight = -1;
            for (int at = x + 504; at < x + 1008; ++at) {
                const QRgb p = screen.pixel(at, row);
                if (qRed(p) > 230 && qGreen(p) > 230 && qBlue(p) > 230) {
                    if (pillLeft < 0) pillLeft = at;
                    pillRight = at;
                }
            }
            for (int at = pillLeft + 1; pillLeft >= 0 && at < pillRight; ++at) {
                const QRgb p = screen.pixel(at, row);
                if (qRed(p) + qGreen(p) + qBlue(p) < 300) {
                    if (titleLeft < 0) titleLeft = at;
                    titleRight = at;
                }
            }
            return titleLeft >= 0;
        },
        scaled(std::chrono::seconds(100))))
        << "no export pill with a title on row " << row;
    EXPECT_LT(titleLeft - pillLeft, pillRight - titleRight)
        << "pill " << pillLeft << "-" << pillRight << ", title " << titleLeft << "-" << titleRight;
    EXPECT_EQ(quit(pid, window, true), 0);
}

// A later start in the same session hands its photos to the running window and ends; one
// without photos only brings that window forward.
TEST_F(GlintwellProgram, ALaterStartHandsItsPhotosToTheRunningWindow) {
    const std::string bus = startBus();
    ASSERT_FALSE(bus.empty());
    const pid_t first = start({}, bus);
    ASSERT_GT(first, 0);
    const auto [window, geometry] = windowReaching("452x440");
    ASSERT_NE(geometry.find("Geometry: 452x440"), std::string::npos) << geometry;

    EXPECT_EQ(waitFor(start({}, bus), std::chrono::seconds(60)), 0);
    EXPECT_EQ(waitFor(start({file("a.jpg"), file("b.jpg")}, bus), std::chrono::seconds(60)), 0);
    const auto [sameWindow, gallery] = windowReaching("1008x760");
    EXPECT_NE(gallery.find("Geometry: 1008x760"), std::string::npos) << gallery;
    EXPECT_EQ(sameWindow, window);
    EXPECT_EQ(visibleWindows().size(), 1u);
    logReaching("gallery shows 2 photos");  // the gallery comes at the end of the transition

    EXPECT_EQ(quit(first, window, true), 0);
    const std::string log = logText();
    EXPECT_NE(log.find("A later start asked for the window"), std::string::npos) << log;
    EXPECT_NE(log.find("gallery shows 2 photos"), std::string::npos) << log;
    EXPECT_FALSE(entityDataLeft());
}

// A file's name is bytes: one in Latin-1 (not UTF-8) opens when the program starts with it, and
// a later start hands it over to the running window, which shows the photo.
TEST_F(GlintwellProgram, APhotoWhoseNameIsNotUTF8Opens) {
    const std::string latin1 = home.path().toStdString() + "/caf\xe9.jpg";
    testing::writePhoto(latin1, 1200, 800);
    runAndQuit({latin1}, "864x576", "");
    fs::remove(latin1);  // the temporary folder's removal reads names as text
}

TEST_F(GlintwellProgram, ALaterStartHandsOverAPhotoWhoseNameIsNotUTF8) {
    const std::string latin1 = home.path().toStdString() + "/caf\xe9.jpg";
    testing::writePhoto(latin1, 1200, 800);
    const std::string bus = startBus();
    ASSERT_FALSE(bus.empty());
    const pid_t first = start({}, bus);
    ASSERT_GT(first, 0);
    const auto [window, geometry] = windowReaching("452x440");
    ASSERT_NE(geometry.find("Geometry: 452x440"), std::string::npos) << geometry;
    EXPECT_EQ(waitFor(start({latin1}, bus), std::chrono::seconds(60)), 0);
    const auto [sameWindow, single] = windowReaching("864x576");
    EXPECT_NE(single.find("Geometry: 864x576"), std::string::npos) << single;
    EXPECT_EQ(sameWindow, window);
    EXPECT_EQ(quit(first, window, true), 0);
    fs::remove(latin1);
}

// What a later start names and the window cannot open (a file not there, a folder, a FIFO) is
// told in the running window's alert, as for a drop; the window goes on answering.
TEST_F(GlintwellProgram, ALaterStartsRefusalsAreShownInTheRunningWindow) {
    ASSERT_EQ(mkfifo(file("fifo.jpg").c_str(), 0644), 0);
    fs::create_directories(file("folder.jpg"));
    const std::string bus = startBus();
    ASSERT_FALSE(bus.empty());
    const pid_t first = start({}, bus);
    ASSERT_GT(first, 0);
    const auto [window, geometry] = windowReaching("452x440");
    ASSERT_NE(geometry.find("Geometry: 452x440"), std::string::npos) << geometry;
    for (const std::string& refused : {file("missing.jpg"), file("folder.jpg"), file("fifo.jpg")}) {
        EXPECT_EQ(waitFor(start({refused}, bus), std::chrono::seconds(60)), 0) << refused;
        EXPECT_TRUE(answerAlerts(first, window)) << refused;
    }
    EXPECT_EQ(quit(first, window, false), 0);
}

// A FIFO handed over as a photo, at the start or later on the bus, or in place of the settings:
// each is refused without waiting for a writer, and the window goes on answering. The photo
// that passed is on show while the refusal's alert waits for the user. (A photo swapped for a
// FIFO after its check is refused when it is read: PhotoList pins that down, since whether the
// window reads it before or after a swap made from outside is a matter of timing.)
TEST_F(GlintwellProgram, FIFOsInPlaceOfPhotosAndSettingsHoldNothingUp) {
    const std::string settings = home.path().toStdString() + "/config/Glintwell/com.kestrova.glintwell.plist";
    fs::create_directories(fs::path(settings).parent_path());
    ASSERT_EQ(mkfifo(settings.c_str(), 0644), 0);
    ASSERT_EQ(mkfifo(file("fifo.jpg").c_str(), 0644), 0);
    ASSERT_EQ(mkfifo(file("later.jpg").c_str(), 0644), 0);
    const std::string bus = startBus();
    ASSERT_FALSE(bus.empty());
    const pid_t first = start({file("fifo.jpg"), file("a.jpg")}, bus);
    ASSERT_GT(first, 0);
    const auto [window, geometry] = windowReaching("864x576");  // the one photo left
    ASSERT_NE(geometry.find("Geometry: 864x576"), std::string::npos) << geometry;
    EXPECT_TRUE(answerAlerts(first, window));  // "not available", naming the FIFO
    // Handed over on the bus beside a photo: the FIFO is refused, the photo joins the first.
    const std::string open = "DBUS_SESSION_BUS_ADDRESS=" + bus +
                             " gdbus call --session -d com.glintwell.na -o /com/glintwell/na/Application"
                             " -m com.glintwell.na.Application.Open \"['" + file("later.jpg") + "', '" + file("b.jpg") +
                             "']\" -t 60 2>&1";
    ASSERT_EQ(capture(open), "()\n");  // the call was answered
    EXPECT_TRUE(answerAlerts(first, window));  // the FIFO is not available
    const auto [same, gallery] = windowReaching("1008x");  // two photos: the gallery
    EXPECT_NE(gallery.find("Geometry: 1008x"), std::string::npos) << gallery;
    EXPECT_EQ(same, window);
    // A later start asks the window to come forward over the bus: it answers.
    EXPECT_EQ(waitFor(start({}, bus), std::chrono::seconds(60)), 0);
    EXPECT_EQ(quit(first, window, true), 0);
}

// The help names every mode and option and the kinds of photo it opens; an option the
// program does not know is a usage error, told on standard error before any window opens.
TEST(GlintwellProgramStart, TheHelpNamesThePhotoEditModeAndAnUnknownOptionFails) {
    const std::string help = capture("ASAN_OPTIONS=detect_leaks=0 " + std::string(GW_GLINTWELL_PATH) + " --help");
    for (const char* option : {"--photo-edit", "--input", "--adjustment-in", "--output", "--adjustment-out"})
        EXPECT_NE(help.find(option), std::string::npos) << option << "\n" << help;
    for (const char* kind : {"JPEG,", "PNG", "TIFF", "WebP", "HEIF", "JPEG 2000", "camera RAW", "DNG"})
        EXPECT_NE(help.find(kind), std::string::npos) << kind << "\n" << help;
    // Bounded: a program that took the option for a start would open its window and stay.
    const std::string out = capture("QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0 timeout -s KILL 120 " +
                                    std::string(GW_GLINTWELL_PATH) + " --bogus 2>&1 >/dev/null; echo status=$?");
    EXPECT_NE(out.find("--bogus"), std::string::npos) << out;
    EXPECT_NE(out.find("Usage: glintwell"), std::string::npos) << out;
    EXPECT_NE(out.find("status=2"), std::string::npos) << out;
}

TEST(GlintwellProgramStart, WithoutADisplaySaysSoAndFails) {
    const std::string out = capture("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM ASAN_OPTIONS=detect_leaks=0 " +
                                    std::string(GW_GLINTWELL_PATH) + " 2>&1; echo status=$?");
    EXPECT_NE(out.find("no display"), std::string::npos) << out;
    EXPECT_NE(out.find("status=2"), std::string::npos) << out;
}

}  // namespace
}  // namespace gw
