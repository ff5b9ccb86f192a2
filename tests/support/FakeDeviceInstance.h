#pragma once

// Device instances as the extension would create them, and the factory that makes them.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "ByteText.h"
#include "FakeOcaDevice.h"
#include "IDeviceInstance.h"
#include "IDeviceInstanceFactory.h"

namespace KorvoTest {

// An instance whose state changes only in update(), to the next scripted state (or, when random,
// to any state). Its objects are the ones added to it; updates and recalls are counted; store and
// recall work on a settings string.
class FakeInstance : public FakeOcaDeviceOf<Common::IDeviceInstance> {
public:
    using InstanceState = DeviceLayer::InstanceState;

    explicit FakeInstance(std::string descriptor = "fake", InstanceState state = InstanceState::Online)
        : descriptor_(std::move(descriptor)), state_(state)
    {
    }

    std::string getDescriptor() override { return descriptor_; }
    void update() override
    {
        ++updates;
        if (onUpdate) onUpdate(*this);
        std::lock_guard<std::mutex> guard(mutex_);
        if (randomStates) {
            thread_local std::mt19937 random{std::random_device{}()};
            state_ = static_cast<InstanceState>(random() % 5);
        } else if (!script_.empty()) {
            state_ = script_.front();
            script_.pop_front();
        }
    }
    bool matches(IDeviceInstance*) override { return matchesOthers.load(); }
    void notifyUnmanaged(std::int32_t value) override { unmanagedNotices.push_back(value); }
    InstanceState getState() override
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return state_;
    }
    std::vector<std::uint8_t> store() override
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return bytes(storesDescriptor ? descriptor_ + "|" + settings_ : settings_);
    }
    void recall(const std::vector<std::uint8_t>& data) override
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (failRecall) throw std::runtime_error("recall failed");
        const auto record = text(data);
        settings_ = storesDescriptor ? record.substr(record.find('|') + 1) : record;
        ++recalls;
    }

    // The states the next updates move to, in order.
    void script(std::initializer_list<InstanceState> states)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        script_.insert(script_.end(), states);
    }
    void setState(InstanceState state)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        state_ = state;
    }
    std::string getSettings()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return settings_;
    }
    void setSettings(std::string settings)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        settings_ = std::move(settings);
    }

    std::atomic<int> updates{0};
    std::atomic<int> recalls{0};
    std::atomic<bool> matchesOthers{false};
    std::atomic<bool> randomStates{false};
    bool failRecall = false;
    // Stored bytes are "<descriptor>|<settings>", so that a stored record names its device.
    bool storesDescriptor = false;
    std::vector<std::int32_t> unmanagedNotices;
    std::function<void(FakeInstance&)> onUpdate;  // called before the state moves on

private:
    std::mutex mutex_;
    const std::string descriptor_;
    InstanceState state_;          // guarded by mutex_
    std::string settings_;         // guarded by mutex_
    std::deque<InstanceState> script_;  // guarded by mutex_
};

// Creates FakeInstances of one type. Every instance gets `descriptor` (the device the factory stands
// for) plus a counter, or the descriptor set for the next ones; `onCreate` prepares each before it
// is handed out. The last one created can be inspected.
class FakeFactory : public DeviceLayer::IDeviceInstanceFactory {
public:
    using InstanceState = DeviceLayer::InstanceState;

    explicit FakeFactory(std::string typeId, InstanceState initialState = InstanceState::NotReady)
        : typeId_(std::move(typeId)), initialState_(initialState)
    {
    }

    std::shared_ptr<Common::IDeviceInstance> createInstance() override
    {
        std::shared_ptr<FakeInstance> instance;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            const auto name = nextDescriptor_ ? *nextDescriptor_ : descriptor + std::to_string(counter_++);
            instance = std::make_shared<FakeInstance>(name, initialState_);
            created_.push_back(instance);
        }
        if (randomStates) instance->randomStates = true;
        if (onCreate) onCreate(*instance);
        return instance;
    }
    std::string getTypeId() override { return typeId_; }

    std::shared_ptr<FakeInstance> last()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return created_.empty() ? nullptr : created_.back().lock();
    }
    std::size_t createdCount()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return created_.size();
    }
    void setInitialState(InstanceState state)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        initialState_ = state;
    }
    // From now on every instance gets exactly this descriptor, like the amplifier being announced.
    void setNextDescriptor(const std::string& name)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        nextDescriptor_ = name;
    }

    std::string descriptor = "serial-";
    bool randomStates = false;
    std::function<void(FakeInstance&)> onCreate;

private:
    std::mutex mutex_;
    const std::string typeId_;
    InstanceState initialState_;                  // guarded by mutex_
    std::optional<std::string> nextDescriptor_;  // guarded by mutex_
    unsigned counter_ = 0;                        // guarded by mutex_
    std::vector<std::weak_ptr<FakeInstance>> created_;  // weakly, like the handles: devices own instances
};

}  // namespace KorvoTest
