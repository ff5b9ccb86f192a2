#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>

#include "IDeviceInstanceUpdateQueue.h"

namespace DeviceLayer {

// A burst of invalidations of one instance costs one update: a handle equal to a queued one is
// not queued again.
class UniqueDeviceInstanceUpdateQueue : public IDeviceInstanceUpdateQueue {
public:
    static constexpr std::size_t MaximumSize = 268435455;  // 2^28 - 1

    // The listener is told after the queue mutex has been released.
    void push(std::shared_ptr<Common::IDeviceInstanceHandle> handle) override;
    bool isEmpty() override;
    std::shared_ptr<Common::IDeviceInstanceHandle> pop() override;
    void setListener(std::weak_ptr<IListener> listener) override;

private:
    std::mutex mutex_;
    std::list<std::shared_ptr<Common::IDeviceInstanceHandle>> handles_;  // guarded by mutex_, oldest first
    std::weak_ptr<IListener> listener_;                                  // guarded by mutex_
};

}  // namespace DeviceLayer
