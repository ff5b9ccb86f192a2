#pragma once

// The driver's host thread: an ordered, bounded queue of tasks run one at a time on a thread of its
// own. Everything that may take a device's lock or call the device layer (link listeners, event
// fan-out, announcements, invalidations) runs here, never on the io thread, which waits for nobody.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace Ocp1Device {

class HostQueue {
public:
    // Starts the thread. capacity bounds the tasks waiting; post beyond it drops the task and logs.
    static std::shared_ptr<HostQueue> create(std::string name = "ocp1-host", std::size_t capacity = 1u << 16);
    virtual ~HostQueue() = default;

    // Runs the task after every task posted before it. False when it was dropped (queue full or
    // stopped). A throwing task is logged; the queue goes on.
    virtual bool post(std::function<void()> task) = 0;
    // Returns once every task posted before the call has run; at once on the queue's own thread.
    virtual void drain() = 0;
    // Runs what is queued, then ends the thread; later posts are dropped. Idempotent; also on
    // destruction. Not from the queue's own thread.
    virtual void stop() = 0;
    virtual bool onQueueThread() const = 0;
};

}  // namespace Ocp1Device
