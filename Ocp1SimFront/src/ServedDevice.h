#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

#include "CommandDispatcher.h"
#include "IDeviceInstance.h"
#include "Ocp1Messages.h"

namespace Ocp1SimFront {

// One device instance as the front serves it to all its connections. Commands run one at a time, in
// the order submitted, on the front's command threads (never on the io thread: a write waits for its
// events), each with the device's lock held, as the device layer calls instances.
class ServedDevice : public std::enable_shared_from_this<ServedDevice> {
public:
    using Executor = boost::asio::thread_pool::executor_type;
    // Returns once the events of earlier writes have reached their handlers.
    using FlushEvents = std::function<void()>;

    ServedDevice(std::shared_ptr<Common::IDeviceInstance> instance, std::shared_ptr<std::recursive_mutex> lock,
                 Executor executor, FlushEvents flushEvents);

    // Runs the command after every one submitted before it and hands the outcome to `done`, on a
    // command thread. After a write the events it raised are delivered first, so a subscribed
    // controller hears of the change before it gets the reply.
    void submit(Ocp1::Command command, std::shared_ptr<Subscriber> subscriber, std::function<void(Outcome)> done);
    // Runs `task` in turn with the commands, without the device's lock.
    void post(std::function<void()> task);

    const std::shared_ptr<Common::IDeviceInstance>& instance() const { return instance_; }

private:
    const std::shared_ptr<Common::IDeviceInstance> instance_;
    const std::shared_ptr<std::recursive_mutex> lock_;
    boost::asio::strand<Executor> strand_;
    const FlushEvents flushEvents_;
};

}  // namespace Ocp1SimFront
