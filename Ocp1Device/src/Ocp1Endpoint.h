#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Ocp1DeviceLink.h"

namespace Ocp1Device {

class DeviceInstance;

// One endpoint the extension keeps a link to, and the link's listener: it hands the link's news to
// the extension (on the host queue, where the link's listener callbacks run) tagged with itself, so
// that news of an endpoint the extension has since dropped is recognised and ignored.
class Endpoint final : public Ocp1::DeviceLinkListener, public std::enable_shared_from_this<Endpoint> {
public:
    enum class Source : std::uint8_t { Static, DnsSd };

    struct Handlers {
        std::function<void(const std::shared_ptr<Endpoint>&, Ocp1::LinkState)> onStateChanged;
        std::function<void(const std::shared_ptr<Endpoint>&, const Ocp1::PropertyChange&)> onPropertyChanged;
        std::function<void(const std::shared_ptr<Endpoint>&)> onDeviceReplaced;
    };

    Endpoint(std::string key, Source source, Handlers handlers);

    const std::string& key() const { return key_; }
    Source source() const { return source_; }

    // The link; set once, right after construction.
    void attach(std::shared_ptr<Ocp1::DeviceLink> link) { link_ = std::move(link); }
    const std::shared_ptr<Ocp1::DeviceLink>& link() const { return link_; }

    // The instance showing this endpoint's device; host queue only.
    std::weak_ptr<DeviceInstance> instance;
    // The descriptor it was announced under; host queue only.
    std::string announcedAs;
    // Announcements the device layer answered with an instance of another link; host queue only.
    int deferrals = 0;

    void onStateChanged(Ocp1::LinkState state) override;
    void onPropertyChanged(const Ocp1::PropertyChange& change) override;
    void onDeviceReplaced(const Ocp1::DeviceIdentity& previous, const Ocp1::DeviceIdentity& current) override;

private:
    const std::string key_;
    const Source source_;
    const Handlers handlers_;
    std::shared_ptr<Ocp1::DeviceLink> link_;
};

}  // namespace Ocp1Device
