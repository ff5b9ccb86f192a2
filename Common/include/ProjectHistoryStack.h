#pragma once

#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace Common {

// One slot of history: the state after the first recall is kept until it is popped.
class ProjectHistoryStack {
public:
    class StackEmptyException : public std::runtime_error {
    public:
        StackEmptyException() : std::runtime_error("Project history is empty.") {}
    };

    // A copy of the held state; StackEmptyException when there is none.
    std::vector<std::uint8_t> top() const;
    void pop();
    // Keeps `bytes` only when the slot is empty.
    void pushIfEmpty(std::vector<std::uint8_t> bytes);
    bool empty() const;

private:
    mutable std::mutex mutex;
    std::vector<std::uint8_t> bytes;  // guarded by mutex
    bool isEmpty = true;              // guarded by mutex
};

}  // namespace Common
