#pragma once

// Renderings of the AES70 managers.

#include "IOcaDeviceManager.h"
#include "IOcaFirmwareManager.h"
#include "IOcaManager.h"
#include "IOcaPowerManager.h"
#include "OcaObjectVisitors.h"

namespace Serialization {

// Managers add nothing to the root members, in either direction.
class OcaManagerVisitor : public VisitorOf<OcaManagerVisitor, OCAModel::IOcaManager, OcaRootVisitor> {};

// Serial number, model description and manager descriptors.
class OcaDeviceManagerVisitor
    : public VisitorOf<OcaDeviceManagerVisitor, OCAModel::IOcaDeviceManager, OcaManagerVisitor> {
public:
    static void writeMembers(JsonWriter& out, OCAModel::IOcaDeviceManager& manager);
    void writeReferences(JsonWriter& out, Common::IJSONObject& object) override;

private:
    static void writeManagerList(JsonWriter& out, OCAModel::IOcaDeviceManager& manager);
};

// Component versions. Nothing of the firmware manager can be written, and nothing is checked.
class OcaFirmwareManagerVisitor
    : public VisitorOf<OcaFirmwareManagerVisitor, OCAModel::IOcaFirmwareManager, OcaManagerVisitor> {
public:
    static void writeMembers(JsonWriter& out, OCAModel::IOcaFirmwareManager& manager);
    void deserialize(const nlohmann::json& value, Common::IJSONObject& object) override;
};

// Power state. "State" is required; the identity members are not checked for the power manager.
class OcaPowerManagerVisitor
    : public VisitorOf<OcaPowerManagerVisitor, OCAModel::IOcaPowerManager, OcaManagerVisitor> {
public:
    static void writeMembers(JsonWriter& out, OCAModel::IOcaPowerManager& manager);
    static void applyMembers(const nlohmann::json& value, OCAModel::IOcaPowerManager& manager);
};

}  // namespace Serialization
