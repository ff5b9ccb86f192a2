#include "KorvoProjectManager.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <sstream>
#include <stdexcept>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include "Base64.h"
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

namespace pt = boost::property_tree;

namespace Common {
namespace {

constexpr const char* timestampFormat = "%Y-%m-%dT%H:%M:%S";

// The date and time fields in UTC, followed by the offset that says so.
std::string formatTimestamp(std::int64_t seconds)
{
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm fields{};
    if (gmtime_r(&time, &fields) == nullptr) {
        throw ProjectStoreRecallException(ProjectStoreRecallException::InternalError, "Timestamp out of range.");
    }
    char text[64];
    const std::size_t length = std::strftime(text, sizeof(text), timestampFormat, &fields);
    return std::string(text, length) + "+0000";
}

// "+hhmm", "-hhmm", "+hh:mm", "-hh:mm" or "Z"; the offset in seconds east of UTC.
bool parseOffset(const char* text, long& offset)
{
    if (std::string(text) == "Z") {
        offset = 0;
        return true;
    }
    const char sign = text[0];
    if (sign != '+' && sign != '-') return false;
    std::string digits;
    for (const char* p = text + 1; *p != '\0'; ++p) {
        if (*p == ':' && digits.size() == 2) continue;
        if (*p < '0' || *p > '9') return false;
        digits += *p;
    }
    if (digits.size() != 4) return false;
    const long hours = std::stol(digits.substr(0, 2));
    const long minutes = std::stol(digits.substr(2, 2));
    if (hours > 23 || minutes > 59) return false;
    offset = (hours * 3600 + minutes * 60) * (sign == '-' ? -1 : 1);
    return true;
}

// Stored timestamps carry their offset; one without an offset is read as local time. A text that does
// not fit the format leaves the fields it did not reach zero: a project is never refused for its date.
std::int64_t parseTimestamp(const std::string& text)
{
    std::tm fields{};
    const char* rest = strptime(text.c_str(), timestampFormat, &fields);
    long offset = 0;
    if (rest != nullptr && *rest != '\0' && parseOffset(rest, offset)) {
        return static_cast<std::int64_t>(timegm(&fields)) - offset;
    }
    fields.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&fields));
}

pt::ptree settingsElement(const std::vector<std::uint8_t>& bytes)
{
    pt::ptree settings(Base64::encode(bytes));
    settings.put("<xmlattr>.encoding", "base64");
    return settings;
}

// Gives the failures of components, devices and the package their causes.
template <typename F>
void translated(F&& body)
{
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
    } catch (const pt::xml_parser_error& e) {
        throw ProjectStoreRecallException(ProjectStoreRecallException::MalformedPayload, e.what());
    } catch (const Base64Exception&) {
        throw ProjectStoreRecallException(ProjectStoreRecallException::MalformedPayload,
                                          "Base64 encode/decode failure");
    }
}

}  // namespace

KorvoProjectManager::KorvoProjectManager(IKorvoBackend& backend)
    : backend(backend), timestamp(static_cast<std::int64_t>(std::time(nullptr)))
{
}

void KorvoProjectManager::releaseComponents()
{
    std::lock_guard<std::recursive_mutex> lock(componentMutex);
    loadedComponents.clear();
}

void KorvoProjectManager::registerComponentLoader(const std::string& componentName,
                                                  std::shared_ptr<ISystemComponentLoader> loader)
{
    std::lock_guard<std::recursive_mutex> lock(componentMutex);
    loaders[componentName] = std::move(loader);
}

std::shared_ptr<ISystemComponent> KorvoProjectManager::getComponent(const std::string& componentName)
{
    std::lock_guard<std::recursive_mutex> lock(componentMutex);
    return getComponentLocked(componentName);
}

std::shared_ptr<ISystemComponent> KorvoProjectManager::getComponentLocked(const std::string& componentName)
{
    for (auto it = loadedComponents.begin(); it != loadedComponents.end();) {
        auto component = it->lock();
        if (!component) {
            it = loadedComponents.erase(it);
            continue;
        }
        if (component->getName() == componentName) return component;
        ++it;
    }
    const auto loader = loaders.find(componentName);
    if (loader != loaders.end()) {
        if (auto component = loader->second->load().lock()) {
            const auto loadedName = component->getName();
            const bool present = std::any_of(loadedComponents.begin(), loadedComponents.end(), [&](const auto& entry) {
                auto live = entry.lock();
                return live && live->getName() == loadedName;
            });
            if (!present) loadedComponents.push_back(component);
            return component;
        }
    }
    const std::string message = "Unable to load component '" + componentName + "'.";
    KORVO_LOG(Error) << message;
    throw ProjectStoreRecallException(ProjectStoreRecallException::ComponentError, message);
}

void KorvoProjectManager::unloadComponent(const std::string& componentName)
{
    std::lock_guard<std::recursive_mutex> lock(componentMutex);
    for (const auto& component : liveComponentsLocked()) {
        if (component->getName() == componentName) {
            unloadComponentLocked(component);
            return;
        }
    }
    throw ProjectStoreRecallException(ProjectStoreRecallException::ComponentError,
                                      "Component '" + componentName + "' not found.");
}

void KorvoProjectManager::unloadComponentLocked(const std::shared_ptr<ISystemComponent>& component)
{
    const auto loader = loaders.find(component->getName());
    if (loader == loaders.end()) throw std::runtime_error("Component Loader not found.");
    // An unloaded component leaves the list when its last owner lets it go; a loader that keeps its
    // component alive (the device layer's) keeps it listed and stored.
    loader->second->unload(component);
}

void KorvoProjectManager::unloadAllLocked()
{
    for (const auto& component : liveComponentsLocked()) unloadComponentLocked(component);
    loadedComponents.clear();
}

void KorvoProjectManager::unloadExtensions()
{
    std::lock_guard<std::recursive_mutex> lock(componentMutex);
    for (const auto& component : liveComponentsLocked()) {
        if (dynamic_cast<IExtension*>(component.get()) == nullptr) continue;
        try {
            unloadComponentLocked(component);
        } catch (const std::exception& e) {
            KORVO_LOG(Error) << "Unloading component '" << component->getName() << "' failed: " << e.what();
        }
    }
}

std::vector<std::shared_ptr<ISystemComponent>> KorvoProjectManager::liveComponentsLocked()
{
    std::vector<std::shared_ptr<ISystemComponent>> live;
    for (auto it = loadedComponents.begin(); it != loadedComponents.end();) {
        if (auto component = it->lock()) {
            live.push_back(std::move(component));
            ++it;
        } else {
            it = loadedComponents.erase(it);
        }
    }
    return live;
}

std::vector<std::string> KorvoProjectManager::getLoadedComponentNames()
{
    std::lock_guard<std::recursive_mutex> lock(componentMutex);
    std::vector<std::string> names;
    for (const auto& component : liveComponentsLocked()) names.push_back(component->getName());
    return names;
}

std::vector<std::uint8_t> KorvoProjectManager::store()
{
    std::lock_guard<std::mutex> lock(recallMutex);
    return storeLocked();
}

std::vector<std::uint8_t> KorvoProjectManager::storeLocked()
{
    std::vector<std::uint8_t> bytes;
    translated([&] {
        pt::ptree header;
        {
            std::lock_guard<std::mutex> headerLock(headerMutex);
            header.put("Name", name);
            header.put("Description", description);
            header.put("Version", version);
            header.put("Owner", owner);
            header.put("Timestamp", formatTimestamp(timestamp));
        }

        pt::ptree components;
        {
            std::lock_guard<std::recursive_mutex> componentLock(componentMutex);
            for (const auto& component : liveComponentsLocked()) {
                pt::ptree element;
                element.put("<xmlattr>.name", component->getName());
                element.push_back({"Settings", settingsElement(component->storeSettings())});
                components.push_back({"Component", std::move(element)});
            }
        }

        pt::ptree devices;
        auto& deviceManager = backend.getDeviceLayer()->getDeviceManager();
        for (const auto& deviceId : deviceManager.getManagedDeviceIds()) {
            const auto device = deviceManager.getDevice(deviceId);
            pt::ptree element;
            {
                std::lock_guard<std::recursive_mutex> deviceLock(*device->getLock());
                element.put("<xmlattr>.deviceTypeID", device->getTypeId());
                element.put("<xmlattr>.deviceUUID", KorvoIDGenerator::toString(deviceId));
                element.push_back({"Settings", settingsElement(device->getActiveInstance().instance->store())});
            }
            devices.push_back({"Device", std::move(element)});
        }

        pt::ptree package;
        package.put("<xmlattr>.xmlns", PackageNamespace);
        package.put("<xmlattr>.xmlns:xsi", "http://www.w3.org/2001/XMLSchema-instance");
        package.put("<xmlattr>.xsi:schemaLocation", std::string(PackageNamespace) + "/PackageV1.0.xsd");
        package.push_back({"Header", std::move(header)});
        pt::ptree dependencies;
        dependencies.push_back({"Components", std::move(components)});
        package.push_back({"Dependencies", std::move(dependencies)});
        pt::ptree system;
        system.push_back({"Devices", std::move(devices)});
        pt::ptree body;
        body.push_back({"System", std::move(system)});
        package.push_back({"Body", std::move(body)});

        pt::ptree document;
        document.push_back({"Package", std::move(package)});
        std::ostringstream out;
        pt::write_xml(out, document, pt::xml_writer_make_settings<std::string>(' ', 0, "utf-8"));
        const std::string text = out.str();
        bytes.assign(text.begin(), text.end());
    });
    return bytes;
}

void KorvoProjectManager::recall(IProjectDataProvider& provider)
{
    {
        std::lock_guard<std::mutex> lock(recallMutex);
        recallLocked(provider);
    }
    history.pushIfEmpty(store());
    returnFreedMemoryToSystem();  // the former devices, the package and its parse
}

void KorvoProjectManager::recallLocked(IProjectDataProvider& provider)
{
    translated([&] {
        backend.getSubscriptionManager()->clear();
        const auto deviceLayer = backend.getDeviceLayer();
        auto& deviceManager = deviceLayer->getDeviceManager();
        deviceManager.shutdown();

        // Held until the devices are restored: their updates wait, announced instances of managed
        // devices reuse the active ones. Released on every way out.
        auto initializationLock = deviceLayer->acquireInitializationLock();

        std::map<std::string, std::vector<std::uint8_t>> preserved;
        {
            std::lock_guard<std::recursive_mutex> lock(componentMutex);
            for (const auto& component : liveComponentsLocked()) {
                preserved[component->getName()] = component->preserveState();
            }
            unloadAllLocked();
            deviceLayer->getFactoryRegistry().clear();
        }

        const auto header = provider.getHeader();
        const auto recalledTimestamp = parseTimestamp(header.timestamp);
        {
            std::lock_guard<std::mutex> lock(headerMutex);
            name = header.name;
            description = header.description;
            owner = header.owner;
            timestamp = recalledTimestamp;
            version = header.version;
        }

        for (const auto& componentName : provider.getComponentNames()) {
            std::lock_guard<std::recursive_mutex> lock(componentMutex);
            const auto component = getComponentLocked(componentName);
            if (!component) {
                throw ProjectStoreRecallException(ProjectStoreRecallException::ComponentError,
                                                  "Component " + componentName + " missing!");
            }
            component->restoreSettings(provider.getComponentSettings(componentName));
        }

        {
            std::lock_guard<std::recursive_mutex> lock(componentMutex);
            for (const auto& component : liveComponentsLocked()) {
                const auto state = preserved.find(component->getName());
                if (state != preserved.end()) component->restoreState(state->second);
            }
        }

        std::vector<std::vector<std::uint8_t>> deviceSettings;
        std::vector<Identifier> deviceIds;
        for (const auto& device : provider.getDevices()) {
            deviceSettings.push_back(provider.getDeviceSettings(device));
            deviceIds.push_back(device.deviceId);
        }
        {
            std::lock_guard<std::recursive_mutex> lock(componentMutex);
            const std::weak_ptr<IDeviceComponentHost> host = backend.getDeviceComponentHost();
            for (const auto& component : liveComponentsLocked()) {
                auto* deviceComponent = dynamic_cast<IDeviceComponent*>(component.get());
                if (deviceComponent == nullptr) continue;
                try {
                    deviceComponent->restoreDevices(host, deviceSettings);
                } catch (const ExtensionException& e) {
                    KORVO_LOG(Error) << "Failed to initialize component '" << component->getName() << "': " << e.what();
                }
            }
        }
        for (const auto& deviceId : deviceIds) {
            try {
                deviceManager.manageDevice(deviceId);
            } catch (const DeviceLayer::IDeviceManager::DeviceNotFoundException&) {
                KORVO_LOG(Warning) << "Unable to manage device [" << KorvoIDGenerator::toString(deviceId)
                                   << "] during project recall.";
            }
        }

        initializationLock.reset();

        std::lock_guard<std::recursive_mutex> lock(componentMutex);
        for (const auto& component : liveComponentsLocked()) component->onRecallCompleted();
    });
}

void KorvoProjectManager::restoreFromHistory()
{
    std::vector<std::uint8_t> state;
    try {
        state = history.top();
    } catch (const ProjectHistoryStack::StackEmptyException&) {
        const std::string message = "Unable to initialize from history.";
        KORVO_LOG(Error) << message;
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

void KorvoProjectManager::setName(const std::string& newName)
{
    std::lock_guard<std::mutex> lock(headerMutex);
    name = newName;
}

std::string KorvoProjectManager::getName()
{
    std::lock_guard<std::mutex> lock(headerMutex);
    return name;
}

std::string KorvoProjectManager::getDescription()
{
    std::lock_guard<std::mutex> lock(headerMutex);
    return description;
}

std::string KorvoProjectManager::getOwner()
{
    std::lock_guard<std::mutex> lock(headerMutex);
    return owner;
}

std::int64_t KorvoProjectManager::getTimestamp()
{
    std::lock_guard<std::mutex> lock(headerMutex);
    return timestamp;
}

std::string KorvoProjectManager::getVersion()
{
    std::lock_guard<std::mutex> lock(headerMutex);
    return version;
}

std::string KorvoProjectManager::getFileName()
{
    std::lock_guard<std::mutex> lock(headerMutex);
    return name + "_v" + version + ".xml";
}

HttpHeaders KorvoProjectManager::makeAttachmentHeaders(const std::string& fileName)
{
    std::string safe;
    for (const char c : fileName) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) continue;
        safe += (c == '"' || c == '\\') ? '_' : c;
    }
    return {{"ContentType", "application/octet-stream"},
            {"Content-Disposition", "attachment; filename = \"" + safe + "\""}};
}

}  // namespace Common
