#pragma once

#include <memory>
#include <string>

#include "IOcaDevice.h"
#include "ITovaOcaProperty.h"
#include "OcaObjectIdentification.h"
#include "RoleToOcaObjectIDLookupCache.h"
#include "TovaOcaPropertyException.h"

namespace TVAL {

// What every binding holds: its key and a weak reference to its object, taken once when the
// binding is made. The object may be absent or go away with its instance; that fails the next read
// or write, never the construction.
class TovaOcaProperty : public ITovaOcaProperty {
public:
    std::string getKey() override { return key; }
    std::weak_ptr<OCAModel::IOcaRoot> getObject() override { return object; }

    // The object with this role path, or an empty reference.
    static std::weak_ptr<OCAModel::IOcaRoot> objectOf(const Common::DeviceUtils::RoleToOcaObjectIDLookupCache& roles,
                                                      const std::string& rolePath);
    // The object with this identification (a manager at its fixed number), or an empty reference.
    static std::weak_ptr<OCAModel::IOcaRoot> objectOf(OCAModel::IOcaDevice& instance,
                                                      const OCAModel::OcaObjectIdentification& identification);

protected:
    TovaOcaProperty(std::string key, std::weak_ptr<OCAModel::IOcaRoot> object);

    // The object as `Interface`, held for the caller's call; "This property does not exist." when it
    // is gone or of another interface.
    template <class Interface>
    std::shared_ptr<Interface> getTypedObject() const
    {
        auto typed = std::dynamic_pointer_cast<Interface>(object.lock());
        if (!typed) fail(NoSuchProperty);
        return typed;
    }

    [[noreturn]] void fail(const std::string& message) const;
    const std::string& boundKey() const { return key; }

    static constexpr const char* NoSuchProperty = "This property does not exist.";

private:
    const std::string key;
    const std::weak_ptr<OCAModel::IOcaRoot> object;
};

}  // namespace TVAL
