#pragma once

#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "IEventHandler.h"

namespace TVAL {

// The receiver of an emitter's events (the event stream opened last), held weakly. It changes under
// the model mutex while events are emitted on any thread without it, hence a small mutex of its own;
// nothing is called while it is held.
class TVALEventSink {
public:
    void attach(std::weak_ptr<Common::IEventHandler> sink);
    // Changes nothing unless `sink` is the one attached.
    void detach(const std::weak_ptr<Common::IEventHandler>& sink);
    std::weak_ptr<Common::IEventHandler> current() const;

    // Hands an event with `text` to the sink; dropped when no sink is alive.
    void emit(const std::string& text) const;
    // "application/json" + {"events":[{"path": {"type": type, member: value}, "obj": obj}]}
    void emitUpdate(const std::string& type, const std::string& member, const std::string& value,
                    const nlohmann::json& obj) const;

private:
    mutable std::mutex mutex;
    std::weak_ptr<Common::IEventHandler> sink;  // guarded by mutex
};

// The event texts.
namespace EventText {
// One entry of an update document.
nlohmann::json updateEntry(const std::string& type, const std::string& member, const std::string& value,
                           const nlohmann::json& obj);
// "application/json" + {"events": entries}, compact.
std::string update(const nlohmann::json& entries);
// "application_error" + {"error": message}, compact.
std::string error(const std::string& message);
// "project_dirty" or "project_up_to_date".
std::string projectState(bool dirty);
// The message directly followed by "(" + key + ")".
std::string propertyError(const std::string& message, const std::string& key);
}  // namespace EventText

}  // namespace TVAL
