// The hold-back layer of the video decoder, over a scripted lower step.
#include <Codecs/AvUnpack/decoder_ff_video.h>

#include <deque>
#include <optional>
#include <set>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <DataApi/DataFF.h>
#include <support/StreamFakes.h>

namespace Vexmor::Proc::Codec {
namespace {
namespace vt = ::Vexmor::Fakes;

using vt::FakeVideoItem;
using vt::NONE;

// Each DecodeInternal call with a packet pops the next entry of m_forPackets,
// each call at the end of input the next of m_forDrain; an entry is a picture
// time (nullopt: no picture this call). Picture i of a script has sequence i.
class ScriptedDecoder final : public DecoderInternalVideo {
public:
    bool Open(const boost::intrusive_ptr<Conf::IFormatCodecVideo const>&) override { return true; }
    void UpdateFormatCodec(const boost::intrusive_ptr<Conf::IFormatCodecVideo>&) const override {}
    std::string GetImplId() const override { return "scripted"; }

    boost::intrusive_ptr<IDataVideo> DecodeInternal(const boost::intrusive_ptr<IDataPacket const>& packet) override {
        std::deque<std::optional<std::int64_t>>& script = packet ? m_forPackets : m_forDrain;
        if (script.empty()) return {};
        const std::optional<std::int64_t> time = script.front();
        script.pop_front();
        if (!time) return {};
        return vt::MakeTimed<FakeVideoItem>(m_next++, *time, NONE);
    }

    bool IsBeingMade(IDataVideo& picture) override { return m_allBeingMade || m_beingMade.count(vt::SeqOf(&picture)) > 0; }

    std::deque<std::optional<std::int64_t>> m_forPackets;
    std::deque<std::optional<std::int64_t>> m_forDrain;
    int m_next = 0;
    // The pictures whose pixels are still being made (a conversion in flight).
    std::set<int> m_beingMade;
    bool m_allBeingMade = false;
};

struct Out {
    int seq;
    std::int64_t time;
    std::int64_t duration;
    bool copy;
    bool operator==(const Out& o) const {
        return seq == o.seq && time == o.time && duration == o.duration && copy == o.copy;
    }
};
std::ostream& operator<<(std::ostream& os, const std::optional<Out>& o) {
    if (!o) return os << "(none)";
    return os << "#" << o->seq << (o->copy ? " copy" : "") << " @" << o->time << " +" << o->duration;
}
using Outs = std::vector<std::optional<Out>>;

std::optional<Out> Observe(const boost::intrusive_ptr<IDataVideo>& picture) {
    if (!picture) return std::nullopt;
    return Out{vt::SeqOf(picture), picture->GetTime(), picture->GetDuration(), vt::IsCopy(picture)};
}

struct Case {
    std::string name;
    std::int64_t windowStart;
    std::int64_t windowEnd;
    std::vector<std::optional<std::int64_t>> forPackets;
    bool endOfInput;
    std::vector<std::optional<std::int64_t>> forDrain;
    Outs expected;  // one per packet, then one per drain call up to the first empty
};
std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.name; }

class HoldBack : public ::testing::TestWithParam<Case> {};

TEST_P(HoldBack, HandsOutPicturesCutToTheWindow) {
    const Case& c = GetParam();
    ScriptedDecoder decoder;
    decoder.m_windowEnd = c.windowEnd;
    decoder.Reset(c.windowStart);
    decoder.m_forPackets.assign(c.forPackets.begin(), c.forPackets.end());
    decoder.m_forDrain.assign(c.forDrain.begin(), c.forDrain.end());

    boost::intrusive_ptr<IDataPacket const> packet(new vt::FakePacket);
    Outs got;
    for (std::size_t i = 0; i < c.forPackets.size(); ++i) got.push_back(Observe(decoder.Decode(packet)));
    if (c.endOfInput) {
        for (int guard = 0; guard < 100; ++guard) {
            got.push_back(Observe(decoder.Decode(nullptr)));
            if (!got.back()) break;
        }
    }
    EXPECT_EQ(got, c.expected);
}

constexpr std::nullopt_t _ = std::nullopt;

INSTANTIATE_TEST_SUITE_P(
    Cases, HoldBack,
    ::testing::Values(
        Case{"EachPictureLastsUntilTheNext", 0, 10000000, {0, 40000, 80000}, false, {},
             {_, Out{0, 0, 40000, false}, Out{1, 40000, 40000, false}}},
        Case{"EndOfInputRepeatsTheLastPictureUpToTheWindowEnd", 0, 10000000, {9900000}, true, {},
             {_, Out{0, 9900000, 40000, true}, Out{0, 9940000, 40000, true}, Out{0, 9980000, 20000, true}, _}},
        Case{"OnlyTheLastPictureAtTheWindowStartIsKept", 5000000, 10000000, {4920000, 4960000, 5000000, 5040000},
             false, {}, {_, _, _, Out{2, 5000000, 40000, false}}},
        Case{"AnEarlierPictureIsTrimmedToTheWindowStart", 5000000, 10000000, {4980000, 5020000}, false, {},
             {_, Out{0, 5000000, 20000, false}}},
        Case{"APictureThatDoesNotAdvanceIsDropped", 0, 10000000, {1000000, 1000000, 1040000}, false, {},
             {_, _, Out{0, 1000000, 40000, false}}},
        // Pictures at and after a stated end are the stream's: the end follows them.
        Case{"PicturesAfterTheWindowEndMoveIt", 0, 10000000, {9990000, 10000000, 10040000}, false, {},
             {_, Out{0, 9990000, 10000, false}, Out{1, 10000000, 40000, false}}},
        // A stated end short of every picture (a damaged or cut file): the
        // pictures are the stream's all the same.
        Case{"PicturesThatAllStartPastTheStatedEndAreShown", 0, 40000, {80000, 120000, 160000}, true, {},
             {_, Out{0, 80000, 40000, false}, Out{1, 120000, 40000, false}, Out{2, 160000, 40000, true}, _}},
        // The last picture is never lost: without a known end it lasts its own
        // duration (here none is known: one nominal repeat).
        Case{"WithoutAWindowEndTheLastPictureLastsItsOwnDuration", 0, NONE, {0, 40000}, true, {},
             {_, Out{0, 0, 40000, false}, Out{1, 40000, 40000, false}, _}},
        // A stated end at the last picture's start moves to that picture's end.
        Case{"ALastPictureAtTheStatedEndIsShown", 0, 80000, {0, 40000, 80000}, true, {},
             {_, Out{0, 0, 40000, false}, Out{1, 40000, 40000, false}, Out{2, 80000, 40000, true}, _}},
        Case{"ALastPictureJustAfterTheStatedEndIsShownAtItsTime", 0, 70000, {0, 40000, 80000}, true, {},
             {_, Out{0, 0, 40000, false}, Out{1, 40000, 40000, false}, Out{2, 80000, 40000, true}, _}},
        Case{"PicturesWellBeyondTheStatedEndAreKept", 0, 40000, {0, 40000, 80000, 120000}, true, {},
             {_, Out{0, 0, 40000, false}, Out{1, 40000, 40000, false}, Out{2, 80000, 40000, false},
              Out{3, 120000, 40000, true}, _}},
        // A jump far ahead is held with the pictures after it: a gap when the
        // stream stays there, an excursion (placed between its neighbours, in
        // its order) when it comes back.
        Case{"AGapIsCoveredByThePictureBeforeIt", 0, 1080000, {0, 40000, 1000000, 1040000}, true, {},
             {_, Out{0, 0, 40000, false}, _, _, Out{1, 40000, 960000, false}, Out{2, 1000000, 40000, false},
              Out{3, 1040000, 40000, true}, _}},
        Case{"AnOutlierTimeIsPlacedBetweenItsNeighbours", 0, 10000000, {0, 40000, 2000000, 80000, 120000}, false, {},
             {_, Out{0, 0, 40000, false}, _, Out{1, 40000, 20000, false}, Out{2, 60000, 20000, false}}},
        Case{"AnExcursionOfSeveralPicturesIsPlacedBetweenItsNeighbours", 0, 10000000,
             {0, 40000, 2000000, 2040000, 2080000, 80000, 120000}, false, {},
             {_, Out{0, 0, 40000, false}, _, _, _, Out{1, 40000, 10000, false}, Out{2, 50000, 10000, false}}},
        // Pictures that come back far behind the clock (the rest of a run
        // that went ahead, times that went back) are kept: they follow the
        // pending picture with their own spacing, and the end follows them.
        Case{"PicturesFarBehindTheClockFollowOnInTheirSpacing", 0, 10000000,
             {400000, 440000, 480000, 0, 40000, 100000}, false, {},
             {_, Out{0, 400000, 40000, false}, Out{1, 440000, 40000, false}, Out{2, 480000, 40000, false},
              Out{3, 520000, 40000, false}, Out{4, 560000, 60000, false}}},
        Case{"TheEndMovesToThePicturesPlacedBehindTheClock", 0, 520000, {400000, 440000, 480000, 300000, 340000}, true,
             {},
             {_, Out{0, 400000, 40000, false}, Out{1, 440000, 40000, false}, Out{2, 480000, 40000, false},
              Out{3, 520000, 40000, false}, Out{4, 560000, 40000, true}, _}},
        Case{"ASmallStepBackIsDropped", 0, 10000000, {0, 40000, 80000, 40000, 120000}, false, {},
             {_, Out{0, 0, 40000, false}, Out{1, 40000, 40000, false}, _, Out{2, 80000, 40000, false}}},
        // A run that jumped ahead and came back before the picture it jumped from.
        Case{"APictureBehindAConfirmedJumpFollowsTheRun", 0, NONE,
             {0, 40000, 2000000, 2040000, 2080000, 2120000, 2160000, 2200000, 2240000, 2280000, 2320000, 0}, true,
             {},
             {_, Out{0, 0, 40000, false}, _, _, _, _, _, _, _, _, Out{1, 40000, 1960000, false},
              Out{2, 2000000, 40000, false}, Out{3, 2040000, 40000, false}, Out{4, 2080000, 40000, false},
              Out{5, 2120000, 40000, false}, Out{6, 2160000, 40000, false}, Out{7, 2200000, 40000, false},
              Out{8, 2240000, 40000, false}, Out{9, 2280000, 40000, false}, Out{10, 2320000, 40000, false},
              Out{11, 2360000, 40000, false}, _}},
        // One picture stamped far beyond the stated end does not end the stream there.
        Case{"AnExcursionBeyondTheStatedEndIsPlacedBetweenItsNeighbours", 0, 200000, {0, 40000, 5000000, 80000, 120000},
             false, {}, {_, Out{0, 0, 40000, false}, _, Out{1, 40000, 20000, false}, Out{2, 60000, 20000, false}}},
        // A first picture far after the window start that the pictures after
        // it come back from, one after the other, was out of time: it goes
        // before them, into the first one's showing where that starts the
        // window, and none of them moves; after a seek it lies before the window.
        Case{"AFirstPictureTheStreamComesBackFromSharesTheShowingOfTheFirstAfterIt", 0, 200000,
             {5000000, 0, 40000, 80000, 120000}, false, {},
             {_, _, _, Out{0, 0, 20000, false}, Out{1, 20000, 20000, false}}},
        Case{"AFirstPictureTheStreamComesBackFromGoesBeforeTheFirstAfterIt", 0, 200000,
             {5000000, 40000, 80000, 120000, 160000}, false, {},
             {_, _, _, Out{0, 0, 40000, false}, Out{1, 40000, 40000, false}}},
        Case{"AFirstPictureTheStreamComesBackFromBeforeTheWindowIsDropped", 1000000, 2000000,
             {5000000, 900000, 940000, 980000, 1020000}, false, {}, {_, _, _, _, Out{3, 1000000, 20000, false}}},
        Case{"TheEndOfInputConfirmsAFirstPictureOutOfTime", 0, 80000, {5000000, 0}, true, {},
             {_, _, Out{0, 0, 20000, false}, Out{1, 20000, 40000, true}, Out{1, 60000, 20000, true}, _}},
        Case{"APictureAfterAJumpAtTheEndOfInput", 0, 1040000, {0, 40000, 1000000}, true, {},
             {_, Out{0, 0, 40000, false}, _, Out{1, 40000, 960000, false}, Out{2, 1000000, 40000, true}, _}},
        // A stated end of 1000 hours after a picture at 0.
        Case{"AClaimedEndFarBeyondTheDataEndsWithTheData", 0, 3'600'000'000'000, {0}, true, {},
             {_, Out{0, 0, 40000, false}, _}},
        Case{"RepeatsStartAtTheWindowStart", 4000000, 4100000, {3000000}, true, {},
             {_, Out{0, 4000000, 40000, true}, Out{0, 4040000, 40000, true}, Out{0, 4080000, 20000, true}, _}},
        Case{"AStillImageFillsItsWindowWithCopies", 0, 200000, {0}, true, {},
             {_, Out{0, 0, 40000, true}, Out{0, 40000, 40000, true}, Out{0, 80000, 40000, true},
              Out{0, 120000, 40000, true}, Out{0, 160000, 40000, true}, _}},
        Case{"PicturesStillInTheCodecComeOutAtTheEnd", 0, 160000, {_, 0}, true, {40000, 80000},
             {_, _, Out{0, 0, 40000, false}, Out{1, 40000, 40000, false}, Out{2, 80000, 40000, true},
              Out{2, 120000, 40000, true}, _}},
        // A dropped picture while draining must not end the stream early.
        Case{"ADroppedPictureDoesNotStopTheDrain", 0, 160000, {0, 40000}, true, {40000, 80000},
             {_, Out{0, 0, 40000, false}, Out{1, 40000, 40000, false}, Out{3, 80000, 40000, true},
              Out{3, 120000, 40000, true}, _}},
        // A picture without a time stands at the window start instead of overflowing the duration.
        Case{"APictureWithoutATimeStartsAtTheWindowStart", 0, 10000000, {NONE, 40000, 80000}, false, {},
             {_, Out{0, 0, 40000, false}, Out{1, 40000, 40000, false}}},
        Case{"APictureWithoutATimeAtTheWindowEnd", 0, 40000, {NONE, 40000}, false, {},
             {_, Out{0, 0, 40000, false}}}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// Two runs far behind the clock are placed after it and run past the stated
// end: the end follows them, and the report counts one extended end, lasting
// the whole move.
TEST(HoldBackReport, EveryMoveOfTheStatedEndIsOneExtensionLastingThemAll) {
    ScriptedDecoder decoder;
    decoder.m_windowEnd = 520000;
    decoder.Reset(0);
    // The first run is placed 220 ms later, the second 440 ms later.
    const std::vector<std::int64_t> times{400000, 440000, 480000, 300000, 340000, 600000, 200000, 240000};
    decoder.m_forPackets.assign(times.begin(), times.end());
    boost::intrusive_ptr<IDataPacket const> packet(new vt::FakePacket);
    Outs got;
    for (std::size_t i = 0; i < times.size(); ++i) got.push_back(Observe(decoder.Decode(packet)));
    ASSERT_EQ(got.back(), (Out{6, 640000, 40000, false}));

    EXPECT_EQ(decoder.m_windowEnd, 240000 + 440000 + 40000);
    const Core::Property report = decoder.m_timeline.ToProperty();
    EXPECT_EQ(report["Stated end extended to the data"].GetInt64(), 1);
    EXPECT_EQ(report["Stated end extended to the data duration"].GetInt64(), 240000 + 440000 + 40000 - 520000);
}

// A stated end that is short (a duration naming the last picture's start,
// times taken from decoding times, a join learned while reading): every
// picture after it is the stream's, and the end moves to the last one's end.
TEST(HoldBackBeyondTheEnd, EveryPictureAfterAShortStatedEndIsKept) {
    for (const std::size_t count : {4, 5, 40}) {
        ScriptedDecoder decoder;
        decoder.m_windowEnd = 80000;
        decoder.Reset(0);
        std::vector<std::int64_t> times;
        for (std::size_t i = 0; i < count; ++i) times.push_back(40000 * static_cast<std::int64_t>(i));
        decoder.m_forPackets.assign(times.begin(), times.end());
        boost::intrusive_ptr<IDataPacket const> packet(new vt::FakePacket);
        Outs got;
        for (std::size_t i = 0; i < count; ++i) got.push_back(Observe(decoder.Decode(packet)));
        for (int guard = 0; guard < 100; ++guard) {
            got.push_back(Observe(decoder.Decode(nullptr)));
            if (!got.back()) break;
        }
        Outs shown;
        for (const auto& out : got) {
            if (out) shown.push_back(out);
        }
        Outs expected;
        for (std::size_t i = 0; i < count; ++i) {
            // The last one through the end's repeat, as a copy on its planes.
            expected.push_back(Out{static_cast<int>(i), times[i], 40000, i + 1 == count});
        }
        EXPECT_EQ(shown, expected) << count << " pictures";
        EXPECT_EQ(decoder.m_windowEnd, times.back() + 40000);
    }
}

// A run after a jump as long as the hold-back keeps is no excursion: the jump
// stands, and the picture before it is shown over the gap.
TEST(HoldBackAfterAJump, ARunAsLongAsTheHoldConfirmsTheGap) {
    ScriptedDecoder decoder;
    decoder.m_windowEnd = 10000000;
    decoder.Reset(0);
    decoder.m_forPackets = {0, 40000};
    const std::size_t run = DecoderInternalVideo::MAX_HELD_AFTER_JUMP + 1;
    for (std::size_t i = 0; i < run; ++i) decoder.m_forPackets.push_back(1000000 + 40000 * static_cast<std::int64_t>(i));
    boost::intrusive_ptr<IDataPacket const> packet(new vt::FakePacket);
    Outs got;
    for (std::size_t i = 0; i < run + 2; ++i) got.push_back(Observe(decoder.Decode(packet)));
    Outs expected(run + 2, std::nullopt);
    expected[1] = Out{0, 0, 40000, false};
    expected.back() = Out{1, 40000, 960000, false};
    EXPECT_EQ(got, expected);
}

// Pictures whose planes can be compared: repeats share the last picture's buffers.
class PictureDecoder final : public DecoderInternalVideo {
public:
    bool Open(const boost::intrusive_ptr<Conf::IFormatCodecVideo const>&) override { return true; }
    void UpdateFormatCodec(const boost::intrusive_ptr<Conf::IFormatCodecVideo>&) const override {}
    std::string GetImplId() const override { return "pictures"; }
    boost::intrusive_ptr<IDataVideo> DecodeInternal(const boost::intrusive_ptr<IDataPacket const>& packet) override {
        if (!packet) return {};
        auto picture = DataVideoFF::Create(PIX_FMT_YUV420P, 64, 48, 1, 1);
        picture->SetTime(0);
        return picture;
    }
};

TEST(HoldBackRepeats, RepeatsShareThePicturesPlanes) {
    PictureDecoder decoder;
    decoder.m_windowEnd = 120000;
    decoder.Reset(0);
    EXPECT_FALSE(decoder.Decode(boost::intrusive_ptr<IDataPacket const>(new vt::FakePacket)));
    std::vector<boost::intrusive_ptr<IDataVideo>> repeats;
    while (auto repeat = decoder.Decode(nullptr)) repeats.push_back(repeat);
    ASSERT_EQ(repeats.size(), 3u);
    for (const auto& repeat : repeats) {
        EXPECT_EQ(repeat->GetAVFrame()->data[0], repeats.front()->GetAVFrame()->data[0]) << "a repeat copied the bytes";
        EXPECT_EQ(repeat->GetDuration(), 40000);
    }
    EXPECT_EQ(repeats.back()->GetTime(), 80000);
}

// While the next picture is still being made, more packets go in instead of
// waiting for it; it comes out in its place once made, or at the end of input.
TEST(HoldBackWhileMade, APictureBeingMadeComesOutAfterMoreInputInItsPlace) {
    ScriptedDecoder decoder;
    decoder.m_windowEnd = 10000000;
    decoder.Reset(0);
    decoder.m_forPackets = {0, 40000, 80000, std::nullopt};
    decoder.m_beingMade = {0};
    boost::intrusive_ptr<IDataPacket const> packet(new vt::FakePacket);
    Outs got;
    got.push_back(Observe(decoder.Decode(packet)));
    got.push_back(Observe(decoder.Decode(packet)));
    decoder.m_beingMade = {1};
    got.push_back(Observe(decoder.Decode(packet)));
    got.push_back(Observe(decoder.Decode(packet)));
    // Draining waits for what is being made.
    got.push_back(Observe(decoder.Decode(nullptr)));
    EXPECT_EQ(got, (Outs{std::nullopt, std::nullopt, Out{0, 0, 40000, false}, std::nullopt,
                         Out{1, 40000, 40000, false}}));
}

TEST(HoldBackWhileMade, FewPicturesWaitBehindOneBeingMade) {
    ScriptedDecoder decoder;
    decoder.Reset(0);
    for (int i = 0; i < 20; ++i) decoder.m_forPackets.push_back(i * 40000);
    decoder.m_allBeingMade = true;
    boost::intrusive_ptr<IDataPacket const> packet(new vt::FakePacket);
    std::vector<int> handedOut;
    for (int i = 0; i < 20; ++i) {
        if (auto picture = decoder.Decode(packet)) handedOut.push_back(vt::SeqOf(picture));
    }
    // The first waits behind the pending picture and the few laid out, then
    // every packet hands out one, in order.
    const int waiting = 1 + static_cast<int>(DecoderInternalVideo::MAX_READY_WHILE_MADE);
    ASSERT_EQ(handedOut.size(), static_cast<std::size_t>(20 - waiting));
    for (std::size_t i = 0; i < handedOut.size(); ++i) EXPECT_EQ(handedOut[i], static_cast<int>(i));
}

TEST(HoldBackState, ResetAndCloseDropThePendingPicture) {
    for (const bool close : {false, true}) {
        ScriptedDecoder decoder;
        decoder.m_windowEnd = 10000000;
        decoder.m_forPackets = {0, 40000, 80000};
        boost::intrusive_ptr<IDataPacket const> packet(new vt::FakePacket);
        EXPECT_FALSE(decoder.Decode(packet));
        if (close) {
            decoder.Close();
        } else {
            decoder.Reset(0);
        }
        EXPECT_FALSE(decoder.Decode(packet)) << "the picture at 0 survived " << (close ? "Close" : "Reset");
        EXPECT_EQ(Observe(decoder.Decode(packet)), (Out{1, 40000, 40000, false}));
    }
}

TEST(HoldBackState, ResetMovesOnlyTheWindowStart) {
    ScriptedDecoder decoder;
    decoder.m_windowEnd = 7000000;
    decoder.Reset(5000000);
    EXPECT_EQ(decoder.m_windowStart, 5000000);
    EXPECT_EQ(decoder.m_windowEnd, 7000000);
}

}  // namespace
}  // namespace Vexmor::Proc::Codec
