/*
 * Runs one served instance's commands strictly in turn on a strand of the command thread pool.
 * submit posts a task that executes the command while holding the device's recursive lock. After
 * an operation that changes state, the task flushes pending events before it hands the outcome to
 * done. post queues other work on the same strand, so that work is ordered with the commands.
 */
#include "ServedDevice.h"

#include <utility>

#include <boost/asio/post.hpp>

#include "Logger.h"

namespace Ocp1SimFront {

ServedDevice::ServedDevice(std::shared_ptr<Common::IDeviceInstance> instance,
                           std::shared_ptr<std::recursive_mutex> lock, Executor executor, FlushEvents flushEvents)
    : instance_(std::move(instance)),
      lock_(std::move(lock)),
      strand_(boost::asio::make_strand(executor)),
      flushEvents_(std::move(flushEvents))
{
}

void ServedDevice::submit(Ocp1::Command command, std::shared_ptr<Subscriber> subscriber,
                          std::function<void(Outcome)> done)
{
    // Capturing shared_from_this keeps the object alive until the task has run, so a ServedDevice
    // must be owned by a shared_ptr.
    boost::asio::post(strand_, [self = shared_from_this(), command = std::move(command),
                                subscriber = std::move(subscriber), done = std::move(done)] {
        Outcome outcome;
        {
            std::lock_guard lock(*self->lock_);
            outcome = execute(*self->instance_, command, subscriber.get());
        }
        // Outside the lock: the handlers that receive the events may take it.
        if (outcome.operation && Ocp1::changesState(*outcome.operation) && self->flushEvents_) {
            self->flushEvents_();
        }
        // An exception thrown from done is logged here and goes no further, so it never leaves the
        // strand's task.
        try {
            done(std::move(outcome));
        } catch (const std::exception& e) {
            KORVO_LOG(Error) << "OCP.1 front: handing on a reply failed: " << e.what();
        }
    });
}

void ServedDevice::post(std::function<void()> task)
{
    boost::asio::post(strand_, std::move(task));
}

}  // namespace Ocp1SimFront
