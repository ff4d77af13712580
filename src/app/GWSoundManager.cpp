/*
 * Plays named sounds by starting a command-line player as a separate process, so the caller does
 * not wait for the sound to end. A name is resolved to a file once and remembered; the lookup
 * table and the current player share a mutex, which is released before playback starts. A detached
 * thread then gathers the player's complaints and exit status for the log. The switch that
 * silences everything is read from the user defaults at construction and written back when set.
 */
#include "app/GWSoundManager.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/bundle.h"
#include "platform/log.h"
#include "platform/paths.h"

// POSIX leaves this declaration to the program. Passing it on gives the player the session's
// environment.
extern char** environ;

namespace gw {

const char* const kGWGlintwellSoundsDisabled = "kGWGlintwellSoundsDisabled";
const char* const kGWDropSoundName = "Digital Bell";
const char* const kGWCompleteSoundName = "Complete";
const char* const kGWAttentionSoundName = "Attention";

namespace {

namespace fs = std::filesystem;

std::optional<fs::path> findOnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        // An empty entry, as in "/usr/bin::/bin", would conventionally mean the current directory;
        // it is skipped.
        if (folder.empty()) continue;
        fs::path candidate = fs::path(folder) / program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

}  // namespace

void GWDesktopSoundPlayer::play(const fs::path& file) {
    // Searched once per process in this order of preference; finding none is remembered too, and
    // later calls return at once.
    static const std::optional<fs::path> player = [] {
        for (const char* name : {"pw-play", "paplay", "aplay"})
            if (auto p = findOnPath(name)) return p;
        return std::optional<fs::path>();
    }();
    if (!player) return;
    // An argument vector, never a shell line: file names stay file names.
    std::vector<std::string> args{player->string()};
    // Without it aplay announces each file on standard error, and any text there is logged as an
    // error.
    if (player->filename() == "aplay") args.push_back("-q");
    args.push_back(file.string());
    std::vector<char*> argv;
    // These pointers reach into the strings of args, which must not change until the spawn is
    // done.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The player never writes to the terminal: on a machine without a sound device its
    // complaints go to the log instead.
    int errors[2];
    // Close-on-exec keeps both ends out of other child processes, which could otherwise hold the
    // pipe open. The duplicate made on standard error lacks the flag, so the player keeps that
    // one.
    if (::pipe2(errors, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, errors[1], STDERR_FILENO);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, player->c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(errors[1]);
    if (spawned != 0) {
        ::close(errors[0]);
        GWLOG(kGWLogLevelError, "Cannot start the sound player %s", player->c_str());
        return;
    }
    // Captures copies because the caller's frame is gone by then. It reads to end of file before
    // waiting, so a talkative player cannot block on a full pipe, and the wait reaps the process.
    std::thread([pid, fd = errors[0], name = player->filename().string()] {
        std::string text;
        char buffer[512];
        // An interrupted read is retried. Text stops growing once it holds 4096 bytes, so at most
        // 4095 + 512 = 4607 are kept; the rest is still drained.
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR);)
            if (n > 0 && text.size() < 4096) text.append(buffer, size_t(n));
        ::close(fd);
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !text.empty()) {
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
            GWLOG(kGWLogLevelError, "The sound player %s ended with status %d: %s", name.c_str(),
                  WIFEXITED(status) ? WEXITSTATUS(status) : -1, text.c_str());
        }
    }).detach();
}

GWSoundManager& GWSoundManager::sharedManager() {
    // Never deleted, so it remains usable while other statics are destroyed at exit.
    static GWSoundManager* manager = new GWSoundManager(userDefaults(), std::make_shared<GWDesktopSoundPlayer>());
    return *manager;
}

UserDefaults& GWSoundManager::userDefaults() { return UserDefaults::suite(paths::groupContainerIdentifier()); }

GWSoundManager::GWSoundManager(UserDefaults& defaults, std::shared_ptr<GWSoundPlayer> player)
    : defaults_(defaults), player_(std::move(player)) {
    disabled_ = defaults_.boolForKey(kGWGlintwellSoundsDisabled);
}

void GWSoundManager::setSettingSoundsDisabled(bool disabled) {
    disabled_ = disabled;
    defaults_.setBool(kGWGlintwellSoundsDisabled, disabled);
    defaults_.synchronize();
}

// A play() already under way holds its own reference, so the replaced player lives until that call
// ends.
void GWSoundManager::setPlayer(std::shared_ptr<GWSoundPlayer> player) {
    std::lock_guard lock(mutex_);
    player_ = std::move(player);
}

// The bundle wins over the system folders. For "Complete" the first folder is tried with .wav,
// then .oga, before the second folder.
std::optional<fs::path> GWSoundManager::soundFileNamed(const std::string& name) {
    if (auto p = Bundle::pathForResource(name, "wav", "Sounds")) return p;
    std::error_code ec;
    for (const char* folder : {"/usr/share/sounds/freedesktop/stereo", "/usr/share/sounds"})
        for (const char* type : {".wav", ".oga"}) {
            fs::path p = fs::path(folder) / (name + type);
            if (fs::is_regular_file(p, ec)) return p;
        }
    return std::nullopt;
}

void GWSoundManager::play(const std::string& name) {
    if (disabled_) return;
    std::shared_ptr<GWSoundPlayer> player;
    std::optional<fs::path> file;
    {
        std::lock_guard lock(mutex_);
        auto it = sounds_.find(name);
        // A name without a file is stored as well, so the disk is not searched again for it.
        if (it == sounds_.end()) it = sounds_.emplace(name, soundFileNamed(name)).first;
        file = it->second;
        player = player_;
    }
    // Called outside the lock, so starting a process does not hold up other threads.
    if (file && player) player->play(*file);
}

}  // namespace gw
