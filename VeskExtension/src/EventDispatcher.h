#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "OcaPropertyChangedEventData.h"
#include "OcaTypes.h"

namespace VeskExtension {

class DeviceInstance;

// Delivers property-changed events to subscribed handlers on its own thread, so that no handler
// runs on a caller's thread or under a caller's lock (callers write with their device lock held).
class EventDispatcher : public std::enable_shared_from_this<EventDispatcher> {
public:
    // Beyond this many undelivered events (some 25 MiB) new ones are dropped and counted: writers
    // hold their device's lock and must never wait for handlers, which take device locks themselves.
    static constexpr std::size_t MaxQueued = 1u << 18;

    struct Event {
        std::weak_ptr<DeviceInstance> instance;
        OCAModel::OcaONo emitter = 0;
        OCAModel::OcaPropertyID property;
        OCAModel::OcaValueHolder value;
        OCAModel::OcaPropertyChangeType changeType = OCAModel::OcaPropertyChangeType::CurrentChanged;
        OCAModel::OcaValueHolder key;  // the item's index for an item added to or deleted from a list
    };

    EventDispatcher() = default;
    ~EventDispatcher();
    EventDispatcher(const EventDispatcher&) = delete;
    EventDispatcher& operator=(const EventDispatcher&) = delete;

    // Held through a shared pointer: the thread keeps the dispatcher alive until it ends.
    void start();
    // Ends the thread; events still queued are dropped. Safe to call twice, and from a handler.
    void stop();
    void post(Event event);
    // Returns once every event posted before the call has been delivered (or dropped by stop()):
    // a caller that writes and then flushes knows the write's events have reached their handlers.
    // Returns at once on the dispatcher's own thread, where it would wait for itself.
    void flush();

    std::uint64_t delivered() const { return delivered_.load(); }
    std::uint64_t dropped() const { return dropped_.load(); }

private:
    void run();
    void deliver(const Event& event);

    std::mutex mutex_;
    std::condition_variable wakeUp_;
    std::deque<Event> queue_;  // guarded by mutex_
    std::atomic<bool> running_{false};  // written under mutex_
    std::uint64_t posted_ = 0;          // guarded by mutex_; events queued so far
    std::uint64_t finished_ = 0;        // guarded by mutex_; of those, delivered or given up
    std::condition_variable flushed_;   // finished_ grew or the dispatcher stopped
    std::thread::id threadId_;          // guarded by mutex_
    std::thread thread_;
    std::atomic<std::uint64_t> delivered_{0};
    std::atomic<std::uint64_t> dropped_{0};
};

}  // namespace VeskExtension
