#pragma once
// Who waits on serial queues from the main thread: tests set an observer to fail a wait the GUI
// thread must never make (a queue behind disk writes), with the real queues.
namespace gw {

class SerialQueue;

// Called, when set, each time the main thread is about to wait in SerialQueue::sync.
using MainThreadWaitObserver = void (*)(const SerialQueue& queue);
void setMainThreadWaitObserver(MainThreadWaitObserver observer);

}  // namespace gw
