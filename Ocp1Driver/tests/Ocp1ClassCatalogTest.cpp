/*
 * Checks the class catalogue against hand-picked cases and against itself. It covers class ID
 * lookup with a nearest-ancestor fallback, parent links, method and property lookups that follow
 * inheritance, and the wire form of each value type. allKinds drives the whole-catalogue checks,
 * so every kind from 0 to PowerManager is visited. The last two tests tie the catalogue to the
 * codec: one decodes a captured PropertyChanged message with the type the catalogue names, and one
 * round-trips values through Writer and Reader.
 */
#include <gtest/gtest.h>

#include "Ocp1ClassCatalog.h"
#include "Ocp1Messages.h"
#include "Ocp1TestSupport.h"

using namespace Ocp1;
using Ocp1Test::hex;
using Ocp1Test::normalized;
using Ocp1Test::toHex;

namespace {

std::string text(const ClassID& id)
{
    std::string out;
    for (auto field : id) out += (out.empty() ? "" : ".") + std::to_string(field);
    return out;
}

std::vector<ClassKind> allKinds()
{
    std::vector<ClassKind> kinds;
    // Relies on ClassKind running from 0 to PowerManager without gaps. A kind declared after
    // PowerManager is not visited.
    for (int k = 0; k <= static_cast<int>(ClassKind::PowerManager); ++k) kinds.push_back(static_cast<ClassKind>(k));
    return kinds;
}

}  // namespace

TEST(Ocp1ClassCatalog, ClassIDsNameTheirClassOrTheNearestKnownAncestor)
{
    struct Case {
        ClassID id;
        ClassKind expected;
        bool exact;
    };
    // exact says whether the ID itself is in the catalogue, and expected is what nearestKnownClass
    // must return either way. IDs with no known prefix, even an empty ID or one starting with 2,
    // fall back to Root.
    const Case cases[] = {
        {{1}, ClassKind::Root, true},
        {{1, 1, 1, 5}, ClassKind::Gain, true},
        {{1, 1, 1, 4}, ClassKind::Switch, true},
        {{1, 1, 1, 1, 10}, ClassKind::Float32Actuator, true},
        {{1, 1, 2, 1, 12}, ClassKind::StringSensor, true},
        {{1, 1, 2, 2}, ClassKind::LevelSensor, true},
        {{1, 1, 2, 5}, ClassKind::TemperatureSensor, true},
        {{1, 1, 2, 65535, 0x56, 0x4B53, 1}, ClassKind::ImpedanceSweepDataSensor, true},
        {{1, 1, 3}, ClassKind::Block, true},
        {{1, 2, 8}, ClassKind::EventHandler, true},
        {{1, 3, 1}, ClassKind::DeviceManager, true},
        {{1, 3, 4}, ClassKind::SubscriptionManager, true},
        // Classes we do not know are served as what they extend.
        {{1, 1, 1, 2}, ClassKind::Actuator, false},             // OcaMute
        {{1, 1, 1, 1, 2}, ClassKind::BasicActuator, false},     // OcaInt8Actuator
        {{1, 1, 1, 5, 65535, 0x12, 0x3456, 1}, ClassKind::Gain, false},  // a maker's own gain
        {{1, 1, 2, 65535, 0x56, 0x4B53, 2}, ClassKind::Sensor, false},   // another of our sensors
        {{1, 1, 2, 2, 1}, ClassKind::LevelSensor, false},       // OcaAudioLevelSensor
        {{1, 1, 3, 1}, ClassKind::Block, false},
        {{1, 3, 6}, ClassKind::Manager, false},                 // OcaNetworkManager
        {{1, 2, 5}, ClassKind::Agent, false},
        {{1, 4}, ClassKind::Root, false},
        {{2, 1, 1}, ClassKind::Root, false},
        {{}, ClassKind::Root, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(text(c.id));
        EXPECT_EQ(nearestKnownClass(c.id).kind, c.expected);
        // findClass finds exact IDs only, and when it finds one it must return the entry for that
        // very ID.
        const ClassInfo* exact = findClass(c.id);
        EXPECT_EQ(exact != nullptr, c.exact);
        if (exact) {
            EXPECT_EQ(exact->classID, c.id);
        }
    }
}

TEST(Ocp1ClassCatalog, EveryClassExtendsItsParentsID)
{
    // For each kind, its entry must report that same kind and must be what findClass returns for
    // its ID, so no two entries share an ID. It must also derive from Root, and its parent's ID
    // must be a proper prefix of its own.
    for (ClassKind kind : allKinds()) {
        const ClassInfo& info = classInfo(kind);
        SCOPED_TRACE(info.name);
        EXPECT_EQ(info.kind, kind);
        EXPECT_EQ(findClass(info.classID), &info);
        EXPECT_TRUE(isA(kind, ClassKind::Root));
        if (!info.parent) continue;
        const ClassID& parent = classInfo(*info.parent).classID;
        ASSERT_LT(parent.size(), info.classID.size());
        EXPECT_TRUE(std::equal(parent.begin(), parent.end(), info.classID.begin()));
    }
    // isA follows parent links upward only: a derived sensor is a Sensor, the reverse is false,
    // and separate branches are unrelated.
    EXPECT_TRUE(isA(ClassKind::Uint8Sensor, ClassKind::Sensor));
    EXPECT_FALSE(isA(ClassKind::Sensor, ClassKind::Uint8Sensor));
    EXPECT_FALSE(isA(ClassKind::Block, ClassKind::Actuator));
}

TEST(Ocp1ClassCatalog, MethodIDsPerClassIncludingInheritedOnes)
{
    struct Case {
        ClassKind kind;
        MethodID method;
        std::optional<Operation> expected;
    };
    using Op = Operation;
    // IDs are defLevel.methodIndex. A class answers both for its own methods and for those it
    // inherits, and nullopt means that class has no operation at that ID.
    const Case cases[] = {
        {ClassKind::Gain, {1, 1}, Op::GetClassIdentification},
        {ClassKind::Gain, {1, 5}, Op::GetRole},
        {ClassKind::Gain, {2, 8}, Op::GetLabel},
        {ClassKind::Gain, {2, 10}, Op::GetOwner},
        {ClassKind::Gain, {4, 1}, Op::GetGain},
        {ClassKind::Gain, {4, 2}, Op::SetGain},
        {ClassKind::Gain, {5, 1}, std::nullopt},
        {ClassKind::FrequencyActuator, {4, 2}, Op::SetFrequency},
        {ClassKind::Switch, {4, 1}, Op::GetPosition},
        {ClassKind::Switch, {4, 5}, Op::GetPositionNames},
        {ClassKind::Switch, {4, 7}, Op::GetPositionEnabled},
        {ClassKind::Switch, {4, 9}, Op::GetPositionEnableds},
        {ClassKind::Switch, {4, 3}, std::nullopt},  // unused slots
        {ClassKind::Switch, {4, 8}, std::nullopt},
        {ClassKind::Worker, {2, 6}, std::nullopt},
        {ClassKind::BooleanActuator, {5, 1}, Op::GetSetting},
        {ClassKind::StringActuator, {5, 2}, Op::SetSetting},
        {ClassKind::Uint64Actuator, {2, 2}, Op::SetEnabled},
        {ClassKind::Float32Sensor, {3, 1}, Op::GetReadingState},
        {ClassKind::Float32Sensor, {5, 1}, Op::GetReading},
        {ClassKind::LevelSensor, {4, 1}, Op::GetReading},
        {ClassKind::LevelSensor, {5, 1}, std::nullopt},
        {ClassKind::StringSensor, {5, 1}, Op::GetString},
        {ClassKind::StringSensor, {5, 2}, Op::GetMaxLen},
        {ClassKind::ImpedanceSweepDataSensor, {4, 1}, Op::GetReading},
        {ClassKind::Block, {3, 1}, Op::GetType},
        {ClassKind::Block, {3, 5}, Op::GetMembers},
        {ClassKind::Block, {3, 6}, Op::GetMembersRecursive},
        {ClassKind::Block, {4, 1}, std::nullopt},
        {ClassKind::Agent, {2, 1}, Op::GetLabel},  // not the worker's 2.1
        {ClassKind::EventHandler, {3, 1}, Op::OnEvent},
        {ClassKind::DeviceManager, {3, 3}, Op::GetSerialNumber},
        {ClassKind::DeviceManager, {3, 6}, Op::GetModelDescription},
        {ClassKind::DeviceManager, {3, 19}, Op::GetManagers},
        {ClassKind::DeviceManager, {2, 8}, std::nullopt},  // managers are no workers
        {ClassKind::FirmwareManager, {3, 1}, Op::GetComponentVersions},
        {ClassKind::SubscriptionManager, {3, 1}, Op::AddSubscription},
        {ClassKind::SubscriptionManager, {3, 2}, Op::RemoveSubscription},
        {ClassKind::PowerManager, {3, 2}, Op::SetState},
        {ClassKind::Root, {1, 6}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(classInfo(c.kind).name) + " " + std::to_string(c.method.defLevel) + "." +
                     std::to_string(c.method.methodIndex));
        EXPECT_EQ(operationOf(c.kind, c.method), c.expected);
        if (c.expected) {
            // methodOf must map the operation back to the same ID, so each case checks the lookup
            // in both directions.
            EXPECT_EQ(methodOf(c.kind, *c.expected), c.method);
        }
    }
}

// Each operation has one method per class, and that method leads back to it: no class defines a
// method ID twice or shadows an operation it inherits.
TEST(Ocp1ClassCatalog, MethodsAndOperationsAreOneToOneInEveryClass)
{
    for (ClassKind kind : allKinds()) {
        SCOPED_TRACE(classInfo(kind).name);
        // Like allKinds, this loop relies on Operation running from 0 to OnEvent without gaps.
        for (int op = 0; op <= static_cast<int>(Operation::OnEvent); ++op) {
            const auto operation = static_cast<Operation>(op);
            const auto method = methodOf(kind, operation);
            if (!method) continue;
            // The operation's name is streamed so that a failure shows which one broke.
            EXPECT_EQ(operationOf(kind, *method), operation) << nameOf(operation);
        }
    }
}

TEST(Ocp1ClassCatalog, PropertyTypesPerClassIncludingInheritedOnes)
{
    struct Case {
        ClassKind kind;
        PropertyID property;
        std::optional<ValueType> type;
        std::optional<Operation> getter;
    };
    using V = ValueType;
    using Op = Operation;
    // type and getter are both nullopt where the class has no such property. Otherwise getter is
    // the operation that reads the property, as GetGain reads Gain's 4.1.
    const Case cases[] = {
        {ClassKind::Gain, {4, 1}, V::Float32, Op::GetGain},
        {ClassKind::Gain, {2, 1}, V::Boolean, Op::GetEnabled},
        {ClassKind::Gain, {2, 3}, V::String, Op::GetLabel},
        {ClassKind::Gain, {1, 5}, V::String, Op::GetRole},
        {ClassKind::Gain, {4, 2}, std::nullopt, std::nullopt},
        {ClassKind::Switch, {4, 1}, V::Uint16, Op::GetPosition},
        {ClassKind::Switch, {4, 3}, V::BooleanList, Op::GetPositionEnableds},
        {ClassKind::BooleanActuator, {5, 1}, V::Boolean, Op::GetSetting},
        {ClassKind::Int32Actuator, {5, 1}, V::Int32, Op::GetSetting},
        {ClassKind::Uint64Actuator, {5, 1}, V::Uint64, Op::GetSetting},
        {ClassKind::Float32Actuator, {5, 1}, V::Float32, Op::GetSetting},
        {ClassKind::StringActuator, {5, 1}, V::String, Op::GetSetting},
        {ClassKind::Uint8Sensor, {5, 1}, V::Uint8, Op::GetReading},
        {ClassKind::Uint8Sensor, {3, 1}, V::Uint8, Op::GetReadingState},
        {ClassKind::Uint64Sensor, {5, 1}, V::Uint64, Op::GetReading},
        {ClassKind::BooleanSensor, {5, 1}, V::Boolean, Op::GetReading},
        {ClassKind::LevelSensor, {4, 1}, V::Float32, Op::GetReading},
        {ClassKind::StringSensor, {5, 1}, V::String, Op::GetString},
        {ClassKind::ImpedanceSweepDataSensor, {7, 1}, V::ImpedanceSweep, Op::GetReading},
        {ClassKind::Block, {3, 2}, V::ObjectIdentificationList, Op::GetMembers},
        {ClassKind::Block, {2, 4}, V::Uint32, Op::GetOwner},
        {ClassKind::DeviceManager, {3, 4}, V::String, Op::GetDeviceName},
        {ClassKind::DeviceManager, {2, 3}, std::nullopt, std::nullopt},
        {ClassKind::FirmwareManager, {3, 1}, V::VersionList, Op::GetComponentVersions},
        {ClassKind::PowerManager, {3, 1}, V::Uint8, Op::GetState},
        {ClassKind::Agent, {2, 1}, V::String, Op::GetLabel},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(classInfo(c.kind).name) + " " + std::to_string(c.property.defLevel) + "." +
                     std::to_string(c.property.propertyIndex));
        const auto info = propertyOf(c.kind, c.property);
        // ASSERT ends the case on a presence mismatch, before *c.type could dereference an empty
        // optional.
        ASSERT_EQ(info.has_value(), c.type.has_value());
        if (!info) continue;
        EXPECT_EQ(info->type, *c.type);
        EXPECT_EQ(info->getter, c.getter);
    }
}

TEST(Ocp1ClassCatalog, PropertiesOfAClassListItsAncestorsFirstAndAgreeWithTheLookup)
{
    // Renders the IDs in the order propertiesOf returns them, so the expectations below check that
    // order as well.
    const auto ids = [](ClassKind kind) {
        std::vector<std::string> out;
        for (const ClassProperty& p : propertiesOf(kind)) {
            out.push_back(std::to_string(p.id.defLevel) + "." + std::to_string(p.id.propertyIndex));
        }
        return out;
    };
    using Ids = std::vector<std::string>;
    // Ancestors' levels come first, and a level the chain does not define is absent: Gain jumps
    // from 2.5 straight to 4.1.
    EXPECT_EQ(ids(ClassKind::Gain), (Ids{"1.1", "1.2", "1.3", "1.4", "1.5", "2.1", "2.2", "2.3", "2.4", "2.5", "4.1"}));
    EXPECT_EQ(ids(ClassKind::DeviceManager), (Ids{"1.1", "1.2", "1.3", "1.4", "1.5", "3.2", "3.3", "3.4"}));
    EXPECT_EQ(ids(ClassKind::Agent), (Ids{"1.1", "1.2", "1.3", "1.4", "1.5", "2.1", "2.2"}));

    // Every listed property must be found again by propertyOf with the same name and type.
    for (ClassKind kind : allKinds()) {
        SCOPED_TRACE(classInfo(kind).name);
        for (const ClassProperty& p : propertiesOf(kind)) {
            const auto looked = propertyOf(kind, p.id);
            ASSERT_TRUE(looked);
            EXPECT_EQ(looked->name, p.info.name);
            EXPECT_EQ(looked->type, p.info.type);
        }
    }
}

TEST(Ocp1ClassCatalog, ACapturedPropertyChangedDecodesByItsClassesPropertyType)
{
    // Decodes recorded message bytes and takes the first notification they carry.
    const auto message = decodeMessage(hex(Ocp1Test::Captured::PropertyChanged));
    const PropertyChanged changed = decodePropertyChanged(message.notifications().at(0));
    // The catalogue supplies the value type for the notified property, and the callback below
    // reads the value with that type.
    const auto info = propertyOf(ClassKind::Gain, changed.propertyID);
    ASSERT_TRUE(info);
    const auto [value, changeType] =
        readPropertyValue(changed, [&](Reader& r) { return readValue(r, info->type); });
    EXPECT_EQ(value, PropertyValue(-12.0f));
    EXPECT_EQ(changeType, PropertyChangeType::CurrentChanged);
}

TEST(Ocp1ClassCatalog, ValuesHaveTheirWireLayoutAndReadBack)
{
    struct Case {
        PropertyValue value;
        const char* wire;
    };
    // Each case gives the bytes a value must produce. Reading those bytes back with typeOf(value)
    // must return the value and consume every byte. For example, {"B", "Ä"} writes the list count
    // 0002 and then each string's code point count, so Ä's two bytes still count as 0001.
    const Case cases[] = {
        {true, "01"},
        {std::int32_t{-2}, "fffffffe"},
        {std::uint8_t{3}, "03"},
        {std::uint16_t{0x0102}, "0102"},
        {std::uint32_t{4200}, "00001068"},
        {std::uint64_t{1} << 40, "0000010000000000"},
        {-6.0f, "c0c00000"},
        {std::string("Mute"), "0004 4d757465"},
        {ClassID{1, 1, 1, 5}, "0004 0001 0001 0001 0005"},
        {std::vector<std::string>{"B", "\xc3\x84"}, "0002 0001 42 0001 c384"},
        {std::vector<bool>{true, false, true}, "0003 01 00 01"},
        {std::vector<Port>{{4096, 2, 1, "Out"}}, "0001 00001000 02 0001 0003 4f7574"},
        {std::vector<ObjectIdentification>{{4200, {{1, 1, 1, 5}, 2}}}, "0001 00001068 0004 0001 0001 0001 0005 0002"},
        {std::vector<Version>{{3, 2, 17, 6}}, "0001 00000003 00000002 00000011 0006"},
        {ModelDescription{"Vesk", "KA-P8", "5.2.17"},
         "0004 5665736b 0005 4b412d5038 0006 352e322e3137"},
        {ImpedanceSweep{{8.0f}, {-1.0f}, {20.0f}}, "0001 41000000 0001 bf800000 0001 41a00000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wire);
        Writer w;
        writeValue(w, c.value);
        EXPECT_EQ(toHex(w.bytes()), normalized(c.wire));
        Reader r(w.bytes());
        EXPECT_EQ(readValue(r, typeOf(c.value)), c.value);
        EXPECT_EQ(r.remaining(), 0u);
    }
    // Short bytes are refused like any other truncated value.
    const auto truncated = hex("0002 0001 42");
    Reader r(truncated);
    EXPECT_THROW(readValue(r, ValueType::StringList), DecodeError);
}
