/*
 * Pins down the arithmetic on stream times with tables of inputs and expected results: conversion
 * between microseconds and sample counts, sums and differences at the ends of the 64-bit range,
 * and moving stamps onto a sample grid. Each table feeds one parameterised test that makes a
 * single call per row. The rows share one convention: NO_TIME is the lowest 64-bit value and means
 * that there is no time, so ordinary results have to stay above it.
 */
#include <Timeline.h>

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace {

using namespace Vexmor::Proc;

// Real times run from NO_TIME + 1 to MAX, a range symmetric around zero.
constexpr std::int64_t MAX = INT64_MAX;

// One row for either direction: value is a duration in microseconds for SamplesIn and a number of
// samples for SampleDuration.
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

// At 48000 Hz, 10 microseconds are 0.48 samples and give 0, while 11 are 0.528 and give 1. A rate
// of 0 gives 0 instead of a division by zero. MAX at 1 Hz leaves a remainder of 775807 millionths,
// hence the added 1, and shows that the rounding must not overflow.
INSTANTIATE_TEST_SUITE_P(Durations, SamplesInTest,
                         ::testing::Values(Conversion{1'000'000, 48000, 48000}, Conversion{10, 48000, 0},
                                           Conversion{11, 48000, 1}, Conversion{-1'000'000, 48000, -48000},
                                           Conversion{-11, 48000, -1}, Conversion{0, 48000, 0},
                                           Conversion{1'000'000, 0, 0}, Conversion{MAX, 1, MAX / 1'000'000 + 1}));

class SampleDurationTest : public ::testing::TestWithParam<Conversion> {};

TEST_P(SampleDurationTest, RoundsToTheNearestMicrosecond) {
    EXPECT_EQ(SampleDuration(GetParam().value, GetParam().rate), GetParam().expected);
}

// One sample at 44100 Hz lasts 22.68 microseconds, so it rounds to 23, and to -23 when negative.
INSTANTIATE_TEST_SUITE_P(Counts, SampleDurationTest,
                         ::testing::Values(Conversion{48000, 48000, 1'000'000}, Conversion{1, 44100, 23},
                                           Conversion{-1, 44100, -23}, Conversion{1, 0, 0}));

struct ArithmeticCase {
    // Also serves as the test's name through the generator at the end of the table, so it must be
    // unique and hold only letters, digits and underscores.
    const char* what;
    std::int64_t (*op)(std::int64_t, std::int64_t);
    std::int64_t a;
    std::int64_t b;
    std::int64_t expected;
};

class TimeArithmeticTest : public ::testing::TestWithParam<ArithmeticCase> {};

// One rule for sums and differences: none in, none out; a result that would
// leave the range stops at its end and never lands on the sentinel.
TEST_P(TimeArithmeticTest, GivesNoTimeForNoneAndSaturatesOnOverflow) {
    const ArithmeticCase& c = GetParam();
    EXPECT_EQ(c.op(c.a, c.b), c.expected) << c.what;
}

// TimeDifference and ExactDifference part ways at the limits: -1 minus MAX is exactly the
// sentinel's value, which the first moves up to NO_TIME + 1 and the second reports as NO_TIME.
INSTANTIATE_TEST_SUITE_P(
    Cases, TimeArithmeticTest,
    ::testing::Values(ArithmeticCase{"SumInRange", TimeAfter, 5, -7, -2},
                      ArithmeticCase{"SumOfNoTime", TimeAfter, NO_TIME, 1, NO_TIME},
                      ArithmeticCase{"SumWithNoDuration", TimeAfter, 5, NO_TIME, NO_TIME},
                      ArithmeticCase{"SumPastTheTop", TimeAfter, MAX - 1, 5, MAX},
                      ArithmeticCase{"SumAtTheTop", TimeAfter, MAX, 0, MAX},
                      ArithmeticCase{"SumPastTheBottom", TimeAfter, NO_TIME + 3, -5, NO_TIME + 1},
                      ArithmeticCase{"SumOntoTheSentinel", TimeAfter, NO_TIME + 1, -1, NO_TIME + 1},
                      ArithmeticCase{"SumOfTwoExtremes", TimeAfter, NO_TIME + 1, NO_TIME + 1, NO_TIME + 1},
                      ArithmeticCase{"DifferenceInRange", TimeDifference, 1'000'000, 0, 1'000'000},
                      ArithmeticCase{"DifferenceFromNoTime", TimeDifference, NO_TIME, 3, NO_TIME},
                      ArithmeticCase{"DifferenceToNoTime", TimeDifference, 3, NO_TIME, NO_TIME},
                      ArithmeticCase{"DifferencePastTheTop", TimeDifference, MAX, -10, MAX},
                      ArithmeticCase{"DifferenceAcrossTheRange", TimeDifference, MAX, NO_TIME + 1, MAX},
                      ArithmeticCase{"DifferencePastTheBottom", TimeDifference, -10, MAX, NO_TIME + 1},
                      ArithmeticCase{"DifferenceOntoTheSentinel", TimeDifference, -1, MAX, NO_TIME + 1},
                      // Placing a time: one that leaves the range is none, not the end.
                      ArithmeticCase{"PlacedInRange", ExactDifference, -10, 5, -15},
                      ArithmeticCase{"PlacedAtTheTop", ExactDifference, MAX, 0, MAX},
                      ArithmeticCase{"PlacedFromNoTime", ExactDifference, NO_TIME, 0, NO_TIME},
                      ArithmeticCase{"PlacedPastTheTop", ExactDifference, MAX, -1, NO_TIME},
                      ArithmeticCase{"PlacedOntoTheSentinel", ExactDifference, -1, MAX, NO_TIME}),
    [](const ::testing::TestParamInfo<ArithmeticCase>& info) { return std::string(info.param.what); });

// The distance from -10 to MAX does not fit a signed value and stops at MAX. StartsWithin has to
// compare unsigned: MAX and NO_TIME + 1 lie UINT64_MAX - 1 apart, which is still within a
// tolerance of UINT64_MAX. A missing time has distance 0, yet is within no tolerance.
TEST(TimeArithmetic, DistancesAndToleranceChecksNeverWrap) {
    EXPECT_EQ(TimeDistance(-10, MAX), MAX);
    EXPECT_EQ(TimeDistance(-1, MAX), MAX);
    EXPECT_EQ(TimeDistance(5, 8), 3);
    EXPECT_EQ(TimeDistance(NO_TIME, 8), 0);
    EXPECT_TRUE(StartsWithin(MAX, NO_TIME + 1, UINT64_MAX));
    EXPECT_FALSE(StartsWithin(MAX, 0, 1));
    EXPECT_FALSE(StartsWithin(NO_TIME, 0, 1));
}

// The step is counted in samples at the given rate; stamp, origin, tolerance and expected are
// microseconds. Here the description is free text, as it goes into the failure message and not
// into a test name.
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

// 1152 samples at 44100 Hz last 26122.45 microseconds; 784000 is nearest to frame 30, at 783673,
// and moves there. 790000 is 6327 away from that frame and stays. 921000 lies exactly 1000 from
// 920000 and still moves, so the tolerance is inclusive. 32 samples last 726 microseconds, less
// than the tolerance, so the nearest single sample counts: 44101, at 1000023.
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
