/*
 * Integration tests for KorvoProjectManager inside a real service backend. They cover on-demand
 * loading and unloading through registered loaders, the project header and file name, and the XML
 * store/recall round trip of components and managed devices. ProjectManagerTest builds a fresh
 * backend with fake loaders before each test. Its recall helper flattens any failure into a cause
 * and details, so tables of cases compare numbers and text. Later tests fix the time zone for
 * timestamps, check attachment headers and odd names, and drive the manager from four threads at
 * once.
 */
#include "KorvoProjectManager.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <atomic>
#include <regex>
#include <thread>

#include "BackendComposition.h"
#include "DeviceLayerImpl.h"
#include "FakeExtension.h"
#include "FakeSystemComponent.h"
#include "IDeviceLayer.h"
#include "KorvoBackend.h"
#include "KorvoIDGenerator.h"
#include "KorvoXMLProjectDataProvider.h"
#include "OperationMode.h"
#include "ProjectStoreRecallException.h"
#include "TestHome.h"

using namespace KorvoTest;
using namespace ProjectTest;
using Common::KorvoIDGenerator;
using Common::ProjectStoreRecallException;

namespace {

// XML declaration and Package root opening that a freshly stored package starts with; used only,
// after escaping, to build the expected regex.
const std::string packageOpen =
    R"(<?xml version="1.0" encoding="utf-8"?>)"
    "\n"
    R"(<Package xmlns="urn:korvo:package" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" )"
    R"(xsi:schemaLocation="urn:korvo:package/PackageV1.0.xsd">)";

// The default timestamp is the one recall must turn into 1714979289 seconds, as checked after the
// hook test's recall.
std::string header(const std::string& name = "Show", const std::string& timestamp = "2024-05-06T07:08:09+0000")
{
    return "<Header><Name>" + name + "</Name><Description>Desc</Description><Version>1.2.3</Version>"
           "<Owner>Me</Owner><Timestamp>" + timestamp + "</Timestamp></Header>";
}

// Name, payload and encoding are inserted unescaped, so callers can pass raw or deliberately
// broken markup; encoding defaults to base64.
std::string component(const std::string& name, const std::string& base64, const std::string& encoding = "base64")
{
    return "<Component name=\"" + name + "\"><Settings encoding=\"" + encoding + "\">" + base64 + "</Settings></Component>";
}

// root lets a test build a KorvoPackage root; devices go inside Body/System/Devices, and both
// lists may be empty.
std::string package(const std::string& components, const std::string& devices = "", const std::string& root = "Package")
{
    return "<" + root + ">" + header() + "<Dependencies><Components>" + components +
           "</Components></Dependencies><Body><System><Devices>" + devices + "</Devices></System></Body></" + root + ">";
}

// The failure of a recall: cause and details, cause 0 and the text for a standard error that is not a
// ProjectStoreRecallException, or cause -1 when it succeeded.
struct Failure {
    // Default -1 means success: recall returns a default Failure when no exception escapes.
    int cause = -1;
    std::string details;
};

// Fresh backend with loaders for the components "alpha" and "beta" and the extension "fakeext".
class ProjectManagerTest : public ::testing::Test {
protected:
    // Also called again from inside a test after resetting the backend, which gives a fresh
    // backend and fresh loaders whose counters start at zero.
    void SetUp() override
    {
        backend = Common::createServiceBackend();
        manager = backend->getProjectManager();
        alpha = std::make_shared<FakeLoader<FakeComponent>>([] { return std::make_shared<FakeComponent>("alpha"); });
        beta = std::make_shared<FakeLoader<FakeComponent>>([] { return std::make_shared<FakeComponent>("beta"); });
        extension = std::make_shared<FakeLoader<FakeExtension>>([] { return std::make_shared<FakeExtension>(); });
        manager->registerComponentLoader("alpha", alpha);
        manager->registerComponentLoader("beta", beta);
        manager->registerComponentLoader("fakeext", extension);
    }

    // The specific catch comes first, so a ProjectStoreRecallException yields its own cause and
    // details rather than cause 0 with what().
    Failure recall(const std::string& xml)
    {
        try {
            Common::KorvoXMLProjectDataProvider provider(bytes(xml));
            manager->recall(provider);
        } catch (const ProjectStoreRecallException& e) {
            return {e.cause(), e.details()};
        } catch (const std::exception& e) {
            return {0, e.what()};
        }
        return {};
    }

    DeviceLayer::IDeviceManager& devices() { return backend->getDeviceLayer()->getDeviceManager(); }
    // Assumes the backend's device layer is a DeviceLayerImpl, as the backend test confirms.
    DeviceLayer::OperationMode mode()
    {
        return std::dynamic_pointer_cast<DeviceLayer::DeviceLayerImpl>(backend->getDeviceLayer())->getOperationMode();
    }

    // Loads the extension, announces one device per record and adopts them all.
    void manageDevices(const std::vector<std::string>& records)
    {
        // Each record is "id|settings"; the device is managed under the identifier generated from
        // the part before '|', so "amp-2|gain=-4" becomes generateDeviceId("amp-2").
        auto ext = std::dynamic_pointer_cast<FakeExtension>(
            std::shared_ptr<Common::ISystemComponent>(manager->getComponent("fakeext")));
        std::vector<std::vector<std::uint8_t>> data;
        for (const auto& r : records) data.push_back(bytes(r));
        ext->restoreDevices(backend->getDeviceComponentHost(), data);
        for (const auto& r : records) devices().manageDevice(KorvoIDGenerator::generateDeviceId(r.substr(0, r.find('|'))));
    }

    // manager points into backend and is valid only while this backend lives; SetUp refreshes both
    // together.
    std::shared_ptr<Common::KorvoBackend> backend;
    Common::IProjectManager* manager = nullptr;
    std::shared_ptr<FakeLoader<FakeComponent>> alpha, beta;
    std::shared_ptr<FakeLoader<FakeExtension>> extension;
};

}  // namespace

TEST_F(ProjectManagerTest, ComponentsLoadOnDemandOnceAndInLoadOrder)
{
    EXPECT_TRUE(manager->getLoadedComponentNames().empty());
    {
        // The second lookup returns the same pointer without loading again; the loader's load
        // count stays at one.
        const auto b = manager->getComponent("beta");
        manager->getComponent("alpha");
        EXPECT_EQ(manager->getComponent("beta"), b);
        EXPECT_EQ(beta->loads, 1);
    }
    // Names are listed in load order, not name order.
    EXPECT_EQ(manager->getLoadedComponentNames(), (std::vector<std::string>{"beta", "alpha"}));

    // The device layer is registered by the backend under its own name.
    const auto layer = manager->getComponent("DeviceLayerImpl");
    EXPECT_EQ(layer.get(), static_cast<Common::ISystemComponent*>(
                               std::dynamic_pointer_cast<DeviceLayer::DeviceLayerImpl>(backend->getDeviceLayer()).get()));

    // A component its loader lets go of drops out of the list.
    beta->component.reset();
    EXPECT_EQ(manager->getLoadedComponentNames(), (std::vector<std::string>{"alpha", "DeviceLayerImpl"}));

    LogWatch log;
    try {
        // No loader is registered under this name: cause 2, and exactly one error line is logged.
        manager->getComponent("nope");
        FAIL() << "no loader, no component";
    } catch (const ProjectStoreRecallException& e) {
        EXPECT_EQ(e.cause(), 2);
        EXPECT_EQ(e.details(), "Unable to load component 'nope'.");
        EXPECT_EQ(e.fullMessage(),
                  "Project store/recall failed! Cause: Component error Details: Unable to load component 'nope'.");
    }
    EXPECT_EQ(log.count("[error]"), 1);
    EXPECT_EQ(log.count("Unable to load component 'nope'."), 1);
}

TEST_F(ProjectManagerTest, RegisteringUnderATakenNameReplacesTheLoader)
{
    auto other = std::make_shared<FakeLoader<FakeComponent>>([] { return std::make_shared<FakeComponent>("alpha"); });
    // The newer loader serves the name; the original is never asked to load.
    manager->registerComponentLoader("alpha", other);
    manager->getComponent("alpha");
    EXPECT_EQ(alpha->loads, 0);
    EXPECT_EQ(other->loads, 1);
}

TEST_F(ProjectManagerTest, UnloadGoesThroughTheLoaderAndItsErrorsAreDistinct)
{
    manager->getComponent("alpha");
    manager->getComponent("DeviceLayerImpl");
    // Unloading calls the loader's unload once.
    manager->unloadComponent("alpha");
    EXPECT_EQ(alpha->unloads, 1);
    // Its loader let alpha go; the device layer's loader keeps its component, which stays loaded and stored.
    manager->unloadComponent("DeviceLayerImpl");
    EXPECT_EQ(manager->getLoadedComponentNames(), (std::vector<std::string>{"DeviceLayerImpl"}));
    EXPECT_NE(text(manager->store()).find("<Component name=\"DeviceLayerImpl\">"), std::string::npos);

    const auto unloadError = [&](const std::string& name) -> std::string {
        try {
            manager->unloadComponent(name);
        } catch (const ProjectStoreRecallException& e) {
            return std::to_string(e.cause()) + ": " + e.details();
        } catch (const std::runtime_error& e) {
            return std::string("runtime_error: ") + e.what();
        }
        return "unloaded";
    };
    // A second unload and an unknown name both fail with cause 2.
    EXPECT_EQ(unloadError("alpha"), "2: Component 'alpha' not found.");
    EXPECT_EQ(unloadError("never"), "2: Component 'never' not found.");

    // A component is unloaded through the loader registered under its own name.
    auto alias = std::make_shared<FakeLoader<FakeComponent>>([] { return std::make_shared<FakeComponent>("orphan"); });
    manager->registerComponentLoader("alias", alias);
    manager->getComponent("alias");
    EXPECT_EQ(unloadError("orphan"), "runtime_error: Component Loader not found.");
}

TEST_F(ProjectManagerTest, HeaderDefaultsFileNameAndTheStoredPackage)
{
    // Taken before construction, so the timestamp must lie between this and the time after it.
    const auto before = static_cast<std::int64_t>(std::time(nullptr));
    // A second manager built directly on the backend, apart from the backend's own, shows the
    // header defaults.
    Common::KorvoProjectManager fresh(*backend);
    EXPECT_EQ(fresh.getName(), "Untitled");
    EXPECT_EQ(fresh.getDescription(), "No description");
    EXPECT_EQ(fresh.getOwner(), "Unset");
    EXPECT_EQ(fresh.getVersion(), "0.0.0");
    EXPECT_LE(before, fresh.getTimestamp());
    EXPECT_LE(fresh.getTimestamp(), static_cast<std::int64_t>(std::time(nullptr)));
    // The file name is Name_vVersion.xml.
    EXPECT_EQ(fresh.getFileName(), "Untitled_v0.0.0.xml");

    // packageOpen is escaped so its regex metacharacters match literally; any UTC timestamp and an
    // optional trailing newline are accepted.
    const std::regex expected(
        std::regex_replace(packageOpen, std::regex(R"([.?^$*+()\[\]{}|\\])"), R"(\$&)") +
        "<Header><Name>Untitled</Name><Description>No description</Description><Version>0\\.0\\.0</Version>"
        "<Owner>Unset</Owner><Timestamp>\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\+0000</Timestamp></Header>"
        "<Dependencies><Components/></Dependencies><Body><System><Devices/></System></Body></Package>\n?");
    const auto stored = text(fresh.store());
    EXPECT_TRUE(std::regex_match(stored, expected)) << stored;

    fresh.setName("Main Hall");
    EXPECT_EQ(fresh.getFileName(), "Main Hall_v0.0.0.xml");
}

TEST_F(ProjectManagerTest, StoreThenRecallInAFreshBackendThenStoreGivesTheSamePackage)
{
    auto a = std::dynamic_pointer_cast<FakeComponent>(manager->getComponent("alpha"));
    // Includes a zero byte, 0xFF and XML markup characters, which must survive the Base64 round
    // trip unchanged.
    a->settings = {0x00, 0xFF, 0x10, '<', '&', '>'};
    manager->getComponent("DeviceLayerImpl");
    // Markup characters in the name must be escaped on store and restored on recall.
    manager->setName("Tour <2024> & \"more\"");
    // Three devices, the last with empty settings.
    manageDevices({"amp-1|gain=3", "amp-2|gain=-4", "amp-3|"});
    const auto first = manager->store();
    EXPECT_NE(text(first).find("deviceTypeID=\"FakeAmp\""), std::string::npos);
    EXPECT_NE(text(first).find(KorvoIDGenerator::toString(KorvoIDGenerator::generateDeviceId("amp-2"))), std::string::npos);

    backend.reset();
    // SetUp after the reset yields a brand new backend, so everything below comes from the package
    // alone.
    SetUp();
    ASSERT_EQ(recall(text(first)).cause, -1);
    // Recall loads components in the stored order, with fakeext after the device layer.
    EXPECT_EQ(manager->getLoadedComponentNames(), (std::vector<std::string>{"alpha", "DeviceLayerImpl", "fakeext"}));
    EXPECT_EQ(alpha->component->settings, (std::vector<std::uint8_t>{0x00, 0xFF, 0x10, '<', '&', '>'}));
    EXPECT_EQ(manager->getName(), "Tour <2024> & \"more\"");
    EXPECT_EQ(devices().getManagedDeviceIds().size(), 3u);
    const auto device = devices().getDevice(KorvoIDGenerator::generateDeviceId("amp-2"));
    EXPECT_EQ(std::dynamic_pointer_cast<FakeInstance>(device->getActiveInstance().instance)->getSettings(), "gain=-4");
    EXPECT_EQ(mode(), DeviceLayer::OperationMode::Normal);

    // The recalled header, timestamp included, makes a second store byte-for-byte equal to the
    // first.
    EXPECT_EQ(text(manager->store()), text(first));
}

TEST_F(ProjectManagerTest, RecallRunsTheComponentHooksInOrder)
{
    manager->getComponent("alpha");
    manager->getComponent("beta");
    // Package order decides the load order; preserved state goes back only to components loaded again.
    ASSERT_EQ(recall(package(component("beta", "Yg==") + component("alpha", "YQ=="))).cause, -1);
    EXPECT_EQ(manager->getLoadedComponentNames(), (std::vector<std::string>{"beta", "alpha"}));
    EXPECT_EQ(alpha->unloads, 1);
    EXPECT_EQ(alpha->component->settings, bytes("a"));
    EXPECT_EQ(alpha->component->restoredStates, (std::vector<std::string>{"state of alpha"}));
    EXPECT_EQ(alpha->component->recallsCompleted, 1);
    EXPECT_EQ(manager->getName(), "Show");
    EXPECT_EQ(manager->getDescription(), "Desc");
    EXPECT_EQ(manager->getOwner(), "Me");
    EXPECT_EQ(manager->getVersion(), "1.2.3");
    // The header's +0000 timestamp becomes these Unix seconds.
    EXPECT_EQ(manager->getTimestamp(), 1714979289);

    // A package without beta unloads it, so beta's loader holds nothing; empty Base64 recalls as
    // empty settings.
    ASSERT_EQ(recall(package(component("alpha", ""))).cause, -1);
    EXPECT_EQ(manager->getLoadedComponentNames(), (std::vector<std::string>{"alpha"}));
    EXPECT_TRUE(alpha->component->settings.empty());
    EXPECT_EQ(beta->component, nullptr);
}

TEST_F(ProjectManagerTest, RecallErrorsByCause)
{
    const std::string uuid = KorvoIDGenerator::toString(KorvoIDGenerator::generateDeviceId("amp-1"));
    // The Base64 settings carry "amp-1|", a record matching this identifier.
    const std::string device = "<Device deviceTypeID=\"FakeAmp\" deviceUUID=\"" + uuid + "\"><Settings encoding=\"base64\">YW1wLTF8</Settings></Device>";
    std::string deep;
    // A thousand nested elements, enough to trip the nesting limit checked below.
    for (int i = 0; i < 1000; ++i) deep += "<a>";
    struct Case {
        std::string name;
        std::string xml;
        int cause;
        std::string details;  // empty: any text
    };
    const std::vector<Case> cases = {
        {"malformed XML", "<Package><Header>", 1, ""},
        {"empty input", "", 0, "No such node (KorvoPackage)"},
        {"hex encoding", package(component("alpha", "00", "hex")), 1, "Unknown binary encoding"},
        {"no encoding", package("<Component name=\"alpha\"><Settings>YQ==</Settings></Component>"), 1, "Unknown binary encoding"},
        {"line breaks inside Base64", package(component("alpha", "YWJj\nZGVm")), 1, "Base64 encode/decode failure"},
        {"blank inside Base64", package(component("alpha", "YWJj ZGVm")), 1, "Base64 encode/decode failure"},
        {"length not a multiple of four", package(component("alpha", "YWJ")), 1, "Base64 encode/decode failure"},
        {"padding in the middle", package(component("alpha", "YQ==YQ==")), 1, "Base64 encode/decode failure"},
        {"unused bits set", package(component("alpha", "YR==")), 1, "Base64 encode/decode failure"},
        {"URL-safe alphabet", package(component("alpha", "-_-_")), 1, "Base64 encode/decode failure"},
        {"component without loader", package(component("vesk", "")), 2, "Unable to load component 'vesk'."},
        {"component without settings", package("<Component name=\"alpha\"/>"), 0, "No such node (Settings)"},
        {"component settings refused", package(component("beta", "")), 2, "settings refused"},
        // A missing element or attribute and an identifier that is not a UUID stay the errors they are.
        {"no root", "<Project>" + header() + "</Project>", 0, "No such node (KorvoPackage)"},
        {"no header", "<Package><Dependencies/></Package>", 0, "No such node (Header)"},
        {"header without owner", "<Package><Header><Name>n</Name><Description>d</Description><Version>v</Version>"
                                 "<Timestamp>2024-05-06T07:08:09</Timestamp></Header></Package>", 0, "No such node (Owner)"},
        {"device identifier not a UUID", package("", "<Device deviceTypeID=\"FakeAmp\" deviceUUID=\"amp-1\"><Settings encoding=\"base64\"/></Device>"), 0, "Invalid UUID"},
        {"device without type", package("", "<Device deviceUUID=\"" + uuid + "\"><Settings encoding=\"base64\"/></Device>"), 0, "No such node (<xmlattr>.deviceTypeID)"},
        {"device settings in hex", package("", "<Device deviceTypeID=\"FakeAmp\" deviceUUID=\"" + uuid + "\"><Settings encoding=\"hex\"/></Device>"), 1, "Unknown binary encoding"},
        {"nested too deep", "<Package>" + header() + deep + "</Package>", 1, "XML nesting too deep."},
    };
    // Every beta created during the cases refuses its settings, giving cause 2 "settings refused".
    beta->create = [] {
        auto c = std::make_shared<FakeComponent>("beta");
        c->failRestore = true;
        return c;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto failure = recall(c.xml);
        EXPECT_EQ(failure.cause, c.cause);
        if (!c.details.empty()) {
            EXPECT_EQ(failure.details, c.details);
        }
        // Whatever failed, the initialization lock and the recall mutex were given back.
        EXPECT_NE(mode(), DeviceLayer::OperationMode::Initializing);
    }
    // ... and the manager recalls a sound package afterwards.
    EXPECT_EQ(recall(package(component("alpha", "YQ=="), device)).cause, -1);
    EXPECT_EQ(mode(), DeviceLayer::OperationMode::Normal);
}

TEST_F(ProjectManagerTest, PackagesNamedKorvoPackageAndWithoutOptionalPartsRecall)
{
    // A root named KorvoPackage is accepted like Package.
    ASSERT_EQ(recall(package(component("alpha", "YQ=="), "", "KorvoPackage")).cause, -1);
    EXPECT_EQ(manager->getLoadedComponentNames(), (std::vector<std::string>{"alpha"}));
    // A package with only a header recalls fine and unloads every component.
    ASSERT_EQ(recall("<Package>" + header("Bare") + "</Package>").cause, -1);
    EXPECT_TRUE(manager->getLoadedComponentNames().empty());
    EXPECT_EQ(manager->getName(), "Bare");
}

TEST_F(ProjectManagerTest, DeviceAndExtensionFailuresDuringRecall)
{
    const auto id = [](const std::string& d) { return KorvoIDGenerator::toString(KorvoIDGenerator::generateDeviceId(d)); };
    const auto device = [&](const std::string& d, const std::string& settings64) {
        return "<Device deviceTypeID=\"FakeAmp\" deviceUUID=\"" + id(d) + "\"><Settings encoding=\"base64\">" + settings64 +
               "</Settings></Device>";
    };
    // "amp-1|", "amp-2|" and "amp-9|" in Base64.
    const std::string amp1 = "YW1wLTF8", amp2 = "YW1wLTJ8", amp9 = "YW1wLTl8";
    {
        LogWatch log;
        // The record under ghost's identifier is announced as another device, "amp-9".
        ASSERT_EQ(recall(package(component("fakeext", ""), device("amp-1", amp1) + device("ghost", amp9))).cause, -1);
        EXPECT_EQ(log.count("Unable to manage device [" + id("ghost") + "] during project recall."), 1);
        EXPECT_EQ(devices().getManagedDeviceIds(), (std::vector<Common::Identifier>{KorvoIDGenerator::generateDeviceId("amp-1")}));
    }
    {
        // A device component that fails is logged; the others are still served.
        extension->create = [] {
            auto e = std::make_shared<FakeExtension>();
            e->failRestoreDevices = true;
            return e;
        };
        auto second = std::make_shared<FakeLoader<FakeExtension>>([] { return std::make_shared<FakeExtension>("second"); });
        manager->registerComponentLoader("second", second);
        LogWatch log;
        ASSERT_EQ(recall(package(component("fakeext", "") + component("second", ""), device("amp-2", amp2))).cause, -1);
        EXPECT_EQ(log.count("Failed to initialize component 'fakeext': devices refused"), 1);
        EXPECT_EQ(devices().getManagedDeviceIds(), (std::vector<Common::Identifier>{KorvoIDGenerator::generateDeviceId("amp-2")}));
    }
    {
        alpha->create = [] {
            auto c = std::make_shared<FakeComponent>("alpha");
            c->failRecallCompleted = true;
            return c;
        };
        // A refusal in the completion hook fails the whole recall with cause 2.
        const auto failure = recall(package(component("alpha", "")));
        EXPECT_EQ(failure.cause, 2);
        EXPECT_EQ(failure.details, "completion refused");
    }
}

TEST_F(ProjectManagerTest, StoreErrorsByCause)
{
    auto a = std::dynamic_pointer_cast<FakeComponent>(manager->getComponent("alpha"));
    a->failStore = true;
    try {
        // A component refusing to store makes store fail with cause 2 and that component's text.
        manager->store();
        FAIL() << "the component refused";
    } catch (const ProjectStoreRecallException& e) {
        EXPECT_EQ(e.cause(), 2);
        EXPECT_EQ(e.details(), "store refused");
    }
}

TEST_F(ProjectManagerTest, HistoryHoldsTheFirstRecalledStateAndSurvivesAFailedRestore)
{
    try {
        // With nothing recalled yet, restoring from history fails with cause 3.
        manager->restoreFromHistory();
        FAIL() << "nothing recalled yet";
    } catch (const ProjectStoreRecallException& e) {
        EXPECT_EQ(e.cause(), 3);
        EXPECT_EQ(e.details(), "Unable to initialize from history.");
    }

    ASSERT_EQ(recall(package(component("alpha", "YQ=="))).cause, -1);
    // The second recall changes the header, but history keeps the first recalled state.
    ASSERT_EQ(recall("<Package>" + header("Second") + "<Dependencies><Components>" + component("beta", "Yg==") +
                     "</Components></Dependencies></Package>")
                  .cause,
              -1);
    EXPECT_EQ(manager->getName(), "Second");

    // The restore fails half way: the entry must still be there for the next attempt.
    alpha->create = [] {
        auto c = std::make_shared<FakeComponent>("alpha");
        c->failRestore = true;
        return c;
    };
    try {
        // The history entry survives this failure, so the next attempt below succeeds.
        manager->restoreFromHistory();
        FAIL() << "alpha refuses its settings";
    } catch (const ProjectStoreRecallException& e) {
        EXPECT_EQ(e.cause(), 2);
    }

    alpha->create = [] { return std::make_shared<FakeComponent>("alpha"); };
    manager->restoreFromHistory();
    EXPECT_EQ(manager->getName(), "Show");
    EXPECT_EQ(manager->getLoadedComponentNames(), (std::vector<std::string>{"alpha"}));
    EXPECT_EQ(alpha->component->settings, bytes("a"));

    // Restoring re-arms the history with the same state.
    manager->setName("Changed");
    // History still holds the same state after a restore, so a second restore brings "Show" back
    // again.
    manager->restoreFromHistory();
    EXPECT_EQ(manager->getName(), "Show");
}

TEST(ProjectTimestamps, StoredAsUtcAndReadWithTheirOffset)
{
    auto backend = Common::createServiceBackend();
    auto* manager = backend->getProjectManager();
    // TZ is saved as found and restored at the end, so other tests keep their zone.
    const char* savedZone = std::getenv("TZ");
    const std::string saved = savedZone ? savedZone : "";
    ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    ::tzset();
    struct Case {
        std::string text;
        std::int64_t seconds;
    };
    // Explicit offsets are subtracted: +0130 gives 5400 seconds less, -05:00 gives 18000 more.
    // Without an offset the text is local time, two hours ahead of UTC in May and one hour in
    // January under this zone.
    const std::vector<Case> cases = {
        {"2024-05-06T07:08:09+0000", 1714979289},
        {"2024-05-06T07:08:09Z", 1714979289},
        {"2024-05-06T07:08:09+0130", 1714979289 - 5400},
        {"2024-05-06T07:08:09-05:00", 1714979289 + 18000},
        {"2024-05-06T07:08:09", 1714979289 - 7200},           // local summer time
        {"2024-05-06T07:08:09 and more", 1714979289 - 7200},  // not an offset: local time
        {"2024-01-06T07:08:09", 1704524889 - 3600},           // local standard time
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Common::KorvoXMLProjectDataProvider provider(bytes("<Package>" + header("T", c.text) + "</Package>"));
        manager->recall(provider);
        EXPECT_EQ(manager->getTimestamp(), c.seconds);
    }
    const auto stored = text(manager->store());
    // The last recalled case was the January local time, stored back as UTC one hour earlier.
    EXPECT_NE(stored.find("<Timestamp>2024-01-06T06:08:09+0000</Timestamp>"), std::string::npos) << stored;

    // A project is never refused for its date: a text that is no timestamp recalls with the fields zero.
    Common::KorvoXMLProjectDataProvider undated(bytes("<Package>" + header("Undated", "yesterday") + "</Package>"));
    manager->recall(undated);
    EXPECT_EQ(manager->getName(), "Undated");
    EXPECT_NE(text(manager->store()).find("<Timestamp>1899-12-30T23:00:00+0000</Timestamp>"), std::string::npos);
    // Unsets TZ if it was unset before, rather than leaving it empty.
    if (savedZone) {
        ::setenv("TZ", saved.c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
}

TEST(AttachmentHeaders, FileNameIsQuotedAndCannotBreakOutOfTheHeader)
{
    struct Case {
        std::string fileName;
        std::string disposition;
    };
    // Quotes and backslashes become '_', while CR, LF, tab and DEL are dropped, so "Grand
    // \"Hall\"_v1.xml" becomes "Grand _Hall__v1.xml"; UTF-8 bytes pass through.
    const std::vector<Case> cases = {
        {"Untitled_v0.0.0.xml", "attachment; filename = \"Untitled_v0.0.0.xml\""},
        {"Grand \"Hall\"_v1.xml", "attachment; filename = \"Grand _Hall__v1.xml\""},
        {"a\\b_v1.xml", "attachment; filename = \"a_b_v1.xml\""},
        {"evil\r\nSet-Cookie: x=1_v1.xml", "attachment; filename = \"evilSet-Cookie: x=1_v1.xml\""},
        {"tab\there\x7f_v1.xml", "attachment; filename = \"tabhere_v1.xml\""},
        {"Salle \xc3\xa9t\xc3\xa9_v1.xml", "attachment; filename = \"Salle \xc3\xa9t\xc3\xa9_v1.xml\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fileName);
        EXPECT_EQ(Common::KorvoProjectManager::makeAttachmentHeaders(c.fileName),
                  (Common::HttpHeaders{{"ContentType", "application/octet-stream"}, {"Content-Disposition", c.disposition}}));
    }
}

TEST_F(ProjectManagerTest, ClientChosenNamesSurviveStoreAndRecall)
{
    // Whitespace-only, markup, a CDATA terminator, control characters, UTF-8 and the empty name
    // must all come back exactly.
    for (const std::string name : {" ", "  two  ", "a\tb", "line\nbreak", "]]>", "&amp;", "<Name>", "'\"", "Salle \xc3\xa9t\xc3\xa9", "bell\x07", ""}) {
        SCOPED_TRACE(name);
        manager->setName(name);
        const auto stored = manager->store();
        // Changing the name first makes the following check prove that recall restored it.
        manager->setName("other");
        ASSERT_EQ(recall(text(stored)).cause, -1);
        EXPECT_EQ(manager->getName(), name);
    }
}

TEST_F(ProjectManagerTest, StoreRecallAndLookupsFromSeveralThreads)
{
    const auto first = package(component("alpha", "YQ==") + component("fakeext", ""),
                               "<Device deviceTypeID=\"FakeAmp\" deviceUUID=\"" +
                                   KorvoIDGenerator::toString(KorvoIDGenerator::generateDeviceId("amp-1")) +
                                   "\"><Settings encoding=\"base64\">YW1wLTF8</Settings></Device>");
    const auto second = "<Package>" + header("Other") + "<Dependencies><Components>" + component("beta", "Yg==") +
                        "</Components></Dependencies></Package>";
    // Four threads: one alternates recalls, one stores and reparses, one loads and unloads, one
    // renames; failures counts any wrong result.
    constexpr int rounds = 40;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (int i = 0; i < rounds; ++i) {
            // Odd rounds recall the second package, which unloads alpha and the extension and
            // loads beta.
            if (recall(i % 2 ? second : first).cause != -1) ++failures;
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < rounds; ++i) {
            // Every stored package reads back whole.
            Common::KorvoXMLProjectDataProvider stored(manager->store());
            stored.getHeader();
            for (const auto& name : stored.getComponentNames()) stored.getComponentSettings(name);
            for (const auto& device : stored.getDevices()) stored.getDeviceSettings(device);
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < rounds * 5; ++i) {
            if (!manager->getComponent("alpha")) ++failures;
            manager->getLoadedComponentNames();
            try {
                // beta is loaded only while the second package is current, so the not-loaded error
                // is expected.
                manager->unloadComponent("beta");
            } catch (const ProjectStoreRecallException&) {
                // not loaded at that moment
            }
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < rounds * 5; ++i) {
            manager->setName("n" + std::to_string(i));
            // Each file name read during renaming must still carry the "_v" version part.
            if (manager->getFileName().find("_v") == std::string::npos) ++failures;
        }
    });
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures, 0);
    // After the threads are joined the device layer must be back in Normal mode, and a final
    // recall manages exactly the one amp-1 device.
    EXPECT_EQ(mode(), DeviceLayer::OperationMode::Normal);
    EXPECT_EQ(recall(first).cause, -1);
    EXPECT_EQ(devices().getManagedDeviceIds().size(), 1u);
}
