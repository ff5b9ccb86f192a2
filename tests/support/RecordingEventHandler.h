#pragma once

// An event handler, as an event stream is one, that keeps what it receives.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "IDeviceInstanceEvent.h"
#include "IEventHandler.h"

namespace KorvoTest {

// Events may arrive on several threads at once.
class RecordingEventHandler : public Common::IEventHandler {
public:
    struct Received {
        std::string name;
        Common::Identifier deviceId{};                 // of a device instance event
        Common::Identifier instanceId{};               // of a device instance event
        std::shared_ptr<OCAModel::OcaEventData> data;  // of a device instance event
        std::thread::id thread;
    };

    void handleEvent(std::weak_ptr<Common::IEvent> event) override
    {
        auto e = event.lock();
        if (!e) {
            ADD_FAILURE() << "an event was handed over after it ended";
            return;
        }
        Received received{e->getName(), {}, {}, nullptr, std::this_thread::get_id()};
        if (auto instanceEvent = std::dynamic_pointer_cast<Common::IDeviceInstanceEvent>(e)) {
            received.deviceId = instanceEvent->getDeviceId();
            received.instanceId = instanceEvent->getInstanceId();
            received.data = instanceEvent->getEventData().lock();
            EXPECT_TRUE(received.data) << "a device instance event carries its data";
        }
        {
            std::lock_guard<std::mutex> guard(mutex_);
            received_.push_back(std::move(received));
        }
        if (onEvent) onEvent();
    }

    std::vector<Received> received() const
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return received_;
    }
    std::vector<std::string> names() const
    {
        std::vector<std::string> result;
        for (const auto& r : received()) result.push_back(r.name);
        return result;
    }

    std::function<void()> onEvent;  // called after recording, outside the mutex

private:
    mutable std::mutex mutex_;
    std::vector<Received> received_;  // guarded by mutex_
};

}  // namespace KorvoTest
