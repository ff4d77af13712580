#pragma once
// The undo manager of the current document. The application keeps no document, so nothing
// is current and undo registrations are dropped; an editor (or a test) that keeps one makes
// it current. Actions registered while an undo runs become redo actions, and the reverse.
#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

namespace gw {

class GWUndoManager {
public:
    using Action = std::function<void()>;

    // The current document's manager, or null.
    static GWUndoManager* current();
    static void setCurrent(GWUndoManager* manager);
    // Registers with the current manager; nothing without one.
    static void registerWithCurrent(Action action);

    void registerUndo(Action action);
    bool canUndo() const;
    bool canRedo() const;
    size_t undoCount() const;
    // Runs the newest undo (redo) action; false when there is none.
    bool undo();
    bool redo();
    void removeAllActions();

private:
    enum Mode { Normal, Undoing, Redoing };
    bool run(std::vector<Action>& stack, Mode mode);

    mutable std::mutex mutex_;
    std::vector<Action> undo_, redo_;
    std::atomic<int> mode_{Normal};
};

}  // namespace gw
