/*
 * Runs one worker thread that delivers queued property-changed events to the handlers subscribed
 * on their emitting instance. post() appends under mutex_ and wakes the thread; run() takes the
 * whole queue at once, delivers it outside the lock, then adds the batch size to finished_, which
 * flush() compares with the posted_ count it sampled. Events posted before start() or after stop()
 * are discarded, and stop() also clears the queue and releases every flush() waiter.
 */
#include "EventDispatcher.h"

#include "DeviceInstance.h"
#include "Logger.h"
#include "OcaKnownObjects.h"

namespace VeskExtension {

EventDispatcher::~EventDispatcher()
{
    // Joining from the thread being joined would throw std::system_error, so the thread is left to
    // finish on its own.
    if (thread_.joinable()) thread_.detach();  // only when the last reference was the thread's own
}

void EventDispatcher::start()
{
    std::lock_guard lock(mutex_);
    // Repeated calls while a thread exists change nothing.
    if (running_ || thread_.joinable()) return;
    running_ = true;
    // shared_from_this() requires the dispatcher to be owned by a std::shared_ptr already,
    // otherwise it throws std::bad_weak_ptr.
    thread_ = std::thread([self = shared_from_this()] { self->run(); });
    // Recorded under mutex_ so that flush() can recognise a call made from this thread.
    threadId_ = thread_.get_id();
}

void EventDispatcher::stop()
{
    {
        std::lock_guard lock(mutex_);
        running_ = false;
        // Discarded events are never delivered; flush() waiters are freed by running_ being false,
        // not by finished_.
        queue_.clear();
    }
    wakeUp_.notify_all();
    flushed_.notify_all();
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id()) {
            // Stopped from inside a handler: the thread ends once that handler returns.
            thread_.detach();
        } else {
            thread_.join();
        }
    }
}

void EventDispatcher::post(Event event)
{
    {
        std::lock_guard lock(mutex_);
        if (!running_) return;
        if (queue_.size() >= MaxQueued) {
            // fetch_add returns the previous count, so the warning is logged for the 1st,
            // 100001st, 200001st dropped event. Dropped events never raise posted_, so flush()
            // never waits for them.
            if (dropped_.fetch_add(1) % 100000 == 0) {
                KORVO_LOG(Warning) << "Event queue full, property-changed events are dropped.";
            }
            return;
        }
        queue_.push_back(std::move(event));
        ++posted_;
    }
    wakeUp_.notify_one();
}

void EventDispatcher::flush()
{
    std::unique_lock lock(mutex_);
    if (threadId_ == std::this_thread::get_id()) return;
    // Sampled once: events posted after this call do not lengthen the wait.
    const auto target = posted_;
    flushed_.wait(lock, [&] { return !running_ || finished_ >= target; });
}

void EventDispatcher::run()
{
    std::deque<Event> batch;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            wakeUp_.wait(lock, [this] { return !running_ || !queue_.empty(); });
            if (!running_) return;
            // batch is empty here, so the swap moves every queued event out and leaves queue_
            // empty; posters are held up only for the swap.
            batch.swap(queue_);
        }
        for (const auto& event : batch) {
            // Checked without the lock so that stop() can cut a batch short.
            if (!running_) return;
            try {
                deliver(event);
            } catch (const std::exception& e) {
                KORVO_LOG(Error) << "Event delivery failed: " << e.what();
            } catch (...) {
                KORVO_LOG(Error) << "Event delivery failed.";
            }
        }
        {
            std::lock_guard lock(mutex_);
            // Failed deliveries count as finished too, so flush() cannot hang on a throwing
            // handler.
            finished_ += batch.size();
        }
        flushed_.notify_all();
        batch.clear();
    }
}

void EventDispatcher::deliver(const Event& event)
{
    auto instance = event.instance.lock();
    // An event whose instance is gone is dropped but still counted in finished_ by run().
    if (!instance) return;
    const OCAModel::OcaEventID eventID = OCAModel::propertyChangedEventID();
    auto subscribers = instance->subscribersOf(event.emitter, eventID);
    if (subscribers.empty()) return;
    // One data object is shared by every handler of this event.
    auto data = std::make_shared<OCAModel::OcaPropertyChangedEventData>(event.emitter, eventID, event.property,
                                                                         event.value, event.changeType, event.key);
    for (const auto& [handler, context] : subscribers) {
        auto locked = handler.lock();
        if (!locked) continue;
        try {
            locked->OnEvent(context, data);
            ++delivered_;
        } catch (const std::exception& e) {
            KORVO_LOG(Error) << "Event handler failed: " << e.what();
        } catch (...) {
            KORVO_LOG(Error) << "Event handler failed.";
        }
    }
}

}  // namespace VeskExtension
