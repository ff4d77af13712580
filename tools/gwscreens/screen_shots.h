#pragma once
// The screens' pictures: each file of this folder adds its shots with GW_SCREEN_SHOT, and
// `gwscreens --write DIR [NAME...]` writes them (all, or the named ones) as PNGs, with every
// animation stepped on the test clock.
#include <QImage>
#include <QString>
#include <QWidget>

#include <functional>

namespace gwscreens {

class ShotContext {
public:
    explicit ShotContext(QString folder) : folder_(std::move(folder)) {}
    // Steps the animation clock by ms and runs what the event loop and the main queue hold.
    void advance(int ms);
    // Advances until fn holds, giving worker threads (image answers) a moment each round;
    // false (and a line on stderr) when it never did.
    bool advanceUntil(const std::function<bool()>& fn);
    // Waits for the dropped or opened photos' checks (made off the GUI thread) and runs their
    // answers, as the window gets them before it moves on.
    void answerFileChecks();
    // Shows the window, lets it settle for settleMs, grabs it and writes folder/fileName.
    bool write(const QString& fileName, QWidget* window, int settleMs = 1500);
    bool write(const QString& fileName, const QImage& image);
    bool ok() const { return ok_; }

private:
    QString folder_;
    bool ok_ = true;
};

using ShotFn = std::function<void(ShotContext&)>;
bool registerShot(const char* name, ShotFn fn);

}  // namespace gwscreens

namespace gw {
class GWGlintwellWindowController;
}
// Mode 1: the window shows one photo (the faces collage), enhanced, with the before/after line.
void showEnhancedSinglePhoto(gw::GWGlintwellWindowController& controller, gwscreens::ShotContext& ctx,
                             const char* photo = nullptr);  // null: the faces collage

#define GW_SCREEN_SHOT(name)                                                                   \
    static void name##_shot(gwscreens::ShotContext&);                                          \
    static const bool name##_registered = gwscreens::registerShot(#name, name##_shot);         \
    static void name##_shot(gwscreens::ShotContext& ctx)
