/*
 * Implements the host the extension announces devices to: factories kept by type id, and devices
 * kept by descriptor, each with a lock made on its first announcement and the instance announced
 * last. announceDeviceInstance looks up the factory under mutex_, creates the instance outside it,
 * then records it and returns a Handle that shares the device's lock but holds the instance only
 * weakly. invalidateDevice locks such a handle, updates the instance and reads its state, then
 * reports through the Changed callback only if that instance is still the device's current one.
 * changeMutex_ keeps those reports one at a time.
 */
#include "FrontHost.h"

#include <utility>

#include "IDeviceInstanceFactoryRegistry.h"
#include "ILockedDeviceInstance.h"
#include "Logger.h"

namespace Ocp1SimFront {

// Names one instance of one device; weak, like the device layer's.
class FrontHost::Handle final : public Common::IDeviceInstanceHandle {
public:
    // The lock passed in is the device entry's, so every handle ever issued for one descriptor,
    // across re-announcements, serialises on the same mutex.
    Handle(std::string descriptor, std::shared_ptr<std::recursive_mutex> lock,
           std::weak_ptr<Common::IDeviceInstance> instance)
        : descriptor(std::move(descriptor)), lock_(std::move(lock)), instance_(std::move(instance))
    {
    }

    std::shared_ptr<Common::ILockedDeviceInstance> lock() override
    {
        // Once the instance has been let go this throws NoDeviceInstanceException; otherwise the
        // returned Locked holds the device's mutex for as long as it lives.
        auto instance = instance_.lock();
        if (!instance) throw NoDeviceInstanceException();
        return std::make_shared<Locked>(lock_, std::move(instance));
    }

    bool equals(const std::shared_ptr<Common::IDeviceInstanceHandle>& other) override
    {
        auto* handle = dynamic_cast<Handle*>(other.get());
        auto instance = instance_.lock();
        // Equal only when other is also a FrontHost Handle and both still reach the same live
        // instance; a handle whose instance has expired is unequal to every handle, itself
        // included.
        return handle != nullptr && instance && handle->instance_.lock() == instance;
    }

    const std::string descriptor;

private:
    // Members initialise in declaration order, so mutex_ is set before guard_ locks *mutex_.
    // Destruction runs in reverse, so guard_ unlocks before mutex_ drops its reference to the
    // mutex.
    struct Locked final : Common::ILockedDeviceInstance {
        Locked(std::shared_ptr<std::recursive_mutex> mutex, std::shared_ptr<Common::IDeviceInstance> instance)
            : mutex_(std::move(mutex)), guard_(*mutex_), instance_(std::move(instance))
        {
        }
        std::shared_ptr<Common::IDeviceInstance> getInstance() override { return instance_; }

        std::shared_ptr<std::recursive_mutex> mutex_;
        std::unique_lock<std::recursive_mutex> guard_;
        std::shared_ptr<Common::IDeviceInstance> instance_;
    };

    std::shared_ptr<std::recursive_mutex> lock_;
    // Weak, so once the device's entry holds a newer instance and nothing else keeps the old one,
    // lock() on this handle throws.
    std::weak_ptr<Common::IDeviceInstance> instance_;
};

FrontHost::FrontHost(Changed changed) : changed_(std::move(changed)) {}

std::shared_ptr<Common::IDeviceInstanceHandle> FrontHost::announceDeviceInstance(const std::string& typeId,
                                                                                 const std::string& descriptor)
{
    std::shared_ptr<DeviceLayer::IDeviceInstanceFactory> factory;
    {
        // The lock covers only the lookup; an unknown typeId throws the registry's not-found
        // exception before anything is recorded.
        std::lock_guard lock(mutex_);
        const auto found = factories_.find(typeId);
        if (found == factories_.end()) {
            throw DeviceLayer::IDeviceInstanceFactoryRegistry::DeviceInstanceFactoryNotFoundException(typeId);
        }
        factory = found->second;
    }
    // Outside our lock: the factory may take the extension's.
    auto instance = factory->createInstance();
    // A null instance throws and leaves devices_ unchanged.
    if (!instance) throw std::runtime_error("the factory of " + typeId + " made no instance");
    std::lock_guard lock(mutex_);
    // try_emplace keeps an existing entry, so a re-announced descriptor keeps its index and lock
    // and only its instance changes. Announcing A, then B, then A again leaves A at index 0 and B
    // at index 1.
    auto [entry, added] = devices_.try_emplace(descriptor);
    Device& device = entry->second;
    if (added) {
        device.descriptor = descriptor;
        // size() - 1 right after insertion: the first descriptor gets 0, the second 1. Nothing
        // here removes entries, so indexes stay distinct and follow first announcement.
        device.index = devices_.size() - 1;
        device.lock = std::make_shared<std::recursive_mutex>();
    }
    device.instance = instance;
    KORVO_LOG(Debug) << "OCP.1 front: " << typeId << " " << descriptor << " announced.";
    return std::make_shared<Handle>(descriptor, device.lock, instance);
}

void FrontHost::registerFactory(std::shared_ptr<DeviceLayer::IDeviceInstanceFactory> factory)
{
    std::lock_guard lock(mutex_);
    // A second factory with the same type id replaces the first.
    factories_[factory->getTypeId()] = std::move(factory);
}

void FrontHost::unregisterFactory(const std::string& typeId)
{
    std::lock_guard lock(mutex_);
    // Erasing an unknown type id does nothing; instances already made are untouched.
    factories_.erase(typeId);
}

void FrontHost::invalidateDevice(std::weak_ptr<Common::IDeviceInstanceHandle> weakHandle)
{
    // An expired handle, or one not made by this host, is ignored without a report.
    auto handle = std::dynamic_pointer_cast<Handle>(weakHandle.lock());
    if (!handle) return;
    // Held across update, state and callback, so reports from concurrent invalidations cannot
    // interleave.
    std::lock_guard changing(changeMutex_);
    DeviceLayer::InstanceState state = DeviceLayer::InstanceState::Offline;
    std::shared_ptr<Common::IDeviceInstance> instance;
    try {
        // Locked is destroyed at the end of the try block, so the device's lock is released before
        // changed_ runs.
        auto locked = handle->lock();
        instance = locked->getInstance();
        instance->update();
        state = instance->getState();
    } catch (const Common::IDeviceInstanceHandle::NoDeviceInstanceException&) {
        return;  // an instance let go since
    }
    // device() returns a copy taken under mutex_. Comparing instances drops reports from one that
    // a later announcement replaced, such as an old instance invalidated after the device came
    // back online with a new one.
    const Device device = this->device(handle->descriptor);
    if (device.instance != instance) return;  // no longer the device's current instance
    changed_(device, state);
}

FrontHost::Device FrontHost::device(const std::string& descriptor) const
{
    std::lock_guard lock(mutex_);
    const auto found = devices_.find(descriptor);
    // A copy, so the caller needs no lock; an unknown descriptor gives a default Device with null
    // instance and lock and index 0.
    return found == devices_.end() ? Device{} : found->second;
}

}  // namespace Ocp1SimFront
