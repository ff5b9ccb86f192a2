#pragma once

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace VeskExtension {

// Parties held weakly that are told about something: the listeners of a state, the users of an
// amplifier. Expired ones are dropped as the list changes. Callers call a copy, so that the list's
// mutex, a leaf lock, is never held while a party runs.
template <class Party>
class WeakList {
public:
    void add(const std::weak_ptr<Party>& party)
    {
        std::lock_guard lock(mutex_);
        std::erase_if(parties_, [](const auto& p) { return p.expired(); });
        parties_.push_back(party);
    }

    void remove(const Party* party)
    {
        std::lock_guard lock(mutex_);
        std::erase_if(parties_, [party](const auto& p) {
            auto locked = p.lock();
            return !locked || locked.get() == party;
        });
    }

    std::vector<std::weak_ptr<Party>> copy() const
    {
        std::lock_guard lock(mutex_);
        return parties_;
    }

    // Empties the list.
    std::vector<std::weak_ptr<Party>> take()
    {
        std::lock_guard lock(mutex_);
        return std::exchange(parties_, {});
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::weak_ptr<Party>> parties_;  // guarded by mutex_
};

}  // namespace VeskExtension
