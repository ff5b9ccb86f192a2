/*
 * Stores the project, meaning its header, each loaded component's settings and each managed
 * device's active instance, as a package of bytes, and recalls a project from a data provider. A
 * recall tears down subscriptions, devices and components, then restores the header, the settings,
 * the preserved component state and the devices before device updates resume. Store and recall are
 * serialised by recallMutex; the header, the component registry and each device also have their
 * own locks. After each recall a fresh store goes to the history, and restoreFromHistory replays
 * the history's top entry.
 */
#include "KorvoProjectManager.h"

#include <ctime>
#include <map>

#include <boost/property_tree/xml_parser.hpp>

#include "Base64.h"
#include "ComponentRegistry.h"
#include "ExtensionException.h"
#include "FreedMemory.h"
#include "IDeviceComponent.h"
#include "IDeviceLayer.h"
#include "IExtension.h"
#include "IKorvoBackend.h"
#include "ISubscriptionManager.h"
#include "KorvoIDGenerator.h"
#include "KorvoXMLProjectDataProvider.h"
#include "Logger.h"
#include "ProjectStoreRecallException.h"
#include "ProjectTimestamp.h"

namespace Common {
namespace {

// Gives the failures of components, devices and the package their causes.
template <typename F>
void translated(F&& body)
{
    // ProjectStoreRecallException passes through unchanged and other types pass untranslated; the
    // listed failures become a ProjectStoreRecallException with a matching code.
    try {
        body();
    } catch (const ProjectStoreRecallException&) {
        throw;
    } catch (const DeviceLayer::IDeviceManager::DeviceNotFoundException& e) {
        throw ProjectStoreRecallException(ProjectStoreRecallException::InternalError,
                                          std::string("Device missing. ") + e.what());
    } catch (const IExtension::ExtensionInitializationException& e) {
        throw ProjectStoreRecallException(ProjectStoreRecallException::ComponentError, e.what());
    } catch (const ExtensionException& e) {
        throw ProjectStoreRecallException(ProjectStoreRecallException::ComponentError, e.what());
    } catch (const boost::property_tree::xml_parser_error& e) {
        throw ProjectStoreRecallException(ProjectStoreRecallException::MalformedPayload, e.what());
    } catch (const Base64Exception&) {
        throw ProjectStoreRecallException(ProjectStoreRecallException::MalformedPayload,
                                          "Base64 encode/decode failure");
    }
}

}  // namespace

KorvoProjectManager::KorvoProjectManager(IKorvoBackend& backend)
    : backend(backend), components(std::make_unique<ComponentRegistry>())
{
    // Seconds since the epoch; turned into text only when stored.
    header.timestamp = static_cast<std::int64_t>(std::time(nullptr));
}

KorvoProjectManager::~KorvoProjectManager() = default;

void KorvoProjectManager::releaseComponents()
{
    components->forgetLoaded();
}

void KorvoProjectManager::registerComponentLoader(const std::string& componentName,
                                                  std::shared_ptr<ISystemComponentLoader> loader)
{
    components->registerLoader(componentName, std::move(loader));
}

std::shared_ptr<ISystemComponent> KorvoProjectManager::getComponent(const std::string& componentName)
{
    return components->get(componentName);
}

void KorvoProjectManager::unloadComponent(const std::string& componentName)
{
    components->unload(componentName);
}

void KorvoProjectManager::unloadExtensions()
{
    components->unloadExtensions();
}

std::vector<std::string> KorvoProjectManager::getLoadedComponentNames()
{
    return components->loadedNames();
}

std::vector<std::uint8_t> KorvoProjectManager::store()
{
    // Keeps a store from seeing a project that is halfway through a recall.
    std::lock_guard<std::mutex> lock(recallMutex);
    return storeLocked();
}

std::vector<std::uint8_t> KorvoProjectManager::storeLocked()
{
    std::vector<std::uint8_t> bytes;
    translated([&] {
        IProjectDataProvider::Header stored;
        {
            std::lock_guard<std::mutex> headerLock(headerMutex);
            stored = {header.name, header.description, header.owner, formatProjectTimestamp(header.timestamp),
                      header.version};
        }
        KorvoXMLProjectDataWriter package(stored);
        {
            // The registry itself is the lock, so no component loads or unloads while settings are
            // collected.
            std::lock_guard<ComponentRegistry> componentLock(*components);
            for (const auto& component : components->loaded()) {
                package.addComponent(component->getName(), component->storeSettings());
            }
        }
        auto& deviceManager = backend.getDeviceLayer()->getDeviceManager();
        // Each device is locked only while its active instance is stored; devices are visited one
        // at a time, so the result is not one atomic snapshot.
        for (const auto& deviceId : deviceManager.getManagedDeviceIds()) {
            const auto device = deviceManager.getDevice(deviceId);
            std::lock_guard<std::recursive_mutex> deviceLock(*device->getLock());
            package.addDevice(device->getTypeId(), deviceId, device->getActiveInstance().instance->store());
        }
        // Bytes are taken only on success; if anything throws, the partial package is discarded
        // and the translated exception leaves.
        bytes = package.bytes();
    });
    return bytes;
}

void KorvoProjectManager::recall(IProjectDataProvider& provider)
{
    {
        std::lock_guard<std::mutex> lock(recallMutex);
        // The lock is released before store() takes it again, because std::mutex is not recursive.
        recallLocked(provider);
    }
    // This is reached only after a successful recall, since a throwing recall skips the history
    // step.
    history.pushIfEmpty(store());
    returnFreedMemoryToSystem();  // the former devices, the package and its parse
}

void KorvoProjectManager::recallLocked(IProjectDataProvider& provider)
{
    translated([&] {
        // Subscriptions go first because the devices and instances they refer to are about to be
        // replaced.
        backend.getSubscriptionManager()->clear();
        const auto deviceLayer = backend.getDeviceLayer();
        auto& deviceManager = deviceLayer->getDeviceManager();
        deviceManager.shutdown();

        // Held until the devices are restored: their updates wait, announced instances of managed
        // devices reuse the active ones. Released on every way out.
        auto initializationLock = deviceLayer->acquireInitializationLock();

        // State is keyed by component name and captured before unloadAll, so a component loaded
        // again under the same name gets it back below.
        std::map<std::string, std::vector<std::uint8_t>> preserved;
        {
            std::lock_guard<ComponentRegistry> lock(*components);
            for (const auto& component : components->loaded()) {
                preserved[component->getName()] = component->preserveState();
            }
            components->unloadAll();
            // Cleared together with the components, under the same registry lock.
            deviceLayer->getFactoryRegistry().clear();
        }

        const auto recalledHeader = provider.getHeader();
        // Parsed outside the header lock; the header is then replaced in one assignment.
        const auto recalledTimestamp = parseProjectTimestamp(recalledHeader.timestamp);
        {
            std::lock_guard<std::mutex> lock(headerMutex);
            header = {recalledHeader.name, recalledHeader.description, recalledHeader.owner, recalledTimestamp,
                      recalledHeader.version};
        }

        for (const auto& componentName : provider.getComponentNames()) {
            std::lock_guard<ComponentRegistry> lock(*components);
            // A null result ends the recall with ComponentError; the initialization lock is still
            // released as the stack unwinds.
            const auto component = components->get(componentName);
            if (!component) {
                throw ProjectStoreRecallException(ProjectStoreRecallException::ComponentError,
                                                  "Component " + componentName + " missing!");
            }
            component->restoreSettings(provider.getComponentSettings(componentName));
        }

        {
            std::lock_guard<ComponentRegistry> lock(*components);
            // Only components present again receive their former state; preserved state under
            // names that were not recalled is dropped.
            for (const auto& component : components->loaded()) {
                const auto state = preserved.find(component->getName());
                if (state != preserved.end()) component->restoreState(state->second);
            }
        }

        // Settings and IDs are gathered from the provider first, index for index, before any
        // registry lock is taken.
        std::vector<std::vector<std::uint8_t>> deviceSettings;
        std::vector<Identifier> deviceIds;
        for (const auto& device : provider.getDevices()) {
            deviceSettings.push_back(provider.getDeviceSettings(device));
            deviceIds.push_back(device.deviceId);
        }
        {
            std::lock_guard<ComponentRegistry> lock(*components);
            const std::weak_ptr<IDeviceComponentHost> host = backend.getDeviceComponentHost();
            for (const auto& component : components->loaded()) {
                auto* deviceComponent = dynamic_cast<IDeviceComponent*>(component.get());
                if (deviceComponent == nullptr) continue;
                try {
                    // Every device component receives all devices' settings. An ExtensionException
                    // is logged and the other components still run, but any other exception aborts
                    // the recall.
                    deviceComponent->restoreDevices(host, deviceSettings);
                } catch (const ExtensionException& e) {
                    KORVO_LOG(Error) << "Failed to initialize component '" << component->getName() << "': " << e.what();
                }
            }
        }
        for (const auto& deviceId : deviceIds) {
            try {
                // A device the components did not recreate is logged and skipped instead of
                // failing the recall.
                deviceManager.manageDevice(deviceId);
            } catch (const DeviceLayer::IDeviceManager::DeviceNotFoundException&) {
                KORVO_LOG(Warning) << "Unable to manage device [" << KorvoIDGenerator::toString(deviceId)
                                   << "] during project recall.";
            }
        }

        // Released before onRecallCompleted so the held device updates go ahead and components see
        // devices in normal operation.
        initializationLock.reset();

        std::lock_guard<ComponentRegistry> lock(*components);
        for (const auto& component : components->loaded()) component->onRecallCompleted();
    });
}

void KorvoProjectManager::restoreFromHistory()
{
    std::vector<std::uint8_t> state;
    try {
        // Copied, not popped, so that the entry survives a failed recall.
        state = history.top();
    } catch (const ProjectHistoryStack::StackEmptyException&) {
        const std::string message = "Unable to initialize from history.";
        KORVO_LOG(Error) << message;
        // An empty history is reported with the same exception type as a failed recall.
        throw ProjectStoreRecallException(ProjectStoreRecallException::InternalError, message);
    }
    KorvoXMLProjectDataProvider provider(state);
    {
        std::lock_guard<std::mutex> lock(recallMutex);
        recallLocked(provider);
    }
    // Only now is the entry given up: a failed recall keeps it for the next attempt.
    history.pop();
    history.pushIfEmpty(store());
    returnFreedMemoryToSystem();
}

// Copies one header field under headerMutex, so a reader never sees a field halfway through
// assignment.
template <typename T>
T KorvoProjectManager::headerField(T ProjectHeader::*field)
{
    std::lock_guard<std::mutex> lock(headerMutex);
    return header.*field;
}

void KorvoProjectManager::setName(const std::string& newName)
{
    std::lock_guard<std::mutex> lock(headerMutex);
    header.name = newName;
}

std::string KorvoProjectManager::getName() { return headerField(&ProjectHeader::name); }

std::string KorvoProjectManager::getDescription() { return headerField(&ProjectHeader::description); }

std::string KorvoProjectManager::getOwner() { return headerField(&ProjectHeader::owner); }

std::int64_t KorvoProjectManager::getTimestamp() { return headerField(&ProjectHeader::timestamp); }

std::string KorvoProjectManager::getVersion() { return headerField(&ProjectHeader::version); }

std::string KorvoProjectManager::getFileName()
{
    std::lock_guard<std::mutex> lock(headerMutex);
    // Name "Mix" with version "2" gives "Mix_v2.xml"; characters pass through unchanged here, and
    // makeAttachmentHeaders cleans them.
    return header.name + "_v" + header.version + ".xml";
}

void KorvoProjectManager::setModelKeeper(std::weak_ptr<IProjectModelKeeper> keeper)
{
    std::lock_guard<std::mutex> lock(keeperMutex);
    modelKeeper = std::move(keeper);
}

std::shared_ptr<IProjectModelKeeper> KorvoProjectManager::getModelKeeper()
{
    std::lock_guard<std::mutex> lock(keeperMutex);
    // Null once the keeper has been destroyed, because only a weak reference is kept.
    return modelKeeper.lock();
}

HttpHeaders KorvoProjectManager::makeAttachmentHeaders(const std::string& fileName)
{
    std::string safe;
    // Control bytes below 0x20 and DEL are dropped, and quotes and backslashes become '_', so the
    // name cannot end the quoted filename parameter: a"b\c becomes a_b_c.
    for (const char c : fileName) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) continue;
        safe += (c == '"' || c == '\\') ? '_' : c;
    }
    return {{"ContentType", "application/octet-stream"},
            {"Content-Disposition", "attachment; filename = \"" + safe + "\""}};
}

}  // namespace Common
