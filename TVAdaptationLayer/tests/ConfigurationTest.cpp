/*
 * Checks TovaConfiguration through its path operations, query filters, XML store and recall,
 * unsaved-change flag and impedance sweep history. The helper path builds paths from
 * slash-separated text. outcome turns each expected failure into a marker string that is compared
 * like an ordinary answer, and xmlOf reads the stored bytes as text. Most tests run a table of
 * steps in order against one object, so each step sees the state the earlier ones left, and
 * SCOPED_TRACE names the step that failed.
 */
#include "TovaConfiguration.h"

#include <gtest/gtest.h>

#include <functional>

#include "ByteText.h"
#include "LogTestSupport.h"
#include "TVALExceptions.h"

using KorvoTest::bytes;
using nlohmann::json;
using TVAL::TovaConfiguration;

namespace {

// "zones/2/name" gives {"zones","2","name"}; "" gives the empty root path; "a//b" keeps an empty
// middle segment; "a/" gives {"a"}, since the loop stops once start reaches the end.
TovaConfiguration::Path path(const std::string& text)
{
    TovaConfiguration::Path segments;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('/', start);
        segments.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return segments;
}

// What an operation answered, or the kind of failure it raised.
std::string outcome(const std::function<std::string()>& operation)
{
    // Handlers are tried in the order listed, so the first kind that matches names the result. Any
    // other exception leaves the test as an error.
    try {
        return operation();
    } catch (const TVAL::URLNotFoundException&) {
        return "<not found>";
    } catch (const TVAL::UnsupportedOperationException&) {
        return "<unsupported>";
    } catch (const nlohmann::json::exception&) {
        return "<json error>";
    } catch (const std::logic_error&) {
        return "<invalid>";  // refused input: std::invalid_argument, std::out_of_range
    }
}

std::string xmlOf(TovaConfiguration& configuration)
{
    // store also clears the unsaved-change flag, as UnsavedChangesAreThoseOutsideUiStates shows,
    // so calling xmlOf affects isDirty.
    const auto bytes = configuration.store();
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace

TEST(Configuration, PathOperationsInSequence)
{
    TovaConfiguration c;
    struct Step {
        std::string operation, path, body, expected;
    };
    // The steps depend on each other. The posts give zones the ids 1 and 2, the PUT removes "name"
    // through a null, and zone 2 is deleted before the last GET of "zones".
    const std::vector<Step> steps = {
        {"GET", "zones", "", "<not found>"},
        {"POST", "zones", R"({"name":"A"})", R"({"id":1,"name":"A"})"},
        {"POST", "zones", R"({"name":"B"})", R"({"id":2,"name":"B"})"},
        {"GET", "zones/2/name", "", "B"},  // a string as bare text
        {"GET", "zones/1", "", R"({"id":1,"name":"A"})"},
        {"GET", "zones/1?x=y", "", R"({"id":1,"name":"A"})"},  // a segment counts up to its "?"
        {"GET", "zones/3", "", "<not found>"},
        {"GET", "zones/99999999999999999999999", "", "<not found>"},
        {"PUT", "zones/1", R"({"name":null,"level":-6.5})", R"({"id":1,"level":-6.5})"},
        {"PUT", "zones/9", R"({"a":1})", "<not found>"},
        {"PUT", "zones/1", R"([1])", "<json error>"},
        {"POST", "racks", R"([{"id":"7","name":"R"}])", R"([{"id":"7","name":"R"}])"},  // an array as it is
        {"POST", "racks", R"({"name":"S"})", R"({"id":8,"name":"S"})"},  // string ids count as numbers
        {"GET", "racks/7", "", R"({"id":"7","name":"R"})"},
        {"POST", "racks/7/slots", R"({"n":1})", "<not found>"},  // posts only go through members
        {"POST", "missing/more", "{}", "<not found>"},
        {"POST", "zones", "not json", "<json error>"},
        {"DELETE", "zones/9", "", "<not found>"},
        {"DELETE", "zones/2", "", R"({"id":2,"name":"B"})"},
        {"GET", "zones", "", R"([{"id":1,"level":-6.5}])"},
        {"DELETE", "racks", "", R"([{"id":"7","name":"R"},{"id":8,"name":"S"}])"},
        {"GET", "racks", "", "<not found>"},
        {"DELETE", "", "", "<not found>"},
    };
    // An operation name not handled here leaves answer empty, so such a step fails its comparison.
    for (const auto& s : steps) {
        SCOPED_TRACE(s.operation + " " + s.path + " " + s.body);
        const auto p = path(s.path);
        std::string answer;
        if (s.operation == "GET") answer = outcome([&] { return c.getText(p); });
        if (s.operation == "POST") answer = outcome([&] { return c.postValue(p, s.body); });
        if (s.operation == "PUT") answer = outcome([&] { return c.putValue(p, s.body); });
        if (s.operation == "DELETE") answer = outcome([&] { return c.deleteValue(p); });
        EXPECT_EQ(answer, s.expected);
    }
}

TEST(Configuration, IdsThatCannotBeReadNeverMatchAndDoNotCountForTheNext)
{
    TovaConfiguration c;
    c.postValue({"items"}, R"([{"id":"abc"},{"id":"5x"},{"id":2.9},{"id":true},{"name":"none"},"plain"])");
    // "5x" reads as 5 (leading digits), 2.9 as 2; "abc", true and the plain value have no id.
    EXPECT_EQ(c.postValue({"items"}, R"({"n":1})"), R"({"id":6,"n":1})");
    // The item with id 2.9 is reached by the segment "2" and returned with its number as stored.
    EXPECT_EQ(c.getText(path("items/2")), R"({"id":2.9})");
    // No stored id reads as 0: "abc" has no leading digits and counts as no id.
    EXPECT_EQ(outcome([&] { return c.getText(path("items/0")); }), "<not found>");
    c.postValue({"big"}, R"([{"id":9223372036854775807}])");
    // With the largest 64-bit id present there is no next id, so the post is refused as a logic
    // error.
    EXPECT_EQ(outcome([&] { return c.postValue({"big"}, "{}"); }), "<invalid>");  // no id left
}

TEST(Configuration, FiltersMatchEveryParameter)
{
    TovaConfiguration c;
    c.postValue({"frames"}, R"([{"id":1,"rack":"A","slot":2},{"id":2,"rack":"A","slot":"3"},{"id":3,"rack":"B","slot":2}])");
    c.postValue({"settings"}, R"({"a":{"rack":"A"}})");
    struct Case {
        std::string path;
        TovaConfiguration::Query query;
        std::string expected;
    };
    // Each query member must match, and an object's member values are searched like the items of a
    // collection.
    const std::vector<Case> cases = {
        {"frames", {{"rack", "A"}}, R"([{"id":1,"rack":"A","slot":2},{"id":2,"rack":"A","slot":"3"}])"},
        {"frames", {{"rack", "A"}, {"slot", "2"}}, R"([{"id":1,"rack":"A","slot":2}])"},
        {"frames", {{"slot", "3"}}, R"([{"id":2,"rack":"A","slot":"3"}])"},  // a string member as text
        {"frames", {{"slot", "two"}}, "[]"},                                  // a number never equals "two"
        {"frames", {{"missing", "x"}}, "[]"},
        {"frames", {}, R"([{"id":1,"rack":"A","slot":2},{"id":2,"rack":"A","slot":"3"},{"id":3,"rack":"B","slot":2}])"},
        {"settings/1", {{"rack", "A"}}, R"([{"rack":"A"}])"},  // object members' values are elements too
        {"frames/1/rack", {{"x", "y"}}, "[]"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.path);
        EXPECT_EQ(c.getFiltered(path(k.path), k.query), k.expected);
    }
}

TEST(Configuration, BodiesThatCouldNotBeStoredAreRefusedBeforeAnythingChanges)
{
    // Names that are not XML names, and arrays inside collection items (elements without names),
    // would make a project that can never be recalled.
    TovaConfiguration c;
    c.postValue({"zones"}, R"({"name":"A"})");
    // The stored XML is taken before the refusals and compared after them, to prove that no
    // refused body changed anything.
    const std::string before = xmlOf(c);
    struct Case {
        std::string operation, path, body;
    };
    const std::vector<Case> refused = {
        {"POST", "bad name", "{}"},
        {"POST", "1zones", "{}"},
        {"POST", "a<b", "{}"},
        {"POST", "zones", R"({"bad key":1})"},
        {"POST", "zones", R"({"":1})"},
        {"POST", "zones", R"({"tags":["a","b"]})"},
        {"POST", "zones", R"({"deep":{"tags":[1]}})"},
        {"POST", "grid", R"([[1,2],[3]])"},
        {"POST", "zones/x", "{}"},  // a new member inside a collection's object is an array in an item
        {"PUT", "zones/1", R"({"<xmlattr>":{"a":"b"}})"},
        {"PUT", "zones/1", R"({"list":[{"a":1}]})"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.operation + " " + r.path + " " + r.body);
        const auto p = path(r.path);
        const auto answer = r.operation == "POST" ? outcome([&] { return c.postValue(p, r.body); })
                                                  : outcome([&] { return c.putValue(p, r.body); });
        // Either marker is accepted: a path such as "zones/x" can be refused as not found rather
        // than as invalid.
        EXPECT_TRUE(answer == "<invalid>" || answer == "<not found>") << answer;
    }
    EXPECT_EQ(xmlOf(c), before);
    // Allowed: names with letters of other scripts, dots and hyphens; empty arrays (no elements).
    EXPECT_NO_THROW(c.putValue(path("zones/1"), R"({"größe":1,"a.b-c":2,"none":[]})"));
}

TEST(Configuration, StoredFormIsExactlyTheCollectionLayout)
{
    TovaConfiguration c;
    c.postValue({"zones"}, R"({"name":"A & B"})");
    c.postValue({"racks"}, R"([{"id":3,"slots":{"top":"x"}}])");
    c.postValue({"status"}, R"(["ok"])");  // no [a-z]+s singular: items are "entry"s
    c.putValue({}, R"({"ui_states":{"a":{"b":1}}})");
    // Collections come out in name order. Items are named by dropping the final "s", "&" is
    // escaped, and the ui_states member "a" keeps only its value, as an "entry".
    EXPECT_EQ(xmlOf(c),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
              "<configuration>"
              "<racks><rack><id>3</id><slots><top>x</top></slots></rack></racks>"
              "<status><statu>ok</statu></status>"
              "<ui_states><entry><b>1</b></entry></ui_states>"
              "<zones><zone><id>1</id><name>A &amp; B</name></zone></zones>"
              "</configuration>");
}

TEST(Configuration, RecallGivesStringLeavesAndKeepsMembersTheXmlDoesNotName)
{
    TovaConfiguration source;
    source.postValue({"zones"}, R"({"name":"Bühne Süd","gain":-3.5,"on":true})");
    source.postValue({"labels"}, R"(["x","y"])");
    const auto stored = source.store();

    TovaConfiguration c;
    c.postValue({"kept"}, R"({"v":1})");
    c.postValue({"zones"}, R"({"name":"replaced"})");
    c.recall(stored);
    // After recall every leaf is text, ids included, while "kept", which the stored XML does not
    // name, survives from before.
    EXPECT_EQ(c.getText({"zones"}), R"([{"gain":"-3.5","id":"1","name":"Bühne Süd","on":"true"}])");
    EXPECT_EQ(c.getText({"labels"}), R"(["x","y"])");  // plain values come back as strings
    EXPECT_EQ(c.getText({"kept"}), R"([{"id":1,"v":1}])");
    EXPECT_EQ(c.getText(path("zones/1/name")), "Bühne Süd");
    EXPECT_FALSE(c.isDirty());
}

TEST(Configuration, RecallFailuresLeaveTheDocumentAsItWas)
{
    TovaConfiguration c;
    c.postValue({"zones"}, R"({"name":"A"})");
    const std::string before = c.getText({"zones"});
    std::string deep;
    // 100000 opening tags go far past any nesting limit, so this case must be refused before the
    // parser recurses through them.
    for (int i = 0; i < 100000; ++i) deep += "<a>";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"not xml", "<configuration><zones>"},
        {"too deep", "<configuration>" + deep},
        {"no configuration", "<other/>"},
        {"text and elements in one item", "<configuration><zones><zone>t<id>1</id></zone></zones><a><b>1</b></a></configuration>"},
    };
    for (const auto& [name, xml] : cases) {
        SCOPED_TRACE(name);
        EXPECT_ANY_THROW(c.recall(bytes(xml)));
        EXPECT_EQ(c.getText({"zones"}), before);
    }
    // Checks the message for an unterminated root start tag.
    try {
        c.recall(bytes("<configuration"));
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Unable to parse Tova Configuration xml.");
    }
}

TEST(Configuration, UnsavedChangesAreThoseOutsideUiStates)
{
    TovaConfiguration c;
    EXPECT_FALSE(c.isDirty());
    // Changes under ui_states never set the flag, whether posted or put.
    c.postValue({"ui_states"}, R"({"panel":1})");
    c.putValue(path("ui_states/1"), R"({"panel":2})");
    EXPECT_FALSE(c.isDirty());
    EXPECT_ANY_THROW(c.postValue({"zones"}, "[[1]]"));
    EXPECT_FALSE(c.isDirty());  // a refused change changes nothing
    c.postValue({"zones"}, R"({"name":"A"})");
    EXPECT_TRUE(c.isDirty());
    c.store();
    EXPECT_FALSE(c.isDirty());
    c.deleteValue(path("zones/1"));
    EXPECT_TRUE(c.isDirty());
    c.recall(bytes("<configuration/>"));
    EXPECT_FALSE(c.isDirty());
}

TEST(Configuration, SweepsAreKeptWithOneDecimalAndReadBackWithTheTableFrequencies)
{
    TovaConfiguration c;
    // Values are kept to one decimal: 8.37 and 8.41 become 8.4, -12.04 becomes -12.0 and 3.96
    // becomes 4.0.
    c.addSweep("7", {{8.37f, 8.41f}, {-12.04f, 3.96f}, {}, 1700000000});
    c.addSweep("7", {{}, {1.0f}, {}, 1});  // no resistances: not kept
    c.addSweep("8", {{4.0f}, {0.0f}, {}, 5});
    EXPECT_EQ(c.getText({"impedance_sweeps"}),
              R"([{"channel_id":"7","phases":"-12.0 4.0","resistances":"8.4 8.4","timestamp":"1700000000"},)"
              R"({"channel_id":"8","phases":"0.0","resistances":"4.0","timestamp":"5"}])");
    // Adding sweeps leaves the unsaved-change flag clear.
    EXPECT_FALSE(c.isDirty());

    const auto sweeps = c.getSweeps("7");
    ASSERT_EQ(sweeps.size(), 1u);
    EXPECT_EQ(sweeps[0].resistances, (std::vector<float>{8.4f, 8.4f}));
    EXPECT_EQ(sweeps[0].phases, (std::vector<float>{-12.0f, 4.0f}));
    // The stored entry has no frequencies, so these come from the table on reading.
    EXPECT_EQ(sweeps[0].frequencies, (std::vector<float>{21, 22}));
    EXPECT_EQ(sweeps[0].timestamp, 1700000000);
}

TEST(Configuration, OlderSweepFormsAndUnreadableEntries)
{
    TovaConfiguration c;
    // Five entries for channel "3" cannot be read: the bad timestamp, "x", the overflowing
    // timestamp, the number in place of text, and the one without data. The plain string and the
    // numeric channel id are never matched.
    c.postValue({"impedance_sweeps"}, R"([
        {"channel_id":"3","timestamp":"10","dc_resistance":"6.5","reals":"3  0","imags":"4 2"},
        {"channel_id":"3","timestamp":"abc","resistances":"1.0","phases":"0.0"},
        {"channel_id":"3","timestamp":"12","resistances":"1.0 x","phases":"0.0 1.0"},
        {"channel_id":"3","timestamp":"99999999999999999999","resistances":"1.0","phases":"0.0"},
        {"channel_id":"3","timestamp":"13","resistances":7,"phases":"0.0"},
        {"channel_id":"3"},
        "not an entry",
        {"channel_id":3,"timestamp":"14","resistances":"1.0","phases":"0.0"},
        {"channel_id":"3","timestamp":"15","resistances":"2.5 3.5 4.5","phases":"10.0 20.0"}
    ])");
    LogTest::LogCounter log;
    const auto sweeps = c.getSweeps("3");
    ASSERT_EQ(sweeps.size(), 2u);
    // dc_resistance first at 0 Hz, then each (re, im) pair as magnitude and angle at the table's frequencies.
    EXPECT_EQ(sweeps[0].frequencies, (std::vector<float>{0, 21, 22}));
    EXPECT_FLOAT_EQ(sweeps[0].resistances[0], 6.5f);
    // The pair (3, 4) gives magnitude sqrt(9 + 16) = 5 and angle atan2(4, 3) = 53.13 degrees; (0,
    // 2) gives 2 and 90 degrees.
    EXPECT_FLOAT_EQ(sweeps[0].resistances[1], 5.0f);
    EXPECT_FLOAT_EQ(sweeps[0].phases[1], 53.130102f);
    EXPECT_FLOAT_EQ(sweeps[0].resistances[2], 2.0f);
    EXPECT_FLOAT_EQ(sweeps[0].phases[2], 90.0f);
    // Three resistances against two phases give two pairs, so 4.5 is dropped.
    EXPECT_EQ(sweeps[1].resistances, (std::vector<float>{2.5f, 3.5f}));  // pairs end with the shorter list
    EXPECT_EQ(sweeps[1].timestamp, 15);
    EXPECT_EQ(log.count("Unable to parse impedance sweep for channel ID = 3"), 5);
    // Read for every channel in one pass: the same sweeps, and only text channel ids.
    c.addSweep("4", {{1.0f}, {0.0f}, {0.0f}, 20});
    // The numeric channel id 3 is left out, so only "3" and "4" appear as keys.
    const auto byChannel = c.getSweepsByChannel();
    ASSERT_EQ(byChannel.size(), 2u);
    ASSERT_EQ(byChannel.at("3").size(), 2u);
    EXPECT_EQ(byChannel.at("3")[1].resistances, sweeps[1].resistances);
    EXPECT_EQ(byChannel.at("4")[0].timestamp, 20);

    // A history that is not a list keeps nothing new and fails nobody.
    c.putValue({}, R"({"impedance_sweeps":{"x":1}})");
    EXPECT_NO_THROW(c.addSweep("3", {{1.0f}, {1.0f}, {}, 1}));
    EXPECT_TRUE(c.getSweeps("3").empty());
}
