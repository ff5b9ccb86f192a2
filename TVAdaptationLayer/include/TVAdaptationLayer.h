#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "IEventHandler.h"
#include "IProjectModelKeeper.h"
#include "ISystemComponent.h"
#include "RequestResult.h"

namespace Common {
class IDeviceLayer;
class IProjectManager;
class ISubscriptionManager;
}  // namespace Common

namespace TVAL {

class KorvoModelAdapter;
struct TVALObjectServices;
class TovaConfiguration;
class TVALSessionInfo;

// The user interface's component: answers every request under "tval" (but its event streams) and keeps,
// with projects, the configuration document and the frames' data. Route operations run on several
// worker threads at once; the layer keeps no per-request state.
class TVAdaptationLayer : public Common::ISystemComponent, public Common::IProjectModelKeeper {
public:
    static constexpr const char* ComponentName = "TVAdaptationLayer";

    // The parts of the backend it works with, looked up per use.
    struct Services {
        std::function<Common::IProjectManager&()> projectManager;
        std::function<Common::IDeviceLayer&()> deviceLayer;
        // Frames and channels subscribe to their devices' events through it.
        std::function<std::weak_ptr<Common::ISubscriptionManager>()> subscriptions;
    };

    explicit TVAdaptationLayer(Services services);
    ~TVAdaptationLayer();

    // Route operations: the raw request target (and body).
    Common::RequestResult handleGet(const std::string& target);
    Common::RequestResult handlePost(const std::string& target, const std::string& body);
    Common::RequestResult handlePut(const std::string& target, const std::string& body);
    Common::RequestResult handleDelete(const std::string& target);

    // The configuration, a frame or the frame list changed since the project was last stored.
    bool isProjectDirty();

    // The event stream opened last receives the layer's events; closing an older one changes nothing.
    void attachEventSink(std::weak_ptr<Common::IEventHandler> sink);
    void detachEventSink(const std::weak_ptr<Common::IEventHandler>& sink);

    // ISystemComponent: the component data {"version":1,"configuration":...,"tval":...}.
    std::string getName() override;
    std::vector<std::uint8_t> storeSettings() override;
    void restoreSettings(const std::vector<std::uint8_t>& settings) override;
    std::vector<std::uint8_t> preserveState() override;
    void restoreState(const std::vector<std::uint8_t>& state) override;
    void onRecallCompleted() override;

    // IProjectModelKeeper: the system routes of the native API go through these.
    std::unique_lock<std::mutex> lockModel() override;
    void recallProject(Common::IProjectDataProvider& provider) override;
    void resetProject() override;

private:
    using Segments = std::vector<std::string>;

    // What the frames reach the devices and the subscriptions through.
    TVALObjectServices objectServices();

    Common::RequestResult routeGet(const Segments& s, const std::string& target);
    Common::RequestResult routePost(const Segments& s, const std::string& target, const std::string& body);
    Common::RequestResult routePut(const Segments& s, const std::string& body);
    Common::RequestResult routeDelete(const Segments& s);
    Common::RequestResult routeApiGet(const std::string& name, const std::string& target);
    Common::RequestResult routeApiPost(const Segments& s, const std::string& target, const std::string& body);

    Common::RequestResult storeSystem();
    Common::RequestResult recallSystem(Common::IProjectDataProvider& provider);
    Common::RequestResult resetSystem();
    // The device extension's component; runtime error "TVAL: Vesk Extension not found" without one.
    std::shared_ptr<Common::ISystemComponent> extension();
    std::string getDiscoverySettings();
    void applyDiscoverySettings(const std::string& body);
    // After a recall or reset through the layer: a project that did not name the layer leaves it
    // unloaded while the user interface still uses it, so it is loaded again, empty.
    void followRecall(bool succeeded);
    // Emits the project-dirty event when `change` made a clean project dirty (or, with
    // `eitherWay`, when it changed the state at all).
    void watchingDirty(bool eitherWay, const std::function<void()>& change);

    Services services;
    std::shared_ptr<TovaConfiguration> configuration;
    std::shared_ptr<KorvoModelAdapter> modelAdapter;
    std::shared_ptr<TVALSessionInfo> sessionInfo;
};

}  // namespace TVAL
