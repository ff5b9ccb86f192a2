#pragma once

#include <string>
#include <utility>

#include "IJSONObject.h"
#include "OcaTypes.h"

namespace OCAModel {

// Base of every AES70 object. The class identification is fixed when the object is built and is
// answered from here; everything else goes to the device.
class IOcaRoot : public Common::IJSONObject {
public:
    virtual const OcaClassID& GetClassID() const final { return classID_; }
    virtual OcaClassVersionNumber GetClassVersion() const final { return classVersion_; }
    virtual OcaONo GetObjectNumber() = 0;
    virtual OcaStatus GetLockable(bool& lockable) = 0;
    virtual OcaStatus Lock() = 0;
    virtual OcaStatus Unlock() = 0;
    virtual OcaStatus GetRole(std::string& role) = 0;

protected:
    IOcaRoot(OcaClassID classID, OcaClassVersionNumber classVersion)
        : classID_(std::move(classID)), classVersion_(classVersion)
    {
    }

private:
    const OcaClassID classID_;
    const OcaClassVersionNumber classVersion_;
};

}  // namespace OCAModel
