#pragma once
// The notification names the application and the services framework share, apart from the
// framework's other calls, so that the application's delegate can name them beside the
// toolkit layer's own services.

namespace gw {

// Posted by the application when it is about to quit.
inline constexpr const char* kGWApplicationWillTerminateNotification = "kGWApplicationWillTerminateNotification";
// Posted by the framework when the user chose to leave the application.
inline constexpr const char* kGWExitAppClickedNotificationName = "GWExitAppClickedNotificationName";

}  // namespace gw
