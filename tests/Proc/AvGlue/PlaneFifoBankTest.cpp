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
    SafeFrame frame = MakeFrame();
    frame->format = AV_SAMPLE_FMT_U8P;
    frame->nb_samples = samples;
    av_channel_layout_default(&frame->ch_layout, PLANES);
    EXPECT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
    for (int plane = 0; plane < PLANES; ++plane) {
        for (int i = 0; i < samples; ++i) frame->extended_data[plane][i] = static_cast<std::uint8_t>(first + i + plane * 100);
    }
    return frame;
}

// The bank and, beside it, what each plane must hold.
struct Bank {
    PlaneFifoBank fifos;
    std::vector<std::uint8_t> expected[PLANES];

    void WriteFrame(int samples, std::uint8_t first) {
        SafeFrame frame = MakeCountingFrame(samples, first);
        for (int plane = 0; plane < PLANES; ++plane) {
            expected[plane].insert(expected[plane].end(), frame->extended_data[plane], frame->extended_data[plane] + samples);
        }
        fifos.WriteFrame(*frame, PLANES, samples);
    }
    void WriteSilence(int count) {
        for (auto& plane : expected) plane.insert(plane.end(), count, 0);
        fifos.WriteSilence(PLANES, count);
    }
    void Drain(int count) {
        for (auto& plane : expected) plane.erase(plane.begin(), plane.begin() + count);
        fifos.Drain(PLANES, count);
    }
    void Read(int count) {
        std::vector<std::uint8_t> read[PLANES] = {std::vector<std::uint8_t>(count), std::vector<std::uint8_t>(count)};
        std::uint8_t* destinations[PLANES] = {read[0].data(), read[1].data()};
        ASSERT_TRUE(fifos.Read(destinations, PLANES, count));
        for (int plane = 0; plane < PLANES; ++plane) {
            EXPECT_EQ(read[plane], std::vector<std::uint8_t>(expected[plane].begin(), expected[plane].begin() + count));
            expected[plane].erase(expected[plane].begin(), expected[plane].begin() + count);
        }
    }
};

// Each step: 'f' writes a frame of n samples, 's' n bytes of silence, 'd' drains n, 'r' reads n.
struct Step {
    char op;
    int count;
};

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
        case 'f': bank.WriteFrame(step.count, first); first = static_cast<std::uint8_t>(first + 7); break;
        case 's': bank.WriteSilence(step.count); break;
        case 'd': bank.Drain(step.count); break;
        case 'r': bank.Read(step.count); break;
        }
        ASSERT_EQ(bank.fifos.Available(), bank.expected[0].size()) << "after '" << step.op << "' " << step.count;
    }
    if (!bank.expected[0].empty()) bank.Read(static_cast<int>(bank.expected[0].size()));
    EXPECT_EQ(bank.fifos.Available(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    HeldFrame, PlaneFifoBankTest,
    ::testing::Values(BankCase{"ReadExactly", {{'f', 64}, {'r', 64}, {'f', 32}, {'r', 32}}},
                      BankCase{"ReadInPieces", {{'f', 64}, {'r', 10}, {'r', 54}}},
                      BankCase{"SecondFrameFollows", {{'f', 64}, {'f', 32}, {'r', 80}}},
                      BankCase{"SilenceFollows", {{'f', 64}, {'s', 20}, {'r', 64}}},
                      BankCase{"DrainedFront", {{'f', 64}, {'d', 16}, {'r', 48}}},
                      BankCase{"AfterSilence", {{'s', 8}, {'f', 64}, {'r', 72}}},
                      BankCase{"AfterPartialRead", {{'f', 64}, {'r', 60}, {'f', 64}, {'r', 68}}}),
    [](const ::testing::TestParamInfo<BankCase>& info) { return info.param.name; });

TEST(PlaneFifoBankHeldTest, ResetDropsAHeldFrameAndAShortReadFails) {
    PlaneFifoBank fifos;
    SafeFrame frame = MakeCountingFrame(64, 1);
    fifos.WriteFrame(*frame, PLANES, 64);
    EXPECT_EQ(frame->buf[0], nullptr) << "the frame is taken over";
    std::uint8_t bytes[2][128];
    std::uint8_t* destinations[PLANES] = {bytes[0], bytes[1]};
    EXPECT_FALSE(fifos.Read(destinations, PLANES, 65));
    fifos.ResetAll();
    EXPECT_EQ(fifos.Available(), 0u);
    EXPECT_FALSE(fifos.Read(destinations, PLANES, 1));
}

}  // namespace
}  // namespace Vexmor::Proc
