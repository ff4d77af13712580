#pragma once
// Runs the program's main queue on the Qt event loop: blocks dispatched to the main queue
// from any thread run in the GUI thread's event loop, after their delay.
namespace gw {

// Binds the main queue to the running QApplication; call once, on the GUI thread, after the
// application object exists. unbindMainQueue returns to draining by hand.
void bindMainQueueToEventLoop();
void unbindMainQueue();

}  // namespace gw
