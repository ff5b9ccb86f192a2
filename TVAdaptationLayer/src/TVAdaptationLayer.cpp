/*
 * Adapts the TVAL model to the system component interface. Component settings pack the
 * configuration's and the model adapter's stored bytes into versioned JSON. System store, recall
 * and reset hold the model mutex, then mark the model saved and emit a clean project state. The
 * project counts as dirty when the configuration, any frame or the adapter reports a change, and
 * watchingDirty turns changes of that into project-state events. Discovery settings are read from
 * and merged into the settings of the "vesk" extension component, with extension failures raised
 * as internal errors.
 */
#include "TVAdaptationLayer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include <nlohmann/json.hpp>

#include "IDeviceLayer.h"
#include "IExtension.h"
#include "IProjectManager.h"
#include "JsonBody.h"
#include "KorvoModelAdapter.h"
#include "KorvoProjectManager.h"
#include "Logger.h"
#include "NetworkSettings.h"
#include "ProjectStoreRecallException.h"
#include "TVALExceptions.h"
#include "TVALFrameFactory.h"
#include "TVALSessionInfo.h"
#include "TovaConfiguration.h"

using nlohmann::json;
using Common::RequestResult;
namespace RouteStatus = Common::RouteStatus;

namespace TVAL {
namespace {

// The model lock and the device update lock stay held through this pause after switching to any
// network other than "offline".
constexpr auto discoveryWait = std::chrono::milliseconds(2000);
const char* const extensionName = "vesk";

// Each byte becomes one char unchanged and back, so stored binary data can travel inside JSON
// strings.
std::string bytesAsText(const std::vector<std::uint8_t>& bytes)
{
    return {bytes.begin(), bytes.end()};
}

std::vector<std::uint8_t> bytes(const std::string& text)
{
    return {text.begin(), text.end()};
}

// Runs an operation on the device extension's settings; its failures become internal errors.
template <typename Operation>
auto extensionOperation(Operation&& operation) -> decltype(operation())
{
    // Exceptions of any other type pass through unchanged.
    try {
        return operation();
    } catch (const Common::IExtension::ExtensionInitializationException& e) {
        throw InternalErrorException(e.what());
    } catch (const TVALNetworkSettingsException& e) {
        throw InternalErrorException(e.getMessage());
    }
}

}  // namespace

TVAdaptationLayer::TVAdaptationLayer(Services services)
    : services(std::move(services)),
      configuration(std::make_shared<TovaConfiguration>()),
      modelAdapter(std::make_shared<KorvoModelAdapter>(
          KorvoModelAdapter::Services{[this]() -> DeviceLayer::IDeviceManager& {
              // The lambdas capture this and read this->services when called, so they see the
              // moved-in member rather than the constructor argument.
              return this->services.deviceLayer().getDeviceManager();
          }},
          makeFrameFactory([this] { return objectServices(); }),
          makeFrameFactory([this] { return objectServices(); }, FrameSource::IncomingInstance))),
      sessionInfo(std::make_shared<TVALSessionInfo>())
{
    // The configuration serves as the adapter's impedance history; its addSweep and getSweeps keep
    // sweeps in the "impedance_sweeps" array.
    modelAdapter->setImpedanceHistory(configuration);
}

TVAdaptationLayer::~TVAdaptationLayer() = default;

TVALObjectServices TVAdaptationLayer::objectServices()
{
    // When no subscriptions accessor is set, an empty weak_ptr is passed instead.
    return TVALObjectServices{
        [this]() -> DeviceLayer::IDeviceManager& { return services.deviceLayer().getDeviceManager(); },
        services.subscriptions ? services.subscriptions() : std::weak_ptr<Common::ISubscriptionManager>()};
}

bool TVAdaptationLayer::isProjectDirty()
{
    return configuration->isDirty() || modelAdapter->anyFrameDirty() || modelAdapter->isModified();
}

void TVAdaptationLayer::watchingDirty(bool eitherWay, const std::function<void()>& change)
{
    // With eitherWay the event fires on any change; otherwise it fires only on a clean-to-dirty
    // change. For example, before true and after false emits false with eitherWay and nothing
    // without it.
    const bool before = isProjectDirty();
    change();
    const bool after = isProjectDirty();
    if (eitherWay ? after != before : (!before && after)) modelAdapter->emitProjectState(after);
}

void TVAdaptationLayer::attachEventSink(std::weak_ptr<Common::IEventHandler> sink)
{
    modelAdapter->attachEventSink(std::move(sink));
}

void TVAdaptationLayer::detachEventSink(const std::weak_ptr<Common::IEventHandler>& sink)
{
    modelAdapter->detachEventSink(sink);
}

// --- Component

std::string TVAdaptationLayer::getName()
{
    return ComponentName;
}

std::vector<std::uint8_t> TVAdaptationLayer::storeSettings()
{
    // Version 1 layout: both parts are kept as byte text inside JSON strings.
    const json data = {{"version", 1},
                       {"configuration", bytesAsText(configuration->store())},
                       {"tval", bytesAsText(modelAdapter->store())}};
    return bytes(dumpJson(data));
}

void TVAdaptationLayer::restoreSettings(const std::vector<std::uint8_t>& settings)
{
    // Input that is not JSON makes json::parse throw before any state changes.
    const json data = json::parse(settings.begin(), settings.end());
    const auto version = data.is_object() ? data.find("version") : data.end();
    const char* unsupported = nullptr;
    if (version == data.end() || !version->is_number()) {
        unsupported = "Format of recalled TVAL data not supported.";
    } else if (std::trunc(version->get<double>()) != 1) {
        unsupported = "Version of recalled TVAL data not supported.";
    }
    if (unsupported) {
        // Older component data held the configuration alone.
        KORVO_LOG(Warning) << unsupported;
        configuration->recall(settings);
        return;
    }
    // at and get throw when a member is missing or is not a string.
    configuration->recall(bytes(data.at("configuration").get<std::string>()));
    modelAdapter->recall(bytes(data.at("tval").get<std::string>()));
}

std::vector<std::uint8_t> TVAdaptationLayer::preserveState()
{
    // No runtime state is kept across preserve and restore; restoreState ignores its input.
    return {};
}

void TVAdaptationLayer::restoreState(const std::vector<std::uint8_t>&) {}

void TVAdaptationLayer::onRecallCompleted()
{
    // Runs the adapter's restore once the recall has finished.
    modelAdapter->restore();
}

// --- System operations: store, recall and reset of the whole system, under the model mutex.

std::unique_lock<std::mutex> TVAdaptationLayer::lockModel()
{
    // Callers keep the returned lock for their whole operation, so only one system operation runs
    // at a time.
    return std::unique_lock(modelAdapter->getModelMutex());
}

void TVAdaptationLayer::recallProject(Common::IProjectDataProvider& provider)
{
    // Frames are cleared before the recall; on failure followRecall(false) still runs before the
    // exception is rethrown.
    modelAdapter->clearFrames();
    try {
        services.projectManager().recall(provider);
    } catch (...) {
        followRecall(false);
        throw;
    }
    followRecall(true);
}

void TVAdaptationLayer::resetProject()
{
    modelAdapter->clearFrames();
    try {
        services.projectManager().restoreFromHistory();
    } catch (...) {
        followRecall(false);
        throw;
    }
    followRecall(true);
}

void TVAdaptationLayer::followRecall(bool succeeded)
{
    auto& projects = services.projectManager();
    // This checks whether the recall loaded this component under its own name.
    const auto loaded = projects.getLoadedComponentNames();
    if (std::find(loaded.begin(), loaded.end(), ComponentName) == loaded.end()) {
        // Loaded again through its loader: the same object, with nothing of a project it was not in.
        projects.getComponent(ComponentName);
        configuration->clear();
        // Recalling empty data and restoring leaves the adapter without project content.
        modelAdapter->recall({});
        modelAdapter->restore();
    } else if (!succeeded) {
        // After a failed recall that did load this component, the device list is synchronized
        // again.
        modelAdapter->synchronizeDeviceList();
    }
}

RequestResult TVAdaptationLayer::storeSystem()
{
    const auto lock = lockModel();
    try {
        const auto package = services.projectManager().store();
        // The attachment is named after the project plus ".xml".
        const std::string fileName = services.projectManager().getName() + ".xml";
        modelAdapter->markSaved();
        modelAdapter->emitProjectState(false);
        return {RouteStatus::Ok, bytesAsText(package), Common::KorvoProjectManager::makeAttachmentHeaders(fileName)};
    } catch (const Common::ProjectStoreRecallException& e) {
        // Only store exceptions become a Failed result; other exceptions propagate.
        return {RouteStatus::Failed, "Store system failed! " + e.details(), {}};
    }
}

RequestResult TVAdaptationLayer::recallSystem(Common::IProjectDataProvider& provider)
{
    const auto lock = lockModel();
    std::string reason;
    try {
        try {
            recallProject(provider);
        } catch (const Common::ProjectStoreRecallException& e) {
            throw InternalErrorException(e.fullMessage());
        } catch (const TVALObjectException& e) {
            throw InternalErrorException(e.getMessage());
        }
        modelAdapter->markSaved();
        modelAdapter->emitProjectState(false);
        return {RouteStatus::Ok, "", {}};
    } catch (const TVALNetworkSettingsException& e) {
        reason = e.getMessage();
    } catch (const std::exception& e) {
        reason = e.what();
    }
    return {RouteStatus::Failed, "Recall system failed! " + reason, {}};
}

RequestResult TVAdaptationLayer::resetSystem()
{
    const auto lock = lockModel();
    try {
        try {
            resetProject();
        } catch (const TVALObjectException& e) {
            throw InternalErrorException(e.getMessage());
        }
        modelAdapter->markSaved();
        modelAdapter->emitProjectState(false);
        // Success returns "{}" as its body, unlike recallSystem's empty body.
        return {RouteStatus::Ok, "{}", {}};
    } catch (const TVALNetworkSettingsException& e) {
        return {RouteStatus::Failed, "Reset system failed! " + e.getMessage(), {}};
    }
}

std::shared_ptr<Common::ISystemComponent> TVAdaptationLayer::extension()
{
    try {
        // A null component and a missing loader both end in the runtime_error below.
        if (auto component = services.projectManager().getComponent(extensionName)) return component;
    } catch (const Common::ProjectStoreRecallException&) {
        // No loader under that name.
    }
    throw std::runtime_error("TVAL: Vesk Extension not found");
}

std::string TVAdaptationLayer::getDiscoverySettings()
{
    const auto lock = lockModel();
    return extensionOperation([&] {
        // The extension's stored settings are converted to the discovery JSON while the model lock
        // is held.
        return dumpJson(settingsToJson(settingsFromStored(extension()->storeSettings())));
    });
}

void TVAdaptationLayer::applyDiscoverySettings(const std::string& body)
{
    // The request is parsed before locking; an empty selectedNetwork applies nothing and takes no
    // lock.
    const auto settings = extensionOperation([&] { return settingsFromRequest(parseJsonBody(body)); });
    if (settings.selectedNetwork.empty()) return;
    const auto lock = lockModel();
    extensionOperation([&] {
        const auto component = extension();
        // The request is merged into the extension's current stored settings, and the result is
        // restored into the extension.
        const auto merged = mergeSettings(settings, component->storeSettings());
        // Updates wait until the amplifiers of the new network had time to be found.
        const auto updates = services.deviceLayer().acquireUpdateLock();
        component->restoreSettings(merged);
        if (settings.selectedNetwork != "offline") {
            KORVO_LOG(Debug) << "Sleep " << discoveryWait.count() << "ms (wait for devices to be found).";
            std::this_thread::sleep_for(discoveryWait);
            KORVO_LOG(Debug) << "Finished sleep.";
        }
    });
}

}  // namespace TVAL
