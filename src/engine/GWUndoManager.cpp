/*
 * Holds two stacks of closures with the newest at the back. Undoing or redoing pops one and runs
 * it, and whatever it registers meanwhile lands on the opposite stack. The mode set around the
 * running action is what steers registerUndo, while the mutex covers only the push or pop itself.
 */
#include "engine/GWUndoManager.h"

namespace gw {

namespace {
std::atomic<GWUndoManager*> currentManager{nullptr};
}

GWUndoManager* GWUndoManager::current() { return currentManager.load(); }
void GWUndoManager::setCurrent(GWUndoManager* manager) { currentManager.store(manager); }

void GWUndoManager::registerWithCurrent(Action action) {
    if (GWUndoManager* m = current()) m->registerUndo(std::move(action));
}

void GWUndoManager::registerUndo(Action action) {
    std::lock_guard<std::mutex> lock(mutex_);
    switch (mode_.load()) {
        case Undoing: redo_.push_back(std::move(action)); break;
        case Redoing: undo_.push_back(std::move(action)); break;
        default:
            undo_.push_back(std::move(action));
            // A fresh edit makes the undone actions stale: they would replay onto a state they
            // were not recorded against.
            redo_.clear();
    }
}

bool GWUndoManager::canUndo() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return !undo_.empty();
}

bool GWUndoManager::canRedo() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return !redo_.empty();
}

size_t GWUndoManager::undoCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return undo_.size();
}

bool GWUndoManager::run(std::vector<Action>& stack, Mode mode) {
    Action action;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stack.empty()) return false;
        // Taken off the stack before the lock is released and the action runs: registerUndo locks
        // the same non-recursive mutex, so calling it under this lock would deadlock.
        action = std::move(stack.back());
        stack.pop_back();
    }
    // The action may register its inverse from another thread that this one waits for.
    mode_.store(mode);
    try {
        action();
    } catch (...) {
        mode_.store(Normal);
        throw;
    }
    mode_.store(Normal);
    return true;
}

bool GWUndoManager::undo() { return run(undo_, Undoing); }
bool GWUndoManager::redo() { return run(redo_, Redoing); }

void GWUndoManager::removeAllActions() {
    std::lock_guard<std::mutex> lock(mutex_);
    undo_.clear();
    redo_.clear();
}

}  // namespace gw
