/*
 * Provides one shared serial queue and a blocking way to run work on it.
 */
#include "engine/GWImageProcessingQueue.h"

namespace gw {

SerialQueue& imageProcessingQueue() {
    static SerialQueue queue("lcq");
    return queue;
}

void runSynchronouslyOnImageProcessingQueue(const Block& block) {
    SerialQueue& queue = imageProcessingQueue();
    // Waiting on the queue from its own block would deadlock.
    if (queue.isCurrent())
        block();
    else
        queue.sync(block);
}

}  // namespace gw
