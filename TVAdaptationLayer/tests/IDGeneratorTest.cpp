/*
 * Checks that TVALPermMapSeqIDGenerator hands out frame and channel ids from one shared counter,
 * returns ids stored with setPermanentId for their exact key, and keeps the counter above every
 * number passed to reserveId. Each case builds its own generator starting at 1. In every case here
 * reserveId comes before setPermanentId for the same id, which keeps the counter past that id.
 * Device identifiers come from KorvoIDGenerator by name, so equal names give equal keys.
 */
#include "TVALPermMapSeqIDGenerator.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "KorvoIDGenerator.h"

using TVAL::TVALPermMapSeqIDGenerator;

namespace {

// Equal names give equal identifiers, which the cases rely on to ask twice for the same device.
Common::Identifier device(const std::string& name)
{
    return Common::KorvoIDGenerator::generateDeviceId(name);
}

}  // namespace

TEST(IDGenerator, SequenceNumbersAreNeverRemembered)
{
    TVALPermMapSeqIDGenerator generator(1);
    // A device without a permanent id takes the next counter value on every request, so asking for
    // device a again gives 3, not 1.
    EXPECT_EQ(generator.frameId(device("a")), "1");
    EXPECT_EQ(generator.frameId(device("b")), "2");
    EXPECT_EQ(generator.frameId(device("a")), "3");
    EXPECT_EQ(generator.channelId(device("a"), 0), "4");
}

TEST(IDGenerator, StoredIdsComeBackAndTheSequenceStaysAboveThem)
{
    TVALPermMapSeqIDGenerator generator(1);
    generator.reserveId("12");
    generator.setPermanentId({device("a"), false, 0}, "12");
    // Reserving 12 and then 3 leaves the counter at 13: a smaller reservation does not lower it.
    generator.reserveId("3");
    generator.setPermanentId({device("a"), true, 0}, "3");
    EXPECT_EQ(generator.frameId(device("a")), "12");
    EXPECT_EQ(generator.channelId(device("a"), 0), "3");  // the frame and its channel 0 are different keys
    // Channel 1 has no stored id, so it takes 13, the first number above the highest reservation.
    EXPECT_EQ(generator.channelId(device("a"), 1), "13");
    EXPECT_EQ(generator.frameId(device("b")), "14");

    TVALPermMapSeqIDGenerator fresh(1);
    fresh.reserveId("1");
    fresh.setPermanentId({device("a"), false, 0}, "1");
    // Reserving 1 moves a generator that starts at 1 on to 2.
    EXPECT_EQ(fresh.frameId(device("b")), "2");
}

TEST(IDGenerator, ReservationsReadNumbersOver64Bits)
{
    // An id handed out past 32 bits is stored by the project and must be reserved again after a recall.
    TVALPermMapSeqIDGenerator generator(1);
    // Leading spaces and trailing text are skipped, so this reserves 2147483647 and the next id is
    // 2147483648, past the 32-bit signed range.
    generator.reserveId(" 2147483647tail");
    EXPECT_EQ(generator.frameId(device("x")), "2147483648");
    generator.reserveId("2147483648");
    EXPECT_EQ(generator.frameId(device("y")), "2147483649");

    // The largest signed 64-bit value is refused with the same message as a number that overflows.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"abc", "invalid stol argument"},
        {"", "invalid stol argument"},
        {"99999999999999999999", "stol argument out of range"},
        {"9223372036854775807", "stol argument out of range"},
    };
    for (const auto& [text, message] : refused) {
        SCOPED_TRACE(text);
        try {
            generator.reserveId(text);
            ADD_FAILURE() << "no error";
        } catch (const std::logic_error& e) {
            EXPECT_EQ(e.what(), message);
        }
    }
    // Refused reservations leave the counter where it was, so z gets the id right after y's.
    EXPECT_EQ(generator.frameId(device("z")), "2147483650");
}

TEST(IDGenerator, ThreadsAskingAtOnceGetDistinctIds)
{
    TVALPermMapSeqIDGenerator generator(1);
    generator.reserveId("100");
    generator.setPermanentId({device("stored"), false, 0}, "100");
    // Eight threads of 500 requests each, alternating frame and channel ids, give 4000 ids that
    // must all differ.
    constexpr int threads = 8, perThread = 500;
    std::vector<std::vector<std::string>> ids(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            const auto id = device("d" + std::to_string(t));
            for (int i = 0; i < perThread; ++i) {
                ids[t].push_back(i % 2 == 0 ? generator.frameId(id) : generator.channelId(id, i));
                // The stored id stays the same while other threads draw from the counter.
                EXPECT_EQ(generator.frameId(device("stored")), "100");
            }
        });
    }
    for (auto& worker : workers) worker.join();
    std::set<std::string> distinct;
    for (const auto& list : ids) distinct.insert(list.begin(), list.end());
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(threads * perThread));
    EXPECT_EQ(distinct.count("100"), 0u);
    // After reserving 100 the counter stood at 101 and was drawn 4000 times, so the next id is
    // 4101.
    EXPECT_EQ(generator.frameId(device("next")), std::to_string(101 + threads * perThread));
}
