#pragma once
// The built program started as a user starts it: child processes, a virtual X server whose
// screen can be read back, and bounded waits.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>
#include <QRect>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace gw::programtest {

// A local port that was free a moment ago: a connection there is refused, as when a site
// cannot be reached. 0 when none could be had.
inline int refusingLocalPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
                       getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    close(fd);
    return bound ? int(ntohs(address.sin_port)) : 0;
}

// A local port where connections are taken (by the kernel) and never answered, as a site that
// is slow to come: a page asked for there stays loading until the test ends.
class SilentLocalServer {
public:
    SilentLocalServer() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        if (fd_ < 0) return;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 && listen(fd_, 16) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port_ = int(ntohs(address.sin_port));
    }
    ~SilentLocalServer() {
        if (fd_ >= 0) close(fd_);
    }
    SilentLocalServer(const SilentLocalServer&) = delete;
    SilentLocalServer& operator=(const SilentLocalServer&) = delete;
    int port() const { return port_; }  // 0 when none could be had

private:
    int fd_ = -1;
    int port_ = 0;
};

// What a shell command prints on its standard output.
inline std::string capture(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, p)) out += buffer;
        pclose(p);
    }
    return out;
}

// What a program whose home is folder wrote to its logs (every Log.log under it).
inline std::string logsUnder(const std::filesystem::path& folder) {
    std::string text;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->path().filename() == "Log.log") text += capture("cat '" + it->path().string() + "'");
    return text;
}

// Starts a program (looked up on PATH) with env added to this process's environment, in place
// of the variables of the same names; its standard error goes into errorFile when one is named.
// The program leads a process group of its own, which endProgram ends whole.
inline pid_t spawn(std::vector<std::string> words, const std::vector<std::string>& env,
                   const std::string& errorFile = {}) {
    std::vector<char*> argv, envp;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment(env);
    auto given = [&env](const std::string& entry) {
        const std::string name = entry.substr(0, entry.find('=') + 1);
        for (const auto& e : env)
            if (e.rfind(name, 0) == 0) return true;
        return false;
    };
    for (char** e = environ; *e; ++e)
        if (!given(*e)) environment.emplace_back(*e);
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!errorFile.empty())
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = 0;
    const bool started = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data()) == 0;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return started ? pid : 0;
}

// Ends what a test left running of a program it spawned: the program and what it started
// (the session bus of dbus-run-session, which would otherwise outlive it holding the test's
// output open, and the test runner waiting on it).
inline void endProgram(pid_t pid) {
    if (pid <= 0) return;
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// The exit status once the process has ended, polling every step with a bound; -1 when it
// did not end.
inline int waitFor(pid_t pid, std::chrono::seconds bound, const std::function<void()>& meanwhile = {},
                   std::chrono::milliseconds step = std::chrono::milliseconds(200)) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < end) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (meanwhile) meanwhile();
        std::this_thread::sleep_for(step);
    }
    return -1;
}

// How many times longer this build takes than a plain one to do the same work: the sanitizers
// check every access, ThreadSanitizer the most. Bounds set for a plain build are scaled by it.
#if defined(__SANITIZE_THREAD__)
inline constexpr int kBuildSlowness = 6;
#elif defined(__SANITIZE_ADDRESS__)
inline constexpr int kBuildSlowness = 3;
#else
inline constexpr int kBuildSlowness = 1;
#endif

// A bound set for a plain build on a busy machine, scaled to this build.
inline std::chrono::seconds scaled(std::chrono::seconds plainBound) { return plainBound * kBuildSlowness; }

// Polls fn every 200 ms until it holds or the bound passes; answers fn().
inline bool pollUntil(const std::function<bool()>& fn, std::chrono::seconds bound) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!fn()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return true;
}

// A file in the X dump format (the one Xvfb keeps its screen in with -fbdir) as an image;
// a null image when it is not a 24/32-bit true-colour dump.
inline QImage readXwd(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    auto field = [&](size_t i) -> uint32_t {
        if (bytes.size() < (i + 1) * 4) return 0;
        const unsigned char* p = bytes.data() + i * 4;
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    };
    const uint32_t headerSize = field(0), width = field(4), height = field(5), byteOrder = field(7);
    const uint32_t bitsPerPixel = field(11), bytesPerLine = field(12), colours = field(19);
    const size_t offset = size_t(headerSize) + size_t(colours) * 12;
    if (bitsPerPixel != 32 || width == 0 || height == 0 || bytesPerLine < width * 4 ||
        bytes.size() < offset + size_t(bytesPerLine) * height)
        return {};
    QImage image(int(width), int(height), QImage::Format_RGB32);
    for (uint32_t y = 0; y < height; ++y) {
        const unsigned char* row = bytes.data() + offset + size_t(y) * bytesPerLine;
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(int(y)));
        for (uint32_t x = 0; x < width; ++x) {
            const unsigned char* p = row + x * 4;
            const uint32_t v = byteOrder == 0 ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16
                                              : uint32_t(p[3]) | uint32_t(p[2]) << 8 | uint32_t(p[1]) << 16;
            out[x] = 0xff000000u | v;
        }
    }
    return image;
}

// A virtual X server of 1440 x 900 whose screen is kept in a file, optionally with a window
// manager (so new dialogs get the focus as on a desktop).
class VirtualScreen {
public:
    bool start(const std::filesystem::path& frameFolder, const std::vector<std::string>& windowManager = {}) {
        frameFolder_ = frameFolder;
        std::filesystem::create_directories(frameFolder);
        int pipeFds[2];
        if (pipe(pipeFds) != 0) return false;
        server_ = spawn({"Xvfb", "-displayfd", std::to_string(pipeFds[1]), "-screen", "0", "1440x900x24", "-nolisten",
                         "tcp", "-fbdir", frameFolder.string()},
                        {});
        close(pipeFds[1]);
        std::string number;
        char c;
        while (read(pipeFds[0], &c, 1) == 1 && c != '\n') number += c;  // written once the server is ready
        close(pipeFds[0]);
        if (number.empty()) return false;
        display_ = ":" + number;
        if (!windowManager.empty()) {
            manager_ = spawn(windowManager, {"DISPLAY=" + display_});
            // The manager owns the screen once it has set its check window on the root. One that
            // ended before (it lost the race for the screen on a busy machine) is started again.
            if (!pollUntil(
                    [&] {
                        if (manager_ > 0 && waitpid(manager_, nullptr, WNOHANG) == manager_)
                            manager_ = spawn(windowManager, {"DISPLAY=" + display_});
                        return capture(xprop("-root _NET_SUPPORTING_WM_CHECK")).find("window id") != std::string::npos;
                    },
                    scaled(std::chrono::seconds(30))))
                return false;
        }
        return true;
    }
    ~VirtualScreen() {
        for (pid_t pid : {manager_, server_})
            if (pid > 0) kill(pid, SIGTERM), waitpid(pid, nullptr, 0);
    }
    const std::string& display() const { return display_; }
    std::string xdotool(const std::string& args) const { return capture("DISPLAY=" + display_ + " xdotool " + args); }
    std::string xprop(const std::string& args) const { return "DISPLAY=" + display_ + " xprop " + args + " 2>/dev/null"; }
    // What the screen shows now.
    QImage grab() const { return readXwd(frameFolder_ / "Xvfb_screen0"); }
    // Waits until this part of the screen has shown the same picture for `quiet` (what moved
    // there has come to rest); false when it was still changing at the bound.
    bool settles(const QRect& area, std::chrono::milliseconds quiet, std::chrono::seconds bound) const {
        const auto end = std::chrono::steady_clock::now() + bound;
        QImage last = grab().copy(area);
        auto since = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const QImage now = grab().copy(area);
            if (now != last) {
                last = now;
                since = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - since >= quiet) {
                return true;
            }
        }
        return false;
    }

private:
    std::filesystem::path frameFolder_;
    std::string display_;
    pid_t server_ = 0;
    pid_t manager_ = 0;
};

}  // namespace gw::programtest
