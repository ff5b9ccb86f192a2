#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "OcaTypes.h"
#include "Ocp1ClassCatalog.h"
#include "Ocp1ProxyContext.h"
#include "Ocp1Session.h"

namespace Ocp1Device {

// How a proxy reaches its object: the object as the instance shows it, reads served from the snapshot
// or got from the device, writes sent to the device (or kept in the instance's own snapshot while
// unbound), and the AES70 status of every outcome:
// - the device's status passes through;
// - the driver's own: Timeout (no reply by the deadline), DeviceError (the connection lost),
//   BufferOverflow (the send queue full), ProcessingFailed (the link stopped);
// - BadFormat for a reply that does not read, NotImplemented for a method the object's class lacks,
//   ParameterError for a value that has no wire form;
// - ProcessingFailed for a call on the io thread, which must not wait.
// Reads while no device answers (unbound, or the link has no connection) are served from the snapshot:
// OK with the last value known, DeviceError for a value never known. A stale value (written since,
// with no notification yet) is never served while the device answers.
class ObjectAccess {
public:
    struct Reading {
        Ocp1::PropertyValue value;
        std::optional<Ocp1::PropertyValue> minimum;
        std::optional<Ocp1::PropertyValue> maximum;
    };

    ObjectAccess(ProxyContext& context, const Ocp1::ObjectInfo& object);

    Ocp1::ONo ono() const { return ono_; }
    Ocp1::ClassKind kind() const { return kind_; }

    // The object as the instance shows it now; BadONo once it is gone, or its number now names an
    // object of another class.
    OCAModel::OcaStatus object(Ocp1::ObjectInfo& out) const;
    // A block's members, with their classes, in the device's order.
    OCAModel::OcaStatus members(std::vector<Ocp1::ObjectIdentification>& out) const;
    // ranged: the getter answers the value's minimum and maximum too, and the caller wants them.
    OCAModel::OcaStatus read(Ocp1::PropertyID property, bool ranged, Reading& out) const;
    OCAModel::OcaStatus write(Ocp1::PropertyID property, Ocp1::Operation setter, Ocp1::PropertyValue value) const;
    // A method that reads or sets no property of the snapshot. None while no device answers (the
    // caller then serves what the snapshot tells, or DeviceError).
    std::optional<Ocp1::Reply> call(Ocp1::MethodID method, std::uint8_t parameterCount, Ocp1::Bytes parameters) const;
    std::optional<Ocp1::MethodID> methodOf(Ocp1::Operation operation) const;

private:
    // None while no device answers; a method call through the link otherwise.
    std::optional<Ocp1::Reply> send(const ProxyContext::Binding& binding, Ocp1::MethodID method,
                                    std::uint8_t parameterCount, Ocp1::Bytes parameters) const;

    ProxyContext& context_;
    const Ocp1::ONo ono_;
    const Ocp1::ClassKind kind_;
    const Ocp1::ClassID classID_;
};

// A write to an unbound instance's own snapshot, as a device would take it: refused out of its range
// (or at a disabled switch position), no event when nothing changes, otherwise stored and raised
// through the context.
OCAModel::OcaStatus writeOwn(ProxyContext& context, Ocp1::TreeSnapshot& own, const Ocp1::ObjectInfo& object,
                             Ocp1::PropertyID property, Ocp1::PropertyValue value);

}  // namespace Ocp1Device
