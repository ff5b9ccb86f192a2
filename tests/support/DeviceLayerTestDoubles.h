/*
 * Test doubles for the device layer: FakeFactory makes FakeInstance objects whose states change
 * only as scripted, and RecordingSubscriptionManager turns each notification into a flat Record
 * for later assertions. The factory keeps only weak references, so the code under test owns the
 * instances. Each class guards its state with its own mutex, so tests can inspect it while other
 * threads work. TempHome, LogCounter and eventually come from LogTest.
 */
#pragma once

// Small stand-ins for the extension (factory, instances with scripted states) and for the
// subscription manager (records every event); the per-process log folder comes from LogTestSupport.

#include "LogTestSupport.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "DeviceManagerDeviceDiscoveryEvent.h"
#include "DeviceManagerDeviceInstanceActivationEvent.h"
#include "DeviceManagerEventSubscriptionIdentifier.h"
#include "DeviceManagerDeviceUpdateEventSubscriptionIdentifier.h"
#include "IDeviceInstance.h"
#include "IDeviceInstanceFactory.h"
#include "IDeviceManagerEvent.h"
#include "ISubscriptionManager.h"
#include "KorvoIDGenerator.h"
#include "Logger.h"

namespace DeviceLayerTest {

using Common::Identifier;
using DeviceLayer::InstanceState;

// An instance whose state changes only in update(), to the next scripted state (or, when
// random, to any state). Calls are counted; store/recall work on a byte string.
class FakeInstance : public Common::IDeviceInstance {
public:
    FakeInstance(std::string descriptor, InstanceState state) : descriptor_(std::move(descriptor)), state_(state) {}

    std::weak_ptr<OCAModel::IOcaRoot> GetOcaObject(OCAModel::OcaObjectIdentification) override
    {
        // This instance has no objects, so every lookup throws.
        throw ObjectNotFoundException();
    }
    std::string getDescriptor() override { return descriptor_; }
    void update() override
    {
        // The counter and callback come before the mutex is taken, so onUpdate may call getState,
        // setState or script without deadlocking on the non-recursive mutex; a state it sets can
        // still be overwritten below.
        ++updates;
        if (onUpdate) onUpdate(*this);
        std::lock_guard<std::mutex> guard(mutex_);
        if (randomStates) {
            // Seeded once per thread; the value 0 to 4 is cast directly to InstanceState.
            thread_local std::mt19937 random{std::random_device{}()};
            state_ = static_cast<InstanceState>(random() % 5);
        } else if (!script_.empty()) {
            state_ = script_.front();
            script_.pop_front();
        }
    }
    // Ignores other and answers with the flag tests set.
    bool matches(IDeviceInstance* other) override { return matchesOthers.load(); }
    // Appended without the mutex, unlike the guarded state.
    void notifyUnmanaged(std::int32_t value) override { unmanagedNotices.push_back(value); }
    InstanceState getState() override
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return state_;
    }
    std::vector<std::uint8_t> store() override
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return {settings.begin(), settings.end()};
    }
    void recall(const std::vector<std::uint8_t>& data) override
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // A failing recall throws before settings or the recall count change.
        if (failRecall) throw std::runtime_error("recall failed");
        settings.assign(data.begin(), data.end());
        ++recalls;
    }

    // The states the next updates move to, in order.
    void script(std::initializer_list<InstanceState> states)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Appends after any states not yet used, so repeated calls queue up.
        script_.insert(script_.end(), states);
    }
    void setState(InstanceState state)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        state_ = state;
    }

    std::atomic<int> updates{0};
    std::atomic<int> recalls{0};
    std::atomic<bool> matchesOthers{false};
    std::atomic<bool> randomStates{false};
    bool failRecall = false;
    std::string settings;
    std::vector<std::int32_t> unmanagedNotices;
    std::function<void(FakeInstance&)> onUpdate;

private:
    std::mutex mutex_;
    const std::string descriptor_;
    InstanceState state_;
    std::deque<InstanceState> script_;
};

// Creates FakeInstances of one type. Every instance gets `descriptor` (the device the factory
// stands for) plus a counter; the last one created can be inspected.
class FakeFactory : public DeviceLayer::IDeviceInstanceFactory {
public:
    explicit FakeFactory(std::string typeId, InstanceState initialState = InstanceState::NotReady)
        : typeId_(std::move(typeId)), initialState_(initialState)
    {
    }

    std::shared_ptr<Common::IDeviceInstance> createInstance() override
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Names are the descriptor plus a running count, e.g. "serial-0" then "serial-1"; the
        // count never resets.
        auto instance = std::make_shared<FakeInstance>(descriptor + std::to_string(counter_++), initialState_);
        // randomStates is copied at creation, so later changes affect only new instances.
        if (randomStates) instance->randomStates = true;
        created_.push_back(instance);
        return instance;
    }
    std::string getTypeId() override { return typeId_; }

    std::shared_ptr<FakeInstance> last()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Null when nothing was created or the newest instance has already been destroyed.
        return created_.empty() ? nullptr : created_.back().lock();
    }
    std::size_t createdCount()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Counts every instance ever created, destroyed ones included.
        return created_.size();
    }
    void setInitialState(InstanceState state)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Affects only instances created afterwards.
        initialState_ = state;
    }

    std::string descriptor = "serial-";
    bool randomStates = false;

private:
    std::mutex mutex_;
    const std::string typeId_;
    InstanceState initialState_;
    unsigned counter_ = 0;
    std::vector<std::weak_ptr<FakeInstance>> created_;  // weakly, like the handles: devices own instances
};

// Records what the device layer notifies, in order.
class RecordingSubscriptionManager : public Common::ISubscriptionManager {
public:
    // One notification, flattened; fields that the event or identifier does not carry keep their
    // defaults.
    struct Record {
        std::string name;
        std::int32_t eventKind = 0;
        Identifier deviceId{};
        Identifier identifierDeviceId{};  // of an update subscription identifier
        // Stays -1 unless the event is a discovery event, which sets 0 or 1 from isFound.
        std::int32_t found = -1;
        Identifier activeInstanceId{};
        Identifier previousInstanceId{};
    };

    // Subscriptions are not tracked; only notify records anything.
    void clear() override {}
    void subscribe(std::shared_ptr<Common::ISubscriptionIdentifier>, std::weak_ptr<Common::IEventHandler>) override {}
    void unsubscribe(std::shared_ptr<Common::ISubscriptionIdentifier>, std::weak_ptr<Common::IEventHandler>) override {}
    void notify(std::shared_ptr<Common::ISubscriptionIdentifier> identifier, std::shared_ptr<Common::IEvent> event) override
    {
        Record record;
        record.name = event->getName();
        // An identifier of another type or kind is reported as a test failure but still recorded,
        // with eventKind left at 0.
        auto* managerIdentifier = dynamic_cast<Common::DeviceManagerEventSubscriptionIdentifier*>(identifier.get());
        EXPECT_NE(managerIdentifier, nullptr);
        EXPECT_EQ(identifier->kind(), 2);
        if (managerIdentifier != nullptr) record.eventKind = managerIdentifier->eventKind();
        // Each interface is probed separately, so one event can fill several groups of fields.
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
        // Runs outside the mutex so the callback may call records() or reset(); the record being
        // handled is not yet in what it sees.
        if (onNotify) onNotify(record);
        std::lock_guard<std::mutex> guard(mutex_);
        records_.push_back(record);
    }

    std::vector<Record> records()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Returns a copy, so callers can iterate while notifications continue.
        return records_;
    }
    std::vector<std::string> names()
    {
        std::vector<std::string> result;
        for (const auto& r : records()) result.push_back(r.name);
        return result;
    }
    void reset()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        records_.clear();
    }

    std::function<void(const Record&)> onNotify;  // called before recording, outside the mutex

private:
    std::mutex mutex_;
    std::vector<Record> records_;
};

using TempHome = LogTest::TempLogHome;
using LogTest::LogCounter;
using LogTest::eventually;

}  // namespace DeviceLayerTest
