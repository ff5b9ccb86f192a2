// The host queue: one thread of its own running tasks in order, bounded, surviving a throwing task,
// and ending cleanly however it is let go.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "Ocp1HostQueue.h"

namespace HostQueueTests {

using Ocp1Device::HostQueue;
using namespace std::chrono_literals;


// Holds the queue's thread inside a task until released.
class Gate {
public:
    std::function<void()> task()
    {
        return [this] {
            entered_.set_value();
            released_.get_future().wait();
        };
    }
    void waitUntilEntered() { ASSERT_EQ(entered_.get_future().wait_for(10s), std::future_status::ready); }
    void release() { released_.set_value(); }

private:
    std::promise<void> entered_;
    std::promise<void> released_;
};


TEST(Ocp1HostQueue, RunsTasksInOrderOnItsOwnThreadAndDrainWaitsForThem)
{
    auto queue = HostQueue::create("test", 64);
    std::vector<int> order;  // written on the queue's thread only, read after drain
    std::atomic<int> offThread{0};
    const auto caller = std::this_thread::get_id();
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(queue->post([&, i] {
            if (std::this_thread::get_id() == caller || !queue->onQueueThread()) ++offThread;
            order.push_back(i);
        }));
    }
    queue->drain();
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
    EXPECT_EQ(offThread, 0);
    EXPECT_FALSE(queue->onQueueThread());

    // Draining from a task would wait for itself: it returns at once there.
    auto drained = std::make_shared<std::promise<void>>();
    queue->post([&queue, drained] {
        queue->drain();
        drained->set_value();
    });
    EXPECT_EQ(drained->get_future().wait_for(10s), std::future_status::ready);
}

TEST(Ocp1HostQueue, AThrowingTaskIsLoggedAndTheQueueGoesOn)
{
    auto queue = HostQueue::create("test");
    std::atomic<int> ran{0};
    queue->post([] { throw std::runtime_error("task failure"); });
    queue->post([] { throw 42; });
    queue->post([&] { ++ran; });
    queue->drain();
    EXPECT_EQ(ran, 1);
}

TEST(Ocp1HostQueue, BeyondItsCapacityTasksAreRefusedAndStopRunsWhatWasQueued)
{
    auto queue = HostQueue::create("test", 3);
    Gate gate;
    ASSERT_TRUE(queue->post(gate.task()));
    gate.waitUntilEntered();
    std::atomic<int> ran{0};
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(queue->post([&] { ++ran; })) << i;
    EXPECT_FALSE(queue->post([&] { ++ran; })) << "a fourth task waits beyond the capacity";

    std::thread stopper([&] { queue->stop(); });
    gate.release();
    stopper.join();
    EXPECT_EQ(ran, 3) << "stop runs the tasks queued before it";
    EXPECT_FALSE(queue->post([&] { ++ran; }));
    queue->stop();  // again: nothing to do
    queue->drain();  // stopped: returns at once
    EXPECT_EQ(ran, 3);
}

TEST(Ocp1HostQueue, ReleasedByItsOwnTaskItEndsAfterThatTask)
{
    auto queue = HostQueue::create("test");
    auto ran = std::make_shared<std::promise<void>>();
    Gate gate;
    queue->post(gate.task());
    gate.waitUntilEntered();
    // The only reference left is the second task's: the queue goes when that task is done with.
    queue->post([ran, last = queue] { ran->set_value(); });
    queue.reset();
    gate.release();
    EXPECT_EQ(ran->get_future().wait_for(10s), std::future_status::ready);
}

}  // namespace HostQueueTests
