/*
 * Holds at most one saved project state behind a mutex: pushIfEmpty fills the slot only when it is
 * vacant, top returns a copy or throws StackEmptyException, and pop empties it whether or not it
 * held anything.
 */
#include "ProjectHistoryStack.h"

namespace Common {

std::vector<std::uint8_t> ProjectHistoryStack::top() const
{
    std::lock_guard<std::mutex> lock(mutex);
    if (isEmpty) throw StackEmptyException();
    return bytes;
}

void ProjectHistoryStack::pop()
{
    std::lock_guard<std::mutex> lock(mutex);
    isEmpty = true;
    bytes.clear();
}

void ProjectHistoryStack::pushIfEmpty(std::vector<std::uint8_t> state)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (!isEmpty) return;
    bytes = std::move(state);
    isEmpty = false;
}

bool ProjectHistoryStack::empty() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return isEmpty;
}

}  // namespace Common
