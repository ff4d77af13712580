#pragma once
// The three interface sounds (photos dropped, export complete, attention before an alert),
// unless the user switched sounds off. The switch lives in the application-group defaults
// so that the photo-library mode honours it too. Sounds are WAV files among the resources
// ("Sounds/<name>.wav"), else the desktop's sound theme; they are played by a player that
// the GUI may replace.
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/user_defaults.h"

namespace gw {

extern const char* const kGWGlintwellSoundsDisabled;
extern const char* const kGWDropSoundName;       // "Digital Bell"
extern const char* const kGWCompleteSoundName;   // "Complete"
extern const char* const kGWAttentionSoundName;  // "Attention"

class GWSoundPlayer {
public:
    virtual ~GWSoundPlayer() = default;
    // Starts playing the file and returns at once.
    virtual void play(const std::filesystem::path& file) = 0;
};

// Plays through the desktop's command-line player (PipeWire's pw-play, PulseAudio's paplay or
// ALSA's aplay, the first found on the PATH); nothing when there is none.
class GWDesktopSoundPlayer : public GWSoundPlayer {
public:
    void play(const std::filesystem::path& file) override;
};

class GWSoundManager {
public:
    // The shared manager plays through the desktop player and the application-group defaults.
    static GWSoundManager& sharedManager();
    // The defaults suite of the application group.
    static UserDefaults& userDefaults();

    static bool soundsDisabled() { return sharedManager().settingSoundsDisabled(); }
    static void setSoundsDisabled(bool disabled) { sharedManager().setSettingSoundsDisabled(disabled); }
    static void playDropSounds() { sharedManager().playDropSound(); }
    static void playCompleteSounds() { sharedManager().playCompleteSound(); }
    static void playAttentionSounds() { sharedManager().playAttentionSound(); }

    // Reads the switch from the defaults (absent: sounds on).
    GWSoundManager(UserDefaults& defaults, std::shared_ptr<GWSoundPlayer> player);
    GWSoundManager(const GWSoundManager&) = delete;
    GWSoundManager& operator=(const GWSoundManager&) = delete;

    bool settingSoundsDisabled() const { return disabled_; }
    // Stores the switch and writes it through to the defaults.
    void setSettingSoundsDisabled(bool disabled);
    void setPlayer(std::shared_ptr<GWSoundPlayer> player);

    void playDropSound() { play(kGWDropSoundName); }
    void playCompleteSound() { play(kGWCompleteSoundName); }
    void playAttentionSound() { play(kGWAttentionSoundName); }

    // The file of a sound name: the resources first, then the desktop's sound folders.
    static std::optional<std::filesystem::path> soundFileNamed(const std::string& name);

private:
    void play(const std::string& name);

    UserDefaults& defaults_;
    std::atomic<bool> disabled_{false};
    std::mutex mutex_;
    std::shared_ptr<GWSoundPlayer> player_;
    std::map<std::string, std::optional<std::filesystem::path>> sounds_;  // looked up on first play
};

}  // namespace gw
