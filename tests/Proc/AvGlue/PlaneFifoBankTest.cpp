/*
 * Runs a bank of byte queues, one per plane, beside a plain model and demands that both tell the
 * same story. Writes, drains and reads go to the bank and to one vector of ints per plane, and the
 * tests then compare the amount held, the run at the front and the bytes handed out. Short scripts
 * of steps drive most of this, and whatever a script leaves behind is emptied run by run. Two more
 * tests cover a silence too long for the model, and the reset and refused reads of a bank that
 * holds a frame.
 */
#include <AvGlue/SafeTypes.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

namespace Vexmor::Proc {
namespace {

constexpr int PLANES = 2;

// A planar 8-bit stereo frame whose bytes count up from first, plane 1 offset by 100.
SafeFrame MakeCountingFrame(int samples, std::uint8_t first) {
    // Format, sample count and layout must be set before av_frame_get_buffer, which sizes the
    // planes from them. One byte per sample makes sample counts and byte counts the same number in
    // these tests.
    SafeFrame frame = MakeFrame();
    frame->format = AV_SAMPLE_FMT_U8P;
    frame->nb_samples = samples;
    av_channel_layout_default(&frame->ch_layout, PLANES);
    EXPECT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
    for (int plane = 0; plane < PLANES; ++plane) {
        // With first = 1, sample 3 of plane 1 holds 1 + 3 + 100 = 104, so swapped planes or
        // shifted samples show as wrong values.
        for (int i = 0; i < samples; ++i) frame->extended_data[plane][i] = static_cast<std::uint8_t>(first + i + plane * 100);
    }
    return frame;
}

// Lies outside 0..255, so no sample can be mistaken for it; this is why the model keeps ints and
// not bytes.
constexpr int SILENT = -1;

// The bank and, beside it, what each plane must hold (SILENT where silence lies).
struct Bank {
    PlaneFifoBank fifos;
    std::vector<int> expected[PLANES];

    void WriteFrame(int samples, std::uint8_t first) {
        SafeFrame frame = MakeCountingFrame(samples, first);
        for (int plane = 0; plane < PLANES; ++plane) {
            // The model copies the bytes first, because the bank's WriteFrame takes over the
            // frame's buffer.
            expected[plane].insert(expected[plane].end(), frame->extended_data[plane], frame->extended_data[plane] + samples);
        }
        fifos.WriteFrame(*frame, PLANES, samples);
    }
    void WriteSilence(int count) {
        for (auto& plane : expected) plane.insert(plane.end(), count, SILENT);
        fifos.WriteSilence(count);
    }
    // The count may cross runs but must not exceed what the model holds, since erasing past the
    // end is undefined.
    void Drain(int count) {
        for (auto& plane : expected) plane.erase(plane.begin(), plane.begin() + count);
        fifos.Drain(PLANES, count);
    }
    // What lies at the front, as the bank tells it: samples or silence, and how many.
    void ExpectFront() {
        // Plane 0 speaks for both, as each write and drain has the same length in every plane.
        // Neighbouring writes of one kind form one run: silences of 4 and 4 must be told as 8. An
        // empty bank has a run of 0 and is not silent.
        int run = 0;
        while (run < static_cast<int>(expected[0].size()) && (expected[0][run] == SILENT) == (expected[0][0] == SILENT)) ++run;
        EXPECT_EQ(fifos.FrontRun(), run);
        EXPECT_EQ(fifos.IsFrontSilent(), !expected[0].empty() && expected[0][0] == SILENT);
    }
    void Read(int count) {
        std::vector<std::uint8_t> read[PLANES] = {std::vector<std::uint8_t>(count), std::vector<std::uint8_t>(count)};
        std::uint8_t* destinations[PLANES] = {read[0].data(), read[1].data()};
        ASSERT_TRUE(fifos.Read(destinations, PLANES, count));
        for (int plane = 0; plane < PLANES; ++plane) {
            EXPECT_EQ(std::vector<int>(read[plane].begin(), read[plane].end()),
                      std::vector<int>(expected[plane].begin(), expected[plane].begin() + count));
            expected[plane].erase(expected[plane].begin(), expected[plane].begin() + count);
        }
    }
    // Reads the samples and drains the silence, run by run, until nothing is left.
    void ReadAll() {
        while (!expected[0].empty()) {
            ExpectFront();
            const auto run = static_cast<int>(fifos.FrontRun());
            // A run of 0 would take nothing and keep this loop going forever.
            ASSERT_GT(run, 0);
            if (fifos.IsFrontSilent()) {
                Drain(run);
            } else {
                Read(run);
            }
        }
    }
};

// Each step: 'f' writes a frame of n samples, 's' n bytes of silence, 'd' drains n, 'r' reads n.
struct Step {
    char op;
    int count;
};

// The name becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores.
struct BankCase {
    std::string name;
    std::vector<Step> steps;
};

class PlaneFifoBankTest : public ::testing::TestWithParam<BankCase> {};

TEST_P(PlaneFifoBankTest, HandsOutWhatWasWrittenInOrder) {
    Bank bank;
    std::uint8_t first = 1;
    for (const Step& step : GetParam().steps) {
        switch (step.op) {
        // Frames start at 1, 8, 15 and so on, so bytes from the wrong frame don't match.
        case 'f': bank.WriteFrame(step.count, first); first = static_cast<std::uint8_t>(first + 7); break;
        case 's': bank.WriteSilence(step.count); break;
        case 'd': bank.Drain(step.count); break;
        case 'r': bank.Read(step.count); break;
        }
        ASSERT_EQ(bank.fifos.Available(), static_cast<std::int64_t>(bank.expected[0].size())) << "after '" << step.op << "' " << step.count;
        bank.ExpectFront();
    }
    bank.ReadAll();
    EXPECT_EQ(bank.fifos.Available(), 0);
}

// DrainAcrossRuns holds 16 + 8 + 32 = 56 bytes; draining 30 removes the first frame, the silence
// and 6 bytes of the second frame, which leaves 26 to read. AfterPartialRead joins the 4 bytes
// left of one frame to the 64 of the next in a single read of 68.
INSTANTIATE_TEST_SUITE_P(
    HeldFrame, PlaneFifoBankTest,
    ::testing::Values(BankCase{"ReadExactly", {{'f', 64}, {'r', 64}, {'f', 32}, {'r', 32}}},
                      BankCase{"ReadInPieces", {{'f', 64}, {'r', 10}, {'r', 54}}},
                      BankCase{"SecondFrameFollows", {{'f', 64}, {'f', 32}, {'r', 80}}},
                      BankCase{"SilenceFollows", {{'f', 64}, {'s', 20}, {'r', 64}}},
                      BankCase{"DrainedFront", {{'f', 64}, {'d', 16}, {'r', 48}}},
                      BankCase{"AfterSilence", {{'s', 8}, {'f', 64}, {'d', 8}, {'r', 64}}},
                      BankCase{"AfterPartialRead", {{'f', 64}, {'r', 60}, {'f', 64}, {'r', 68}}},
                      BankCase{"FramesBetweenSilences", {{'f', 16}, {'s', 8}, {'f', 32}, {'s', 4}, {'s', 4}, {'f', 8}}},
                      BankCase{"DrainAcrossRuns", {{'f', 16}, {'s', 8}, {'f', 32}, {'d', 30}, {'r', 26}}}),
    [](const ::testing::TestParamInfo<BankCase>& info) { return info.param.name; });

// Silence costs no memory: an hour of it at 768 kHz in 64 planes of doubles
// is a count, and the samples after it are still read in order.
TEST(PlaneFifoBankSilenceTest, LongSilenceIsACountBetweenTheSamples) {
    Bank bank;
    // 22,118,400,000 bytes, more than 32 bits can count.
    const std::int64_t hour = std::int64_t{3600} * 768000 * 8;
    bank.WriteFrame(16, 1);
    // Goes past the model, which would store an int for each byte. The model therefore holds just
    // the two frames back to back, and the long drain below bypasses it as well.
    bank.fifos.WriteSilence(hour);
    bank.WriteFrame(16, 50);
    EXPECT_EQ(bank.fifos.Available(), 32 + hour);
    bank.Read(16);
    EXPECT_TRUE(bank.fifos.IsFrontSilent());
    EXPECT_EQ(bank.fifos.FrontRun(), hour);
    std::uint8_t bytes[2][16];
    std::uint8_t* destinations[PLANES] = {bytes[0], bytes[1]};
    EXPECT_FALSE(bank.fifos.Read(destinations, PLANES, 16)) << "samples are not read across silence";
    bank.fifos.Drain(PLANES, hour);
    bank.Read(16);
    EXPECT_EQ(bank.fifos.Available(), 0);
}

TEST(PlaneFifoBankHeldTest, ResetDropsAHeldFrameAndAShortReadFails) {
    PlaneFifoBank fifos;
    SafeFrame frame = MakeCountingFrame(64, 1);
    fifos.WriteFrame(*frame, PLANES, 64);
    EXPECT_EQ(frame->buf[0], nullptr) << "the frame is taken over";
    std::uint8_t bytes[2][128];
    std::uint8_t* destinations[PLANES] = {bytes[0], bytes[1]};
    // One byte more than the 64 held: the read is refused as a whole, not cut short.
    EXPECT_FALSE(fifos.Read(destinations, PLANES, 65));
    fifos.ResetAll();
    EXPECT_EQ(fifos.Available(), 0);
    EXPECT_FALSE(fifos.Read(destinations, PLANES, 1));
}

}  // namespace
}  // namespace Vexmor::Proc
