#pragma once

#include <memory>

#include "ITovaOcaProperty.h"
#include "OcaPropertyChangedEventData.h"
#include "OcaTypes.h"

namespace TVAL {

// What a frame or channel hears from its device through its event proxy.
class ITVALDeviceEventHandler {
public:
    virtual ~ITVALDeviceEventHandler() = default;
    // The object behind `property` changed.
    virtual void onPropertyChanged(std::shared_ptr<ITovaOcaProperty> property,
                                   std::shared_ptr<OCAModel::OcaPropertyChangedEventData> eventData) = 0;
    // An object subscribed by number changed.
    virtual void onObjectEvent(OCAModel::OcaONo objectNumber,
                               std::shared_ptr<OCAModel::OcaPropertyChangedEventData> eventData) = 0;
    // The device layer reports a change of the device's state or management.
    virtual void onDeviceUpdated() = 0;
    // The device switched to another instance.
    virtual void onDeviceInstanceActivated() = 0;
};

}  // namespace TVAL
