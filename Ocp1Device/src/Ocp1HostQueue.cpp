#include "Ocp1HostQueue.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "Logger.h"

namespace Ocp1Device {

namespace {

// What the thread works on. It holds it itself, so that a queue released by one of its own tasks
// (which cannot join its thread) leaves the thread something to finish on.
struct QueueState {
    QueueState(std::string name, std::size_t capacity) : name(std::move(name)), capacity(capacity) {}

    const std::string name;
    const std::size_t capacity;

    std::mutex mutex;
    std::condition_variable wake;      // a task was posted, or stopping
    std::condition_variable finished;  // done grew, or the thread ended
    std::deque<std::function<void()>> tasks;  // guarded by mutex
    std::uint64_t posted = 0;                 // guarded by mutex
    std::uint64_t done = 0;                   // guarded by mutex; of those posted, run
    std::uint64_t droppedInARow = 0;          // guarded by mutex
    bool stopping = false;                    // guarded by mutex
    bool ended = false;                       // guarded by mutex
    std::thread::id threadId;                 // guarded by mutex
};

void runOne(const QueueState& state, const std::function<void()>& task)
{
    try {
        task();
    } catch (const std::exception& e) {
        KORVO_LOG(Error) << state.name << ": a task threw: " << e.what();
    } catch (...) {
        KORVO_LOG(Error) << state.name << ": a task threw";
    }
}

void run(const std::shared_ptr<QueueState>& state)
{
    std::unique_lock lock(state->mutex);
    for (;;) {
        state->wake.wait(lock, [&] { return state->stopping || !state->tasks.empty(); });
        if (state->tasks.empty()) break;  // stopping, and everything posted before has run
        auto task = std::move(state->tasks.front());
        state->tasks.pop_front();
        lock.unlock();
        runOne(*state, task);
        task = nullptr;  // what it captured goes now, outside the lock
        lock.lock();
        ++state->done;
        state->finished.notify_all();
    }
    state->ended = true;
    state->threadId = std::thread::id();  // ids of ended threads are given out again
    state->finished.notify_all();
}

class HostQueueImpl final : public HostQueue {
public:
    HostQueueImpl(std::string name, std::size_t capacity)
        : state_(std::make_shared<QueueState>(std::move(name), capacity))
    {
        std::lock_guard lock(state_->mutex);
        thread_ = std::thread([state = state_] { run(state); });
        state_->threadId = thread_.get_id();
    }

    ~HostQueueImpl() override
    {
        if (onQueueThread()) {
            // Released by one of its own tasks: the thread ends after the tasks queued before.
            {
                std::lock_guard lock(state_->mutex);
                state_->stopping = true;
            }
            thread_.detach();
            return;
        }
        stop();
    }

    bool post(std::function<void()> task) override
    {
        {
            std::lock_guard lock(state_->mutex);
            if (state_->stopping) return false;
            if (state_->tasks.size() >= state_->capacity) {
                // Told once per run of drops: a flood should not flood the log as well.
                if (state_->droppedInARow++ == 0) {
                    KORVO_LOG(Warning) << state_->name << ": queue full, tasks are dropped";
                }
                return false;
            }
            state_->droppedInARow = 0;
            state_->tasks.push_back(std::move(task));
            ++state_->posted;
        }
        state_->wake.notify_one();
        return true;
    }

    void drain() override
    {
        std::unique_lock lock(state_->mutex);
        if (std::this_thread::get_id() == state_->threadId) return;
        const std::uint64_t target = state_->posted;
        state_->finished.wait(lock, [&] { return state_->done >= target || state_->ended; });
    }

    void stop() override
    {
        {
            std::lock_guard lock(state_->mutex);
            if (std::this_thread::get_id() == state_->threadId) {
                KORVO_LOG(Error) << state_->name << ": stop() from the queue's own thread is ignored";
                return;
            }
            state_->stopping = true;
        }
        state_->wake.notify_one();
        std::lock_guard lock(joinMutex_);
        if (thread_.joinable()) thread_.join();
    }

    bool onQueueThread() const override
    {
        std::lock_guard lock(state_->mutex);
        return std::this_thread::get_id() == state_->threadId;
    }

private:
    const std::shared_ptr<QueueState> state_;
    std::mutex joinMutex_;  // stop() may be called from several threads at once
    std::thread thread_;    // joined under joinMutex_
};

}  // namespace

std::shared_ptr<HostQueue> HostQueue::create(std::string name, std::size_t capacity)
{
    return std::make_shared<HostQueueImpl>(std::move(name), capacity == 0 ? 1 : capacity);
}

}  // namespace Ocp1Device
