/*
 * Builds a small in-memory AES70 object tree for tests. FakeObject and FakeBlock answer only their
 * object number, their role and, for blocks, their member list; every other call returns
 * NotImplemented. FakeDevice creates objects through add, keeps them in a map keyed by object
 * number and hands them out as weak references through GetOcaObject. Tests can then expire an
 * object, leaving a dangling reference, or remove it, so that lookup throws. A block lists members
 * as plain ONos, so it can name numbers that the device no longer resolves.
 */
#pragma once

// Small in-memory AES70 tree: plain objects, blocks and a device that finds them by ONo.

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "IOcaBlock.h"
#include "IOcaDevice.h"
#include "IOcaRoot.h"
#include "OcaKnownObjects.h"

namespace OCAModelTest {

using namespace OCAModel;

class FakeObject : public IOcaRoot {
public:
    // The role is fixed at construction, and GetRole copies it out and returns OK every time.
    FakeObject(OcaONo ono, std::string role) : IOcaRoot({1, 1, 1}, 2), ono_(ono), role_(std::move(role)) {}

    OcaONo GetObjectNumber() override { return ono_; }
    OcaStatus GetLockable(bool& lockable) override { return OcaStatusCode::NotImplemented; }
    OcaStatus Lock() override { return OcaStatusCode::NotImplemented; }
    OcaStatus Unlock() override { return OcaStatusCode::NotImplemented; }
    OcaStatus GetRole(std::string& role) override
    {
        role = role_;
        return OcaStatusCode::OK;
    }

private:
    OcaONo ono_;
    std::string role_;
};

class FakeBlock : public IOcaBlock {
public:
    FakeBlock(OcaONo ono, std::string role, std::vector<OcaONo> members = {})
        : IOcaBlock({1, 1, 3}, 1), ono_(ono), role_(std::move(role)), members_(std::move(members))
    {
    }

    // Replaces the whole member list, and the next GetMembers reports the new one.
    void setMembers(std::vector<OcaONo> members) { members_ = std::move(members); }
    // This switch only turns on: no call turns it off again.
    void failGetMembers() { failMembers_ = true; }

    OcaONo GetObjectNumber() override { return ono_; }
    OcaStatus GetLockable(bool& lockable) override { return OcaStatusCode::NotImplemented; }
    OcaStatus Lock() override { return OcaStatusCode::NotImplemented; }
    OcaStatus Unlock() override { return OcaStatusCode::NotImplemented; }
    OcaStatus GetRole(std::string& role) override
    {
        role = role_;
        return OcaStatusCode::OK;
    }
    OcaStatus GetEnabled(bool&) override { return OcaStatusCode::NotImplemented; }
    OcaStatus SetEnabled(bool) override { return OcaStatusCode::NotImplemented; }
    OcaStatus GetPorts(std::vector<OcaPort>&) override { return OcaStatusCode::NotImplemented; }
    OcaStatus GetLabel(std::string&) override { return OcaStatusCode::NotImplemented; }
    OcaStatus SetLabel(std::string) override { return OcaStatusCode::NotImplemented; }
    OcaStatus GetOwner(OcaONo&) override { return OcaStatusCode::NotImplemented; }
    OcaStatus GetLatency(float&) override { return OcaStatusCode::NotImplemented; }
    OcaONo GetType() override { return 0; }
    OcaStatus GetMembers(std::vector<OcaObjectIdentification>& members) override
    {
        // On failure the output vector is appended to, not cleared, so whatever the caller passed
        // in stays in front of the bogus entry.
        if (failMembers_) {
            members.push_back({9999, {1}, 1});  // garbage a caller must not use
            return OcaStatusCode::DeviceError;
        }
        members.clear();
        // Each ONo becomes an identification with the same values FakeObject passes to its base,
        // in list order, and duplicates are kept.
        for (OcaONo ono : members_) members.push_back({ono, {1, 1, 1}, 2});
        return OcaStatusCode::OK;
    }

private:
    OcaONo ono_;
    std::string role_;
    std::vector<OcaONo> members_;
    bool failMembers_ = false;
};

// Owns its objects strongly, as the extension does; `expire` drops one while blocks still list it.
class FakeDevice : public IOcaDevice {
public:
    template <typename T, typename... Args>
    std::shared_ptr<T> add(Args&&... args)
    {
        auto object = std::make_shared<T>(std::forward<Args>(args)...);
        // Entries are keyed by the object's own number, so adding a second object with an existing
        // ONo replaces the earlier entry.
        objects_[object->GetObjectNumber()] = {object, object};
        return object;
    }

    // This drops only the map's ownership, so the weak reference stays valid while the test holds
    // the pointer returned by add. An unknown ONo makes at() throw std::out_of_range.
    void expire(OcaONo ono) { objects_.at(ono).strong.reset(); }
    void remove(OcaONo ono) { objects_.erase(ono); }

    std::weak_ptr<IOcaRoot> GetOcaObject(OcaObjectIdentification identification) override
    {
        // The lookup uses only the ONo and ignores the other identification fields.
        auto it = objects_.find(identification.ONo);
        if (it == objects_.end()) throw ObjectNotFoundException();
        return it->second.weak;
    }

private:
    struct Entry {
        std::shared_ptr<IOcaRoot> strong;
        std::weak_ptr<IOcaRoot> weak;
    };
    std::map<OcaONo, Entry> objects_;
};

}  // namespace OCAModelTest
