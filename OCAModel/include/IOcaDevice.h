#pragma once

#include <memory>
#include <stdexcept>

#include "IJSONObject.h"
#include "IOcaRoot.h"
#include "OcaObjectIdentification.h"

namespace OCAModel {

// The object-access face of one device instance.
class IOcaDevice : public Common::IJSONObject {
public:
    class ObjectNotFoundException : public std::runtime_error {
    public:
        ObjectNotFoundException() : std::runtime_error("Object not found.") {}
    };

    // Finds the object by its ONo alone; the class identification passed is not compared.
    // Throws ObjectNotFoundException when the instance has no object with that number.
    virtual std::weak_ptr<IOcaRoot> GetOcaObject(OcaObjectIdentification identification) = 0;
};

}  // namespace OCAModel
