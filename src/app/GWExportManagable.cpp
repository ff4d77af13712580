/*
 * Holds the weak receiver and the part count behind one mutex; with reset(2), begin reports (0, 2)
 * and later updates (1, 2), (2, 2), then (2, 2) again.
 */
#include "app/GWExportManagable.h"

namespace gw {

std::shared_ptr<GWExportProgressUpdatable> GWExportProgressCounter::receiver() const {
    std::lock_guard lock(mutex_);
    return receiver_.lock();
}

void GWExportProgressCounter::setReceiver(const std::shared_ptr<GWExportProgressUpdatable>& receiver) {
    std::lock_guard lock(mutex_);
    receiver_ = receiver;
}

void GWExportProgressCounter::reset(uint64_t parts) {
    std::lock_guard lock(mutex_);
    parts_ = parts;
    part_ = 0;
}

void GWExportProgressCounter::begin(GWExportManagable& manager) {
    if (auto r = receiver()) r->onExportStarted(manager);
    update();
}

void GWExportProgressCounter::update() {
    uint64_t part = 0, parts = 0;
    std::shared_ptr<GWExportProgressUpdatable> r;
    {
        std::lock_guard lock(mutex_);
        part = part_;
        parts = parts_;
        if (part_ < parts_) ++part_;
        r = receiver_.lock();
    }
    // Called after the lock is released: a receiver that calls back into the counter would
    // otherwise block on the non-recursive mutex.
    if (r) r->updateProgress(part, parts);
}

}  // namespace gw
