#pragma once
// Runs the program's main queue on the Qt event loop: blocks dispatched to the main queue
// from any thread run in the GUI thread's event loop, after their delay.
#include <QObject>
#include <QPointer>

#include <tuple>
#include <type_traits>
#include <utility>

#include "platform/queue.h"

namespace gw {

// Binds the main queue to the running QApplication; call once, on the GUI thread, after the
// application object exists. unbindMainQueue returns to draining by hand.
void bindMainQueueToEventLoop();
void unbindMainQueue();

// Makes the toolkit's own thread pool here and keeps it: its threads take the priority of the
// thread that makes them, and a paint the toolkit splits over them must not wait for threads
// made by a worker, which run nicer. Call once, on the GUI thread.
void keepToolkitPoolAtGuiPriority();

// Posts a block from any thread to the GUI thread's event loop, to run there on its next turn.
// The one road through Qt's event queue: the main queue's executor takes it too, and what a
// posting thread wrote before is seen by the block.
void postToGuiThread(Block block);

// The one way an answer reaches a screen: wraps a completion so that, called on any thread, it
// runs later on the GUI thread (through the main queue) and only while guard still exists.
// Make the wrapper on the GUI thread, where guard lives; the arguments are copied (moved when
// handed over as temporaries) and moved on into the completion, which may take them by value.
template <class F>
auto onGuiThread(QObject* guard, F completion) {
    return [weak = QPointer<QObject>(guard), completion = std::move(completion)](auto&&... args) {
        mainQueue().async(
            [weak, completion,
             values = std::make_tuple(std::decay_t<decltype(args)>(std::forward<decltype(args)>(args))...)]() mutable {
                if (weak) std::apply(completion, std::move(values));
            });
    };
}

}  // namespace gw
