/*
 * Runs a fixed pool of threads that pop instance handles from the current queue and apply each
 * update to its device. setQueue is allowed only while the worker is stopped. start spawns
 * threadCount_ threads. stop clears running_, wakes all threads and joins them. Threads keep
 * popping after stop until the queue is empty, so stop also drains pending work. process resolves
 * the device through the layer's device manager and holds the device lock for the whole request.
 * It snapshots the active instance id and state around updateInstance and passes both snapshots to
 * the layer's state-change handler.
 */
#include "DeviceInstanceUpdateWorker.h"

#include <sstream>
#include <stdexcept>
#include <utility>

#include "DeviceInstanceHandle.h"
#include "IDevice.h"
#include "Logger.h"

namespace DeviceLayer {

namespace {

std::string threadRecord(const char* suffix)
{
    std::ostringstream text;
    text << "Worker Thread " << std::this_thread::get_id() << suffix;
    return text.str();
}

}  // namespace

DeviceInstanceUpdateWorker::DeviceInstanceUpdateWorker(Common::IDeviceLayer* layer, std::size_t threadCount)
    : threadCount_(threadCount), layer_(layer)
{
}

// Joins threads that are still owned, since destroying a joinable std::thread terminates the
// process.
DeviceInstanceUpdateWorker::~DeviceInstanceUpdateWorker()
{
    bool hasThreads;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        hasThreads = !threads_.empty();
    }
    if (hasThreads) stop();
}

void DeviceInstanceUpdateWorker::start()
{
    std::lock_guard<std::mutex> guard(mutex_);
    // Without a queue nothing starts. The mode switches in the device layer may call start with no
    // queue set, which only logs.
    if (!queue_) {
        KORVO_LOG(Error) << "Unable to start DeviceInstanceUpdateWorker without a queue.";
        return;
    }
    if (running_) {
        KORVO_LOG(Warning) << "DeviceInstanceUpdateWorker already started.";
        return;
    }
    KORVO_LOG(Info) << "Start DeviceInstanceUpdateWorker.";
    running_ = true;
    // Each thread runs threadLoop with this worker's members, so the worker must outlive the
    // threads; stop joins them.
    for (std::size_t i = 0; i < threadCount_; ++i) threads_.emplace_back(&DeviceInstanceUpdateWorker::threadLoop, this);
}

void DeviceInstanceUpdateWorker::stop()
{
    KORVO_LOG(Trace) << "Wait for DeviceInstanceUpdateWorker...";
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        running_ = false;
        threads.swap(threads_);  // a concurrent start gets a thread list of its own
    }
    // Notifies after the mutex is released. Waiters then see running_ false and leave once their
    // queue is empty.
    condition_.notify_all();
    for (auto& thread : threads) thread.join();
    KORVO_LOG(Info) << "DeviceInstanceUpdateWorker stopped.";
}

void DeviceInstanceUpdateWorker::setQueue(std::shared_ptr<IDeviceInstanceUpdateQueue> queue)
{
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (running_) throw std::runtime_error("Switching queues while running is not supported!");
        queue_ = std::move(queue);
        // weak_from_this only yields a live reference when the worker is owned by a shared_ptr.
        // The queue's reference to the worker is therefore weak.
        if (queue_) queue_->setListener(weak_from_this());
    }
    // Wakes waiting threads so they re-check against the new queue.
    condition_.notify_all();
}

void DeviceInstanceUpdateWorker::onUpdateQueued()
{
    // Taking the mutex orders this wake-up after a waiter's emptiness check, so it is not lost.
    // One request needs one thread: waking all ten for each would only make them fight over
    // the mutex.
    { std::lock_guard<std::mutex> guard(mutex_); }
    condition_.notify_one();
}

void DeviceInstanceUpdateWorker::threadLoop()
{
    while (true) {
        auto handle = nextHandle();
        if (!handle) break;  // stopped and drained
        process(handle);
    }
    KORVO_LOG(Trace) << threadRecord(": Execution exit.");
}

std::shared_ptr<Common::IDeviceInstanceHandle> DeviceInstanceUpdateWorker::nextHandle()
{
    KORVO_LOG(Trace) << threadRecord(": Idle.");
    std::unique_lock<std::mutex> lock(mutex_);
    auto queueEmpty = [this] { return !queue_ || queue_->isEmpty(); };
    while (true) {
        // An empty handle is returned only when the worker is stopped and nothing is left. This is
        // what makes stop drain the queue.
        if (!running_ && queueEmpty()) return {};
        KORVO_LOG(Trace) << threadRecord(": Ready for device.");
        condition_.wait(lock, [&] { return !running_ || !queueEmpty(); });
        if (queue_) {
            // pop may return nothing if the queue emptied meanwhile; the loop then waits again.
            if (auto handle = queue_->pop()) return handle;
        }
    }
}

void DeviceInstanceUpdateWorker::process(const std::shared_ptr<Common::IDeviceInstanceHandle>& handle)
{
    try {
        // Only this layer's own handle type carries a device id.
        auto* instanceHandle = dynamic_cast<DeviceInstanceHandle*>(handle.get());
        if (instanceHandle == nullptr) {
            throw std::runtime_error(
                "DeviceInstanceUpdateWorker::ProcessDeviceInstanceUpdate: Unexpected instance handle type");
        }
        auto& manager = layer_->getDeviceManager();
        const auto& deviceId = instanceHandle->getDeviceId();
        auto device = manager.getDevice(deviceId);
        auto locked = handle->lock();  // the device's lock, until the end of this request
        // A device counts as unmanaged for the update when the managed repository has no entry for
        // it.
        const bool unmanaged = manager.findManagedDevice(deviceId).expired();

        IDeviceStateChangeHandler::DeviceStateInfo before{device->getActiveInstance().instanceId, device->getState()};
        device->updateInstance(locked->getInstance(), unmanaged);
        IDeviceStateChangeHandler::DeviceStateInfo after{device->getActiveInstance().instanceId, device->getState()};
        // The handler runs while `locked` still holds the device lock.
        layer_->getStateChangeHandler().onDeviceStateChanged(device, before, after);
    } catch (const Common::IDeviceInstanceHandle::NoDeviceInstanceException&) {
        // The instance went away meanwhile: nothing to update.
    } catch (const Common::IDevice::DeviceInstanceNotFoundException&) {
    } catch (const IDeviceManager::DeviceNotFoundException&) {
    } catch (const std::exception& e) {
        // One failing update must not end the thread (and with it the process).
        KORVO_LOG(Error) << "Dropping device instance update: " << e.what();
    } catch (...) {
        KORVO_LOG(Error) << "Dropping device instance update: unknown exception.";
    }
}

}  // namespace DeviceLayer
