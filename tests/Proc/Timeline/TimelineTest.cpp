#include <Timeline.h>

#include <cstdint>

#include <gtest/gtest.h>

namespace {

using namespace Vexmor::Proc;

constexpr std::int64_t MAX = INT64_MAX;

struct Conversion {
    std::int64_t value;
    int rate;
    std::int64_t expected;
};

class SamplesInTest : public ::testing::TestWithParam<Conversion> {};

// Durations become sample counts to the nearest sample, halves away from
// zero; a negative duration (a window that ends before it starts) gives a
// negative count, never the no-time sentinel.
TEST_P(SamplesInTest, RoundsToTheNearestSample) {
    EXPECT_EQ(SamplesIn(GetParam().value, GetParam().rate), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Durations, SamplesInTest,
                         ::testing::Values(Conversion{1'000'000, 48000, 48000}, Conversion{10, 48000, 0},
                                           Conversion{11, 48000, 1}, Conversion{-1'000'000, 48000, -48000},
                                           Conversion{-11, 48000, -1}, Conversion{0, 48000, 0},
                                           Conversion{1'000'000, 0, 0}, Conversion{MAX, 1, MAX / 1'000'000 + 1}));

class SampleDurationTest : public ::testing::TestWithParam<Conversion> {};

TEST_P(SampleDurationTest, RoundsToTheNearestMicrosecond) {
    EXPECT_EQ(SampleDuration(GetParam().value, GetParam().rate), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Counts, SampleDurationTest,
                         ::testing::Values(Conversion{48000, 48000, 1'000'000}, Conversion{1, 44100, 23},
                                           Conversion{-1, 44100, -23}, Conversion{1, 0, 0}));

// Sums and differences near the ends of the range never wrap around.
TEST(TimeArithmetic, SaturatesOrGivesNoTimeInsteadOfOverflowing) {
    EXPECT_EQ(SumOrNone(MAX - 1, 2), NO_TIME);
    EXPECT_EQ(SumOrNone(NO_TIME + 1, -2), NO_TIME);
    EXPECT_EQ(SumOrNone(NO_TIME, 1), NO_TIME);
    EXPECT_EQ(SumOrNone(5, -7), -2);
    EXPECT_EQ(TimeDifference(MAX, -10), MAX);
    EXPECT_EQ(TimeDifference(-10, MAX), NO_TIME + 1);
    EXPECT_EQ(TimeDifference(3, NO_TIME), NO_TIME);
    EXPECT_EQ(TimeDistance(-10, MAX), MAX);
    EXPECT_EQ(TimeDistance(5, 8), 3);
    EXPECT_EQ(TimeDistance(NO_TIME, 8), 0);
    EXPECT_EQ(TimeAfter(MAX - 1, 5), MAX);
    EXPECT_EQ(TimeAfter(NO_TIME + 3, -5), NO_TIME + 1);
    EXPECT_EQ(CappedGap(MAX, NO_TIME + 1, MAX), MAX);
    EXPECT_EQ(CappedGap(1'000'000, 0, 40'000), 40'000);
    EXPECT_TRUE(StartsWithin(MAX, NO_TIME + 1, UINT64_MAX));
    EXPECT_FALSE(StartsWithin(MAX, 0, 1));
    EXPECT_FALSE(StartsWithin(NO_TIME, 0, 1));
}

struct GridCase {
    const char* what;
    std::int64_t stamp;
    std::int64_t origin;
    std::int64_t step;
    int rate;
    std::int64_t tolerance;
    std::int64_t expected;
};

class OnSampleGridTest : public ::testing::TestWithParam<GridCase> {};

// A coarse stamp moves to the frame of the clock counted from the stream's
// start; a stamp that lies farther off (a gap) keeps its time.
TEST_P(OnSampleGridTest, MovesAStampWithinItsPrecisionOntoTheGrid) {
    const GridCase& c = GetParam();
    EXPECT_EQ(OnSampleGrid(c.stamp, c.origin, c.step, c.rate, c.tolerance), c.expected) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Stamps, OnSampleGridTest,
    ::testing::Values(GridCase{"an MP3 frame stamped to the millisecond", 784000, 0, 1152, 44100, 1000, 783673},
                      GridCase{"an Opus packet a tick late", 921000, 0, 120, 48000, 1000, 920000},
                      GridCase{"before the origin", -15500, 5000, 960, 48000, 1000, -15000},
                      GridCase{"a gap of 6 ms keeps its stamp", 790000, 0, 1152, 44100, 1000, 790000},
                      GridCase{"a step no longer than the tolerance takes the sample grid", 1000012, 0, 32, 44100,
                               1000, 1000023},
                      GridCase{"a step a little longer than the tolerance takes its nearest point", 1000012, 0, 64,
                               44100, 1000, 999909},
                      GridCase{"on the grid already", 20000, 0, 960, 48000, 1000, 20000},
                      GridCase{"no stamp", NO_TIME, 0, 960, 48000, 1000, NO_TIME},
                      GridCase{"no origin", 921000, NO_TIME, 960, 48000, 1000, 921000},
                      GridCase{"beyond any grid", MAX, 0, 960, 48000, 1000, MAX}));

}  // namespace
