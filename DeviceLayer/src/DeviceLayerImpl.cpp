/*
 * Ties together two device repositories (managed and unmanaged), the factory registry, the update
 * worker and event delivery. Devices enter through announceDeviceInstance into the unmanaged
 * repository and move between repositories through manageDevice and unmanageDevice. Worker threads
 * update them and report back through onDeviceStateChanged, which raises discovery, activation and
 * update events. layerLock_ keeps both repositories consistent with each other, modeMutex_ guards
 * the mode and the two queues, and modeChangeMutex_ serialises mode switches. Where a device lock
 * and the layer lock are both taken, the device lock comes first.
 */
#include "DeviceLayerImpl.h"

#include <exception>
#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>

#include "Device.h"
#include "DeviceInstanceFactoryRegistry.h"
#include "DeviceInstanceHandle.h"
#include "DeviceInstanceUpdateWorker.h"
#include "DeviceManagerDeviceDiscoveryEvent.h"
#include "DeviceManagerDeviceDiscoveryEventSubscriptionIdentifier.h"
#include "DeviceManagerDeviceInstanceActivationEvent.h"
#include "DeviceManagerDeviceInstanceActivationEventSubscriptionIdentifier.h"
#include "DeviceManagerDeviceUpdateEvent.h"
#include "DeviceManagerDeviceUpdateEventSubscriptionIdentifier.h"
#include "DeviceRepository.h"
#include "KorvoIDGenerator.h"
#include "Logger.h"
#include "OperationModeLock.h"
#include "UniqueDeviceInstanceUpdateQueue.h"

namespace DeviceLayer {

using Common::IDevice;
using Common::Identifier;
using Common::KorvoIDGenerator;

namespace {

using LayerGuard = std::lock_guard<std::recursive_mutex>;
using DeviceGuard = std::lock_guard<std::recursive_mutex>;
using ModeGuard = std::lock_guard<std::mutex>;

std::string idText(const Identifier& id) { return KorvoIDGenerator::toString(id); }

}  // namespace

// The worker receives this object, so its threads must be stopped before destruction.
DeviceLayerImpl::DeviceLayerImpl(Common::ISubscriptionManager& subscriptionManager, std::size_t updateThreadCount)
    : managedRepository_(std::make_unique<DeviceRepository>()),
      unmanagedRepository_(std::make_unique<DeviceRepository>()),
      factoryRegistry_(std::make_unique<DeviceInstanceFactoryRegistry>()),
      updateWorker_(std::make_shared<DeviceInstanceUpdateWorker>(this, updateThreadCount)),
      subscriptionManager_(subscriptionManager)
{
    managedRepository_->initialize();
    unmanagedRepository_->initialize();
}

DeviceLayerImpl::~DeviceLayerImpl()
{
    // The update threads call back into this object: they must be gone before it is.
    try {
        setOperationMode(OperationMode::Disposing);
    } catch (const std::exception& e) {
        KORVO_LOG(Error) << "Stopping the device layer failed: " << e.what();
    }
    // Runs even if the mode switch threw. It has nothing to join when the worker is already
    // stopped.
    updateWorker_->stop();
}

// ---- Operation modes

OperationMode DeviceLayerImpl::getOperationMode() const
{
    ModeGuard guard(modeMutex_);
    return operationMode_;
}

// A switch to the current mode does nothing. Otherwise the steps depend on the target. NotStarted
// drains the worker's current queue. Initializing installs a fresh initialization queue, but
// requests only wait in it. Normal drains what the worker holds and then runs on a new normal
// queue. Disposing drops both queues and stops the worker.
void DeviceLayerImpl::setOperationMode(OperationMode target)
{
    std::lock_guard<std::mutex> change(modeChangeMutex_);
    OperationMode current;
    {
        ModeGuard guard(modeMutex_);
        current = operationMode_;
    }
    if (current == target) return;

    // The worker is started and stopped without modeMutex_, so that updates in progress can still
    // request further updates while it drains.
    switch (target) {
    case OperationMode::NotStarted: {
        if (current == OperationMode::Initializing) {
            KORVO_LOG(Error) << "Switching Operation Mode directly from Initializing to NotStarted.";
        }
        {
            ModeGuard guard(modeMutex_);
            operationMode_ = OperationMode::NotStarted;
        }
        KORVO_LOG(Debug) << "Operation Mode switched to NotStarted.";
        // start then stop runs the threads only long enough to empty the queue the worker
        // currently holds.
        updateWorker_->start();
        updateWorker_->stop();
        break;
    }
    case OperationMode::Initializing: {
        KORVO_LOG(Debug) << "Operation Mode flush pending updates...";
        {
            ModeGuard guard(modeMutex_);
            // During the drain the mode reads NotStarted, so new requests still go to normalQueue_
            // (see requestDeviceUpdate).
            operationMode_ = OperationMode::NotStarted;
        }
        updateWorker_->stop();
        // modeMutex_ is held from here to the end of the case, so no request can slip into
        // normalQueue_ between the move and its reset.
        ModeGuard guard(modeMutex_);
        auto queue = std::make_shared<UniqueDeviceInstanceUpdateQueue>();
        // Requests that reached the normal queue after the drain would be lost with it.
        if (normalQueue_) {
            while (auto handle = normalQueue_->pop()) queue->push(std::move(handle));
        }
        initializationQueue_ = queue;
        operationMode_ = OperationMode::Initializing;
        KORVO_LOG(Debug) << "Operation Mode switched to Initializing.";
        // The worker is given the queue but not started, so updates requested while initializing
        // wait until the switch to Normal.
        updateWorker_->setQueue(queue);
        normalQueue_.reset();
        break;
    }
    case OperationMode::Normal: {
        KORVO_LOG(Debug) << "Operation Mode switched to Normal.";
        auto queue = std::make_shared<UniqueDeviceInstanceUpdateQueue>();
        {
            ModeGuard guard(modeMutex_);
            // New requests go to the new queue from now on, while the worker still holds the old
            // one.
            normalQueue_ = queue;
            operationMode_ = OperationMode::Normal;
        }
        // Process what waits in the queue the worker holds (initialization or an older normal
        // queue), then switch to the new one.
        updateWorker_->start();
        updateWorker_->stop();
        updateWorker_->setQueue(queue);
        {
            ModeGuard guard(modeMutex_);
            initializationQueue_.reset();
        }
        updateWorker_->start();
        break;
    }
    case OperationMode::Disposing: {
        KORVO_LOG(Debug) << "Operation Mode switched to Disposing.";
        {
            ModeGuard guard(modeMutex_);
            operationMode_ = OperationMode::Disposing;
            initializationQueue_.reset();
            normalQueue_.reset();
        }
        updateWorker_->stop();
        break;
    }
    }
}

std::shared_ptr<Common::IAcquiredLock> DeviceLayerImpl::acquireInitializationLock()
{
    return std::make_shared<OperationModeLock>(this, OperationMode::Initializing, "initialization");
}

// The update lock targets NotStarted, in which requestDeviceUpdate still routes to the normal
// queue.
std::shared_ptr<Common::IAcquiredLock> DeviceLayerImpl::acquireUpdateLock()
{
    return std::make_shared<OperationModeLock>(this, OperationMode::NotStarted, "update");
}

void DeviceLayerImpl::shutdown()
{
    // Updates are stopped before factories and devices are released, so no worker thread touches
    // them afterwards.
    setOperationMode(OperationMode::Disposing);
    factoryRegistry_->clear();
    LayerGuard layer(layerLock_);
    managedRepository_->clear();
    unmanagedRepository_->clear();
}

IDeviceManager& DeviceLayerImpl::getDeviceManager() { return *this; }

IDeviceInstanceFactoryRegistry& DeviceLayerImpl::getFactoryRegistry() { return *factoryRegistry_; }

IDeviceStateChangeHandler& DeviceLayerImpl::getStateChangeHandler() { return *this; }

// ---- Update requests

void DeviceLayerImpl::requestDeviceUpdate(const std::weak_ptr<Common::IDeviceInstanceHandle>& handle)
{
    // Routing depends on the mode. Normal and NotStarted go to normalQueue_ and Initializing goes
    // to initializationQueue_. Anything else, or a missing queue, drops the request; a trace is
    // logged only if the instance is still alive.
    ModeGuard guard(modeMutex_);
    auto locked = handle.lock();
    if (!locked) return;
    auto* instanceHandle = dynamic_cast<DeviceInstanceHandle*>(locked.get());
    if (instanceHandle == nullptr) {
        KORVO_LOG(Trace) << "Unknown handle type for requested device update for instance.";
        return;
    }
    // The queue keeps its own copy, not the extension's object.
    auto copy = std::make_shared<DeviceInstanceHandle>(*instanceHandle);
    const bool normal = operationMode_ == OperationMode::Normal || operationMode_ == OperationMode::NotStarted;
    if (normal && normalQueue_) {
        normalQueue_->push(std::move(copy));
    } else if (operationMode_ == OperationMode::Initializing && initializationQueue_) {
        initializationQueue_->push(std::move(copy));
    } else if (!copy->getInstance().expired()) {
        KORVO_LOG(Trace) << "Dropping Requested Device Update for Instance.";
    }
}

void DeviceLayerImpl::invalidateDevice(std::weak_ptr<Common::IDeviceInstanceHandle> handle)
{
    // Apart from the warning for an expired handle, this is requestDeviceUpdate with the two
    // not-found exceptions logged instead of thrown.
    if (handle.expired()) {
        KORVO_LOG(Warning) << "Invalidate expired device not possible.";
        return;
    }
    try {
        requestDeviceUpdate(handle);
    } catch (const Common::IDeviceInstanceHandle::NoDeviceInstanceException&) {
        KORVO_LOG(Error) << "Invalidate device failed since device is unknown to us.";
    } catch (const DeviceNotFoundException&) {
        KORVO_LOG(Error) << "Invalidate device failed since device is unknown to us.";
    }
}

// ---- Device component host

std::shared_ptr<Common::IDeviceInstanceHandle> DeviceLayerImpl::announceDeviceInstance(const std::string& typeId,
                                                                                     const std::string& descriptor)
{
    // The device id comes from the descriptor, so announcing the same descriptor again reaches the
    // same device. An unknown device is created in the unmanaged repository with that id. An
    // incoming instance is added only to a managed device outside Initializing. Otherwise the
    // handle points at the active instance. Example: a first announcement gives a new unmanaged
    // device, and the handle names the active instance that Device::create made.
    std::shared_ptr<IDevice> device;
    Identifier deviceId;
    bool adding;
    {
        LayerGuard layer(layerLock_);
        // getOperationMode takes modeMutex_ inside the layer lock, so the order is layer lock,
        // then mode mutex.
        const bool notInitializing = getOperationMode() != OperationMode::Initializing;
        deviceId = KorvoIDGenerator::generateDeviceId(descriptor);
        device = findKnownDevice(deviceId).lock();
        if (!device) {
            auto factory = factoryRegistry_->findFactory(typeId);
            auto created = Device::create(factory, std::make_shared<std::recursive_mutex>());
            created->setDeviceId(deviceId);
            unmanagedRepository_->addDevice(created);
            KORVO_LOG(Debug) << "Created new device [" << idText(deviceId) << "]";
            device = std::move(created);
        }
        adding = notInitializing && !managedRepository_->findDevice(deviceId).expired();
    }

    // The layer lock is released before the device lock is taken, keeping device-before-layer
    // ordering elsewhere free of deadlock.
    DeviceGuard deviceLock(*device->getLock());
    DeviceInstanceEntry entry;
    if (adding) {
        KORVO_LOG(Debug) << "Adding a new incoming instance to device [" << idText(deviceId) << "]";
        entry = device->createInstance(InstanceClassification::Incoming, Device::now());
    } else {
        KORVO_LOG(Trace) << "Using active instance in device [" << idText(deviceId) << "]";
        entry = device->getActiveInstance();
    }
    // No event here: the instance's first update raises them.
    return std::make_shared<DeviceInstanceHandle>(deviceId, device->getLock(), entry.instance);
}

void DeviceLayerImpl::registerFactory(std::shared_ptr<IDeviceInstanceFactory> factory)
{
    factoryRegistry_->registerFactory(std::move(factory));
}

void DeviceLayerImpl::unregisterFactory(const std::string& typeId) { factoryRegistry_->unregisterFactory(typeId); }

// ---- Device manager

std::shared_ptr<IDevice> DeviceLayerImpl::createVirtualDevice(const std::string& typeId)
{
    // The factory lookup happens outside the layer lock; an unknown type id throws before any
    // device is created.
    auto factory = factoryRegistry_->findFactory(typeId);
    std::shared_ptr<Device> device;
    {
        LayerGuard layer(layerLock_);
        device = Device::create(factory, std::make_shared<std::recursive_mutex>());
        // Virtual devices go straight into the managed repository and are announced as found.
        managedRepository_->addDevice(device);
    }
    const Identifier deviceId = device->getDeviceId();
    KORVO_LOG(Trace) << "Created Virtual Device [" << idText(deviceId) << "]";
    raiseDiscovery(deviceId, true);
    return device;
}

std::shared_ptr<IDevice> DeviceLayerImpl::getDevice(const Identifier& deviceId)
{
    auto device = findDevice(deviceId).lock();
    if (!device) throw DeviceNotFoundException();
    return device;
}

std::weak_ptr<IDevice> DeviceLayerImpl::findDevice(const Identifier& deviceId)
{
    // Under the layer lock, so that a device moving between the repositories is never missed.
    LayerGuard layer(layerLock_);
    auto device = managedRepository_->findDevice(deviceId);
    if (!device.expired()) return device;
    return unmanagedRepository_->findDevice(deviceId);
}

std::weak_ptr<IDevice> DeviceLayerImpl::findManagedDevice(const Identifier& deviceId)
{
    // Reads one repository without the layer lock, so a device moving at the same moment may be
    // missed.
    return managedRepository_->findDevice(deviceId);
}

std::weak_ptr<IDevice> DeviceLayerImpl::findUnmanagedDevice(const Identifier& deviceId)
{
    return unmanagedRepository_->findDevice(deviceId);
}

std::weak_ptr<IDevice> DeviceLayerImpl::findKnownDevice(const Identifier& deviceId) { return findDevice(deviceId); }

// Snapshots all devices under the layer lock, then searches without it. Device uses
// containsInstance. Other IDevice implementations are scanned through getInstances. A null
// instance, or one no device holds, throws DeviceNotFoundException.
std::shared_ptr<IDevice> DeviceLayerImpl::getDeviceOfInstance(const Common::IDeviceInstance* instance)
{
    std::vector<std::shared_ptr<IDevice>> devices;
    {
        LayerGuard layer(layerLock_);
        auto collect = [&devices](const std::shared_ptr<IDevice>& device) {
            devices.push_back(device);
            return true;
        };
        managedRepository_->forEachDevice(collect);
        unmanagedRepository_->forEachDevice(collect);
    }
    // Callers (the serializer) hold the lock of the instance's device: taking the other devices'
    // locks here could deadlock against a caller holding another one, so membership is read
    // without them.
    if (instance != nullptr) {
        for (const auto& device : devices) {
            if (auto* known = dynamic_cast<Device*>(device.get())) {
                if (known->containsInstance(instance)) return device;
                continue;
            }
            for (const auto& entry : device->getInstances()) {
                if (entry.instance.get() == instance) return device;
            }
        }
    }
    throw DeviceNotFoundException();
}

DeviceManagerState DeviceLayerImpl::getDeviceState(const Identifier& deviceId)
{
    std::shared_ptr<IDevice> device;
    {
        LayerGuard layer(layerLock_);
        // A device in the unmanaged repository reports Unmanaged whatever its own state.
        if (!unmanagedRepository_->findDevice(deviceId).expired()) return DeviceManagerState::Unmanaged;
        device = managedRepository_->getDevice(deviceId);
    }
    switch (device->getState()) {
    case DeviceState::NotReady: return DeviceManagerState::NotReady;
    case DeviceState::Virtual: return DeviceManagerState::Virtual;
    case DeviceState::Offline: return DeviceManagerState::Offline;
    case DeviceState::InSync: return DeviceManagerState::InSync;
    case DeviceState::Incompatible: return DeviceManagerState::Incompatible;
    case DeviceState::OutOfSync: return DeviceManagerState::OutOfSync;
    }
    // Reached only for a DeviceState value outside the listed enumerators.
    return DeviceManagerState::NotReady;
}

std::vector<Identifier> DeviceLayerImpl::getDeviceIds()
{
    // Both lists are read under one layer lock, so a device moving between repositories is counted
    // once. Managed ids come first.
    LayerGuard layer(layerLock_);
    auto ids = managedRepository_->getDeviceIds();
    auto unmanaged = unmanagedRepository_->getDeviceIds();
    ids.insert(ids.end(), unmanaged.begin(), unmanaged.end());
    return ids;
}

std::vector<Identifier> DeviceLayerImpl::getManagedDeviceIds() { return managedRepository_->getDeviceIds(); }

std::vector<Identifier> DeviceLayerImpl::getUnmanagedDeviceIds() { return unmanagedRepository_->getDeviceIds(); }

void DeviceLayerImpl::removeAllManagedDevices()
{
    // Works on a snapshot of the ids, because unmanageDevice removes entries from the managed
    // repository.
    for (const auto& deviceId : managedRepository_->getDeviceIds()) {
        try {
            unmanageDevice(deviceId);
        } catch (const IDeviceRepository::DeviceNotFoundException&) {
            // Unmanaged or lost meanwhile.
        }
    }
}

void DeviceLayerImpl::manageDevice(const Identifier& deviceId)
{
    // An already managed device is left as it is.
    if (!managedRepository_->findDevice(deviceId).expired()) return;
    std::shared_ptr<IDevice> device;
    try {
        device = unmanagedRepository_->getDevice(deviceId);
    } catch (const IDeviceRepository::DeviceNotFoundException&) {
        throw DeviceNotFoundException();
    }
    {
        // Device lock first, then layer lock, the same order as onDeviceStateChanged.
        DeviceGuard deviceLock(*device->getLock());
        LayerGuard layer(layerLock_);
        // Another thread may have managed or forgotten the device since the lookup.
        if (!managedRepository_->findDevice(deviceId).expired()) return;
        if (unmanagedRepository_->findDevice(deviceId).lock() != device) throw DeviceNotFoundException();
        managedRepository_->addDevice(device);
        unmanagedRepository_->removeDevice(deviceId);
    }
    // The update event is raised after both locks are released.
    raiseUpdate(deviceId);
}

// An out-of-sync device is first resolved in favour of the device's settings. If the active
// instance is Offline or Virtual, the device is dropped from both repositories and reported lost.
// Otherwise it moves to the unmanaged repository, its active instance receives notifyUnmanaged(1),
// and an update event follows. Both events are raised while the device lock is still held.
void DeviceLayerImpl::unmanageDevice(const Identifier& deviceId)
{
    auto device = managedRepository_->getDevice(deviceId);
    DeviceGuard deviceLock(*device->getLock());
    // Re-checked under the device lock in case another thread removed or replaced the device.
    if (managedRepository_->findDevice(deviceId).lock() != device) throw IDeviceRepository::DeviceNotFoundException();
    if (device->getState() == DeviceState::OutOfSync) resolveOutOfSync(deviceId, 1);

    auto active = device->getActiveInstance();
    const InstanceState activeState = active.instance->getState();
    const bool forget = activeState == InstanceState::Offline || activeState == InstanceState::Virtual;
    {
        LayerGuard layer(layerLock_);
        if (!forget) unmanagedRepository_->addDevice(device);
        managedRepository_->removeDevice(deviceId);
    }
    if (forget) {
        raiseDiscovery(deviceId, false);
        return;
    }
    active.instance->notifyUnmanaged(1);
    raiseUpdate(deviceId);
}

// Resolution 0 copies the active instance's stored bytes into the incoming instance before
// activating it. Resolution 1 activates the incoming instance unchanged. setActiveInstance demotes
// the previous active entry and erases it. Any other value throws runtime_error, which is not
// caught here.
void DeviceLayerImpl::resolveOutOfSync(const Identifier& deviceId, std::int32_t resolution)
{
    auto device = managedRepository_->getDevice(deviceId);
    DeviceGuard deviceLock(*device->getLock());
    DeviceInstanceEntry incoming;
    DeviceInstanceEntry previous;
    try {
        incoming = device->getIncomingInstance();
        previous = device->getActiveInstance();
        if (resolution == 0) {
            // Keep the project's settings: the incoming instance takes over the active one's.
            incoming.instance->recall(previous.instance->store());
            device->setActiveInstance(incoming.instance);
        } else if (resolution == 1) {
            // Keep the device's settings.
            device->setActiveInstance(incoming.instance);
        } else {
            throw std::runtime_error("Unsupported OOS resolution.");
        }
    } catch (const IDevice::DeviceInstanceNotFoundException&) {
        return;  // not out of sync (any more)
    } catch (const DeviceNotFoundException&) {
        return;
    }
    // The activation event carries the new and the previous active instance ids.
    raiseActivation(deviceId, incoming.instanceId, previous.instanceId);
}

// ---- State changes reported by the update worker

void DeviceLayerImpl::onDeviceStateChanged(std::weak_ptr<IDevice> weakDevice, const DeviceStateInfo& before,
                                           const DeviceStateInfo& after)
{
    // A device that no longer exists produces no event.
    auto device = weakDevice.lock();
    if (!device) return;
    DeviceGuard deviceLock(*device->getLock());
    const Identifier deviceId = device->getDeviceId();
    // A Virtual or Offline result on a managed device keeps it, and only the usual events follow.
    // Example: a managed device going Online to Offline raises an update event. An unmanaged
    // device in that state is removed from both repositories instead. Example: an unmanaged device
    // going Offline is removed and reported lost.
    bool gone = after.state == DeviceState::Virtual || after.state == DeviceState::Offline;
    if (gone) {
        bool forgotten = false;
        {
            LayerGuard layer(layerLock_);
            if (managedRepository_->findDevice(deviceId).expired()) {
                forgotten = !unmanagedRepository_->findDevice(deviceId).expired();
                unmanagedRepository_->removeDevice(deviceId);
                managedRepository_->removeDevice(deviceId);
            } else {
                gone = false;
            }
        }
        if (gone) {
            // A device forgotten by an earlier update is not reported lost twice.
            if (forgotten) raiseDiscovery(deviceId, false);
            return;
        }
    }
    // Activation is reported before the state update.
    if (before.activeInstanceId != after.activeInstanceId) {
        raiseActivation(deviceId, after.activeInstanceId, before.activeInstanceId);
    }
    if (before.state != after.state) raiseUpdate(deviceId);
}

// ---- System component

std::string DeviceLayerImpl::getName() { return ComponentName; }

// Nothing is stored. restoreSettings only reads an optional log level.
std::vector<std::uint8_t> DeviceLayerImpl::storeSettings() { return {}; }

void DeviceLayerImpl::restoreSettings(const std::vector<std::uint8_t>& settings)
{
    // Empty data, a non-object document or a missing log_level leave the log level unchanged. A
    // non-string value throws from get.
    if (settings.empty()) return;
    const auto document = nlohmann::json::parse(settings.begin(), settings.end());
    if (!document.is_object()) return;
    const auto level = document.find("log_level");
    if (level == document.end()) return;
    Common::setLogLevel(Common::logLevelFromName(level->get<std::string>()));
}

std::vector<std::uint8_t> DeviceLayerImpl::preserveState() { return {}; }

void DeviceLayerImpl::restoreState(const std::vector<std::uint8_t>&) {}

void DeviceLayerImpl::onRecallCompleted() {}

// ---- Events

void DeviceLayerImpl::notify(std::shared_ptr<Common::ISubscriptionIdentifier> identifier,
                             std::shared_ptr<Common::IEvent> event)
{
    try {
        // Exceptions from delivery are logged and swallowed, so callers may raise events while
        // holding device locks without unwinding.
        subscriptionManager_.notify(std::move(identifier), std::move(event));
    } catch (const std::exception& e) {
        // The change has happened; a failed delivery must not undo or abort it.
        KORVO_LOG(Error) << "Delivering a device-manager event failed: " << e.what();
    }
}

void DeviceLayerImpl::raiseDiscovery(const Identifier& deviceId, bool found)
{
    // Discovery events carry found as 1 and lost as 0.
    notify(std::make_shared<Common::DeviceManagerDeviceDiscoveryEventSubscriptionIdentifier>(),
           std::make_shared<Common::DeviceManagerDeviceDiscoveryEvent>(deviceId, found ? 1 : 0));
}

void DeviceLayerImpl::raiseUpdate(const Identifier& deviceId)
{
    notify(std::make_shared<Common::DeviceManagerDeviceUpdateEventSubscriptionIdentifier>(deviceId),
           std::make_shared<Common::DeviceManagerDeviceUpdateEvent>(deviceId));
}

void DeviceLayerImpl::raiseActivation(const Identifier& deviceId, const Identifier& activeInstanceId,
                                      const Identifier& previousInstanceId)
{
    notify(std::make_shared<Common::DeviceManagerDeviceInstanceActivationEventSubscriptionIdentifier>(),
           std::make_shared<Common::DeviceManagerDeviceInstanceActivationEvent>(deviceId, activeInstanceId,
                                                                                 previousInstanceId));
}

}  // namespace DeviceLayer
