// The desktop's sound player never writes to the terminal: on a machine without a sound
// device its complaints go to the log. The player is the first of the known programs on the
// PATH, looked up once per process, so this test puts its own there before any sound plays.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/GWSoundManager.h"
#include "platform/log.h"

namespace gw {
namespace {

std::string fileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(DesktopSoundPlayer, APlayerWithoutASoundDeviceComplainsToTheLogNotTheTerminal) {
    char scratch[] = "/tmp/gw_sound_player_XXXXXX";
    ASSERT_NE(::mkdtemp(scratch), nullptr);
    const std::string root = scratch;
    // A player as found on a machine without sound: it complains and fails.
    const std::string player = root + "/pw-play";
    {
        std::ofstream script(player);
        script << "#!/bin/sh\necho 'ALSA lib confmisc.c:855: cannot find card 0' >&2\n"
                  "echo 'played' \nexit 1\n";
    }
    ASSERT_EQ(::chmod(player.c_str(), 0755), 0);
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (root + ":" + oldPath).c_str(), 1);
    const std::string logPath = root + "/Log.log";
    setLogOutputPath(logPath);

    // The terminal of this process is a file for the while.
    const std::string terminalPath = root + "/terminal.txt";
    fflush(stdout);
    fflush(stderr);
    const int savedOut = ::dup(STDOUT_FILENO), savedErr = ::dup(STDERR_FILENO);
    const int terminal = ::open(terminalPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(terminal, STDOUT_FILENO);
    ::dup2(terminal, STDERR_FILENO);
    GWDesktopSoundPlayer().play(root + "/bell.wav");
    bool logged = false;
    for (int i = 0; i < 500 && !logged; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        logged = fileText(logPath).find("cannot find card 0") != std::string::npos;
    }
    ::dup2(savedOut, STDOUT_FILENO);
    ::dup2(savedErr, STDERR_FILENO);
    ::close(savedOut);
    ::close(savedErr);
    ::close(terminal);
    setLogOutputPath("");
    setenv("PATH", oldPath.c_str(), 1);

    EXPECT_TRUE(logged);
    EXPECT_EQ(fileText(terminalPath), "");
    std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace gw
