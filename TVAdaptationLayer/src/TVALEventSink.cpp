/*
 * Holds the single current event receiver and builds the texts sent to it. The setters change the
 * weak handle under a small mutex. Emitters copy the handle under that mutex and call the receiver
 * after releasing it.
 */
#include "TVALEventSink.h"

#include "JsonBody.h"
#include "TVALEvent.h"

namespace TVAL {

void TVALEventSink::attach(std::weak_ptr<Common::IEventHandler> replacement)
{
    std::lock_guard guard(mutex);
    sink = std::move(replacement);
}

void TVALEventSink::detach(const std::weak_ptr<Common::IEventHandler>& leaving)
{
    std::lock_guard guard(mutex);
    // Compares owners, not pointers, so an already expired handle still detaches the entry it came
    // from, while a receiver attached since then is left alone.
    const bool same = !sink.owner_before(leaving) && !leaving.owner_before(sink);
    if (same) sink.reset();
}

std::weak_ptr<Common::IEventHandler> TVALEventSink::current() const
{
    std::lock_guard guard(mutex);
    return sink;
}

void TVALEventSink::emit(const std::string& text) const
{
    // The receiver is called without the mutex held, so it may attach or detach from inside
    // handleEvent.
    const auto receiver = current().lock();
    if (!receiver) return;
    const auto event = std::make_shared<TVALEvent>(text);
    receiver->handleEvent(event);
}

void TVALEventSink::emitUpdate(const std::string& type, const std::string& member, const std::string& value,
                               const nlohmann::json& obj) const
{
    emit(EventText::update(nlohmann::json::array({EventText::updateEntry(type, member, value, obj)})));
}

namespace EventText {

nlohmann::json updateEntry(const std::string& type, const std::string& member, const std::string& value,
                           const nlohmann::json& obj)
{
    return {{"path", {{"type", type}, {member, value}}}, {"obj", obj}};
}

std::string update(const nlohmann::json& entries)
{
    // The type prefix and the JSON are joined without a separator, as in
    // application/json{"events":[...]}.
    return "application/json" + dumpJson({{"events", entries}});
}

std::string error(const std::string& message)
{
    return "application_error" + dumpJson({{"error", message}});
}

std::string projectState(bool dirty)
{
    return dirty ? "project_dirty" : "project_up_to_date";
}

std::string propertyError(const std::string& message, const std::string& key)
{
    return message + "(" + key + ")";
}

}  // namespace EventText
}  // namespace TVAL
