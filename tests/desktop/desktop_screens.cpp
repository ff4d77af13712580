// The desktop these tests run on: a 2x display (QT_SCALE_FACTOR=2) whose main screen is
// 1440 x 900 points, and a second screen to its right whose own ratio of 1.5 makes it 3x, so
// a window can change ratio. Set before the test environment makes the application.
#include <cstdlib>

namespace {
const bool desktopConfigured = [] {
    setenv("QT_QPA_PLATFORM", "offscreen:configfile=" GW_TEST_DATA_DIR "/desktop-screens.json", 1);
    setenv("QT_SCALE_FACTOR", "2", 1);
    return true;
}();
}  // namespace
