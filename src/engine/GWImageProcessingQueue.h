#pragma once
// The process-wide serial queue "lcq" on which group toggling, mask edits and the layer
// controller's work are serialised.
#include "platform/queue.h"

namespace gw {

// Created on first use.
SerialQueue& imageProcessingQueue();
// Runs the block inline when already on the queue, else waits for it to run there.
void runSynchronouslyOnImageProcessingQueue(const Block& block);

}  // namespace gw
