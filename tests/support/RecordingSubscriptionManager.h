/*
 * Stands in for the subscription manager that the device layer notifies. subscribe, unsubscribe
 * and clear do nothing. Each notify probes the identifier and the event with dynamic_cast and
 * flattens what it finds into a Record, and fields that do not apply keep their defaults. Tests
 * read the records or names, wipe them with reset, or watch each Record through onNotify.
 * notifications counts every call, even when keepRecords is off.
 */
#pragma once

// The subscription manager as the device layer sees it: records every event it is told of.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DeviceManagerDeviceUpdateEventSubscriptionIdentifier.h"
#include "DeviceManagerEventSubscriptionIdentifier.h"
#include "IDeviceManagerDeviceDiscoveryEvent.h"
#include "IDeviceManagerDeviceInstanceActivationEvent.h"
#include "IDeviceManagerEvent.h"
#include "ISubscriptionManager.h"

namespace KorvoTest {

// Records what the device layer notifies, in order.
class RecordingSubscriptionManager : public Common::ISubscriptionManager {
public:
    // One notification flattened; each field is filled only when the matching interface is
    // present.
    struct Record {
        std::string name;
        std::int32_t eventKind = 0;
        Common::Identifier deviceId{};
        Common::Identifier identifierDeviceId{};  // of an update subscription identifier
        // isFound is stored as 1 or 0, so the default -1 marks an event that is not a discovery
        // event.
        std::int32_t found = -1;
        Common::Identifier activeInstanceId{};
        Common::Identifier previousInstanceId{};
    };

    // These do nothing; records are cleared only by reset.
    void clear() override {}
    void subscribe(std::shared_ptr<Common::ISubscriptionIdentifier>, std::weak_ptr<Common::IEventHandler>) override {}
    void unsubscribe(std::shared_ptr<Common::ISubscriptionIdentifier>, std::weak_ptr<Common::IEventHandler>) override {}
    void notify(std::shared_ptr<Common::ISubscriptionIdentifier> identifier, std::shared_ptr<Common::IEvent> event) override
    {
        // The atomic count comes before any checks, so it includes calls made while keepRecords is
        // off.
        ++notifications;
        Record record;
        record.name = event->getName();
        // Every identifier is expected to be a device-manager identifier of kind 2. A mismatch
        // becomes a non-fatal gtest failure, the record is still built, and eventKind stays 0.
        auto* managerIdentifier = dynamic_cast<Common::DeviceManagerEventSubscriptionIdentifier*>(identifier.get());
        EXPECT_NE(managerIdentifier, nullptr);
        EXPECT_EQ(identifier->kind(), 2);
        if (managerIdentifier != nullptr) record.eventKind = managerIdentifier->eventKind();
        // The identifier's device id is kept apart from the event's, so tests can compare the
        // device subscribed to with the device reported.
        if (auto* update = dynamic_cast<Common::DeviceManagerDeviceUpdateEventSubscriptionIdentifier*>(identifier.get())) {
            record.identifierDeviceId = update->getDeviceId();
        }
        if (auto* managerEvent = dynamic_cast<Common::IDeviceManagerEvent*>(event.get())) {
            record.deviceId = managerEvent->getDeviceId();
        }
        if (auto* discovery = dynamic_cast<Common::IDeviceManagerDeviceDiscoveryEvent*>(event.get())) {
            record.found = discovery->isFound();
        }
        if (auto* activation = dynamic_cast<Common::IDeviceManagerDeviceInstanceActivationEvent*>(event.get())) {
            record.activeInstanceId = activation->getActiveInstanceId();
            record.previousInstanceId = activation->getPreviousInstanceId();
        }
        // onNotify gets the record before it is stored and while the mutex is not held, so it can
        // call records() without deadlocking.
        if (onNotify) onNotify(record);
        // Returning before the lock means that, with keepRecords off, notify changes nothing but
        // the atomic counter.
        if (!keepRecords) return;
        std::lock_guard<std::mutex> guard(mutex_);
        records_.push_back(record);
    }

    // Returns a copy taken under the lock, so the caller can iterate it while notify keeps
    // appending.
    std::vector<Record> records()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return records_;
    }
    std::vector<std::string> names()
    {
        std::vector<std::string> result;
        for (const auto& r : records()) result.push_back(r.name);
        return result;
    }
    // This clears the records only; notifications keeps its count.
    void reset()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        records_.clear();
    }

    std::function<void(const Record&)> onNotify;  // called before recording, outside the mutex
    std::atomic<long> notifications{0};
    bool keepRecords = true;  // off for long runs that only count

private:
    std::mutex mutex_;
    std::vector<Record> records_;  // guarded by mutex_
};

}  // namespace KorvoTest
