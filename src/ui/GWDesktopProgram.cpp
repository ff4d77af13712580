/*
 * Starts a helper process and brings both kinds of failure to one callback: a failed launch is
 * reported before the function returns, a bad ending later through the GUI-thread wrapper.
 */
#include "ui/GWDesktopProgram.h"

#include <QCoreApplication>

#include "platform/log.h"
#include "platform/process_launch.h"
#include "ui/GWMainQueueBinding.h"

namespace gw {

bool startDesktopProgram(const std::vector<std::string>& arguments, std::function<void(const std::string& why)> failed) {
    const std::string program = arguments.empty() ? std::string() : arguments.front();
    auto report = onGuiThread(QCoreApplication::instance(), [failed](const std::string& why) {
        if (failed) failed(why);
    });
    auto error = launchProcess(arguments, [report, program](int status) {
        if (status == 0) return;
        // A negative status is worded as a signal; status 3 from xdg-open reads "xdg-open ended
        // with status 3".
        const std::string why = program + (status < 0 ? " ended by a signal" : " ended with status " + std::to_string(status));
        GWLOG(kGWLogLevelError, "%s", why.c_str());
        report(why);
    });
    if (!error) return true;
    GWLOG(kGWLogLevelError, "%s", error->description.c_str());
    if (failed) failed(error->description);
    return false;
}

}  // namespace gw
