// The model map against the models the simulated amplifiers report, and its rules for names and
// numbers it does not know.

#include <gtest/gtest.h>

#include <map>

#include "FakeDeviceComponentHost.h"
#include "OCAModel.h"
#include "TVALDeviceModelMap.h"
#include "VeskExtension.h"

using TVAL::TVALDeviceModelMap;

namespace {

// The model name each of the extension's instance factories reports in its model description.
std::vector<std::string> reportedModelNames()
{
    VeskExtension::resetSimulatedNetwork();
    auto host = std::make_shared<FakeDeviceComponentHost>();
    auto extension = VeskExtension::Instance();
    const std::string offline = R"({"network":"offline"})";
    extension->restoreSettings({offline.begin(), offline.end()});
    extension->restoreDevices(host, {});
    std::vector<std::string> names;
    for (const auto& [typeId, factory] : host->factories()) {
        const auto instance = factory->createInstance();
        const auto manager = std::dynamic_pointer_cast<OCAModel::IOcaDeviceManager>(
            instance->GetOcaObject(OCAModel::deviceManagerIdentification()).lock());
        OCAModel::OcaModelDescription description;
        EXPECT_EQ(manager->GetModelDescription(description), 0) << typeId;
        names.push_back(description.Name);
    }
    extension->shutdown();
    VeskExtension::resetSimulatedNetwork();
    return names;
}

}  // namespace

TEST(DeviceModelMap, EveryModelTheAmplifiersReportMapsToItsNumberAndBack)
{
    // The user interface's numbers; "KA-X4" is the model that number 1 alone stands for.
    const std::map<std::string, std::int32_t> numbers = {
        {"KA-408", 6}, {"KA-416", 7}, {"KA-432", 8},     {"KA-204", 5},    {"KA-108", 4},  {"KA-104", 3},  {"KA-X4", 1},
        {"KA-D2", 2},  {"KA-X4 Lite", 1}, {"KA-X4 Pro", 1}, {"KA-M4", 9}, {"KA-M8", 10}, {"KA-P4", 11}, {"KA-P8", 12}};
    const auto reported = reportedModelNames();
    EXPECT_EQ(reported.size(), numbers.size());
    for (const auto& name : reported) {
        SCOPED_TRACE(name);
        ASSERT_EQ(numbers.count(name), 1u) << "a model the map does not know";
        const auto number = TVALDeviceModelMap::getModelNumber(name);
        EXPECT_EQ(number, numbers.at(name));
        EXPECT_EQ(TVALDeviceModelMap::getModelName(number, name), name);
        EXPECT_EQ(TVALDeviceModelMap::getModelName(number, "unknown"), number == 1 ? "KA-X4" : name);
    }
}

TEST(DeviceModelMap, UnknownNamesAndNumbers)
{
    for (const std::string name : {"KA-999", "ka-408", "KA-408 ", "", "KA-X4 pro"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(TVALDeviceModelMap::getModelNumber(name), 0);
    }
    // A known name wins over any number; an unknown name falls back to the number.
    EXPECT_EQ(TVALDeviceModelMap::getModelName(12, "KA-M4"), "KA-M4");
    EXPECT_EQ(TVALDeviceModelMap::getModelName(0, "KA-X4 Lite"), "KA-X4 Lite");
    EXPECT_EQ(TVALDeviceModelMap::getModelName(12, "ka-m4"), "KA-P8");
    for (const std::int32_t number : {0, 13, -1}) {
        SCOPED_TRACE(number);
        EXPECT_THROW(TVALDeviceModelMap::getModelName(number, "KA-999"), TVALDeviceModelMap::TVALDeviceModelMapNotFoundException);
    }
}
