/*
 * Builds the device instances of one model and, on each request, decides whether the new instance
 * belongs to an announced amplifier, a recalled record, or nothing. Each AnnouncementScope links
 * itself into a per-thread chain while it lives, so scopes nest on one thread and never reach
 * another; createInstance reads only the innermost scope.
 */
#include "InstanceFactory.h"

#include "DeviceRecord.h"

namespace VeskExtension {

namespace {

thread_local InstanceFactory::AnnouncementScope* currentScope = nullptr;

}  // namespace

InstanceFactory::AnnouncementScope::AnnouncementScope(std::shared_ptr<SimulatedAmplifier> amplifier)
    : amplifier_(std::move(amplifier)), previous_(currentScope)
{
    currentScope = this;
}

InstanceFactory::AnnouncementScope::AnnouncementScope(const DeviceRecord& record)
    : record_(&record), previous_(currentScope)
{
    currentScope = this;
}

InstanceFactory::AnnouncementScope::~AnnouncementScope() { currentScope = previous_; }

InstanceFactory::InstanceFactory(const ModelInfo& model, DeviceInstance::Links links)
    : model_(model), links_(std::move(links))
{
}

std::shared_ptr<Common::IDeviceInstance> InstanceFactory::createInstance()
{
    auto* scope = currentScope;
    // A scope answers one request. A second request inside the same scope, or any request outside
    // a scope, gets a plain virtual instance.
    if (scope == nullptr || scope->created_) return DeviceInstance::createVirtual(model_, links_);
    if (scope->amplifier_) {
        scope->created_ = DeviceInstance::createFor(model_, scope->amplifier_, links_);
    } else if (&*scope->record_->model == &model_) {
        scope->created_ = DeviceInstance::createFrom(*scope->record_, links_);
    } else {
        // The device is already known as another model: keep the factory's tree, take what fits.
        auto instance = DeviceInstance::createVirtual(model_, links_);
        instance->applyRecord(*scope->record_);
        scope->created_ = instance;
    }
    return scope->created_;
}

}  // namespace VeskExtension
