#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "IDeviceComponentHost.h"
#include "IDeviceLayer.h"
#include "IDeviceManager.h"
#include "IDeviceStateChangeHandler.h"
#include "ISubscriptionIdentifier.h"
#include "ISubscriptionManager.h"
#include "ISystemComponent.h"
#include "OperationMode.h"

namespace DeviceLayer {

class DeviceRepository;
class DeviceInstanceFactoryRegistry;
class DeviceInstanceUpdateWorker;
class UniqueDeviceInstanceUpdateQueue;
class OperationModeLock;

// The set of known devices, the rules that turn announced instances into devices, and the
// operation modes that decide when instance updates run.
//
// Lock order, outermost first: the mode-change mutex (whole mode transitions); a device's lock;
// the layer lock (never held while a device lock is taken); the repositories' and registry's
// mutexes. Separately: the mode mutex, inside it the worker's mutex and the queues' mutexes.
// Events go to the subscription manager with at most a device lock held.
class DeviceLayerImpl : public Common::IDeviceLayer,
                        public IDeviceManager,
                        public Common::IDeviceComponentHost,
                        public Common::ISystemComponent,
                        public IDeviceStateChangeHandler {
public:
    static constexpr const char* ComponentName = "DeviceLayerImpl";
    static constexpr std::size_t UpdateThreadCount = 10;

    // `subscriptionManager` receives the device-manager events and must outlive the layer.
    explicit DeviceLayerImpl(Common::ISubscriptionManager& subscriptionManager,
                             std::size_t updateThreadCount = UpdateThreadCount);
    ~DeviceLayerImpl() override;

    DeviceLayerImpl(const DeviceLayerImpl&) = delete;
    DeviceLayerImpl& operator=(const DeviceLayerImpl&) = delete;

    // IDeviceLayer and IDeviceManager: enter Disposing, forget every factory and device.
    void shutdown() override;

    // IDeviceLayer
    std::shared_ptr<Common::IAcquiredLock> acquireInitializationLock() override;
    std::shared_ptr<Common::IAcquiredLock> acquireUpdateLock() override;
    IDeviceManager& getDeviceManager() override;
    IDeviceInstanceFactoryRegistry& getFactoryRegistry() override;
    IDeviceStateChangeHandler& getStateChangeHandler() override;

    // IDeviceManager
    std::shared_ptr<Common::IDevice> createVirtualDevice(const std::string& typeId) override;
    std::shared_ptr<Common::IDevice> getDevice(const Common::Identifier& deviceId) override;
    std::weak_ptr<Common::IDevice> findDevice(const Common::Identifier& deviceId) override;
    std::weak_ptr<Common::IDevice> findManagedDevice(const Common::Identifier& deviceId) override;
    std::weak_ptr<Common::IDevice> findUnmanagedDevice(const Common::Identifier& deviceId) override;
    std::shared_ptr<Common::IDevice> getDeviceOfInstance(const Common::IDeviceInstance* instance) override;
    std::weak_ptr<Common::IDevice> findKnownDevice(const Common::Identifier& deviceId) override;
    DeviceManagerState getDeviceState(const Common::Identifier& deviceId) override;
    std::vector<Common::Identifier> getDeviceIds() override;
    void removeAllManagedDevices() override;
    void manageDevice(const Common::Identifier& deviceId) override;
    void unmanageDevice(const Common::Identifier& deviceId) override;
    std::vector<Common::Identifier> getManagedDeviceIds() override;
    std::vector<Common::Identifier> getUnmanagedDeviceIds() override;
    void resolveOutOfSync(const Common::Identifier& deviceId, std::int32_t resolution) override;

    // IDeviceComponentHost
    std::shared_ptr<Common::IDeviceInstanceHandle> announceDeviceInstance(const std::string& typeId,
                                                                          const std::string& descriptor) override;
    void registerFactory(std::shared_ptr<IDeviceInstanceFactory> factory) override;
    void unregisterFactory(const std::string& typeId) override;
    void invalidateDevice(std::weak_ptr<Common::IDeviceInstanceHandle> handle) override;

    // ISystemComponent
    std::string getName() override;
    std::vector<std::uint8_t> storeSettings() override;
    // A JSON object whose optional "log_level" names the log level to install.
    void restoreSettings(const std::vector<std::uint8_t>& settings) override;
    std::vector<std::uint8_t> preserveState() override;
    void restoreState(const std::vector<std::uint8_t>& state) override;
    void onRecallCompleted() override;

    // IDeviceStateChangeHandler
    void onDeviceStateChanged(std::weak_ptr<Common::IDevice> device, const DeviceStateInfo& before,
                              const DeviceStateInfo& after) override;

    OperationMode getOperationMode() const;

private:
    friend class OperationModeLock;

    void setOperationMode(OperationMode target);
    void requestDeviceUpdate(const std::weak_ptr<Common::IDeviceInstanceHandle>& handle);
    void notify(std::shared_ptr<Common::ISubscriptionIdentifier> identifier, std::shared_ptr<Common::IEvent> event);
    void raiseDiscovery(const Common::Identifier& deviceId, bool found);
    void raiseUpdate(const Common::Identifier& deviceId);
    void raiseActivation(const Common::Identifier& deviceId, const Common::Identifier& activeInstanceId,
                         const Common::Identifier& previousInstanceId);

    std::unique_ptr<DeviceRepository> managedRepository_;
    std::unique_ptr<DeviceRepository> unmanagedRepository_;
    std::unique_ptr<DeviceInstanceFactoryRegistry> factoryRegistry_;
    std::shared_ptr<DeviceInstanceUpdateWorker> updateWorker_;
    Common::ISubscriptionManager& subscriptionManager_;
    std::shared_ptr<UniqueDeviceInstanceUpdateQueue> initializationQueue_;  // guarded by modeMutex_
    std::shared_ptr<UniqueDeviceInstanceUpdateQueue> normalQueue_;          // guarded by modeMutex_
    mutable std::mutex modeMutex_;
    // Repository membership changes and lookups across both repositories; taken inside a device
    // lock at most, never around one.
    std::recursive_mutex layerLock_;
    OperationMode operationMode_ = OperationMode::NotStarted;  // guarded by modeMutex_
    // Serialises whole mode transitions, which start and stop the worker outside modeMutex_.
    std::mutex modeChangeMutex_;
};

}  // namespace DeviceLayer
