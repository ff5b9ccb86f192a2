#pragma once

#include <memory>
#include <string>

#include "IEventHandler.h"

namespace TVAL {

// What frames and channels offer for events: where their events go, and which of their values the
// user interface watches.
class ITVALEventEmitter {
public:
    virtual ~ITVALEventEmitter() = default;
    // The stream that receives the events; an empty reference sends them nowhere.
    virtual void setEventSink(std::weak_ptr<Common::IEventHandler> sink) = 0;
    virtual void subscribeProperty(const std::string& key) = 0;
    virtual void unsubscribeProperty(const std::string& key) = 0;
};

}  // namespace TVAL
