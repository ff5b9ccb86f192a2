/*
 * Maps type ids to instance factories under one plain mutex. Each mutation moves the outgoing
 * factory references into a local declared before the guard. Locals are destroyed in reverse
 * order, so an extension's factory destructor never runs while the mutex is held.
 */
#include "DeviceInstanceFactoryRegistry.h"

#include <utility>

#include "Logger.h"

namespace DeviceLayer {

using Guard = std::lock_guard<std::mutex>;

void DeviceInstanceFactoryRegistry::clear()
{
    // Declared before the guard, so the swapped-out map is destroyed after the unlock.
    std::map<std::string, std::shared_ptr<IDeviceInstanceFactory>> released;
    Guard guard(mutex_);
    released.swap(factories_);  // the extension's factories are released after the mutex
}

void DeviceInstanceFactoryRegistry::registerFactory(std::shared_ptr<IDeviceInstanceFactory> factory)
{
    if (!factory) {
        KORVO_LOG(Warning) << "Ignoring registration of an empty device instance factory.";
        return;
    }
    std::string typeId = factory->getTypeId();  // a call into the extension, kept outside the mutex
    std::shared_ptr<IDeviceInstanceFactory> replaced;
    Guard guard(mutex_);
    // operator[] creates the slot on first registration. A second registration under the same type
    // id replaces the earlier factory, which is released through `replaced`.
    auto& slot = factories_[std::move(typeId)];
    replaced = std::exchange(slot, std::move(factory));
}

void DeviceInstanceFactoryRegistry::unregisterFactory(const std::string& typeId)
{
    std::shared_ptr<IDeviceInstanceFactory> removed;
    Guard guard(mutex_);
    auto it = factories_.find(typeId);
    // Unregistering an unknown type id does nothing.
    if (it == factories_.end()) return;
    removed = std::move(it->second);
    factories_.erase(it);
}

std::shared_ptr<IDeviceInstanceFactory> DeviceInstanceFactoryRegistry::findFactory(const std::string& typeId)
{
    Guard guard(mutex_);
    auto it = factories_.find(typeId);
    // Unknown type ids throw rather than return null. Callers such as Device::create rely on
    // receiving a non-null factory.
    if (it == factories_.end()) throw DeviceInstanceFactoryNotFoundException(typeId);
    return it->second;
}

}  // namespace DeviceLayer
