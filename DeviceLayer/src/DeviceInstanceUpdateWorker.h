#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "IDeviceInstanceUpdateQueue.h"
#include "IDeviceInstanceUpdateWorker.h"
#include "IDeviceLayer.h"

namespace DeviceLayer {

// Runs each queued update under its device's lock: updates of one device are serialised, those
// of different devices run in parallel. Must be owned by a shared_ptr (it listens to its queue
// through a weak reference to itself).
class DeviceInstanceUpdateWorker : public IDeviceInstanceUpdateWorker,
                                   public IDeviceInstanceUpdateQueue::IListener,
                                   public std::enable_shared_from_this<DeviceInstanceUpdateWorker> {
public:
    // `layer` must outlive the worker's threads.
    DeviceInstanceUpdateWorker(Common::IDeviceLayer* layer, std::size_t threadCount);
    ~DeviceInstanceUpdateWorker() override;

    void start() override;
    void stop() override;
    void setQueue(std::shared_ptr<IDeviceInstanceUpdateQueue> queue) override;
    void onUpdateQueued() override;

private:
    void threadLoop();
    std::shared_ptr<Common::IDeviceInstanceHandle> nextHandle();
    void process(const std::shared_ptr<Common::IDeviceInstanceHandle>& handle);

    bool running_ = false;  // guarded by mutex_
    const std::size_t threadCount_;
    std::condition_variable condition_;
    std::mutex mutex_;  // taken before a queue's mutex, never while an update runs
    std::shared_ptr<IDeviceInstanceUpdateQueue> queue_;  // guarded by mutex_
    std::vector<std::thread> threads_;                   // guarded by mutex_
    Common::IDeviceLayer* const layer_;
};

}  // namespace DeviceLayer
