// What a controller reads over OCP.1 against what the simulator's own object model says, read in
// process: the tree, the identity of every object, and each shape of getter.

#include "SimFrontTestSupport.h"

using namespace SimFrontTest;
using namespace OCAModel;
using Ocp1::PropertyValue;
using V = Ocp1::ValueType;

namespace {

// Both fixtures add nothing to FrontFixture; the two names only split the tree tests from the
// getter tests.
class SimFrontTree : public FrontFixture {};
class SimFrontGetters : public FrontFixture {};

// Pairs the model object's own class ID and class version in the wire type, so it compares
// directly with a decoded member or identification.
Ocp1::ClassIdentification classOf(IOcaRoot& object) { return {object.GetClassID(), object.GetClassVersion()}; }

}  // namespace

// For each simulated device, the root block's recursive member list as a controller decodes it
// must equal walk's list of the model, entry by entry and in the same order.
TEST_F(SimFrontTree, RecursiveMembersOfTheRootAreTheSimulatorsTreeInOrder)
{
    for (const char* descriptor : {kP8, kLite}) {
        SCOPED_TRACE(descriptor);
        auto& controller = connect(descriptor);
        // Method 3.6 of the root block; its one result is a list of block members, each with the
        // member's identification and its container's object number.
        const auto reply = controller.call(RootBlockONo, {3, 6});
        ASSERT_EQ(reply.status, Ocp1::StatusCode::OK);
        ASSERT_EQ(reply.parameterCount, 1);
        Ocp1::Reader r(reply.parameters);
        // Each element is decoded with blockMember; expectEnd then fails if bytes remain after the
        // list, which would mean the count or an element's size was read wrong.
        const auto members = r.list([](Ocp1::Reader& reader) { return reader.blockMember(); });
        EXPECT_NO_THROW(r.expectEnd());

        // walk gives each object of the model tree with the object number of the block that holds
        // it.
        const auto expected = walk(device(descriptor));
        ASSERT_EQ(members.size(), expected.size());
        // A floor on the size, so that an empty or cut-short tree cannot pass merely because both
        // sides agree.
        ASSERT_GT(expected.size(), 50u);
        for (std::size_t i = 0; i < expected.size(); ++i) {
            auto& object = *expected[i].object;
            SCOPED_TRACE(i);
            EXPECT_EQ(members[i].memberObjectIdentification.ono, object.GetObjectNumber());
            EXPECT_EQ(members[i].memberObjectIdentification.classIdentification, classOf(object));
            EXPECT_EQ(members[i].containerObjectNumber, expected[i].container);
            // The owner the object reports itself is the container the list names.
            OcaONo owner = 0;
            // Casting to a reference throws std::bad_cast for an object that is not a worker, so
            // every listed object must be one; its reported owner is a second source for the
            // container besides walk.
            ASSERT_EQ(dynamic_cast<IOcaWorker&>(object).GetOwner(owner), 0);
            EXPECT_EQ(members[i].containerObjectNumber, owner);
        }
    }
}

// On one device, every object and the root block must answer class identification, role, label
// and, for blocks, members and type over the wire as the model does.
TEST_F(SimFrontTree, EveryObjectsIdentityAndEveryBlocksMembersAgree)
{
    auto& controller = connect(kP8);
    auto& dev = device(kP8);
    auto all = walk(dev);
    // The root block is appended with container 0 so that its own identity is checked along with
    // the objects walk returns.
    all.push_back({dev.GetOcaObject(rootBlockIdentification()).lock(), 0});
    for (const auto& found : all) {
        auto& object = *found.object;
        const auto ono = object.GetObjectNumber();
        std::string role;
        object.GetRole(role);
        SCOPED_TRACE(role);

        // Only the leading class identification of 1.1's reply is decoded and compared; no end
        // check follows, so trailing parameters are not examined.
        const auto identification = controller.call(ono, {1, 1});
        ASSERT_EQ(identification.status, 0);
        Ocp1::Reader r(identification.parameters);
        EXPECT_EQ(r.classIdentification(), classOf(object));

        // Role over 1.5 and label over 2.8 are each one string result, compared with the model
        // getter's output.
        EXPECT_EQ(results(controller.call(ono, {1, 5}), {V::String}), std::vector<PropertyValue>{role});
        std::string label;
        ASSERT_EQ(dynamic_cast<IOcaWorker&>(object).GetLabel(label), 0);
        EXPECT_EQ(results(controller.call(ono, {2, 8}), {V::String}), std::vector<PropertyValue>{label});

        // Only blocks have members and a type; other objects stop after the label.
        if (auto* block = dynamic_cast<IOcaBlock*>(&object)) {
            std::vector<OcaObjectIdentification> members;
            ASSERT_EQ(block->GetMembers(members), 0);
            std::vector<Ocp1::ObjectIdentification> expected;
            for (const auto& m : members) {
                // Converts each model identification to the wire's object number and class pair,
                // keeping GetMembers' order, since the lists are compared element by element.
                expected.push_back({m.ONo, {m.ClassIdentification.ClassID, m.ClassIdentification.ClassVersion}});
            }
            // The block's member list over 3.5 is compared with GetMembers, not with walk.
            EXPECT_EQ(results(controller.call(ono, {3, 5}), {V::ObjectIdentificationList}),
                      std::vector<PropertyValue>{expected});
            // The braces refuse a narrowing conversion, so this line only compiles while GetType's
            // value converts to an unsigned 32-bit result without narrowing.
            EXPECT_EQ(results(controller.call(ono, {3, 1}), {V::Uint32}),
                      std::vector<PropertyValue>{std::uint32_t{block->GetType()}});
        }
    }
}

// On each device, the device, firmware and power managers must answer over the wire as the model's
// managers do.
TEST_F(SimFrontGetters, ManagersAnswerAsTheSimulatorsManagers)
{
    for (const char* descriptor : {kP8, kLite}) {
        SCOPED_TRACE(descriptor);
        auto& controller = connect(descriptor);
        auto& dev = device(descriptor);
        // dynamic_pointer_cast yields null for an expired object or one of another class; the
        // assertion below stops the case before either pointer is used.
        auto manager =
            std::dynamic_pointer_cast<IOcaDeviceManager>(dev.GetOcaObject(deviceManagerIdentification()).lock());
        auto firmware =
            std::dynamic_pointer_cast<IOcaFirmwareManager>(dev.GetOcaObject(firmwareManagerIdentification()).lock());
        ASSERT_TRUE(manager && firmware);

        std::string serial;
        std::string name;
        OcaModelDescription model;
        ASSERT_EQ(manager->GetSerialNumber(serial), 0);
        ASSERT_EQ(manager->GetDeviceName(name), 0);
        ASSERT_EQ(manager->GetModelDescription(model), 0);
        // The simulator's serial number is the descriptor string it was created from.
        EXPECT_EQ(serial, descriptor);
        EXPECT_EQ(results(controller.call(DeviceManagerONo, {3, 3}), {V::String}), std::vector<PropertyValue>{serial});
        EXPECT_EQ(results(controller.call(DeviceManagerONo, {3, 4}), {V::String}), std::vector<PropertyValue>{name});
        const Ocp1::ModelDescription description{model.Manufacturer, model.Name, model.Version};
        EXPECT_EQ(results(controller.call(DeviceManagerONo, {3, 6}), {V::ModelDescription}),
                  std::vector<PropertyValue>{description});

        // The managers as GetManagers lists them: number, name, class ID, class version.
        std::vector<OcaManagerDescriptor> managers;
        ASSERT_EQ(manager->GetManagers(managers), 0);
        // 3.19 is decoded field by field rather than through results; the count must match first,
        // or the loop below would read past or fall short of the list.
        const auto reply = controller.call(DeviceManagerONo, {3, 19});
        ASSERT_EQ(reply.status, 0);
        Ocp1::Reader r(reply.parameters);
        ASSERT_EQ(r.u16(), managers.size());
        for (const auto& m : managers) {
            EXPECT_EQ(r.u32(), m.ObjectNumber);
            EXPECT_EQ(r.string(), m.Name);
            EXPECT_EQ(r.classID(), m.ClassID);
            EXPECT_EQ(r.u16(), m.ClassVersion);
        }
        EXPECT_NO_THROW(r.expectEnd());

        // Firmware versions travel without their names.
        std::vector<OcaVersion> versions;
        ASSERT_EQ(firmware->GetComponentVersions(versions), 0);
        std::vector<Ocp1::Version> expected;
        for (const auto& v : versions) expected.push_back({v.Major, v.Minor, v.Build, v.Component});
        EXPECT_EQ(results(controller.call(FirmwareManagerONo, {3, 1}), {V::VersionList}),
                  std::vector<PropertyValue>{expected});

        // The power manager's 3.1 is checked against the constant 1 as one unsigned byte, not
        // against a model getter.
        EXPECT_EQ(results(controller.call(PowerManagerONo, {3, 1}), {V::Uint8}),
                  std::vector<PropertyValue>{std::uint8_t{1}});
    }
}

// One case per shape of getter the simulated objects have: the wire's results against the same
// getter called in process.
TEST_F(SimFrontGetters, EachShapeOfGetterAgreesWithTheObjectsOwnAnswer)
{
    // One getter: the device and object by role, the wire method, the result types to decode, and
    // the same getter called on the model object.
    struct Case {
        const char* descriptor;
        const char* role;
        Ocp1::MethodID method;
        std::vector<V> types;
        std::function<std::vector<PropertyValue>(IOcaRoot&)> inProcess;
        std::optional<std::size_t> count = std::nullopt;  // results, when not one per type
    };
    // Cases may repeat a role with another method (TempLevel's reading and reading state) or name
    // a role on both devices with another class (RPM.Mode is a switch on kP8, a uint8 sensor on
    // kLite).
    const std::vector<Case> cases{
        {kP8, "Dev.Channels.0.Attenuation", {4, 1}, {V::Float32, V::Float32, V::Float32},
         [](IOcaRoot& o) {
             float v{}, lo{}, hi{};
             // An EXPECT inside a case fails the test when the model getter returns nonzero, while
             // the comparison still runs with whatever the outputs hold.
             EXPECT_EQ(dynamic_cast<IOcaGain&>(o).GetGain(v, lo, hi), 0);
             return std::vector<PropertyValue>{v, lo, hi};
         }},
        {kP8, "Dev.Channels.0.Mute", {5, 1}, {V::Boolean},
         [](IOcaRoot& o) {
             bool v{};
             EXPECT_EQ(dynamic_cast<IOcaBooleanActuator&>(o).GetSetting(v), 0);
             return std::vector<PropertyValue>{v};
         }},
        {kP8, "Dev.PSU.BEL.NomCurrent", {5, 1}, {V::Float32, V::Float32, V::Float32},
         [](IOcaRoot& o) {
             float v{}, lo{}, hi{};
             EXPECT_EQ(dynamic_cast<IOcaFloat32Actuator&>(o).GetSetting(v, lo, hi), 0);
             return std::vector<PropertyValue>{v, lo, hi};
         }},
        {kP8, "Dev.Channels.0.Label", {5, 1}, {V::String},
         [](IOcaRoot& o) {
             std::string v;
             EXPECT_EQ(dynamic_cast<IOcaStringActuator&>(o).GetSetting(v), 0);
             return std::vector<PropertyValue>{v};
         }},
        {kP8, "Dev.Channels.RPM.Mode", {4, 1}, {V::Uint16, V::Uint16, V::Uint16},
         [](IOcaRoot& o) {
             OcaPositionNumber v{}, lo{}, hi{};
             EXPECT_EQ(dynamic_cast<IOcaSwitch&>(o).GetPosition(v, lo, hi), 0);
             return std::vector<PropertyValue>{v, lo, hi};
         }},
        {kP8, "Dev.Channels.0.ISVPL.Profile", {4, 5}, {V::StringList},
         [](IOcaRoot& o) {
             std::vector<std::string> v;
             EXPECT_EQ(dynamic_cast<IOcaSwitch&>(o).GetPositionNames(v), 0);
             return std::vector<PropertyValue>{v};
         }},
        {kP8, "Dev.Channels.0.LoadPilot.Calibration", {4, 9}, {V::BooleanList},
         [](IOcaRoot& o) {
             std::vector<bool> v;
             EXPECT_EQ(dynamic_cast<IOcaSwitch&>(o).GetPositionEnableds(v), 0);
             return std::vector<PropertyValue>{v};
         }},
        {kP8, "Dev.Status.TempLevel", {5, 1}, {V::Uint8, V::Uint8, V::Uint8},
         [](IOcaRoot& o) {
             std::uint8_t v{}, lo{}, hi{};
             EXPECT_EQ(dynamic_cast<IOcaUint8Sensor&>(o).GetReading(v, lo, hi), 0);
             return std::vector<PropertyValue>{v, lo, hi};
         }},
        {kP8, "Dev.Status.TempLevel", {3, 1}, {V::Uint8},
         [](IOcaRoot& o) {
             OcaSensorReadingState v{};
             EXPECT_EQ(dynamic_cast<IOcaSensor&>(o).GetReadingState(v), 0);
             // The reading state is an enumeration sent as one unsigned byte, so it is cast to
             // std::uint8_t to compare with the decoded result.
             return std::vector<PropertyValue>{static_cast<std::uint8_t>(v)};
         }},
        {kP8, "Dev.Channels.0.AmpGain", {4, 1}, {V::Float32, V::Float32, V::Float32},
         [](IOcaRoot& o) {
             float v{}, lo{}, hi{};
             EXPECT_EQ(dynamic_cast<IOcaLevelSensor&>(o).GetReading(v, lo, hi), 0);
             return std::vector<PropertyValue>{v, lo, hi};
         }},
        {kP8, "Dev.PSU.BEL.ActualCurrent", {5, 1}, {V::Float32, V::Float32, V::Float32},
         [](IOcaRoot& o) {
             float v{}, lo{}, hi{};
             EXPECT_EQ(dynamic_cast<IOcaFloat32Sensor&>(o).GetReading(v, lo, hi), 0);
             return std::vector<PropertyValue>{v, lo, hi};
         }},
        {kP8, "Dev.Channels.0.LoadPilot.LastCalibrationTime", {5, 1}, {V::Uint64, V::Uint64, V::Uint64},
         [](IOcaRoot& o) {
             std::uint64_t v{}, lo{}, hi{};
             EXPECT_EQ(dynamic_cast<IOcaUint64Sensor&>(o).GetReading(v, lo, hi), 0);
             return std::vector<PropertyValue>{v, lo, hi};
         }},
        {kP8, "Dev.Channels.0.Bridged", {5, 1}, {V::Boolean},
         [](IOcaRoot& o) {
             bool v{};
             EXPECT_EQ(dynamic_cast<IOcaBooleanSensor&>(o).GetReading(v), 0);
             return std::vector<PropertyValue>{v};
         }},
        {kP8, "Dev.Channels.0.DspName", {5, 1}, {V::String},
         [](IOcaRoot& o) {
             std::string v;
             EXPECT_EQ(dynamic_cast<IOcaStringSensor&>(o).GetString(v), 0);
             return std::vector<PropertyValue>{v};
         }},
        {kP8, "Dev.Channels.0.DspName", {5, 2}, {V::Uint16},
         [](IOcaRoot& o) {
             std::uint16_t v{};
             EXPECT_EQ(dynamic_cast<IOcaStringSensor&>(o).GetMaxLen(v), 0);
             return std::vector<PropertyValue>{v};
         }},
        {kP8, "Dev.Channels.0.ImpedanceSweep.Data", {4, 1}, {V::ImpedanceSweep},
         [](IOcaRoot& o) {
             // One GetReading fills the sweep's three vectors; the case's count of 3 lets results
             // take three wire results for the single ImpedanceSweep type.
             Ocp1::ImpedanceSweep v;
             EXPECT_EQ(dynamic_cast<IOcaVeskImpedanceSweepDataSensor&>(o).GetReading(v.resistances, v.phases,
                                                                                   v.frequencies),
                       0);
             return std::vector<PropertyValue>{v};
         },
         3},
        {kLite, "Dev.Channels.RPM.Mode", {5, 1}, {V::Uint8, V::Uint8, V::Uint8},
         [](IOcaRoot& o) {
             std::uint8_t v{}, lo{}, hi{};
             EXPECT_EQ(dynamic_cast<IOcaUint8Sensor&>(o).GetReading(v, lo, hi), 0);
             return std::vector<PropertyValue>{v, lo, hi};
         }},
        {kLite, "Dev.Channels.3.Attenuation", {2, 1}, {V::Boolean},
         [](IOcaRoot& o) {
             bool v{};
             EXPECT_EQ(dynamic_cast<IOcaWorker&>(o).GetEnabled(v), 0);
             return std::vector<PropertyValue>{v};
         }},
    };
    // One connection per descriptor, made on the first case that names it and reused by later
    // ones; the map holds pointers to what connect returns.
    std::map<std::string, Controller*> controllers;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.role) + " " + std::to_string(c.method.defLevel) + "." +
                     std::to_string(c.method.methodIndex));
        auto& controller = controllers.count(c.descriptor) ? *controllers[c.descriptor]
                                                           : *(controllers[c.descriptor] = &connect(c.descriptor));
        auto target = object(c.descriptor, c.role);
        ASSERT_TRUE(target);
        // The wire call goes out before the model getter runs; both sides are vectors of
        // PropertyValue compared as a whole, so a missing or extra result fails too.
        const auto wire = results(controller.call(target->GetObjectNumber(), c.method, 0), c.types, c.count);
        EXPECT_EQ(wire, c.inProcess(*target));
    }
}
