/*
 * Keeps the configuration as one JSON document behind documentMutex and serves get, filter, post,
 * put and delete on it by path. A path segment selects an object member by name or an array
 * element by its "id". Writes are checked against the stored XML form for their depth before they
 * change the document, and they set the dirty flag unless they fall under "ui_states". store
 * writes XML and clears dirty; recall merges the top-level members read from XML. The document
 * also holds an impedance sweep history, read by channel id with unreadable entries skipped.
 */
#include "TovaConfiguration.h"

#include <cmath>
#include <limits>
#include <optional>

#include "ConfigurationXml.h"
#include "ImpedanceSweepEntry.h"
#include "JsonBody.h"
#include "Logger.h"
#include "NumberConversion.h"
#include "TVALExceptions.h"

using nlohmann::json;

namespace TVAL {
namespace {

bool isDecimal(const std::string& text)
{
    // Only digits count, so "-5" or "+5" in an array is not looked up as an id and ends in
    // URLNotFoundException.
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// An element's "id" as an integer: a number as it is (a fraction cut off), a string read as decimal.
// Anything else, or a value outside 64 bits, is no id.
std::optional<std::int64_t> idOf(const json& element)
{
    if (!element.is_object()) return std::nullopt;
    const auto it = element.find("id");
    if (it == element.end()) return std::nullopt;
    try {
        // Any exception from reading the string, such as for "abc", means no id.
        if (it->is_string()) return Common::stoll64(it->get_ref<const std::string&>());
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // Unsigned values above the largest int64 have no id; for example 2^63 gives none.
    if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<std::int64_t>();
    if (it->is_number_unsigned()) {
        const auto value = it->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(value);
    }
    if (it->is_number_float()) {
        // For example 3.9 gives 3 and -2.5 gives -2; NaN fails both comparisons and gives no id.
        const double value = std::trunc(it->get<double>());
        // The largest double below 2^63 and everything above -2^63 convert exactly.
        if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0)) return std::nullopt;
        return static_cast<std::int64_t>(value);
    }
    return std::nullopt;
}

// One navigation step: in an array, a decimal segment selects the object with that "id"; in an object,
// the member of that name. The segment counts up to its first "?".
json& step(json& node, const std::string& segment)
{
    // For example "5?x=1" looks up "5". When several elements share an id, the first one wins.
    const std::string name = segment.substr(0, segment.find('?'));
    if (node.is_array() && isDecimal(name)) {
        std::int64_t wanted = 0;
        try {
            wanted = Common::stoll64(name);
        } catch (const std::out_of_range&) {
            throw URLNotFoundException();  // no id can be that large
        }
        for (auto& element : node) {
            if (idOf(element) == wanted) return element;
        }
        throw URLNotFoundException();
    }
    if (node.is_object()) {
        const auto it = node.find(name);
        if (it != node.end()) return *it;
    }
    // Scalars, and arrays addressed by non-decimal names, end here.
    throw URLNotFoundException();
}

json& navigate(json& root, const TovaConfiguration::Path& path, std::size_t count)
{
    json* node = &root;
    // count lets a caller stop before the last segment; any missing step throws
    // URLNotFoundException.
    for (std::size_t i = 0; i < count; ++i) node = &step(*node, path[i]);
    return *node;
}

// Where a value `depth` levels below the document lands in the stored form.
XmlPlace placeAt(std::size_t depth)
{
    // For example depth 0 gives Document, 1 gives MemberValue and 3 gives Item.
    return depth == 0 ? XmlPlace::Document : depth == 1 ? XmlPlace::MemberValue : XmlPlace::Item;
}

std::string text(const json& value)
{
    // Strings come back without quotes, for example abc; other values come back as JSON text, for
    // example 5 or {"a":1}.
    return value.is_string() ? value.get<std::string>() : dumpJson(value);
}

// A member equals a query value: a string as text, a number as the value read as a decimal integer.
bool memberMatches(const json& member, const std::string& wanted)
{
    // For example member 7.9 truncates to 7 and matches "7"; a wanted value of "x" cannot be read
    // and never matches a number.
    if (member.is_string()) return member.get_ref<const std::string&>() == wanted;
    if (!member.is_number()) return false;
    try {
        return idOf(json{{"id", member}}) == Common::stoll64(wanted);
    } catch (const std::exception&) {
        return false;  // no number to compare with
    }
}

bool matches(const json& element, const TovaConfiguration::Query& query)
{
    // An empty query matches every element, non-objects included, because the loop never runs.
    for (const auto& [name, wanted] : query) {
        if (!element.is_object()) return false;
        const auto it = element.find(name);
        if (it == element.end() || !memberMatches(*it, wanted)) return false;
    }
    return true;
}

// One above the largest "id" among the array's objects; 1 when none has one.
std::int64_t nextId(const json& array)
{
    // For example ids 3, "7" and one element without an id give 8.
    std::optional<std::int64_t> largest;
    for (const auto& element : array) {
        const auto id = idOf(element);
        if (id && (!largest || *id > *largest)) largest = id;
    }
    if (!largest) return 1;
    if (*largest == std::numeric_limits<std::int64_t>::max()) throw std::out_of_range("No id left above the largest.");
    return *largest + 1;
}

}  // namespace

std::string TovaConfiguration::getText(const Path& path)
{
    std::lock_guard guard(documentMutex);
    return text(navigate(document, path, path.size()));
}

std::string TovaConfiguration::getFiltered(const Path& path, const Query& query)
{
    std::lock_guard guard(documentMutex);
    const json& target = navigate(document, path, path.size());
    json result = json::array();
    // Scalars give an empty list; for an object, its member values are filtered.
    if (target.is_array() || target.is_object()) {
        for (const auto& element : target) {
            if (matches(element, query)) result.push_back(element);
        }
    }
    return dumpJson(result);
}

std::string TovaConfiguration::postValue(const Path& path, const std::string& body)
{
    std::lock_guard guard(documentMutex);
    json* node = &document;
    std::size_t depth = 0;
    // Existing object members are walked; only the last segment may be missing, and it is created.
    for (; depth < path.size(); ++depth) {
        const std::string& name = path[depth];
        if (node->is_object() && node->contains(name)) {
            node = &(*node)[name];
            continue;
        }
        if (depth + 1 < path.size()) throw URLNotFoundException();
        // A new member: an array as it is, anything else the first element of a new collection.
        json value = parseJsonBody(body);
        json member = value;
        // For example body {"a":1} is stored as [{"a":1,"id":1}] and returned with its id; an
        // array body is stored as it is.
        if (!value.is_array()) {
            value["id"] = 1;
            member = json::array({value});
        }
        // The check runs on the new member before it is written to the document.
        checkStorable(json{{name, member}}, placeAt(depth));
        (*node)[name] = std::move(member);
        markChanged(path);
        return dumpJson(value);
    }
    // When every segment exists, the target must be an array, and the new element gets the next
    // free id.
    if (!node->is_array()) throw URLNotFoundException();
    json value = parseJsonBody(body);
    // A null body becomes an object holding only the id; another non-object body makes the JSON
    // library throw.
    value["id"] = nextId(*node);
    checkStorable(json::array({value}), placeAt(depth));
    node->push_back(value);
    markChanged(path);
    return dumpJson(value);
}

std::string TovaConfiguration::putValue(const Path& path, const std::string& body)
{
    std::lock_guard guard(documentMutex);
    json& target = navigate(document, path, path.size());
    const json value = parseJsonBody(body);
    // get_ref throws when the body is not a JSON object.
    const auto& members = value.get_ref<const json::object_t&>();
    json added = json::object();
    for (const auto& [name, member] : members) {
        // Null members mean removal, so only the non-null ones are checked.
        if (!member.is_null()) added[name] = member;
    }
    checkStorable(added, placeAt(path.size()));
    for (const auto& [name, member] : members) {
        if (!member.is_null()) {
            // Writing to a null target turns it into an object.
            target[name] = member;
        } else if (!target.is_null()) {
            target.erase(name);  // the JSON library's error when the target is no object
        }
    }
    markChanged(path);
    return dumpJson(target);
}

std::string TovaConfiguration::deleteValue(const Path& path)
{
    std::lock_guard guard(documentMutex);
    // An empty path never deletes: an array document is unsupported, and anything else is not
    // found.
    if (path.empty()) {
        if (document.is_array()) throw UnsupportedOperationException();
        throw URLNotFoundException();
    }
    json& parent = navigate(document, path, path.size() - 1);
    json& target = step(parent, path.back());
    // The value is moved out first; the array position then comes from the element's address
    // within the vector.
    json removed = std::move(target);
    if (parent.is_array()) {
        auto& elements = parent.get_ref<json::array_t&>();
        elements.erase(elements.begin() + (&target - elements.data()));
    } else {
        // The member name is the segment before any "?", as in step.
        parent.erase(path.back().substr(0, path.back().find('?')));
    }
    markChanged(path);
    return dumpJson(removed);
}

std::string TovaConfiguration::getFileName()
{
    std::lock_guard guard(documentMutex);
    return fileName;
}

void TovaConfiguration::setFileName(const std::string& name)
{
    std::lock_guard guard(documentMutex);
    fileName = name;
}

std::vector<std::uint8_t> TovaConfiguration::store()
{
    std::lock_guard guard(documentMutex);
    const std::string xml = configurationToXml(document);
    // Storing leaves the file name unchanged.
    dirty = false;
    return {xml.begin(), xml.end()};
}

void TovaConfiguration::recall(const std::vector<std::uint8_t>& bytes)
{
    std::lock_guard guard(documentMutex);
    auto members = configurationFromXml(std::string(bytes.begin(), bytes.end()));
    // Only top-level members present in the XML are replaced; others are kept. A non-object
    // document starts over as an empty object.
    if (!document.is_object()) document = json::object();
    for (auto& [name, items] : members.items()) {
        document[name] = std::move(items);
        KORVO_LOG(Debug) << "Tova XML load element '" << name << "'.";
    }
    dirty = false;
}

void TovaConfiguration::clear()
{
    std::lock_guard guard(documentMutex);
    // The document becomes null again, so the next write starts it afresh.
    document = json();
    fileName.clear();
    dirty = false;
}

void TovaConfiguration::addSweep(const std::string& channelId, const ImpedanceSweep& sweep)
{
    // Sweeps missing resistances or phases are dropped before the lock is taken.
    if (sweep.resistances.empty() || sweep.phases.empty()) return;
    std::lock_guard guard(documentMutex);
    if (!document.is_object()) document = json::object();
    // operator[] creates the member as null, which is then turned into an empty array.
    auto& history = document["impedance_sweeps"];
    if (history.is_null()) history = json::array();
    if (!history.is_array()) {
        // Written through the generic routes; a device thread must not fail over it.
        KORVO_LOG(Warning) << "Impedance sweep of channel ID = " << channelId
                           << " dropped: impedance_sweeps is not a list.";
        return;
    }
    history.push_back(toSweepEntry(channelId, sweep));
}

std::vector<ImpedanceSweep> TovaConfiguration::getSweeps(const std::string& channelId)
{
    std::vector<ImpedanceSweep> sweeps;
    forEachSweepEntry([&](const std::string& id, const json& entry) {
        // Only exact channel id matches are kept, in stored order.
        if (id == channelId) addReadableSweep(sweeps, id, entry);
    });
    return sweeps;
}

std::map<std::string, std::vector<ImpedanceSweep>> TovaConfiguration::getSweepsByChannel()
{
    std::map<std::string, std::vector<ImpedanceSweep>> byChannel;
    // byChannel[id] creates the key before parsing, so a channel whose entries all fail still
    // appears with an empty list.
    forEachSweepEntry([&](const std::string& id, const json& entry) { addReadableSweep(byChannel[id], id, entry); });
    return byChannel;
}

void TovaConfiguration::forEachSweepEntry(const std::function<void(const std::string&, const json&)>& visit)
{
    // Visitors run with documentMutex held.
    std::lock_guard guard(documentMutex);
    if (!document.is_object()) return;
    const auto history = document.find("impedance_sweeps");
    if (history == document.end() || !history->is_array()) return;
    for (const auto& entry : *history) {
        // Entries that are not objects or lack a string "channel_id" are skipped.
        if (!entry.is_object()) continue;
        const auto id = entry.find("channel_id");
        if (id != entry.end() && id->is_string()) visit(id->get_ref<const std::string&>(), entry);
    }
}

void TovaConfiguration::addReadableSweep(std::vector<ImpedanceSweep>& sweeps, const std::string& channelId, const json& entry)
{
    try {
        sweeps.push_back(fromSweepEntry(entry));
    } catch (const std::exception&) {
        KORVO_LOG(Warning) << "Unable to parse impedance sweep for channel ID = " << channelId;
    }
}

void TovaConfiguration::markChanged(const Path& path)
{
    // Empty paths and paths under "ui_states" leave the dirty flag unchanged.
    if (!path.empty() && path.front() != "ui_states") dirty = true;
}

}  // namespace TVAL
