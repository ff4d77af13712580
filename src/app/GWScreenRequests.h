#pragma once
// The screens' thumbnail requests, made off the GUI thread. Looking a result up may read the
// entity storage, which waits behind the workers' writes of whole images; the GUI thread
// only checks memory, queues the request here and gets its answer on the main queue.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "image/entities/GWDisplayImageEntities.h"
#include "platform/geometry.h"
#include "platform/queue.h"

namespace gw {

class GWIManager;

// The serial queue the requests run on, in the order they were made. The image manager's
// waitUntilIdle waits for it too.
SerialQueue& screenRequestsQueue();
// Moved on by every cancelAll and cleanCache of an image manager: a request queued before it
// finds it changed when it runs and makes nothing (the program may be quitting).
uint64_t screenRequestsEpoch();

// (path, original preview, processed image), on the thread that has them: an image manager
// worker, or the calling thread when both were stored.
using GWOrigAndProcHandler =
    std::function<void(const std::string& path, const DisplayImage& original, const DisplayImage& processed)>;

// The processed image at the fit size (the stored one, else a new processing request) with
// the original preview. May read the storage: call it off the GUI thread.
void obtainOrigAndProcImage(const std::shared_ptr<GWIManager>& manager, const std::string& path, Size fitSize,
                            GWOrigAndProcHandler handler);

}  // namespace gw
