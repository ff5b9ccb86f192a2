// Renderings of the AES70 value structures on their own and inside each other.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "OCAModel.h"
#include "SerializationTestSupport.h"

using namespace SerializationTest;
using namespace OCAModel;

// Each case builds its structure through the factory and compares the rendered text exactly. The
// expected texts list members in alphabetical order, so a new case must write its keys that way
// too.
TEST(ValueStructureSerializationTest, EachStructureRendersAsItsFixedObject)
{
    struct Case {
        const char* name;
        // A factory rather than a ready object, so each case gets a fresh structure inside the
        // loop, typed as IJSONObject so that one render call serves every kind.
        std::function<std::unique_ptr<Common::IJSONObject>()> make;
        const char* expected;
    };
    // The edge cases pin down several renderings. A default object identification gives an empty
    // ClassID and zeros. A version with an empty component name renders as "null" rather than an
    // object. The largest values (4294967295, 65535, 255) come out unchanged. The UTF-8 bytes of
    // "ü" pass through unescaped.
    const std::vector<Case> cases{
        {"class identification", [] { return std::make_unique<OcaClassIdentification>(OcaClassID{1, 1, 3}, 2); },
         R"({"ClassID":[1,1,3],"ClassVersionNumber":2})"},
        {"object identification", [] { return std::make_unique<OcaObjectIdentification>(4097, OcaClassID{1, 1, 5}, 1); },
         R"({"ClassIdentification":{"ClassID":[1,1,5],"ClassVersionNumber":1},"ONo":4097})"},
        {"object identification without class", [] { return std::make_unique<OcaObjectIdentification>(); },
         R"({"ClassIdentification":{"ClassID":[],"ClassVersionNumber":0},"ONo":0})"},
        {"manager descriptor",
         [] { return std::make_unique<OcaManagerDescriptor>(3, "Firmware", OcaClassID{1, 3, 3}, 2); },
         R"({"ClassID":[1,3,3],"ClassVersion":2,"Name":"Firmware","ObjectNumber":3})"},
        {"port", [] { return std::make_unique<OcaPort>(4100, OcaPortID(2, 7), "Out 1"); },
         R"({"ID":{"Index":7,"Mode":2},"Name":"Out 1","Owner":4100})"},
        {"port identifier", [] { return std::make_unique<OcaPortID>(255, 65535); }, R"({"Index":65535,"Mode":255})"},
        {"version", [] { return std::make_unique<OcaVersion>(4294967295u, 0, 17, 3, "DSP"); },
         R"({"Build":17,"Component":"DSP","Major":4294967295,"Minor":0})"},
        {"version without component name", [] { return std::make_unique<OcaVersion>(1, 2, 3, 4, ""); }, "null"},
        {"event identifier", [] { return std::make_unique<OcaEventID>(1, 1); }, R"({"DefLevel":1,"EventIndex":1})"},
        {"non-ASCII text is written as UTF-8",
         [] { return std::make_unique<OcaPort>(1, OcaPortID(1, 1), "Zone \xC3\xBC" "ber"); },
         "{\"ID\":{\"Index\":1,\"Mode\":1},\"Name\":\"Zone \xC3\xBC" "ber\",\"Owner\":1}"},
    };
    for (const auto& c : cases) {
        // Labels any failure below with the case name, since all cases share one test.
        SCOPED_TRACE(c.name);
        auto structure = c.make();
        EXPECT_EQ(render(*structure), c.expected);
    }
}

// Each of the three structures has no visitor. Accept must throw runtime_error with this exact
// message, and reaching ADD_FAILURE means something was rendered instead.
TEST(ValueStructureSerializationTest, StructuresWithoutAVisitorAreRejected)
{
    OcaModelDescription description("Korvo", "KA-408", "1.0");
    OcaPropertyID propertyID(4, 1);
    OcaEventData plainEventData(4100, {1, 1});
    for (Common::IJSONObject* object : std::vector<Common::IJSONObject*>{&description, &propertyID, &plainEventData}) {
        // A new serializer for each object keeps one object's attempt from leaving state behind
        // for the next.
        Serialization::JSONSerializer serializer;
        try {
            object->Accept(serializer);
            ADD_FAILURE() << "rendered without a visitor";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "Serialization of object type not supported.");
        }
    }
}

TEST(ValueStructureSerializationTest, SerializerHoldsTheLastRenderingAndMakesFreshSubSerializers)
{
    Serialization::JSONSerializer serializer;
    EXPECT_TRUE(serializer.getJSON().is_null());
    OcaEventID first(1, 2);
    OcaPortID second(3, 4);
    // The second Accept replaces the first rendering rather than merging with it, so only the port
    // identifier's members remain.
    first.Accept(serializer);
    second.Accept(serializer);
    EXPECT_EQ(serializer.getJSON().dump(), R"({"Index":4,"Mode":3})");

    // createSerializer yields a separate serializer that starts empty. Rendering into it must
    // leave the parent's last rendering untouched, as the final check confirms.
    auto sub = serializer.createSerializer();
    ASSERT_NE(sub, nullptr);
    EXPECT_TRUE(sub->getJSON().is_null());
    first.Accept(*sub);
    EXPECT_EQ(sub->getJSON().dump(), R"({"DefLevel":1,"EventIndex":2})");
    EXPECT_EQ(serializer.getJSON().dump(), R"({"Index":4,"Mode":3})") << "the sub-serializer is independent";
}
