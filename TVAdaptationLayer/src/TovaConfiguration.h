#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "ITovaImpedanceSweepHistoryAccessor.h"

namespace TVAL {

// The user interface's free-form document (racks, placements, names, ui_states, the impedance sweep
// history...), read and changed by path, stored in projects as XML, and the project's file name.
// Paths are the request's segments after "tval"; a numeric segment selects, in an array, the object
// whose "id" has that value. Every operation runs whole under the document mutex.
class TovaConfiguration : public ITovaImpedanceSweepHistoryAccessor {
public:
    using Path = std::vector<std::string>;
    using Query = std::unordered_map<std::string, std::string>;

    // The value at the path: a string as its bare text, anything else as compact JSON.
    // URLNotFoundException when the path leads nowhere.
    std::string getText(const Path& path);
    // The elements of the value at the path (array items or object member values) that have, for
    // every query parameter, a member of that name with that value, as a compact JSON array.
    std::string getFiltered(const Path& path, const Query& query);
    // Adds the body: as a new member where the path's last segment does not exist yet (an array body
    // as it is, anything else as the one element of a new array, with "id" 1), or appended to the
    // array the path leads to, with "id" one above the largest. Returns what was added.
    std::string postValue(const Path& path, const std::string& body);
    // Merges the body object's members into the value at the path (null removes); returns that value.
    std::string putValue(const Path& path, const std::string& body);
    // Removes the value at the path and returns it.
    std::string deleteValue(const Path& path);

    bool isDirty() const { return dirty; }
    std::string getFileName();
    void setFileName(const std::string& name);

    std::vector<std::uint8_t> store();
    void recall(const std::vector<std::uint8_t>& bytes);
    // Back to an empty document without a file name, as for a project that holds none.
    void clear();

    void addSweep(const std::string& channelId, const ImpedanceSweep& sweep) override;
    std::vector<ImpedanceSweep> getSweeps(const std::string& channelId) override;
    std::map<std::string, std::vector<ImpedanceSweep>> getSweepsByChannel() override;

private:
    // The history's entries with a text channel id, under the document's lock.
    void forEachSweepEntry(const std::function<void(const std::string&, const nlohmann::json&)>& visit);
    // A stored entry that cannot be read is skipped with a warning.
    static void addReadableSweep(std::vector<ImpedanceSweep>& sweeps, const std::string& channelId,
                                 const nlohmann::json& entry);
    // Changes of the document through its paths, other than of ui_states, are unsaved changes.
    void markChanged(const Path& path);

    std::mutex documentMutex;
    nlohmann::json document;  // guarded by documentMutex; null until the first change, then an object
    std::string fileName;     // guarded by documentMutex
    // Read by every request through the project status; written under documentMutex.
    std::atomic<bool> dirty{false};
};

}  // namespace TVAL
