/*
 * FIFO of device-instance handles that skips duplicates found by equals and caps its length. It
 * tells an optional listener after each real enqueue.
 */
#include "UniqueDeviceInstanceUpdateQueue.h"

#include <stdexcept>
#include <utility>

namespace DeviceLayer {

using Guard = std::lock_guard<std::mutex>;

void UniqueDeviceInstanceUpdateQueue::push(std::shared_ptr<Common::IDeviceInstanceHandle> handle)
{
    // A null handle is silently ignored.
    if (!handle) return;
    std::shared_ptr<IListener> listener;
    {
        Guard guard(mutex_);
        for (const auto& queued : handles_) {
            // The duplicate check is a linear scan; a duplicate is neither queued nor announced to
            // the listener.
            if (queued->equals(handle)) return;
        }
        // When the queue is full, push throws and the handle is not queued.
        if (handles_.size() >= MaximumSize) throw std::length_error("list too long");
        handles_.push_back(std::move(handle));
        listener = listener_.lock();
    }
    // Outside the mutex: the listener takes its own lock, which is held around isEmpty and pop.
    if (listener) listener->onUpdateQueued();
}

bool UniqueDeviceInstanceUpdateQueue::isEmpty()
{
    Guard guard(mutex_);
    return handles_.empty();
}

std::shared_ptr<Common::IDeviceInstanceHandle> UniqueDeviceInstanceUpdateQueue::pop()
{
    Guard guard(mutex_);
    // An empty queue yields a null handle rather than throwing.
    if (handles_.empty()) return {};
    auto handle = std::move(handles_.front());
    handles_.pop_front();
    return handle;
}

void UniqueDeviceInstanceUpdateQueue::setListener(std::weak_ptr<IListener> listener)
{
    Guard guard(mutex_);
    listener_ = std::move(listener);
}

}  // namespace DeviceLayer
