// Capture-time readers and burst grouping.
#include "core/bursts/bursts.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace bursts_test {

using bursts::BurstPhoto;
using bursts::Stack;

TEST(Bursts, ParseCaptureMs) {
    const std::int64_t base = *bursts::parse_capture_ms("2024-05-01T07:30:15");
    // The expected value is built by hand: days since 1970 turned into minutes, plus 450 minutes
    // for 07:30, then milliseconds, plus 15000 for the seconds. It pins the absolute value, on
    // which the offsets below rest.
    EXPECT_EQ(base, (bursts::days_from_civil(2024, 5, 1) * 1440 + 7 * 60 + 30) * 60000 + 15000);
    struct Case {
        const char* text;
        std::optional<std::int64_t> offset; // from 2024-05-01T07:30:15; nothing: fails
        bool subsec;
    };
    // 2024 is a leap year, so February has 29 days and 31 February runs two days over, to 2 March.
    // The offset is taken from the parser so that the table needs no large literal.
    const std::int64_t march2 = *bursts::parse_capture_ms("2024-03-02 10:00:00") - base;
    // Fractions are cut to milliseconds (.123456 gives 123), and a zone suffix does not move the
    // time: +02:00 gives the same 500 as no zone. Second 60 is 45 seconds after second 15, hence
    // 45000. Month 13, hour 24, missing seconds and wrong separators are refused instead of being
    // rolled over like the day.
    const Case cases[] = {
        {"2024-05-01T07:30:15.5", 500, true},
        {"2024-05-01 07:30:15.500+02:00", 500, true},
        {"  2024-05-01T07:30:15.123456Z ", 123, true},
        {"2024-05-01T07:30:15.", 0, false},  // exactly 20 bytes ending "."
        {"2024-05-01T07:30:15.x", 0, false}, // a letter after the "."
        {"2024-05-01T07:30:15Z", 0, false},
        {"2024-05-01T07:30:60", 45000, false},  // leap second
        {"2024-02-31 10:00:00", march2, false}, // lands on 2 March
        {"2024-13-01T07:30:15", std::nullopt, false},
        {"2024-05-01T24:30:15", std::nullopt, false},
        {"2024-05-01T07:30", std::nullopt, false},
        {"2024/05/01T07:30:15", std::nullopt, false},
        {"2024-05-01X07:30:15", std::nullopt, false},
    };
    for (const Case& c : cases) {
        auto ms = bursts::parse_capture_ms(c.text);
        EXPECT_EQ(ms.has_value(), c.offset.has_value()) << c.text;
        // Both sides are tested before they are dereferenced, since the line above is a non-fatal
        // check and goes on when only one of them holds a value.
        if (ms && c.offset) {
            EXPECT_EQ(*ms - base, *c.offset) << c.text;
        }
        // This check also runs for the texts that fail to parse, because has_subsec looks at the
        // text on its own. A bare dot or a dot followed by a letter does not count; a digit is
        // needed.
        EXPECT_EQ(bursts::has_subsec(c.text), c.subsec) << c.text;
    }
    EXPECT_EQ(bursts::parse_capture_ms("2024-02-31 10:00:00"),
              bursts::parse_capture_ms("2024-03-02 10:00:00"));
    EXPECT_EQ(*bursts::parse_capture_ms("1970-01-01T00:00:00"), 0);
}

// Values are trimmed, and the second argument wins over the first unless it is blank. The two keys
// differ when nothing is left: camera_key gives an empty string, serial_key gives no value.
TEST(Bursts, CameraAndSerialKeys) {
    EXPECT_EQ(bursts::camera_key(std::string(" Canon "), std::string("   ")), "Canon");
    EXPECT_EQ(bursts::camera_key(std::string("Canon"), std::string(" EOS R5 ")), "EOS R5");
    EXPECT_EQ(bursts::camera_key(std::nullopt, std::nullopt), "");
    EXPECT_EQ(bursts::serial_key(std::string(" 0123 ")), "0123");
    EXPECT_EQ(bursts::serial_key(std::string("  ")), std::nullopt);
    EXPECT_EQ(bursts::serial_key(std::nullopt), std::nullopt);
}

// All frames share one camera and one catalog, so only the time, the detection count and whatever
// a test changes afterwards can separate them.
BurstPhoto frame(std::string lr_id, std::optional<std::int64_t> ms, std::uint32_t dets = 1) {
    BurstPhoto p;
    p.lr_id = std::move(lr_id);
    p.capture_ms = ms;
    p.camera_key = "R5";
    p.catalog = "cat";
    p.det_count = dets;
    return p;
}

// Neither the stacks nor their members are sorted here, so the expected groups also check both
// orders.
std::vector<std::vector<std::string>> members_of(const std::vector<Stack>& stacks) {
    std::vector<std::vector<std::string>> out;
    for (const Stack& s : stacks)
        out.push_back(s.members);
    return out;
}

using Groups = std::vector<std::vector<std::string>>;

TEST(Bursts, GroupTimeStacks) {
    struct Case {
        const char* name;
        std::vector<BurstPhoto> photos;
        std::int64_t gap;
        Groups expected;
    };
    // These helpers take the photo by value and return the changed copy, which lets them wrap a
    // frame inside the table.
    auto serial = [](BurstPhoto p, const char* s) {
        p.serial = s;
        return p;
    };
    auto excluded = [](BurstPhoto p) {
        p.excluded = true;
        return p;
    };
    // The gap is measured between neighbours and kept within 50 to 5000: at gap 10, frames 50 ms
    // apart join and 51 ms do not; at 9000, a step of 5001 ms splits. Frames with other counts or
    // serials in between do not break a group, as b and d join across c. A frame left alone yields
    // no stack.
    const Case cases[] = {
        {"400 ms steps at gap 500 chain past the gap",
         {frame("a", 1000), frame("b", 1400), frame("c", 1800)},
         500,
         {{"a", "b", "c"}}},
        {"gap 10 behaves as 50", {frame("a", 1000), frame("b", 1050)}, 10, {{"a", "b"}}},
        {"gap 10 never below 50", {frame("a", 1000), frame("b", 1051)}, 10, {}},
        {"gap 9000 behaves as 5000",
         {frame("a", 0), frame("b", 5000), frame("c", 10001)},
         9000,
         {{"a", "b"}}},
        {"counts 1,2,1,2 give one stack per count",
         {frame("a", 0, 1), frame("b", 100, 2), frame("c", 200, 1), frame("d", 300, 2)},
         500,
         {{"a", "c"}, {"b", "d"}}},
        {"one serial of the model is inferred",
         {serial(frame("a", 0), "S1"), frame("b", 100), serial(frame("c", 200), "S1")},
         500,
         {{"a", "b", "c"}}},
        {"two serials of one model keep a serial-less frame apart",
         {serial(frame("a", 0), "S1"), frame("b", 100), serial(frame("c", 200), "S2"),
          serial(frame("d", 250), "S1")},
         500,
         {{"a", "d"}}},
        {"excluded and timeless frames stay out",
         {frame("a", 0), excluded(frame("b", 100)), frame("c", 200), frame("d", std::nullopt)},
         500,
         {{"a", "c"}}},
        {"file name breaks a tie of times", {frame("b", 0), frame("a", 0)}, 500, {{"a", "b"}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(members_of(bursts::group(c.photos, c.gap)), c.expected) << c.name;

    auto stacks = bursts::group(
        {frame("a", 0, 1), frame("b", 100, 2), frame("c", 200, 1), frame("d", 300, 2)}, 500);
    ASSERT_EQ(stacks.size(), 2u);
    // The key is built from t, the first member and the detection count, so stacks that interleave
    // in time still get different keys.
    EXPECT_EQ(stacks[0].key, "t:a:1");
    EXPECT_EQ(stacks[1].key, "t:b:2");
    EXPECT_FALSE(stacks[0].native);
    EXPECT_EQ(stacks[0].span_ms, 200);
}

TEST(Bursts, GroupNativeStacks) {
    auto in_stack = [](BurstPhoto p, const char* id, std::int64_t pos) {
        p.lr_stack = id;
        p.lr_stack_pos = pos;
        return p;
    };
    // At time 0, x1 lies only 150 ms before t1. Were it a time candidate, it would join t1 and t2
    // at gap 500, so its absence from that group is a real check.
    BurstPhoto lone = in_stack(frame("x1", 0), "S9", 0);
    BurstPhoto gone = in_stack(frame("x2", 100), "S9", 1);
    gone.excluded = true;
    // The S1 frames are given out of order, and their times contradict their positions: n1 is
    // first by position but 4 seconds later. Members must follow the position, and the 500 ms gap
    // must not split them.
    std::vector<BurstPhoto> photos = {in_stack(frame("n2", 5000), "S1", 1),
                                      in_stack(frame("n1", 9000), "S1", 0),
                                      lone,
                                      gone,
                                      frame("t1", 150),
                                      frame("t2", 250)};
    auto stacks = bursts::group(photos, 500);
    // The lone frame of S9 (its partner excluded) forms nothing and is no time candidate.
    EXPECT_EQ(members_of(stacks), (Groups{{"n1", "n2"}, {"t1", "t2"}}));
    EXPECT_EQ(stacks[0].key, "n:S1");
    EXPECT_TRUE(stacks[0].native);
    // The span is the distance between the earliest and the latest time, 9000 - 5000. It stays
    // positive although the first member is the later one.
    EXPECT_EQ(stacks[0].span_ms, 4000);
}

TEST(Bursts, MakeStackCoverAndTimes) {
    BurstPhoto a = frame("a", 1000), b = frame("b", std::nullopt), c = frame("c", 1300);
    a.score = 0.5f, b.score = 0.9f, c.score = 0.9f;
    a.has_subsec = true, b.has_subsec = true;
    // The stack is built from references, so the photos must outlive the call. Here b has no time
    // but sits between two dated frames.
    Stack s = bursts::make_stack("k", {std::cref(a), std::cref(b), std::cref(c)}, false);
    EXPECT_EQ(s.cover, "b"); // best score, the earliest on ties
    // Both time lists run parallel to the members, so an undated frame keeps an empty slot. Its
    // sub-second flag is reported as false even though b sets it, because there is no time for it
    // to qualify.
    EXPECT_EQ(s.times_ms, (std::vector<std::optional<std::int64_t>>{1000, std::nullopt, 1300}));
    EXPECT_EQ(s.times_subsec, (std::vector<bool>{true, false, false}));
    // Undated members are left out of the span: 1300 - 1000.
    EXPECT_EQ(s.span_ms, 300);

    // A marked cover beats the score: b has the same 0.9 as c and comes first, yet is not chosen.
    // Of the two marked frames, c wins over a.
    c.is_cover = true, a.is_cover = true;
    EXPECT_EQ(bursts::make_stack("k", {std::cref(b), std::cref(c), std::cref(a)}, true).cover, "c");
    a.is_cover = c.is_cover = false;
    // Comparisons with NaN are false, so a score that is not a number must not displace b.
    a.score = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(bursts::make_stack("k", {std::cref(b), std::cref(a)}, false).cover, "b");
    EXPECT_EQ(bursts::make_stack("k", {std::cref(a)}, false).span_ms, 0);
}

} // namespace bursts_test
