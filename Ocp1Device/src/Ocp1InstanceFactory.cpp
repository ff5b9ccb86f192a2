/*
 * Lets the code that announces a device tell the model's factory what to build the instance from,
 * because the device layer calls the factory back during the announcement. An AnnouncementScope on
 * the stack publishes a link or a stored record through a thread-local pointer and restores the
 * outer scope when it ends. createInstance reads that pointer and keeps what it built in the scope
 * for the announcer.
 */
#include "Ocp1InstanceFactory.h"

#include "Ocp1DeviceRecord.h"

namespace Ocp1Device {

namespace {

// Thread-local, so announcements on different threads never see each other's scope.
thread_local InstanceFactory::AnnouncementScope* currentScope = nullptr;

}  // namespace

InstanceFactory::AnnouncementScope::AnnouncementScope(std::shared_ptr<Ocp1::DeviceLink> link)
    : link_(std::move(link)), previous_(currentScope)
{
    currentScope = this;
}

InstanceFactory::AnnouncementScope::AnnouncementScope(const DeviceRecord& record)
    : record_(&record), previous_(currentScope)
{
    currentScope = this;
}

InstanceFactory::AnnouncementScope::~AnnouncementScope() { currentScope = previous_; }

InstanceFactory::InstanceFactory(std::string typeId, InstanceOptions options)
    : typeId_(std::move(typeId)), options_(std::move(options))
{
}

std::shared_ptr<Common::IDeviceInstance> InstanceFactory::createInstance()
{
    auto* scope = currentScope;
    // Asked on its own, or a second time within one announcement: a virtual device of the model.
    if (scope == nullptr || scope->created_) return DeviceInstance::createVirtual(typeId_, templateTree(), options_);
    if (scope->link_) {
        scope->created_ = DeviceInstance::createFor(typeId_, scope->link_, options_);
    } else if (scope->record_->typeId == typeId_) {
        scope->created_ = DeviceInstance::createFrom(*scope->record_, options_);
    } else {
        // The device is known as another model: the record's identity and tree, under this type.
        DeviceRecord record = *scope->record_;
        record.typeId = typeId_;
        scope->created_ = DeviceInstance::createFrom(record, options_);
    }
    return scope->created_;
}

void InstanceFactory::setTemplate(std::vector<Ocp1::ObjectInfo> tree)
{
    std::lock_guard lock(templateMutex_);
    template_ = std::move(tree);
}

bool InstanceFactory::hasTemplate() const
{
    std::lock_guard lock(templateMutex_);
    return !template_.empty();
}

std::vector<Ocp1::ObjectInfo> InstanceFactory::templateTree() const
{
    std::lock_guard lock(templateMutex_);
    return template_;
}

}  // namespace Ocp1Device
