/*
 * Describes the AES70 classes the driver knows as one table indexed by ClassKind. Each entry holds
 * only what its class adds to its parent. Lookups of a method, an operation or a property walk
 * from a class up through its parents, nearest first, so the first match found wins. A map from
 * class ID to kind serves exact lookups, and nearestKnownClass maps an unknown ID to its longest
 * known prefix. readValue and writeValue turn bytes into a PropertyValue of a given ValueType and
 * back through the Reader and Writer. The table and the map are function-local statics, built on
 * first use and read-only afterwards.
 */
#include "Ocp1ClassCatalog.h"

#include <map>
#include <stdexcept>

namespace Ocp1 {

namespace {

using K = ClassKind;
using Op = Operation;
using V = ValueType;

// Pairs a wire method number of one class level with the driver's Operation; methodOf searches by
// operation and operationOf by method ID.
struct MethodEntry {
    // Definition level and index as sent, e.g. {4, 1} for GetGain on OcaGain.
    MethodID id;
    Operation operation;
};

// Pairs a wire property number with what propertyOf hands back: the property's name, its value
// type and the operation that reads it.
struct PropertyEntry {
    PropertyID id;
    // The getter is empty for properties no method reads on its own, such as ClassVersion and
    // ObjectNumber; fetchedByValueGetter in the link skips those.
    PropertyInfo info;
};

// One class: what it adds to its parent. Lookups walk up the parents.
struct ClassEntry {
    // Kind, name, class ID and parent kind; the parent is empty only for Root, which is where
    // walkUp stops.
    ClassInfo info;
    // Only this level's own methods; inherited ones are found by walking up, not copied down.
    std::vector<MethodEntry> methods;
    // Only this level's own properties; propertiesOf gathers the inherited ones.
    std::vector<PropertyEntry> properties;
};

// Relies on PowerManager being the last ClassKind enumerator; buildTable compares the table's size
// against this count.
constexpr std::size_t kClassCount = static_cast<std::size_t>(ClassKind::PowerManager) + 1;
// Only the counts are compared at compile time; that alternative i belongs to ValueType i is kept
// by hand.
static_assert(std::variant_size_v<PropertyValue> == static_cast<std::size_t>(ValueType::ImpedanceSweep) + 1,
              "PropertyValue has one alternative per ValueType, in order");

// The setting of a basic actuator or the reading of a basic sensor: level 5, index 1.
ClassEntry basicActuator(K kind, std::string_view name, std::uint16_t field, V type)
{
    // The class ID is the basic actuator prefix plus the field number, e.g. field 4 gives {1, 1,
    // 1, 1, 4} for OcaInt32Actuator. The class gets GetSetting at 5.1, SetSetting at 5.2, and one
    // property at 5.1 of the given type.
    return {{kind, name, {1, 1, 1, 1, field}, K::BasicActuator},
            {{{5, 1}, Op::GetSetting}, {{5, 2}, Op::SetSetting}},
            {{{5, 1}, {"Setting", type, Op::GetSetting}}}};
}

ClassEntry basicSensor(K kind, std::string_view name, std::uint16_t field, V type)
{
    // The class ID is {1, 1, 2, 1, field}, e.g. field 10 gives {1, 1, 2, 1, 10} for
    // OcaFloat32Sensor. Sensors only read, so GetReading at 5.1 is the one method added.
    return {{kind, name, {1, 1, 2, 1, field}, K::BasicSensor},
            {{{5, 1}, Op::GetReading}},
            {{{5, 1}, {"Reading", type, Op::GetReading}}}};
}

// In ClassKind order; checked once when built.
std::vector<ClassEntry> buildTable()
{
    // Entry i must have kind i: entryOf indexes this vector by the kind's number, and the two
    // checks below throw logic_error on first use otherwise.
    std::vector<ClassEntry> table{
        {{K::Root, "OcaRoot", {1}, std::nullopt},
         {{{1, 1}, Op::GetClassIdentification},
          {{1, 2}, Op::GetLockable},
          {{1, 3}, Op::Lock},
          {{1, 4}, Op::Unlock},
          {{1, 5}, Op::GetRole}},
         {{{1, 1}, {"ClassID", V::ClassID, Op::GetClassIdentification}},
          {{1, 2}, {"ClassVersion", V::Uint16, std::nullopt}},
          {{1, 3}, {"ObjectNumber", V::Uint32, std::nullopt}},
          {{1, 4}, {"Lockable", V::Boolean, Op::GetLockable}},
          {{1, 5}, {"Role", V::String, Op::GetRole}}}},
        // 2.3, 2.4, 2.6, 2.7 (ports and their names) and 2.12 (SetLatency) are not served.
        {{K::Worker, "OcaWorker", {1, 1}, K::Root},
         {{{2, 1}, Op::GetEnabled},
          {{2, 2}, Op::SetEnabled},
          {{2, 5}, Op::GetPorts},
          {{2, 8}, Op::GetLabel},
          {{2, 9}, Op::SetLabel},
          {{2, 10}, Op::GetOwner},
          {{2, 11}, Op::GetLatency}},
         {{{2, 1}, {"Enabled", V::Boolean, Op::GetEnabled}},
          {{2, 2}, {"Ports", V::PortList, Op::GetPorts}},
          {{2, 3}, {"Label", V::String, Op::GetLabel}},
          {{2, 4}, {"Owner", V::Uint32, Op::GetOwner}},
          {{2, 5}, {"Latency", V::Float32, Op::GetLatency}}}},
        {{K::Actuator, "OcaActuator", {1, 1, 1}, K::Worker}, {}, {}},
        {{K::BasicActuator, "OcaBasicActuator", {1, 1, 1, 1}, K::Actuator}, {}, {}},
        basicActuator(K::BooleanActuator, "OcaBooleanActuator", 1, V::Boolean),
        basicActuator(K::Int32Actuator, "OcaInt32Actuator", 4, V::Int32),
        basicActuator(K::Uint64Actuator, "OcaUint64Actuator", 9, V::Uint64),
        basicActuator(K::Float32Actuator, "OcaFloat32Actuator", 10, V::Float32),
        basicActuator(K::StringActuator, "OcaStringActuator", 12, V::String),
        // 4.3, 4.4 (one position's name), 4.6, 4.8 and 4.10 (setting names and enables) are not served.
        {{K::Switch, "OcaSwitch", {1, 1, 1, 4}, K::Actuator},
         {{{4, 1}, Op::GetPosition},
          {{4, 2}, Op::SetPosition},
          {{4, 5}, Op::GetPositionNames},
          {{4, 7}, Op::GetPositionEnabled},
          {{4, 9}, Op::GetPositionEnableds}},
         {{{4, 1}, {"Position", V::Uint16, Op::GetPosition}},
          {{4, 2}, {"PositionNames", V::StringList, Op::GetPositionNames}},
          {{4, 3}, {"PositionEnableds", V::BooleanList, Op::GetPositionEnableds}}}},
        {{K::Gain, "OcaGain", {1, 1, 1, 5}, K::Actuator},
         {{{4, 1}, Op::GetGain}, {{4, 2}, Op::SetGain}},
         {{{4, 1}, {"Gain", V::Float32, Op::GetGain}}}},
        {{K::FrequencyActuator, "OcaFrequencyActuator", {1, 1, 1, 8}, K::Actuator},
         {{{4, 1}, Op::GetFrequency}, {{4, 2}, Op::SetFrequency}},
         {{{4, 1}, {"Frequency", V::Float32, Op::GetFrequency}}}},
        {{K::Sensor, "OcaSensor", {1, 1, 2}, K::Worker},
         {{{3, 1}, Op::GetReadingState}},
         {{{3, 1}, {"ReadingState", V::Uint8, Op::GetReadingState}}}},
        {{K::BasicSensor, "OcaBasicSensor", {1, 1, 2, 1}, K::Sensor}, {}, {}},
        basicSensor(K::BooleanSensor, "OcaBooleanSensor", 1, V::Boolean),
        basicSensor(K::Int32Sensor, "OcaInt32Sensor", 4, V::Int32),
        basicSensor(K::Uint8Sensor, "OcaUint8Sensor", 6, V::Uint8),
        basicSensor(K::Uint16Sensor, "OcaUint16Sensor", 7, V::Uint16),
        basicSensor(K::Uint32Sensor, "OcaUint32Sensor", 8, V::Uint32),
        basicSensor(K::Uint64Sensor, "OcaUint64Sensor", 9, V::Uint64),
        basicSensor(K::Float32Sensor, "OcaFloat32Sensor", 10, V::Float32),
        {{K::StringSensor, "OcaStringSensor", {1, 1, 2, 1, 12}, K::BasicSensor},
         {{{5, 1}, Op::GetString}, {{5, 2}, Op::GetMaxLen}},
         {{{5, 1}, {"String", V::String, Op::GetString}}, {{5, 2}, {"MaxLen", V::Uint16, Op::GetMaxLen}}}},
        {{K::LevelSensor, "OcaLevelSensor", {1, 1, 2, 2}, K::Sensor},
         {{{4, 1}, Op::GetReading}},
         {{{4, 1}, {"Reading", V::Float32, Op::GetReading}}}},
        {{K::TemperatureSensor, "OcaTemperatureSensor", {1, 1, 2, 5}, K::Sensor},
         {{{4, 1}, Op::GetReading}},
         {{{4, 1}, {"Reading", V::Float32, Op::GetReading}}}},
        // The sensor class, the proprietary escape, the maker's identifier, the class index. Method
        // and property numbers are our own until a device says otherwise.
        {{K::ImpedanceSweepDataSensor, "OcaVeskImpedanceSweepDataSensor", {1, 1, 2, 65535, 0x0056, 0x4B53, 1},
          K::Sensor},
         {{{4, 1}, Op::GetReading}},
         {{{7, 1}, {"Reading", V::ImpedanceSweep, Op::GetReading}}}},
        // GetMembersRecursive is how a controller fetches the tree in one call.
        {{K::Block, "OcaBlock", {1, 1, 3}, K::Worker},
         {{{3, 1}, Op::GetType}, {{3, 5}, Op::GetMembers}, {{3, 6}, Op::GetMembersRecursive}},
         {{{3, 1}, {"Type", V::Uint32, Op::GetType}},
          {{3, 2}, {"Members", V::ObjectIdentificationList, Op::GetMembers}}}},
        {{K::Agent, "OcaAgent", {1, 2}, K::Root},
         {{{2, 1}, Op::GetLabel}, {{2, 2}, Op::SetLabel}, {{2, 3}, Op::GetOwner}},
         {{{2, 1}, {"Label", V::String, Op::GetLabel}}, {{2, 2}, {"Owner", V::Uint32, Op::GetOwner}}}},
        {{K::EventHandler, "OcaEventHandler", {1, 2, 8}, K::Agent}, {{{3, 1}, Op::OnEvent}}, {}},
        {{K::Manager, "OcaManager", {1, 3}, K::Root}, {}, {}},
        {{K::DeviceManager, "OcaDeviceManager", {1, 3, 1}, K::Manager},
         {{{3, 3}, Op::GetSerialNumber},
          {{3, 4}, Op::GetDeviceName},
          {{3, 5}, Op::SetDeviceName},
          {{3, 6}, Op::GetModelDescription},
          {{3, 19}, Op::GetManagers}},
         {{{3, 2}, {"SerialNumber", V::String, Op::GetSerialNumber}},
          {{3, 3}, {"ModelDescription", V::ModelDescription, Op::GetModelDescription}},
          {{3, 4}, {"DeviceName", V::String, Op::GetDeviceName}}}},
        {{K::FirmwareManager, "OcaFirmwareManager", {1, 3, 3}, K::Manager},
         {{{3, 1}, Op::GetComponentVersions}},
         {{{3, 1}, {"ComponentVersions", V::VersionList, Op::GetComponentVersions}}}},
        {{K::SubscriptionManager, "OcaSubscriptionManager", {1, 3, 4}, K::Manager},
         {{{3, 1}, Op::AddSubscription}, {{3, 2}, Op::RemoveSubscription}},
         {}},
        {{K::PowerManager, "OcaPowerManager", {1, 3, 5}, K::Manager},
         {{{3, 1}, Op::GetState}, {{3, 2}, Op::SetState}},
         {{{3, 1}, {"State", V::Uint8, Op::GetState}}}},
    };
    // Catches a ClassKind that was added without a matching entry, or an entry left without a
    // kind.
    if (table.size() != kClassCount) throw std::logic_error("Ocp1 class catalogue: a class is missing");
    for (std::size_t i = 0; i < table.size(); ++i) {
        // A misplaced entry would make entryOf return another class's methods and properties, so
        // the order is checked rather than trusted.
        if (static_cast<std::size_t>(table[i].info.kind) != i) {
            throw std::logic_error("Ocp1 class catalogue: classes out of order");
        }
    }
    return table;
}

const std::vector<ClassEntry>& table()
{
    // Built on the first call from any thread, with C++ static initialisation; if a check above
    // throws, the exception reaches that first caller.
    static const std::vector<ClassEntry> entries = buildTable();
    return entries;
}

// No bounds check: kind must be a real enumerator, which the table checks guarantee covers every
// index.
const ClassEntry& entryOf(ClassKind kind) { return table()[static_cast<std::size_t>(kind)]; }

const std::map<ClassID, ClassKind>& byClassID()
{
    // The map compares class IDs element by element. emplace keeps the first entry if two classes
    // ever shared an ID.
    static const std::map<ClassID, ClassKind> index = [] {
        std::map<ClassID, ClassKind> built;
        for (const ClassEntry& entry : table()) built.emplace(entry.info.classID, entry.info.kind);
        return built;
    }();
    return index;
}

// Visits the class and its ancestors, nearest first, until visit returns true.
template <class Visit>
bool walkUp(ClassKind kind, Visit&& visit)
{
    // Root's empty parent ends the loop, so the walk visits at most the depth of the hierarchy,
    // e.g. Gain, Actuator, Worker, Root.
    std::optional<ClassKind> current = kind;
    while (current) {
        const ClassEntry& entry = entryOf(*current);
        if (visit(entry)) return true;
        current = entry.info.parent;
    }
    return false;
}

// Written as a list: the Writer puts a u16 count, then each value as f32.
void writeFloats(Writer& w, const std::vector<float>& values)
{
    w.list(values, [](Writer& writer, float v) { writer.f32(v); });
}

// Counterpart of writeFloats: reads the count, then that many f32 values.
std::vector<float> readFloats(Reader& r)
{
    return r.list([](Reader& reader) { return reader.f32(); });
}

// Merges several lambdas into one callable so that std::visit picks the overload matching the
// variant's current alternative.
template <class... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};
// Deduction guide, so Overloaded{...} takes its base types from the lambdas passed to it.
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

}  // namespace

const ClassInfo& classInfo(ClassKind kind) { return entryOf(kind).info; }

// Exact match only; a longer or proprietary ID that is not in the table gives nullptr.
const ClassInfo* findClass(const ClassID& id)
{
    const auto& index = byClassID();
    const auto found = index.find(id);
    return found == index.end() ? nullptr : &classInfo(found->second);
}

const ClassInfo& nearestKnownClass(const ClassID& id)
{
    // Every prefix of a class ID names an ancestor; the parts of a proprietary ID after the escape
    // (65535 and the maker's identifier) name none of ours, so the walk passes over them.
    for (std::size_t length = id.size(); length > 0; --length) {
        // Tries the ID cut to length parts, longest first. For {1, 1, 1, 5, 2}, the full ID is
        // unknown and {1, 1, 1, 5} gives OcaGain.
        if (const ClassInfo* known = findClass(ClassID(id.begin(), id.begin() + static_cast<std::ptrdiff_t>(length)))) {
            return *known;
        }
    }
    // Reached when no prefix is known, including for an empty class ID, since the loop then never
    // runs.
    return classInfo(ClassKind::Root);
}

// True for the class itself as well as for any ancestor, e.g. isA(Block, Block) and isA(Gain,
// Worker).
bool isA(ClassKind kind, ClassKind ancestor)
{
    return walkUp(kind, [&](const ClassEntry& entry) { return entry.info.kind == ancestor; });
}

std::string_view nameOf(Operation operation)
{
    switch (operation) {
    case Op::GetClassIdentification: return "GetClassIdentification";
    case Op::GetLockable: return "GetLockable";
    case Op::Lock: return "Lock";
    case Op::Unlock: return "Unlock";
    case Op::GetRole: return "GetRole";
    case Op::GetEnabled: return "GetEnabled";
    case Op::SetEnabled: return "SetEnabled";
    case Op::GetPorts: return "GetPorts";
    case Op::GetLabel: return "GetLabel";
    case Op::SetLabel: return "SetLabel";
    case Op::GetOwner: return "GetOwner";
    case Op::GetLatency: return "GetLatency";
    case Op::GetGain: return "GetGain";
    case Op::SetGain: return "SetGain";
    case Op::GetFrequency: return "GetFrequency";
    case Op::SetFrequency: return "SetFrequency";
    case Op::GetPosition: return "GetPosition";
    case Op::SetPosition: return "SetPosition";
    case Op::GetPositionNames: return "GetPositionNames";
    case Op::GetPositionEnabled: return "GetPositionEnabled";
    case Op::GetPositionEnableds: return "GetPositionEnableds";
    case Op::GetSetting: return "GetSetting";
    case Op::SetSetting: return "SetSetting";
    case Op::GetReadingState: return "GetReadingState";
    case Op::GetReading: return "GetReading";
    case Op::GetString: return "GetString";
    case Op::GetMaxLen: return "GetMaxLen";
    case Op::GetType: return "GetType";
    case Op::GetMembers: return "GetMembers";
    case Op::GetMembersRecursive: return "GetMembersRecursive";
    case Op::GetState: return "GetState";
    case Op::SetState: return "SetState";
    case Op::GetComponentVersions: return "GetComponentVersions";
    case Op::GetSerialNumber: return "GetSerialNumber";
    case Op::GetDeviceName: return "GetDeviceName";
    case Op::SetDeviceName: return "SetDeviceName";
    case Op::GetModelDescription: return "GetModelDescription";
    case Op::GetManagers: return "GetManagers";
    case Op::AddSubscription: return "AddSubscription";
    case Op::RemoveSubscription: return "RemoveSubscription";
    case Op::OnEvent: return "OnEvent";
    }
    // Reached only for a value outside the enumerators, since every named Operation returns above.
    return "unknown operation";
}

// True for the setters and for Lock and Unlock; every other operation, AddSubscription and
// RemoveSubscription included, gives false.
bool changesState(Operation operation)
{
    switch (operation) {
    case Op::Lock:
    case Op::Unlock:
    case Op::SetEnabled:
    case Op::SetLabel:
    case Op::SetGain:
    case Op::SetFrequency:
    case Op::SetPosition:
    case Op::SetSetting:
    case Op::SetState:
    case Op::SetDeviceName:
        return true;
    default:
        return false;
    }
}

// The nearest class wins. methodOf(Gain, GetLabel) finds nothing in Gain or Actuator and returns
// Worker's 2.8. Empty when no class in the chain serves the operation.
std::optional<MethodID> methodOf(ClassKind kind, Operation operation)
{
    std::optional<MethodID> method;
    walkUp(kind, [&](const ClassEntry& entry) {
        for (const MethodEntry& m : entry.methods) {
            if (m.operation == operation) {
                method = m.id;
                return true;
            }
        }
        return false;
    });
    return method;
}

// The same method ID means different things at different classes: {4, 1} is GetGain on OcaGain but
// GetPosition on OcaSwitch. The walk must therefore start from the object's own kind.
std::optional<Operation> operationOf(ClassKind kind, MethodID method)
{
    std::optional<Operation> operation;
    walkUp(kind, [&](const ClassEntry& entry) {
        for (const MethodEntry& m : entry.methods) {
            if (m.id == method) {
                operation = m.operation;
                return true;
            }
        }
        return false;
    });
    return operation;
}

// Property numbers are looked up the same way, so {4, 1} is Gain on OcaGain and Reading on
// OcaLevelSensor.
std::optional<PropertyInfo> propertyOf(ClassKind kind, PropertyID property)
{
    std::optional<PropertyInfo> info;
    walkUp(kind, [&](const ClassEntry& entry) {
        for (const PropertyEntry& p : entry.properties) {
            if (p.id == property) {
                info = p.info;
                return true;
            }
        }
        return false;
    });
    return info;
}

// The chain is collected nearest first and then replayed from the far end. For Gain the result is
// Root's five properties, then Worker's five, then Gain.
std::vector<ClassProperty> propertiesOf(ClassKind kind)
{
    std::vector<const ClassEntry*> chain;
    walkUp(kind, [&](const ClassEntry& entry) {
        chain.push_back(&entry);
        return false;
    });
    std::vector<ClassProperty> properties;
    for (auto level = chain.rbegin(); level != chain.rend(); ++level) {
        for (const PropertyEntry& p : (*level)->properties) properties.push_back({p.id, p.info});
    }
    return properties;
}

// The caller chooses the type. Nothing in the bytes says which type they hold, so a wrong type
// reads wrong values or fails with DecodeError.
PropertyValue readValue(Reader& r, ValueType type)
{
    switch (type) {
    case V::Boolean: return r.boolean();
    case V::Int32: return r.i32();
    case V::Uint8: return r.u8();
    case V::Uint16: return r.u16();
    case V::Uint32: return r.u32();
    case V::Uint64: return r.u64();
    case V::Float32: return r.f32();
    case V::String: return r.string();
    case V::ClassID: return r.classID();
    case V::StringList: return r.list([](Reader& reader) { return reader.string(); });
    // Read by hand with the same u16 count that list() would use, then one boolean per item.
    case V::BooleanList: {
        // Not through list(): a vector<bool> cannot be built from its items' type.
        std::vector<bool> flags;
        const std::uint16_t count = r.u16();
        for (std::uint16_t i = 0; i < count; ++i) flags.push_back(r.boolean());
        return flags;
    }
    case V::PortList:
        return r.list([](Reader& reader) {
            Port port;
            port.owner = reader.u32();
            port.mode = reader.u8();
            port.index = reader.u16();
            port.name = reader.string();
            return port;
        });
    case V::ObjectIdentificationList: return r.list([](Reader& reader) { return reader.objectIdentification(); });
    case V::VersionList: return r.list([](Reader& reader) { return reader.version(); });
    case V::ModelDescription: {
        ModelDescription description;
        description.manufacturer = r.string();
        description.name = r.string();
        description.version = r.string();
        return description;
    }
    // Three float lists in a fixed order; writeValue writes them in the same order.
    case V::ImpedanceSweep: {
        ImpedanceSweep sweep;
        sweep.resistances = readFloats(r);
        sweep.phases = readFloats(r);
        sweep.frequencies = readFloats(r);
        return sweep;
    }
    }
    // Reached only for a ValueType outside the enumerators.
    throw std::logic_error("Ocp1::readValue: unknown value type");
}

void writeValue(Writer& w, const PropertyValue& value)
{
    // Mirrors readValue alternative by alternative, so a value read as one type is written back in
    // the same wire form. Counts over 65535 or invalid UTF-8 throw EncodeError from the Writer.
    std::visit(Overloaded{
                   [&](bool v) { w.boolean(v); },
                   [&](std::int32_t v) { w.i32(v); },
                   [&](std::uint8_t v) { w.u8(v); },
                   [&](std::uint16_t v) { w.u16(v); },
                   [&](std::uint32_t v) { w.u32(v); },
                   [&](std::uint64_t v) { w.u64(v); },
                   [&](float v) { w.f32(v); },
                   [&](const std::string& v) { w.string(v); },
                   [&](const ClassID& v) { w.classID(v); },
                   [&](const std::vector<std::string>& v) {
                       w.list(v, [](Writer& writer, const std::string& s) { writer.string(s); });
                   },
                   [&](const std::vector<bool>& v) {
                       // Iterating a vector<bool> yields proxy objects, which convert to the bool
                       // this lambda takes.
                       w.list(v, [](Writer& writer, bool b) { writer.boolean(b); });
                   },
                   [&](const std::vector<Port>& v) {
                       // Field order owner, mode, index, name, matching the PortList branch of
                       // readValue.
                       w.list(v, [](Writer& writer, const Port& port) {
                           writer.u32(port.owner);
                           writer.u8(port.mode);
                           writer.u16(port.index);
                           writer.string(port.name);
                       });
                   },
                   [&](const std::vector<ObjectIdentification>& v) {
                       w.list(v, [](Writer& writer, const ObjectIdentification& o) { writer.objectIdentification(o); });
                   },
                   [&](const std::vector<Version>& v) {
                       w.list(v, [](Writer& writer, const Version& version) { writer.version(version); });
                   },
                   [&](const ModelDescription& v) {
                       w.string(v.manufacturer);
                       w.string(v.name);
                       w.string(v.version);
                   },
                   [&](const ImpedanceSweep& v) {
                       writeFloats(w, v.resistances);
                       writeFloats(w, v.phases);
                       writeFloats(w, v.frequencies);
                   },
               },
               value);
}

}  // namespace Ocp1
