/*
 * Fixed object numbers and full identifications for the device manager, firmware manager,
 * subscription manager, power manager and root block, plus the ID of the property-changed event.
 * Each helper builds a new OcaObjectIdentification through the (ONo, class ID, version)
 * constructor, with class version 1.
 */
#pragma once

#include "OcaEventID.h"
#include "OcaObjectIdentification.h"

namespace OCAModel {

// Objects every device has at fixed object numbers.
inline constexpr OcaONo DeviceManagerONo = 1;
inline constexpr OcaONo FirmwareManagerONo = 3;
inline constexpr OcaONo SubscriptionManagerONo = 4;
inline constexpr OcaONo PowerManagerONo = 5;
inline constexpr OcaONo RootBlockONo = 100;

// Returned by value, so callers may change their copy while the ONo constants above stay fixed.
inline OcaObjectIdentification rootBlockIdentification() { return {RootBlockONo, {1, 1, 3}, 1}; }
inline OcaObjectIdentification deviceManagerIdentification() { return {DeviceManagerONo, {1, 3, 1}, 1}; }
inline OcaObjectIdentification firmwareManagerIdentification() { return {FirmwareManagerONo, {1, 3, 3}, 1}; }
inline OcaObjectIdentification subscriptionManagerIdentification() { return {SubscriptionManagerONo, {1, 3, 4}, 1}; }
inline OcaObjectIdentification powerManagerIdentification() { return {PowerManagerONo, {1, 3, 5}, 1}; }

// The AES70 property-changed event of every object.
inline OcaEventID propertyChangedEventID() { return {1, 1}; }

}  // namespace OCAModel
