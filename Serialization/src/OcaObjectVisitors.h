#pragma once

// Renderings of the AES70 object classes that have members of their own shape. The classes of one
// value (with or without limits) are in OcaValueVisitors.h, the managers in OcaManagerVisitors.h.

#include <optional>

#include "IOcaActuator.h"
#include "IOcaBlock.h"
#include "IOcaSensor.h"
#include "IOcaStringSensor.h"
#include "IOcaSwitch.h"
#include "IOcaVeskImpedanceSweepDataSensor.h"
#include "IOcaWorker.h"
#include "VisitorSupport.h"

namespace Serialization {

// Class identification, object number, lockability and role of every AES70 object. Applying JSON
// only checks identity: a body meant for another object must not pass silently.
class OcaRootVisitor : public VisitorOf<OcaRootVisitor, OCAModel::IOcaRoot> {
public:
    static void writeMembers(JsonWriter& out, OCAModel::IOcaRoot& root);
    static void applyMembers(const nlohmann::json& value, OCAModel::IOcaRoot& root);
};

// Enabled state, ports, label, owner and latency of workers.
class OcaWorkerVisitor : public VisitorOf<OcaWorkerVisitor, OCAModel::IOcaWorker, OcaRootVisitor> {
public:
    static void writeMembers(JsonWriter& out, OCAModel::IOcaWorker& worker);
    static void applyMembers(const nlohmann::json& value, OCAModel::IOcaWorker& worker);
};

// Actuators add nothing to the worker members, in either direction.
class OcaActuatorVisitor : public VisitorOf<OcaActuatorVisitor, OCAModel::IOcaActuator, OcaWorkerVisitor> {};

// Reading state by name.
class OcaSensorVisitor : public VisitorOf<OcaSensorVisitor, OCAModel::IOcaSensor, OcaWorkerVisitor> {
public:
    // The reading state, when the sensor could tell it.
    static std::optional<OCAModel::OcaSensorReadingState> writeMembers(JsonWriter& out, OCAModel::IOcaSensor& sensor);
};

// Block type and member identifications.
class OcaBlockVisitor : public VisitorOf<OcaBlockVisitor, OCAModel::IOcaBlock, OcaWorkerVisitor> {
public:
    static void writeMembers(JsonWriter& out, OCAModel::IOcaBlock& block);
    void writeReferences(JsonWriter& out, Common::IJSONObject& object) override;

private:
    static void writeMemberList(JsonWriter& out, OCAModel::IOcaBlock& block);
};

// Switch position (without its limits), position names and their enabled flags.
class OcaSwitchVisitor : public VisitorOf<OcaSwitchVisitor, OCAModel::IOcaSwitch, OcaActuatorVisitor> {
public:
    static void writeMembers(JsonWriter& out, OCAModel::IOcaSwitch& actuator);
    static void applyMembers(const nlohmann::json& value, OCAModel::IOcaSwitch& actuator);
};

// String reading and its maximum length.
class OcaStringSensorVisitor : public VisitorOf<OcaStringSensorVisitor, OCAModel::IOcaStringSensor, OcaSensorVisitor> {
public:
    static void writeMembers(JsonWriter& out, OCAModel::IOcaStringSensor& sensor);
};

// Impedance sweep: resistances, phases and frequencies per sweep point.
class OcaVeskImpedanceSweepDataSensorVisitor
    : public VisitorOf<OcaVeskImpedanceSweepDataSensorVisitor, OCAModel::IOcaVeskImpedanceSweepDataSensor,
                       OcaSensorVisitor> {
public:
    static void writeMembers(JsonWriter& out, OCAModel::IOcaVeskImpedanceSweepDataSensor& sensor);
};

}  // namespace Serialization
