// Every model's tree holds each object the frame and channel property tables bind to, with the
// interface the binding expects, exactly where the model has the feature.

#include <map>
#include <regex>
#include <set>

#include "TestSupport.h"

using namespace OCAModel;
using namespace VeskTest;

namespace {

// One model's expected shape. The flags are read through the member pointers in Row, so adding a
// feature needs a flag here and a column in the table below.
struct ModelFeatures {
    const char* name;
    std::size_t channels;
    bool bel;
    bool rpm;          // flexi mode switch
    bool rpmReadOnly;  // "Dev.Channels.RPM.Mode" present, but not a switch
    bool bridge;
    bool loadPilot;
};

// What each model is meant to have, written down independently of the library's catalogue.
const std::vector<ModelFeatures> expectedModels = {
    {"KA-408", 4, false, true, false, true, true},     {"KA-416", 4, true, true, false, true, true},
    {"KA-432", 4, true, true, false, true, true},      {"KA-204", 2, false, false, false, true, false},
    {"KA-108", 1, false, false, false, false, false},  {"KA-104", 1, false, false, false, false, false},
    {"KA-X4", 4, true, false, false, true, true},      {"KA-D2", 2, false, false, false, true, true},
    {"KA-X4 Lite", 4, false, false, true, false, false}, {"KA-X4 Pro", 4, true, true, false, true, true},
    {"KA-M4", 4, false, false, false, false, true},    {"KA-M8", 8, false, false, false, true, true},
    {"KA-P4", 4, true, true, false, false, true},      {"KA-P8", 8, true, true, false, true, true},
};

// Selects which check expectInterface runs on an object.
enum class Expect { BooleanActuator, Float32Actuator, Gain, Switch, StringActuator, Uint8Sensor, Uint64Sensor,
                    Float32Sensor, LevelSensor, BooleanSensor, StringSensor, SweepData, Block };

// Checks the interface and that the getter its binding uses answers with status 0.
void expectInterface(const std::string& role, const std::shared_ptr<IOcaRoot>& object, Expect expect)
{
    // The trace labels failures with the role. A failed ASSERT leaves only expectInterface, and
    // checking of the other roles goes on.
    SCOPED_TRACE(role);
    ASSERT_TRUE(object) << "missing";
    switch (expect) {
    case Expect::BooleanActuator: {
        auto o = std::dynamic_pointer_cast<IOcaBooleanActuator>(object);
        ASSERT_TRUE(o);
        bool v;
        EXPECT_EQ(o->GetSetting(v), 0);
        break;
    }
    // Writes the lower limit and reads it back, then expects anything above the upper limit to be
    // refused with ParameterOutOfRange. This check changes the device's setting.
    case Expect::Float32Actuator: {
        auto o = std::dynamic_pointer_cast<IOcaFloat32Actuator>(object);
        ASSERT_TRUE(o);
        float v, lo, hi;
        ASSERT_EQ(o->GetSetting(v, lo, hi), 0);
        EXPECT_LE(lo, v);
        EXPECT_LE(v, hi);
        EXPECT_EQ(o->SetSetting(lo), 0);
        EXPECT_EQ(o->GetSetting(v, lo, hi), 0);
        EXPECT_EQ(v, lo);
        EXPECT_EQ(o->SetSetting(hi + 1.0f), OcaStatusCode::ParameterOutOfRange);
        break;
    }
    case Expect::Gain: {
        auto o = std::dynamic_pointer_cast<IOcaGain>(object);
        ASSERT_TRUE(o);
        float v, lo, hi;
        ASSERT_EQ(o->GetGain(v, lo, hi), 0);
        // -12.5 dB must be accepted by every model's attenuation.
        EXPECT_EQ(o->SetGain(-12.5f), 0);
        EXPECT_EQ(o->GetGain(v, lo, hi), 0);
        EXPECT_EQ(v, -12.5f);
        break;
    }
    case Expect::Switch: {
        auto o = std::dynamic_pointer_cast<IOcaSwitch>(object);
        ASSERT_TRUE(o);
        OcaPositionNumber p, lo, hi;
        ASSERT_EQ(o->GetPosition(p, lo, hi), 0);
        std::vector<std::string> names;
        std::vector<bool> enableds;
        EXPECT_EQ(o->GetPositionNames(names), 0);
        EXPECT_EQ(o->GetPositionEnableds(enableds), 0);
        // There must be one name per position, for example 3 names for positions 0 to 2. Position
        // 1 must be queryable, so every switch is expected to have one.
        EXPECT_EQ(names.size(), static_cast<std::size_t>(hi - lo + 1));
        EXPECT_EQ(enableds.size(), names.size());
        bool enabled;
        EXPECT_EQ(o->GetPositionEnabled(1, enabled), 0);
        break;
    }
    case Expect::StringActuator: {
        auto o = std::dynamic_pointer_cast<IOcaStringActuator>(object);
        ASSERT_TRUE(o);
        std::string v;
        EXPECT_EQ(o->GetSetting(v), 0);
        // Writes a label and reads it back, changing the channel label on the device under test.
        EXPECT_EQ(o->SetSetting("Sub left"), 0);
        EXPECT_EQ(o->GetSetting(v), 0);
        EXPECT_EQ(v, "Sub left");
        break;
    }
    case Expect::Uint8Sensor: {
        auto o = std::dynamic_pointer_cast<IOcaUint8Sensor>(object);
        ASSERT_TRUE(o);
        std::uint8_t v, lo, hi;
        EXPECT_EQ(o->GetReading(v, lo, hi), 0);
        break;
    }
    case Expect::Uint64Sensor: {
        auto o = std::dynamic_pointer_cast<IOcaUint64Sensor>(object);
        ASSERT_TRUE(o);
        std::uint64_t v, lo, hi;
        EXPECT_EQ(o->GetReading(v, lo, hi), 0);
        break;
    }
    case Expect::Float32Sensor: {
        auto o = std::dynamic_pointer_cast<IOcaFloat32Sensor>(object);
        ASSERT_TRUE(o);
        float v, lo, hi;
        EXPECT_EQ(o->GetReading(v, lo, hi), 0);
        break;
    }
    case Expect::LevelSensor: {
        auto o = std::dynamic_pointer_cast<IOcaLevelSensor>(object);
        ASSERT_TRUE(o);
        float v, lo, hi;
        EXPECT_EQ(o->GetReading(v, lo, hi), 0);
        break;
    }
    case Expect::BooleanSensor: {
        auto o = std::dynamic_pointer_cast<IOcaBooleanSensor>(object);
        ASSERT_TRUE(o);
        bool v;
        EXPECT_EQ(o->GetReading(v), 0);
        break;
    }
    case Expect::StringSensor: {
        auto o = std::dynamic_pointer_cast<IOcaStringSensor>(object);
        ASSERT_TRUE(o);
        std::string v;
        EXPECT_EQ(o->GetString(v), 0);
        break;
    }
    case Expect::SweepData: {
        auto o = std::dynamic_pointer_cast<IOcaVeskImpedanceSweepDataSensor>(object);
        ASSERT_TRUE(o);
        OcaSensorReadingState state;
        // An impedance sweep reports a reading state and three float vectors. Here both getters
        // only have to answer with status 0.
        EXPECT_EQ(o->GetReadingState(state), 0);
        std::vector<float> r, p, f;
        EXPECT_EQ(o->GetReading(r, p, f), 0);
        break;
    }
    case Expect::Block:
        EXPECT_TRUE(std::dynamic_pointer_cast<IOcaBlock>(object));
        break;
    }
}

struct Row {
    // The feature pointer selects the ModelFeatures flag the row depends on.
    std::string role;  // for channels: the suffix after "Dev.Channels.<n>"
    Expect expect;
    bool ModelFeatures::*feature;  // null: always present
};

// Roles that are absolute, one object per frame.
const std::vector<Row> frameRows = {
    {"Dev.PSU.Status.TempLevel", Expect::Uint8Sensor, nullptr},
    {"Dev.Status.TempLevel", Expect::Uint8Sensor, nullptr},
    {"Dev.Status.Status", Expect::StringSensor, nullptr},
    {"Dev.Status.StatusReason", Expect::StringSensor, nullptr},
    {"Dev.PSU.BEL", Expect::Block, &ModelFeatures::bel},
    {"Dev.PSU.BEL.NomCurrent", Expect::Float32Actuator, &ModelFeatures::bel},
    {"Dev.PSU.BEL.DesiredType", Expect::Switch, &ModelFeatures::bel},
    {"Dev.PSU.BEL.ActualCurrent", Expect::Float32Sensor, &ModelFeatures::bel},
    {"Dev.Selected", Expect::BooleanActuator, nullptr},
    {"Dev.Reset.Soft", Expect::BooleanActuator, nullptr},
    {"Dev.Channels", Expect::Block, nullptr},
};

// Suffixes appended to "Dev.Channels.<n>", checked on every channel of the model.
const std::vector<Row> channelRows = {
    {".Label", Expect::StringActuator, nullptr},
    {".ModuleName", Expect::StringSensor, nullptr},
    {".DspName", Expect::StringSensor, nullptr},
    {".Status.Status", Expect::StringSensor, nullptr},
    {".Status.StatusReason", Expect::StringSensor, nullptr},
    {".Status.LoadStatus", Expect::StringSensor, nullptr},
    {".Status.LoadStatusReason", Expect::StringSensor, nullptr},
    {".Status.SignalStatus", Expect::StringSensor, nullptr},
    {".Status.SignalStatusReason", Expect::StringSensor, nullptr},
    {".Mute", Expect::BooleanActuator, nullptr},
    {".AmpGain", Expect::LevelSensor, nullptr},
    {".Attenuation", Expect::Gain, nullptr},
    {".ISVPL.Threshold", Expect::Float32Sensor, nullptr},
    {".ISVPL.ActualThreshold", Expect::Float32Sensor, nullptr},
    {".ISVPL.Profile", Expect::Switch, nullptr},
    {".Status.TempLevel", Expect::Uint8Sensor, nullptr},
    {".LoadPilot.Enabled", Expect::BooleanActuator, &ModelFeatures::loadPilot},
    {".LoadPilot.LastCalibrationTime", Expect::Uint64Sensor, &ModelFeatures::loadPilot},
    {".LoadPilot.Calibration", Expect::Switch, &ModelFeatures::loadPilot},
    {".ImpedanceSweep.Measurement", Expect::Switch, &ModelFeatures::loadPilot},
    {".ImpedanceSweep.Data", Expect::SweepData, &ModelFeatures::loadPilot},
    {".Bridged", Expect::BooleanSensor, &ModelFeatures::bridge},
    {".RPM.DesiredVPL", Expect::Float32Actuator, &ModelFeatures::rpm},
    {".RPM.CrestFactor", Expect::Float32Actuator, &ModelFeatures::rpm},
    {".RPM.ZNominalLoad", Expect::Float32Actuator, &ModelFeatures::rpm},
};

// Checked under both ".LoadPilot.Low" and ".LoadPilot.High", and only on models with loadPilot.
const std::vector<std::pair<std::string, Expect>> toneRows = {
    {".CableImpedance", Expect::Float32Actuator}, {".ReadImpedance", Expect::Float32Sensor},
    {".Frequency", Expect::Float32Actuator},      {".ReferenceImpedance", Expect::Float32Actuator},
    {".UpperThreshold", Expect::Float32Actuator}, {".LowerThreshold", Expect::Float32Actuator},
    {".Amplitude", Expect::Float32Actuator},      {".Factor", Expect::Float32Actuator},
};

void checkTree(IOcaDevice& device, const ModelFeatures& model)
{
    // One walk feeds every check. Roles must be unique, object numbers must be unique and at least
    // 4096, and looking an object up by its number alone must give back the same object.
    const auto objects = walk(device);
    std::map<std::string, std::shared_ptr<IOcaRoot>> byRole;
    std::set<OcaONo> numbers;
    for (const auto& [role, object] : objects) {
        EXPECT_TRUE(byRole.emplace(role, object).second) << "role twice: " << role;
        const auto ono = object->GetObjectNumber();
        EXPECT_GE(ono, 4096u) << role;
        EXPECT_TRUE(numbers.insert(ono).second) << "object number twice: " << ono;
        // Found by number alone, whatever class is asked for.
        EXPECT_EQ(device.GetOcaObject(OcaObjectIdentification(ono, {}, 0)).lock(), object) << role;
    }
    // The count check keeps operator[] from inserting null entries for missing roles.
    auto present = [&](const std::string& role) { return byRole.count(role) ? byRole[role] : nullptr; };

    for (const auto& row : frameRows) {
        // Objects the model should lack are checked too, so an extra object fails the test just as
        // a missing one does.
        const bool wanted = row.feature == nullptr || model.*row.feature;
        if (wanted) {
            expectInterface(row.role, present(row.role), row.expect);
        } else {
            EXPECT_FALSE(present(row.role)) << row.role << " where the model has no such feature";
        }
    }
    const auto mode = present("Dev.Channels.RPM.Mode");
    EXPECT_EQ(std::dynamic_pointer_cast<IOcaSwitch>(mode) != nullptr, model.rpm);
    // With rpm the mode object is a switch. With rpmReadOnly it exists but is not a switch, as on
    // "KA-X4 Lite". With neither it is absent.
    EXPECT_EQ(mode != nullptr, model.rpm || model.rpmReadOnly);
    if (model.rpm) expectInterface("Dev.Channels.RPM.Mode", mode, Expect::Switch);

    // The channel blocks the frame discovers: members of "Dev.Channels" named by number.
    auto channelsBlock = std::dynamic_pointer_cast<IOcaBlock>(present("Dev.Channels"));
    ASSERT_TRUE(channelsBlock);
    std::vector<OcaObjectIdentification> members;
    ASSERT_EQ(channelsBlock->GetMembers(members), 0);
    // Only direct members of "Dev.Channels" whose role is a plain number are counted, so the
    // RPM.Mode member is skipped.
    const std::regex channelRole(R"(^Dev\.Channels\.(\d+)$)");
    std::set<unsigned long> found;
    for (const auto& member : members) {
        std::string role;
        device.GetOcaObject(member).lock()->GetRole(role);
        std::smatch match;
        if (std::regex_match(role, match, channelRole)) found.insert(std::stoul(match[1]));
    }
    ASSERT_EQ(found.size(), model.channels);
    // n distinct non-negative numbers whose largest is n-1 must be exactly 0 to n-1, so there can
    // be no gaps.
    EXPECT_EQ(*found.rbegin(), model.channels - 1);

    for (std::size_t n = 0; n < model.channels; ++n) {
        const std::string prefix = "Dev.Channels." + std::to_string(n);
        expectInterface(prefix, present(prefix), Expect::Block);
        for (const auto& row : channelRows) {
            const bool wanted = row.feature == nullptr || model.*row.feature;
            if (wanted) {
                expectInterface(prefix + row.role, present(prefix + row.role), row.expect);
            } else {
                EXPECT_FALSE(present(prefix + row.role)) << prefix + row.role;
            }
        }
        // The tone rows sit one level deeper than the channel rows, under each of the two
        // LoadPilot tones.
        for (const char* tone : {".LoadPilot.Low", ".LoadPilot.High"}) {
            for (const auto& [suffix, expect] : toneRows) {
                const auto role = prefix + tone + suffix;
                if (model.loadPilot) {
                    expectInterface(role, present(role), expect);
                } else {
                    EXPECT_FALSE(present(role)) << role;
                }
            }
        }
    }

    // The managers at their fixed numbers, with their AES70 classes.
    auto deviceManager = manager<IOcaDeviceManager>(device, 1);
    // The managers are expected at object numbers 1, 3, 4 and 5 and the root block at 100, each
    // with its own class ID.
    ASSERT_TRUE(deviceManager);
    EXPECT_EQ(deviceManager->GetClassID(), (OcaClassID{1, 3, 1}));
    OcaModelDescription description;
    ASSERT_EQ(deviceManager->GetModelDescription(description), 0);
    EXPECT_EQ(description.Name, model.name);
    std::string text;
    EXPECT_EQ(deviceManager->GetSerialNumber(text), 0);
    // Setting and reading back the name changes the device under test.
    EXPECT_EQ(deviceManager->SetDeviceName("Rack 3"), 0);
    EXPECT_EQ(deviceManager->GetDeviceName(text), 0);
    EXPECT_EQ(text, "Rack 3");
    auto power = manager<IOcaPowerManager>(device, 5);
    ASSERT_TRUE(power);
    EXPECT_EQ(power->GetClassID(), (OcaClassID{1, 3, 5}));
    EXPECT_EQ(power->SetState(2), 0);
    OcaPowerState state = 0;
    EXPECT_EQ(power->GetState(state), 0);
    EXPECT_EQ(state, 2);
    // Power state 2 is accepted and 0 is refused.
    EXPECT_EQ(power->SetState(0), OcaStatusCode::ParameterOutOfRange);
    auto firmware = manager<IOcaFirmwareManager>(device, 3);
    ASSERT_TRUE(firmware);
    EXPECT_EQ(firmware->GetClassID(), (OcaClassID{1, 3, 3}));
    auto subscriptions = manager<IOcaSubscriptionManager>(device, 4);
    ASSERT_TRUE(subscriptions);
    EXPECT_EQ(subscriptions->GetClassID(), (OcaClassID{1, 3, 4}));
    auto root = manager<IOcaBlock>(device, 100);
    ASSERT_TRUE(root);
    EXPECT_EQ(root->GetClassID(), (OcaClassID{1, 1, 3}));
    // The root block's type must be 1.
    EXPECT_EQ(root->GetType(), 1u);

    // These numbers belong to no object: 0, gaps between and around the managers and the root, the
    // number just below 4096, the number just past a dense run from 4096 with one per walked
    // object, and the largest value. Lookup must throw even though a class and version are given.
    for (OcaONo unknown : {0u, 2u, 6u, 99u, 101u, 4095u, 4096u + static_cast<OcaONo>(objects.size()), 0xFFFFFFFFu}) {
        EXPECT_THROW(device.GetOcaObject(OcaObjectIdentification(unknown, {1, 1, 3}, 1)), IOcaDevice::ObjectNotFoundException)
            << unknown;
    }
}

// Adds nothing of its own beyond ExtensionFixture.
class VeskTreeWalk : public ExtensionFixture {};

}  // namespace

TEST_F(VeskTreeWalk, EveryModelHasTheObjectsItsFeaturesCallFor)
{
    // One simulated amplifier per expected model, with serial "TW-<index>".
    nlohmann::json amplifiers = nlohmann::json::array();
    for (std::size_t i = 0; i < expectedModels.size(); ++i) {
        amplifiers.push_back(amplifier("TW-" + std::to_string(i), expectedModels[i].name));
    }
    start(settings(amplifiers));
    // The test waits for every model's announcement, so each live instance exists before its tree
    // is compared.
    ASSERT_TRUE(waitForAnnouncements(expectedModels.size()));

    const auto factories = host->factories();
    // Exactly one factory per expected model, with no extra models.
    ASSERT_EQ(factories.size(), expectedModels.size());
    for (std::size_t i = 0; i < expectedModels.size(); ++i) {
        const auto& model = expectedModels[i];
        SCOPED_TRACE(model.name);
        ASSERT_TRUE(factories.count(model.name));
        EXPECT_EQ(factories.at(model.name)->getTypeId(), model.name);

        // A virtual device of the model, as the user interface creates it.
        auto virtualInstance = factories.at(model.name)->createInstance();
        // A factory instance starts Virtual; checkTree then also exercises its setters.
        ASSERT_TRUE(virtualInstance);
        EXPECT_EQ(virtualInstance->getState(), DeviceLayer::InstanceState::Virtual);
        checkTree(*virtualInstance, model);

        // A found amplifier of the model has the same tree under the same numbers.
        auto live = host->instance("TW-" + std::to_string(i));
        // The live amplifier must pass the same tree check as the virtual device of its model.
        ASSERT_TRUE(live);
        checkTree(*live, model);
        std::map<std::string, OcaONo> liveNumbers, virtualNumbers;
        for (auto& [role, object] : walk(*live)) liveNumbers[role] = object->GetObjectNumber();
        for (auto& [role, object] : walk(*virtualInstance)) virtualNumbers[role] = object->GetObjectNumber();
        // Virtual and live devices of a model must give every role the same object number.
        EXPECT_EQ(liveNumbers, virtualNumbers);
    }
}

TEST_F(VeskTreeWalk, ChannelCountComesFromTheAmplifier)
{
    // The channel count from the amplifier's settings overrides the model's own: 3 instead of 8
    // for KA-P8, and 16 instead of 1 for KA-104.
    start(settings({amplifier("TW-1", "KA-P8", {{"channels", 3}}), amplifier("TW-2", "KA-104", {{"channels", 16}})}));
    ASSERT_TRUE(waitForAnnouncements(2));
    for (const auto& [serial, count] : {std::pair{"TW-1", 3}, std::pair{"TW-2", 16}}) {
        auto instance = host->instance(serial);
        ASSERT_TRUE(instance);
        std::set<std::string> blocks;
        for (auto& [role, object] : walk(*instance)) {
            // Only channel blocks are counted, not the objects inside them.
            if (std::regex_match(role, std::regex(R"(^Dev\.Channels\.\d+$)"))) blocks.insert(role);
        }
        EXPECT_EQ(blocks.size(), static_cast<std::size_t>(count)) << serial;
    }
}
