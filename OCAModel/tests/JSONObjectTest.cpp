/*
 * Tests the JSON object plumbing on property-changed event data. One test checks that accepting a
 * serializer or deserializer through a base reference still hands the visitor the full derived
 * object. The other checks that the event's variant fields keep their exact alternative and copy
 * by value. RecordingSerializer implements both interfaces, and only records the objects it is
 * shown.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "OCAModel.h"

namespace {

// Records which object each visit saw, as the real serializer's type dispatch would.
class RecordingSerializer : public Common::IJSONSerializer, public Common::IJSONDeserializer {
public:
    nlohmann::json getJSON() const override { return nullptr; }
    std::shared_ptr<Common::IJSONSerializer> createSerializer() override { return nullptr; }
    void visit(Common::IJSONObject& object) override { visited.push_back(&object); }
    std::shared_ptr<Common::IJSONDeserializer> createDeserializer(const nlohmann::json&) override { return nullptr; }

    std::vector<Common::IJSONObject*> visited;
};

}  // namespace

TEST(JSONObjectTest, AcceptHandsTheMostDerivedObjectToTheVisitor)
{
    RecordingSerializer recorder;
    // The argument 3.5f selects the float alternative of the value holder, and {4, 1} builds the
    // property ID.
    OCAModel::OcaPropertyChangedEventData data(4097, OCAModel::propertyChangedEventID(), {4, 1}, 3.5f);
    OCAModel::OcaEventData& asBase = data;
    asBase.Accept(recorder);
    static_cast<Common::IJSONObject&>(data).AcceptDeserializer(recorder);
    ASSERT_EQ(recorder.visited.size(), 2u);
    for (auto* visited : recorder.visited) {
        EXPECT_EQ(visited, &data);
        EXPECT_NE(dynamic_cast<OCAModel::OcaPropertyChangedEventData*>(visited), nullptr);
    }
}

TEST(JSONObjectTest, PropertyValueHoldersCarryTheirExactType)
{
    using OCAModel::OcaValueHolder;
    OCAModel::OcaPropertyChangedEventData data(1, {1, 1}, {4, 1}, OcaValueHolder{std::uint16_t{7}},
                                               OCAModel::OcaPropertyChangeType::ItemAdded);
    EXPECT_TRUE(std::holds_alternative<std::uint16_t>(data.PropertyValue));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(data.PropertyKey));
    EXPECT_EQ(data.ChangeType, OCAModel::OcaPropertyChangeType::ItemAdded);
    // ItemAdded is declared as 4; the cast checks the underlying value, not just the enumerator.
    EXPECT_EQ(static_cast<std::uint32_t>(data.ChangeType), 4u);
    // A copy is an independent value.
    auto copy = data;
    copy.PropertyValue = std::string("x");
    EXPECT_TRUE(std::holds_alternative<std::uint16_t>(data.PropertyValue));
}
