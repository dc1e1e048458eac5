// Coordinate and value conversions: the telling rows of each, one step
// outside each source range, and inputs far beyond 32-bit products.
#include "plproxy/PyxPlugin_com.h"

#include <gtest/gtest.h>

#include <limits.h>

#include <string.h>

namespace {

// Pairs a one-argument conversion with an input and its expected output. The name is used only in
// the failure message.
struct Row {
    const char *name;
    int (*fn)(int);
    int in, out;
};

// XTo4096 truncates toward zero: 1 * 4096 / 720 is 5.69 and gives 5, and -1 gives -5. Pairs such
// as 13/14 for ToM48P24 mark where the output first steps. Inside the source range, ToS127(0) is
// -126 and ToS64(0) is -63. Their target minimums, -127 and -64, appear only for inputs below the
// range (see kRanges). FromM48P24(-48) gives 14, not 0.
const Row kRows[] = {
    {"XTo4096", Coord_XTo4096, 0, 0},
    {"XTo4096", Coord_XTo4096, 1, 5},
    {"XTo4096", Coord_XTo4096, 360, 2048},
    {"XTo4096", Coord_XTo4096, 720, 4096},
    {"XTo4096", Coord_XTo4096, -1, -5},
    {"YTo4096", Coord_YTo4096, 1, 7},
    {"YTo4096", Coord_YTo4096, 288, 2048},
    {"YTo4096", Coord_YTo4096, 576, 4096},
    {"ToM48P24", Value_ToM48P24, 0, -48},
    {"ToM48P24", Value_ToM48P24, 13, -48},
    {"ToM48P24", Value_ToM48P24, 14, -47},
    {"ToM48P24", Value_ToM48P24, 512, -12},
    {"ToM48P24", Value_ToM48P24, 1010, 24},
    {"ToM48P24", Value_ToM48P24, 1024, 24},
    {"FromM48P24", Value_FromM48P24, -48, 14},
    {"FromM48P24", Value_FromM48P24, -12, 519},
    {"FromM48P24", Value_FromM48P24, 23, 1010},
    {"FromM48P24", Value_FromM48P24, 24, 1024},
    {"ToS127", Value_ToS127, 0, -126},
    {"ToS127", Value_ToS127, 1, -124},
    {"ToS127", Value_ToS127, 64, 1},
    {"ToS127", Value_ToS127, 127, 126},
    {"ToS127", Value_ToS127, 128, 127},
    {"ToU255A", Value_ToU255A, 0, 1},
    {"ToU255A", Value_ToU255A, 1, 3},
    {"ToU255A", Value_ToU255A, 64, 128},
    {"ToU255A", Value_ToU255A, 127, 254},
    {"ToU255A", Value_ToU255A, 128, 255},
    {"ToU255B", Value_ToU255B, 0, 1},
    {"ToU255B", Value_ToU255B, 64, 128},
    {"ToU255B", Value_ToU255B, 128, 255},
    {"ToS64", Value_ToS64, 0, -63},
    {"ToS64", Value_ToS64, 64, 1},
    {"ToS64", Value_ToS64, 127, 64},
    {"ToS64", Value_ToS64, 128, 64},
    {"FromS127", Value_FromS127, -127, 0},
    {"FromS127", Value_FromS127, -126, 1},
    {"FromS127", Value_FromS127, 0, 64},
    {"FromS127", Value_FromS127, 126, 128},
    {"FromS127", Value_FromS127, 127, 128},
    {"FromU255A", Value_FromU255A, 0, 0},
    {"FromU255A", Value_FromU255A, 1, 1},
    {"FromU255A", Value_FromU255A, 127, 64},
    {"FromU255A", Value_FromU255A, 254, 128},
    {"FromU255A", Value_FromU255A, 255, 128},
    {"FromU255B", Value_FromU255B, 1, 1},
    {"FromU255B", Value_FromU255B, 255, 128},
    {"FromS64", Value_FromS64, -64, 1},
    {"FromS64", Value_FromS64, 0, 65},
    {"FromS64", Value_FromS64, 63, 128},
    {"FromS64", Value_FromS64, 64, 128},
};

TEST(ValueConvert, TellingRows)
{
    for (const Row &r : kRows)
        EXPECT_EQ(r.out, r.fn(r.in)) << r.name << "(" << r.in << ")";
}

// Source and target bounds for probing one step past each end and the int extremes.
struct Range {
    const char *name;
    int (*fn)(int);
    int srcMin, srcMax, dstMin, dstMax;
};

const Range kRanges[] = {
    {"ToM48P24", Value_ToM48P24, 0, 1024, -48, 24},
    {"FromM48P24", Value_FromM48P24, -48, 24, 0, 1024},
    {"ToS127", Value_ToS127, 0, 128, -127, 127},
    {"ToU255A", Value_ToU255A, 0, 128, 0, 255},
    {"ToU255B", Value_ToU255B, 0, 128, 0, 255},
    {"ToS64", Value_ToS64, 0, 128, -64, 64},
    {"FromS127", Value_FromS127, -127, 127, 0, 128},
    {"FromU255A", Value_FromU255A, 0, 255, 0, 128},
    {"FromU255B", Value_FromU255B, 0, 255, 0, 128},
    {"FromS64", Value_FromS64, -64, 64, 0, 128},
};

TEST(ValueConvert, OutsideTheSourceRangeGivesTheTargetEnds)
{
    for (const Range &r : kRanges) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.dstMin, r.fn(r.srcMin - 1));
        EXPECT_EQ(r.dstMax, r.fn(r.srcMax + 1));
        // fn is called with INT_MIN and INT_MAX directly, so the test itself never computes srcMin
        // - 1 or srcMax + 1 at these extremes.
        EXPECT_EQ(r.dstMin, r.fn(INT_MIN)) << "no overflow far below";
        EXPECT_EQ(r.dstMax, r.fn(INT_MAX)) << "no overflow far above";
        // Round trips never come back lower.
        for (int v = r.srcMin; v <= r.srcMax; ++v) {
            // Value_MapRange takes the value, then the bounds it comes from, then the bounds it
            // goes to. Each value converted and mapped back must not drop below where it started.
            int back = Value_MapRange(r.fn(v), r.dstMin, r.dstMax, r.srcMin, r.srcMax);
            ASSERT_GE(back, v);
        }
    }
    // 0 goes to ToS64 as -63 and comes back as 2. Likewise 0 goes to -48 and back to 14, so round
    // trips can rise.
    EXPECT_EQ(2, Value_FromS64(Value_ToS64(0)));
    EXPECT_EQ(14, Value_FromM48P24(Value_ToM48P24(0)));
}

TEST(ValueConvert, CentreRowsAndWideInputs)
{
    // A centre conversion takes a position and a span. The span is not clamped: (0, 800) gives
    // 2275, above the 2048 for (0, 720). A span of 0 gives 0.
    struct Case {
        int (*fn)(int, int);
        int pos, span, out;
    } cases[] = {
        {Coord_CenterXTo4096, 0, 720, 2048}, {Coord_CenterXTo4096, 0, 360, 1024},
        {Coord_CenterXTo4096, 0, 0, 0},      {Coord_CenterXTo4096, 0, 1, 3},
        {Coord_CenterXTo4096, 100, 101, 855}, {Coord_CenterXTo4096, 0, 800, 2275},
        {Coord_CenterYTo4096, 0, 576, 2048}, {Coord_CenterYTo4096, 0, 288, 1024},
        {Coord_CenterYTo4096, 100, 101, 1070},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.out, c.fn(c.pos, c.span)) << c.pos << "," << c.span;

    // Past +-524287 pixels the 32-bit product would overflow: widened, the
    // results keep the rule and saturate only at the 32-bit ends.
    EXPECT_EQ((int)(524288LL * 4096 / 720), Coord_XTo4096(524288));
    EXPECT_EQ((int)(-300000000LL * 4096 / 720), Coord_XTo4096(-300000000));
    // -2000000000 * 4096 / 720 is about -1.1e10, so the result stops at INT_MIN.
    EXPECT_EQ(INT_MIN, Coord_XTo4096(-2000000000));
    EXPECT_EQ(INT_MAX, Coord_CenterYTo4096(INT_MAX, INT_MAX));
    EXPECT_EQ(INT_MIN, Coord_CenterXTo4096(INT_MIN, INT_MIN));
    EXPECT_EQ(255, Value_MapRange(INT_MAX, INT_MIN, INT_MAX, 0, 255));
    EXPECT_EQ(INT_MAX, Value_MapRange(INT_MAX, INT_MIN, INT_MAX, INT_MIN, INT_MAX))
        << "a product beyond 64 bits";
    // Mapping the full int range onto itself returns INT_MIN + 1 for INT_MIN.
    EXPECT_EQ(INT_MIN + 1, Value_MapRange(INT_MIN, INT_MIN, INT_MAX, INT_MIN, INT_MAX));
}

TEST(ValueConvert, VideoModeNamesInOrder)
{
    const char *want[] = {"576i50", "480i60", "576i50_dig", "480i60_dig", "576p50", "480p60",
                          "576p50_dig", "480p60_dig", "720p50", "720p60", "1080i50", "1080i60"};
    // The table must hold exactly 12 entries, each read as 16 bytes with zeros after the name.
    ASSERT_EQ(12u, sizeof g_VideoModeNames / sizeof g_VideoModeNames[0]);
    for (int i = 0; i < 12; ++i) {
        EXPECT_STREQ(want[i], g_VideoModeNames[i]);
        for (size_t j = strlen(want[i]); j < 16; ++j)
            EXPECT_EQ(0, g_VideoModeNames[i][j]);
    }
}

} // namespace
