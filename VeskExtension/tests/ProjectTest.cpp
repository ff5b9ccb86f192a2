// Instances in projects: what store keeps, what recall and matches do with it, and the devices
// restoreDevices re-creates from our own records and from records of old projects.

#include <cstring>

#include "ExtensionException.h"
#include "InstanceState.h"
#include "TestSupport.h"

using namespace OCAModel;
using namespace VeskTest;
using DeviceLayer::InstanceState;

namespace {

// Adds nothing of its own: host, extension, start and the wait helpers all come from
// ExtensionFixture.
class VeskProjects : public ExtensionFixture {};

// A device record as the import of an old project hands it over: the offset of the frame text,
// the header text, the frame text.
std::vector<std::uint8_t> legacyRecord(const nlohmann::json& frame, const std::string& typeId,
                                       const std::string& uniqueId, std::uint64_t frameId,
                                       const std::string& dataSize = "")
{
    const auto frameText = frame.dump();
    // data_size defaults to the byte length of the frame text. Passing dataSize lets a test make
    // the header disagree with the frame, as the "9999" record below does.
    const nlohmann::json header = {{"data_size", dataSize.empty() ? std::to_string(frameText.size()) : dataSize},
                                   {"format", "TOVA_LEGACY_JSON"},
                                   {"frame_id", frameId},
                                   {"type_id", typeId},
                                   {"unique_id", uniqueId},
                                   {"version", "0"}};
    const auto headerText = header.dump();
    // The offset counts the 4-byte prefix plus the header text, so it points at the first byte of
    // the frame text. For example, a 120-character header gives an offset of 124.
    const auto offset = static_cast<std::uint32_t>(4 + headerText.size());
    // The offset is written lowest byte first. An offset of 260 becomes 0x04, 0x01, 0x00, 0x00.
    std::vector<std::uint8_t> bytes = {static_cast<std::uint8_t>(offset), static_cast<std::uint8_t>(offset >> 8),
                                       static_cast<std::uint8_t>(offset >> 16), static_cast<std::uint8_t>(offset >> 24)};
    bytes.insert(bytes.end(), headerText.begin(), headerText.end());
    bytes.insert(bytes.end(), frameText.begin(), frameText.end());
    return bytes;
}

// The getter is chosen at compile time. Boolean and string actuators have a one-argument
// GetSetting, IOcaGain reads through GetGain, and the other actuators report a range with the
// setting. The range values are dropped; only the setting is returned.
template <class Interface, class T>
T setting(IOcaDevice& device, const std::string& role)
{
    auto object = find<Interface>(device, role);
    EXPECT_TRUE(object) << role;
    T value{};
    if constexpr (std::is_same_v<Interface, IOcaBooleanActuator> || std::is_same_v<Interface, IOcaStringActuator>) {
        EXPECT_EQ(object->GetSetting(value), 0);
    } else if constexpr (std::is_same_v<Interface, IOcaGain>) {
        T lo, hi;
        EXPECT_EQ(object->GetGain(value, lo, hi), 0);
    } else {
        T lo, hi;
        EXPECT_EQ(object->GetSetting(value, lo, hi), 0);
    }
    return value;
}

std::string deviceName(IOcaDevice& device)
{
    std::string name;
    // The device name lives on object number 1, the device manager.
    EXPECT_EQ(manager<IOcaDeviceManager>(device, 1)->GetDeviceName(name), 0);
    return name;
}

}  // namespace

TEST_F(VeskProjects, StoreKeepsSettingsRecallAppliesThemMatchesComparesThem)
{
    host->newInstanceForKnown = true;
    start(settings({amplifier("P-1", "KA-X4 Pro")}));
    // The amplifier is found asynchronously, so settings are written only once the instance is
    // Online.
    ASSERT_TRUE(waitForState("P-1", InstanceState::Online));
    auto live = host->instance("P-1");
    ASSERT_EQ(find<IOcaBooleanActuator>(*live, "Dev.Channels.0.Mute")->SetSetting(true), 0);
    ASSERT_EQ(find<IOcaGain>(*live, "Dev.Channels.3.Attenuation")->SetGain(-6.5f), 0);
    ASSERT_EQ(find<IOcaStringActuator>(*live, "Dev.Channels.1.Label")->SetSetting("Kick"), 0);
    ASSERT_EQ(manager<IOcaDeviceManager>(*live, 1)->SetDeviceName("Stage"), 0);

    // The stored record is JSON. Besides the settings it carries the model, the descriptor,
    // whether the device is virtual, and the device name.
    const auto bytes = live->store();
    const auto record = jsonOf(bytes);
    EXPECT_EQ(record["format"], "vesk");
    EXPECT_EQ(record["type_id"], "KA-X4 Pro");
    EXPECT_EQ(record["descriptor"], "P-1");
    EXPECT_EQ(record["virtual"], false);
    EXPECT_EQ(record["name"], "Stage");
    EXPECT_EQ(record["values"]["Dev.Channels.0.Mute"], true);
    EXPECT_EQ(record["values"]["Dev.Channels.3.Attenuation"], -6.5);
    EXPECT_FALSE(record["values"].contains("Dev.Reset.Soft"));           // actions are not settings
    EXPECT_FALSE(record["values"].contains("Dev.Channels.0.AmpGain"));   // neither are readings

    // Another instance of the model takes the settings, but not the identity.
    auto other = host->factories().at("KA-X4 Pro")->createInstance();
    // The factory instance is virtual and gets its own descriptor, and recall leaves that
    // descriptor alone.
    other->recall(bytes);
    EXPECT_TRUE((setting<IOcaBooleanActuator, bool>(*other, "Dev.Channels.0.Mute")));
    EXPECT_EQ((setting<IOcaGain, float>(*other, "Dev.Channels.3.Attenuation")), -6.5f);
    EXPECT_EQ((setting<IOcaStringActuator, std::string>(*other, "Dev.Channels.1.Label")), "Kick");
    EXPECT_EQ(deviceName(*other), "Stage");
    EXPECT_NE(other->getDescriptor(), "P-1");
    // matches compares identity as well as settings, so equal settings on different descriptors do
    // not match.
    EXPECT_FALSE(live->matches(other.get()));  // same settings, another device

    // The same amplifier found again: matching until a setting differs.
    extension->restoreSettings(bytesOf(settings({amplifier("P-1", "KA-X4 Pro", {{"online", false}})})));
    ASSERT_TRUE(host->waitFor([&] { return live->getState() == InstanceState::Offline; }));
    extension->restoreSettings(bytesOf(settings({amplifier("P-1", "KA-X4 Pro")})));
    // When the amplifier comes back, a second instance appears under the same descriptor "P-1"
    // next to the offline one.
    ASSERT_TRUE(host->waitFor([&] { return host->instanceCount("P-1") == 2; }));
    auto incoming = host->instance("P-1");
    EXPECT_TRUE(live->matches(incoming.get()));
    // Changing one mute that the live instance does not have set is enough to end the match.
    ASSERT_EQ(find<IOcaBooleanActuator>(*incoming, "Dev.Channels.2.Mute")->SetSetting(true), 0);
    EXPECT_FALSE(live->matches(incoming.get()));
    // Keeping the project's settings: the incoming instance takes the stored ones and matches again.
    incoming->recall(live->store());
    EXPECT_TRUE(live->matches(incoming.get()));

    // A record of another size applies to the channels both have.
    auto wide = jsonOf(bytes);
    wide["type_id"] = "KA-P8";
    wide["channels"] = 8;
    // The record names an 8-channel model, but the target has 4 channels. Channel 7 has nowhere to
    // go and must not make recall throw, while channel 0's mute (false) replaces the earlier true.
    wide["values"] = {{"Dev.Channels.0.Mute", false}, {"Dev.Channels.7.Mute", true}};
    EXPECT_NO_THROW(other->recall(bytesOf(wide)));
    EXPECT_FALSE((setting<IOcaBooleanActuator, bool>(*other, "Dev.Channels.0.Mute")));

    // Non-JSON text, an empty object, a vesk record of version 2 and a legacy binary record must
    // all throw. Legacy records are taken only by restoreDevices, as the next tests show.
    for (const auto& bad : {bytesOf(std::string("garbage")), bytesOf(std::string("{}")),
                            bytesOf(nlohmann::json{{"format", "vesk"}, {"version", 2}}),
                            legacyRecord({{"name", "x"}}, "KA-408", "1", 1)}) {
        EXPECT_THROW(other->recall(bad), Common::ExtensionException);
    }
    auto wrongType = jsonOf(bytes);
    wrongType["values"]["Dev.Channels.0.Mute"] = "yes";
    // A single value of the wrong type makes recall reject the whole record.
    EXPECT_THROW(other->recall(bytesOf(wrongType)), Common::ExtensionException);
    // Mute was false after the wide recall and the rejected record says true, so false here shows
    // the record changed nothing.
    EXPECT_FALSE((setting<IOcaBooleanActuator, bool>(*other, "Dev.Channels.0.Mute")));  // nothing applied
}

TEST_F(VeskProjects, OwnRecordsComeBackWithTheirIdentityOfflineOrVirtual)
{
    std::vector<std::uint8_t> realRecord, virtualRecord;
    std::string virtualDescriptor;
    {
        start(settings({amplifier("R-1", "KA-M8")}));
        ASSERT_TRUE(waitForState("R-1", InstanceState::Online));
        auto live = host->instance("R-1");
        ASSERT_EQ(find<IOcaBooleanActuator>(*live, "Dev.Channels.6.Mute")->SetSetting(true), 0);
        realRecord = live->store();
        // The factory instance is never discovered, so its stored record is that of a virtual
        // device.
        auto spare = host->factories().at("KA-D2")->createInstance();
        ASSERT_EQ(manager<IOcaDeviceManager>(*spare, 1)->SetDeviceName("Spare"), 0);
        virtualRecord = spare->store();
        // The virtual descriptor is generated by the instance, so it is kept to look the device up
        // after the restore.
        virtualDescriptor = spare->getDescriptor();
        extension->shutdown();
    }

    // A project recalled while the amplifier is away.
    host = std::make_shared<FakeDeviceComponentHost>();
    // Only Q-1 is in the simulation, so R-1 cannot be found and must come back from its record as
    // Offline, settings included.
    start(settings({amplifier("Q-1", "KA-M4")}), {realRecord, virtualRecord});
    auto restored = host->instance("R-1");
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->getDescriptor(), "R-1");
    EXPECT_EQ(restored->getState(), InstanceState::Offline);
    EXPECT_TRUE((setting<IOcaBooleanActuator, bool>(*restored, "Dev.Channels.6.Mute")));
    auto spare = host->instance(virtualDescriptor);
    ASSERT_TRUE(spare);
    EXPECT_EQ(spare->getState(), InstanceState::Virtual);
    EXPECT_EQ(deviceName(*spare), "Spare");
    const auto first = host->announcements();
    // The records are announced in the order given. At least two announcements are required
    // because Q-1's discovery may add more.
    ASSERT_GE(first.size(), 2u);
    EXPECT_EQ(first[0].typeId, "KA-M8");
    EXPECT_EQ(first[0].descriptor, "R-1");
    EXPECT_EQ(first[1].typeId, "KA-D2");
    EXPECT_TRUE(waitForState("Q-1", InstanceState::Online));  // discovery runs as well
    // A restored instance is stored as adopted. Once notifyUnmanaged is called, its record says
    // adopted is false.
    EXPECT_EQ(jsonOf(restored->store())["adopted"], true);
    restored->notifyUnmanaged(1);
    EXPECT_EQ(jsonOf(restored->store())["adopted"], false);
}

TEST_F(VeskProjects, LegacyRecordsComeBackUnderTheirUniqueId)
{
    const nlohmann::json frame = {
        {"frame_type", "vesk"},
        {"device_id", "1A:2B"},
        {"model", "6"},
        {"model_name", "KA-408"},
        {"name", "Old rack"},
        {"power_status", "0"},
        {"unique_id", "111669149739"},
        {"channels",
         {{{"id", "4"}, {"name", "Sub"}, {"mute", "true"}, {"attenuation", "-6.5"}, {"last_calibrated", "1577876400"},
           {"t1_ref_impedance", "4"}, {"flexi_desired_vpl", "not a number"}},
          {{"id", "2"}, {"mute", "false"}, {"attenuation", "-300"}}}}};
    // The frame_id carries the same number as the unique_id text.
    const auto real = legacyRecord(frame, "KA-408", "111669149739", 111669149739ULL);
    const auto virtualOne = legacyRecord({{"name", "Planned"}, {"channels", nlohmann::json::array()}}, "KA-M4",
                                         "VIRTUAL_1_123456", 0);

    // The simulation is empty, so nothing is discovered and every instance comes from a record.
    start(settings(nlohmann::json::array()), {real, virtualOne});
    auto restored = host->instance("111669149739");
    ASSERT_TRUE(restored);
    EXPECT_EQ(host->announcements()[0].typeId, "KA-408");
    EXPECT_EQ(restored->getState(), InstanceState::Offline);
    EXPECT_EQ(deviceName(*restored), "Old rack");
    OcaPowerState power = 0;
    ASSERT_EQ(manager<IOcaPowerManager>(*restored, 5)->GetState(power), 0);
    // power_status "0" in the frame becomes power state 2.
    EXPECT_EQ(power, 2);  // standby
    std::string serial;
    ASSERT_EQ(manager<IOcaDeviceManager>(*restored, 1)->GetSerialNumber(serial), 0);
    // The serial number comes from the frame's device_id.
    EXPECT_EQ(serial, "1A:2B");
    // Only the two frame channels exist, although the model has four.
    EXPECT_TRUE(find(*restored, "Dev.Channels.1"));  // as many channels as the frame had
    EXPECT_FALSE(find(*restored, "Dev.Channels.2"));
    EXPECT_TRUE((setting<IOcaBooleanActuator, bool>(*restored, "Dev.Channels.0.Mute")));
    EXPECT_EQ((setting<IOcaGain, float>(*restored, "Dev.Channels.0.Attenuation")), -6.5f);
    EXPECT_EQ((setting<IOcaStringActuator, std::string>(*restored, "Dev.Channels.0.Label")), "Sub");
    // t1_ref_impedance maps to the reference impedance of channel 0's LoadPilot low tone.
    EXPECT_EQ((setting<IOcaFloat32Actuator, float>(*restored, "Dev.Channels.0.LoadPilot.Low.ReferenceImpedance")), 4.0f);
    EXPECT_EQ((setting<IOcaFloat32Actuator, float>(*restored, "Dev.Channels.0.RPM.DesiredVPL")), 100.0f);  // unreadable: kept
    // The -300 dB attenuation is rejected, and channel 1 keeps its 0 dB.
    EXPECT_EQ((setting<IOcaGain, float>(*restored, "Dev.Channels.1.Attenuation")), 0.0f);  // out of range: kept
    std::uint64_t calibrated = 0, lo, hi;
    ASSERT_EQ(find<IOcaUint64Sensor>(*restored, "Dev.Channels.0.LoadPilot.LastCalibrationTime")->GetReading(calibrated, lo, hi), 0);
    // last_calibrated arrives as text and is read back through the channel's uint64 sensor
    // unchanged.
    EXPECT_EQ(calibrated, 1577876400u);

    // The second record comes back under its unique_id, as a virtual instance.
    auto planned = host->instance("VIRTUAL_1_123456");
    ASSERT_TRUE(planned);
    EXPECT_EQ(planned->getState(), InstanceState::Virtual);
    EXPECT_EQ(deviceName(*planned), "Planned");
}

TEST_F(VeskProjects, BrokenRecordsAreSkippedAndReportedTheOthersRestored)
{
    const nlohmann::json frame = {{"name", "x"}, {"channels", nlohmann::json::array()}};
    auto good = legacyRecord(frame, "KA-M4", "42", 42);
    auto shortOffset = good;
    // An offset of 2 points inside the 4-byte prefix, before any header text.
    shortOffset[0] = 2;
    auto farOffset = good;
    // Setting the second byte to 0x7F adds 0x7F00 (32512) to the offset, far past the end of the
    // record.
    farOffset[1] = 0x7F;
    // The first two records are empty and two bytes long, both shorter than the 4-byte prefix. The
    // last one is a vesk record holding only format, version and type.
    auto broken = std::vector<std::vector<std::uint8_t>>{
        {},
        {0x01, 0x00},
        shortOffset,
        farOffset,
        legacyRecord(frame, "KA-M4", "43", 43, "9999"),  // data size disagrees
        legacyRecord(frame, "KA-999", "44", 44),         // unknown model
        legacyRecord(frame, "KA-M4", "", 45),            // no identity
        bytesOf(std::string("{\"format\":\"vesk\"")),    // cut short
        bytesOf(nlohmann::json{{"format", "vesk"}, {"version", 1}, {"type_id", "KA-M4"}}),
    };
    // The good record comes last, so it is restored only if restoreDevices goes on past every
    // broken one.
    broken.push_back(good);

    // start is not used because restoreDevices throws here, and the throw has to be caught by
    // EXPECT_THROW.
    extension = VeskExtension::Instance();
    extension->restoreSettings(bytesOf(settings(nlohmann::json::array())));
    // restoreDevices reports the broken records by throwing, but only after restoring the good
    // one. That is why exactly one announcement, "42", follows.
    EXPECT_THROW(extension->restoreDevices(host, broken), Common::ExtensionException);
    const auto announced = host->announcements();
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(announced[0].descriptor, "42");
    EXPECT_EQ(host->instance("42")->getState(), InstanceState::Offline);
}
