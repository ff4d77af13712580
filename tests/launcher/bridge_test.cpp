// glintwell-bridge run as a program against a fake application: a shell script registered
// through a temporary XDG_DATA_DIRS that logs its arguments. A fake run can be held open on a
// fifo ("gate") and reports on another ("ack"), so ordering and waiting are checked without
// timing.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#ifdef GW_TEST_WITH_QT_GUI
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#endif

#include "launcher/GWLauncher.h"

// Each test runs the launcher as a child process with a controlled environment and judges it by
// its exit code, its captured output files and the log that the fake application appends to. The
// fixture builds a fresh directory tree for each test; start() spawns, finish() waits and run()
// chains the two. Tests about ordering call useGate() before start(), because the script looks for
// the fifos while it runs, and then alternate ack() and openGate(). The last test starts no
// process and checks the splitting of Exec lines directly.
extern char** environ;

namespace {
namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// A file that can't be opened reads as an empty string, the same as an empty file.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A missing file gives no lines, so log() is empty until an instance has written to it.
std::vector<std::string> readLines(const fs::path& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

void writeExecutable(const fs::path& path, const std::string& text) {
    // The temporary stream is closed at the end of this statement. That matters because Linux
    // refuses to execute a file that is still open for writing.
    std::ofstream(path) << text;
    fs::permissions(path, fs::perms::owner_all);
}

class Bridge : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/gw-bridge-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        fs::create_directories(root_ / "home/applications");
        fs::create_directories(root_ / "share/applications");
        // The space in the name makes every launch through the registered entry depend on the
        // quotes in its Exec line.
        app_ = root_ / "fake app";
        const std::string r = root_.string();
        // The script logs "begin" before it acknowledges "started", and "end" before "ended", so a
        // test that has read an acknowledgement can rely on the matching log line. Without a gate
        // fifo both tests for it fail and the script runs straight through.
        writeExecutable(app_,
                        "#!/bin/sh\n"
                        "{ printf begin; for a in \"$@\"; do printf ' [%s]' \"$a\"; done; echo; } >> '" + r + "/log'\n"
                        "if [ -p '" + r + "/gate' ]; then echo started > '" + r + "/ack'; read x < '" + r + "/gate'; fi\n"
                        "echo end >> '" + r + "/log'\n"
                        "if [ -p '" + r + "/gate' ]; then echo ended > '" + r + "/ack'; fi\n");
        registerDesktopEntry("com.glintwell.na.desktop", "\"" + app_.string() + "\" --fixed %F");
        std::ofstream(root_ / "x.jpg") << "x";
        std::ofstream(root_ / "y.jpg") << "y";
    }
    void TearDown() override {
        if (ackFd_ >= 0) ::close(ackFd_);
        fs::remove_all(root_);
    }

    void registerDesktopEntry(const std::string& name, const std::string& exec) {
        // Removing the earlier entries leaves the new one as the only registered application, so a
        // test can replace what SetUp registered.
        for (const auto& entry : fs::directory_iterator(root_ / "share/applications")) fs::remove(entry.path());
        std::ofstream(root_ / "share/applications" / name)
            << "[Desktop Entry]\nType=Application\nName=Glintwell\nExec=" << exec << "\n";
    }
    void useGate() {
        ASSERT_EQ(mkfifo((root_ / "gate").c_str(), 0600), 0);
        ASSERT_EQ(mkfifo((root_ / "ack").c_str(), 0600), 0);
        // Held open for the whole test: two instances' acknowledgements that arrive together
        // stay two lines, and no writer waits for a reader.
        ackFd_ = ::open((root_ / "ack").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(ackFd_, 0);
    }
    // The next line an instance acknowledged with.
    std::string ack() {
        std::string line;
        // Reading byte by byte stops exactly at the newline, so a second acknowledgement already
        // in the fifo stays there for the next call. The descriptor is open for writing too, so
        // there is no end of file and the call blocks until a whole line has come.
        for (char c; ::read(ackFd_, &c, 1) == 1 && c != '\n';) line += c;
        return line;
    }
    // Opening a fifo for writing waits until a reader has it open, so this returns only once an
    // instance is reading the gate. One call releases one held instance.
    void openGate() { std::ofstream(root_ / "gate") << "go\n"; }

    fs::path makeAppDir(const std::vector<std::string>& desktopNames) {
        const fs::path dir = root_ / "Glintwell.AppDir";
        fs::create_directories(dir);
        // The copy keeps the execute permission and logs to the same file, as the script holds
        // absolute paths. copy_file throws when the target exists, so a test can call this once.
        fs::copy_file(app_, dir / "AppRun");
        for (const std::string& name : desktopNames) std::ofstream(dir / name) << "[Desktop Entry]\nExec=AppRun\n";
        return dir;
    }

    pid_t start(const Args& args, const Args& extraEnv = {}) {
        std::vector<std::string> env;
        // The display variables are dropped so that the launcher sees no display unless the test
        // passes one, whatever desktop the tests run on. The goto leaves the inner loop and skips
        // the variable, where continue would only move on to the next prefix.
        for (char** e = environ; *e; ++e) {
            const std::string var = *e;
            for (const char* drop : {"XDG_DATA_HOME=", "XDG_DATA_DIRS=", "DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="})
                if (var.rfind(drop, 0) == 0) goto skip;
            // A variable the caller sets replaces the inherited one (the first copy is the one read).
            for (const std::string& set : extraEnv)
                if (var.substr(0, var.find('=') + 1) == set.substr(0, set.find('=') + 1)) goto skip;
            env.push_back(var);
        skip:;
        }
        env.push_back("XDG_DATA_HOME=" + (root_ / "home").string());
        env.push_back("XDG_DATA_DIRS=" + (root_ / "share").string());
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        std::vector<std::string> words{GW_BRIDGE_PATH};
        words.insert(words.end(), args.begin(), args.end());
        // These arrays point into the strings of words and env, so neither vector may change from
        // here until the spawn. Both arrays must end in a null pointer.
        std::vector<char*> argv, envp;
        for (auto& w : words) argv.push_back(w.data());
        for (auto& e : env) envp.push_back(e.data());
        argv.push_back(nullptr);
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // O_TRUNC makes out and err hold only the latest run, while the log grows over all runs of
        // a test.
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (root_ / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (root_ / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = 0;
        EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }
    // The exit code, or -1 when the launcher is still running after a generous bound (a hang).
    static int finish(pid_t pid) {
        // A pidfd becomes readable when its process ends, which gives a wait with a time limit of
        // 60 seconds. If the kernel offers none, the code falls through to a plain blocking
        // waitpid.
        const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
        if (fd >= 0) {
            pollfd p{fd, POLLIN, 0};
            const int ready = poll(&p, 1, 60000);
            close(fd);
            if (ready != 1) return -1;
        }
        int status = 0;
        // Death by a signal also gives -1, so a crash can't pass for an exit code.
        if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
        return WEXITSTATUS(status);
    }
    static bool stillRunning(pid_t pid) {
        int status = 0;
        // With WNOHANG, 0 means the child has not ended. If it has, this call reaps it and a later
        // finish() can't get its exit code.
        return waitpid(pid, &status, WNOHANG) == 0;
    }
    int run(const Args& args) { return finish(start(args)); }
    std::string file(const char* name) const { return (root_ / name).string(); }
    std::vector<std::string> log() const { return readLines(root_ / "log"); }
    bool appRan() const { return fs::exists(root_ / "log"); }

    fs::path root_, app_;
    int ackFd_ = -1;
};

// The "begin" line expected from a launch through the registered entry: --fixed comes from its
// Exec line, then the file, then the two flags the launcher adds.
std::string launched(const std::string& file) {
    return "begin [--fixed] [" + file + "] [-GWLightroomPluginOwner] [-GWPluginMode]";
}

TEST_F(Bridge, VersionPrintsItsBytesAndStartsNothing) {
    EXPECT_EQ(run({file("x.jpg"), "-GWVersion", "-GWWait"}), 0);
    // The comparison is exact, so a trailing newline after the version would fail it.
    EXPECT_EQ(readFile(root_ / "out"), "1.0.10");
    EXPECT_FALSE(appRan());
}

TEST_F(Bridge, FilesStartOneInstanceEachInOrderWaitingForAllButTheLast) {
    useGate();
    const pid_t bridge = start({file("x.jpg"), file("y.jpg")});
    EXPECT_EQ(ack(), "started");
    EXPECT_EQ(log(), (std::vector<std::string>{launched(file("x.jpg"))}));
    openGate();
    EXPECT_EQ(ack(), "ended");
    // "ended" arriving before this "started" shows that the second instance began only after the
    // first had reached its end.
    EXPECT_EQ(ack(), "started");
    // The second instance is still held at the gate: the launcher must already be gone.
    EXPECT_EQ(finish(bridge), 0);
    openGate();
    // The launcher has gone, so this acknowledgement is the only sign that the second instance has
    // written its last log line.
    EXPECT_EQ(ack(), "ended");
    EXPECT_EQ(log(), (std::vector<std::string>{launched(file("x.jpg")), "end", launched(file("y.jpg")), "end"}));
}

TEST_F(Bridge, WaitFlagWithAFileIsNotFileModeAndWaitsForTheEnd) {
    useGate();
    const pid_t bridge = start({"-GWWait", file("x.jpg")});
    EXPECT_EQ(ack(), "started");
    // The instance is held at the gate here, so a launcher that did not wait could already have
    // exited.
    EXPECT_TRUE(stillRunning(bridge));
    openGate();
    EXPECT_EQ(ack(), "ended");
    EXPECT_EQ(finish(bridge), 0);
    EXPECT_EQ(log(), (std::vector<std::string>{launched(file("x.jpg")), "end"}));
}

TEST_F(Bridge, LauncherFlagsAndToolkitCodeOptionsAreNotPassedOn) {
    EXPECT_EQ(run({"-GWWait", file("x.jpg"), "-platformpluginpath", "/tmp/evil", "-platform", "xcb", "--plugin", "evdev",
                   "-style", "/tmp/evil/style.so", "-style=/tmp/s.so", "-style", "fusion", "-GWAppBundlePath"}),
              0);
    // The plugin and platform options vanish together with their values. -style goes when its
    // value is a path, in both spellings, but "-style fusion" stays. The final -GWAppBundlePath
    // has no value, and the --fixed shows that the registered entry was used. at() throws if
    // nothing was logged.
    EXPECT_EQ(log().at(0), "begin [--fixed] [" + file("x.jpg") + "] [-style] [fusion] [-GWLightroomPluginOwner] [-GWPluginMode]");
}

TEST_F(Bridge, IdentifierIsComparedWithoutLetterCase) {
    // This Exec line has no field code, yet the file is still expected after --fixed.
    registerDesktopEntry("COM.Glintwell.NA.desktop", "\"" + app_.string() + "\" --fixed");
    EXPECT_EQ(run({"-GWWait", file("x.jpg")}), 0);
    EXPECT_EQ(log().at(0), launched(file("x.jpg")));

    const fs::path appDir = makeAppDir({"COM.GLINTWELL.NA.desktop"});
    EXPECT_EQ(run({"-GWWait", file("y.jpg"), "-GWAppBundlePath", appDir.string()}), 0);
    EXPECT_EQ(log().at(2), "begin [" + file("y.jpg") + "] [-GWLightroomPluginOwner] [-GWPluginMode]");
}

TEST_F(Bridge, AnotherApplicationIsRefusedAndNothingStarts) {
    // The entry from SetUp is still registered, so the refusals below also show that a named
    // folder is not passed over in favour of it.
    const fs::path appDir = makeAppDir({"other.desktop"});
    EXPECT_EQ(run({"-GWExportPresets", "-GWAppBundlePath", appDir.string()}), gw::bridge::kExitApplicationNotFound);
    EXPECT_EQ(readFile(root_ / "err"), "");  // silent
    EXPECT_EQ(run({"-GWWait", "-GWAppBundlePath", appDir.string()}), gw::bridge::kExitApplicationNotFound);
    EXPECT_NE(readFile(root_ / "err").find("Could not find Glintwell on your computer."), std::string::npos);
    EXPECT_FALSE(appRan());
}

TEST_F(Bridge, MissingApplicationIsAFailureInEveryMode) {
    fs::remove(root_ / "share/applications/com.glintwell.na.desktop");
    const fs::path noAppDir = root_ / "none";
    for (const Args& args : {Args{file("x.jpg")}, Args{"-GWWait", file("x.jpg")}, Args{"-GWExportPresets"},
                             Args{"-GWExportPresets", "-GWAppBundlePath", noAppDir.string()}}) {
        EXPECT_EQ(run(args), gw::bridge::kExitApplicationNotFound) << args.front();
    }
    // An AppDir needs exactly one desktop file.
    const fs::path appDir = makeAppDir({"com.glintwell.na.desktop", "second.desktop"});
    // One of the two files has the right name, but the folder is still refused.
    EXPECT_EQ(run({"-GWWait", "-GWAppBundlePath", appDir.string()}), gw::bridge::kExitApplicationNotFound);
    EXPECT_FALSE(appRan());
}

TEST_F(Bridge, ProgramThatCannotStartIsAFailure) {
    registerDesktopEntry("com.glintwell.na.desktop", (root_ / "missing-program").string() + " %f");
    // The entry is found but its program is not, which has an exit code of its own. It must be
    // reported even here, where the launcher does not wait for the last instance to end.
    EXPECT_EQ(run({file("x.jpg")}), gw::bridge::kExitLaunchFailed);
    EXPECT_EQ(run({"-GWWait", file("x.jpg")}), gw::bridge::kExitLaunchFailed);
}

// Runs a command line and answers its standard output.
std::string capture(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
        pclose(pipe);
    }
    // If the shell can't be started the result is empty. Otherwise the output keeps its final
    // newline, which callers compare with or cut off.
    return out;
}

#ifdef GW_TEST_WITH_QT_GUI
// The alert under a virtual X server: its place and size, a screenshot to look at
// ("launcher-alert.png" in the test's working folder), and OK ends the launcher.
TEST_F(Bridge, MissingApplicationShowsTheAlertUntilOKIsClicked) {
    if (capture("command -v Xvfb >/dev/null && command -v xdotool >/dev/null && echo yes") != "yes\n") GTEST_SKIP() << "needs Xvfb and xdotool";
    int displayPipe[2];
    ASSERT_EQ(pipe(displayPipe), 0);
    const std::string fd = std::to_string(displayPipe[1]);
    std::vector<std::string> words{"Xvfb", "-displayfd", fd, "-screen", "0", "1440x900x24", "-nolisten", "tcp"};
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t xvfb = 0;
    ASSERT_EQ(posix_spawnp(&xvfb, "Xvfb", nullptr, nullptr, argv.data(), environ), 0);
    // With the parent's copy of the write end closed, a server that dies early gives end of file
    // below, and the empty number fails the test instead of blocking it.
    close(displayPipe[1]);
    std::string number;
    char c;
    while (read(displayPipe[0], &c, 1) == 1 && c != '\n') number += c;  // written once the server is ready
    close(displayPipe[0]);
    ASSERT_FALSE(number.empty());
    const std::string display = ":" + number;

    const fs::path appDir = makeAppDir({"other.desktop"});
    const pid_t bridge = start({"-GWAppBundlePath", appDir.string()},
                                {"DISPLAY=" + display, "LSAN_OPTIONS=suppressions=" GW_LAUNCHER_LSAN_SUPPRESSIONS});
    const std::string xdotool = "DISPLAY=" + display + " xdotool ";
    // --sync makes xdotool wait until the window exists, so no delay is needed after the start.
    const std::string window = capture(xdotool + "search --sync --onlyvisible --class glintwell-bridge | head -1");
    ASSERT_FALSE(window.empty());
    const std::string geometry = capture(xdotool + "getwindowgeometry " + window);
    // (1440 - 450) / 2 = 495 and (900 - 140) / 2 = 380.
    EXPECT_NE(geometry.find("Position: 495,380"), std::string::npos) << geometry;  // centred on 1440 x 900
    EXPECT_NE(geometry.find("Geometry: 450x140"), std::string::npos) << geometry;

    {
        ::setenv("DISPLAY", display.c_str(), 1);
        // QGuiApplication keeps references to the count and the array, so both are declared before
        // it and outlive it. The block ends the connection to the server before the click.
        int qtArgc = 3;
        char a0[] = "gw_launcher_tests", a1[] = "-platform", a2[] = "xcb";
        char* qtArgv[] = {a0, a1, a2, nullptr};
        QGuiApplication app(qtArgc, qtArgv);
        const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
        EXPECT_EQ(shot.size(), QSize(1440, 900));
        EXPECT_TRUE(shot.save("launcher-alert.png"));
    }

    // OK sits 20 points from the right and bottom edges and is 80 wide.
    capture(xdotool + "mousemove --window " + window.substr(0, window.size() - 1) + " 390 108 click 1");
    // The click at x = 390 is the middle of the button, which spans 350 to 430 in a window 450
    // wide; y = 108 is 12 above its lower edge at 120.
    EXPECT_EQ(finish(bridge), gw::bridge::kExitApplicationNotFound);
    EXPECT_FALSE(appRan());
    kill(xvfb, SIGTERM);
    waitpid(xvfb, nullptr, 0);
}
// A display that does not answer (a server that is gone, a wrong number, a host that is not
// listening): the message in text on standard error and the failure's exit code, as without
// any display, never an abort.
TEST_F(Bridge, AnUnreachableDisplayFallsBackToTheTextMessage) {
    const fs::path appDir = makeAppDir({"other.desktop"});
    for (const std::string display : {":7391", "unix:7392.0", "127.0.0.1:7393"}) {
        SCOPED_TRACE(display);
        const pid_t bridge = start({"-GWAppBundlePath", appDir.string()},
                                   {"DISPLAY=" + display, "LSAN_OPTIONS=suppressions=" GW_LAUNCHER_LSAN_SUPPRESSIONS});
        EXPECT_EQ(finish(bridge), gw::bridge::kExitApplicationNotFound);
        // Each start empties err first, so this text comes from the current display and not from
        // an earlier round.
        EXPECT_FALSE(readFile(root_ / "err").empty());
    }
    EXPECT_FALSE(appRan());
}
#endif

TEST(DesktopExec, SplitsQuotedWordsAndDropsFieldCodes) {
    using gw::bridge::splitExec;
    struct Case {
        std::string exec;
        std::vector<std::string> words;
    };
    // Runs of spaces and tabs separate words without making empty ones. A field code that is a
    // whole word disappears, one inside a word leaves the rest, so --file=%f gives "--file=", and
    // %% gives a single percent sign. Within quotes a backslash makes the next quote or dollar
    // sign literal.
    const Case cases[] = {
        {"glintwell %F", {"glintwell"}},
        {"\"/opt/my apps/glintwell\" --x %u", {"/opt/my apps/glintwell", "--x"}},
        {"app \"say \\\"hi\\\" \\$HOME\" 100%%", {"app", "say \"hi\" $HOME", "100%"}},
        {"app  --file=%f\t-v", {"app", "--file=", "-v"}},
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(splitExec(c.exec), c.words) << c.exec;
}

}  // namespace
