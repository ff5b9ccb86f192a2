#pragma once

// The object-access face of a device, over objects the test adds.

#include <map>
#include <memory>
#include <utility>

#include "IOcaDevice.h"

namespace KorvoTest {

// Owns its objects strongly, as the extension does: `expire` drops one while blocks may still list
// it, `remove` makes it unknown. `Base` is IOcaDevice or an interface derived from it.
template <typename Base>
class FakeOcaDeviceOf : public Base {
public:
    template <typename T, typename... Args>
    std::shared_ptr<T> add(Args&&... args)
    {
        auto object = std::make_shared<T>(std::forward<Args>(args)...);
        put(object);
        return object;
    }
    // Also an object shared with other devices.
    void put(const std::shared_ptr<OCAModel::IOcaRoot>& object)
    {
        objects_[object->GetObjectNumber()] = {object, object};
    }
    void expire(OCAModel::OcaONo ono) { objects_.at(ono).strong.reset(); }
    void remove(OCAModel::OcaONo ono) { objects_.erase(ono); }

    std::weak_ptr<OCAModel::IOcaRoot> GetOcaObject(OCAModel::OcaObjectIdentification identification) override
    {
        const auto it = objects_.find(identification.ONo);
        if (it == objects_.end()) throw OCAModel::IOcaDevice::ObjectNotFoundException();
        return it->second.weak;
    }

private:
    struct Entry {
        std::shared_ptr<OCAModel::IOcaRoot> strong;
        std::weak_ptr<OCAModel::IOcaRoot> weak;
    };
    std::map<OCAModel::OcaONo, Entry> objects_;  // filled before the device is shared with other threads
};

// A device that is nothing more, not a device instance.
using FakeOcaDevice = FakeOcaDeviceOf<OCAModel::IOcaDevice>;

}  // namespace KorvoTest
