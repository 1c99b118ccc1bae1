/*
 * Runs one set of behaviour checks on the shared stream decoder for video, audio and subtitles,
 * then a few for audio and subtitles alone. A fake parent supplies numbered packets, a fake
 * decoder turns them into items that keep the numbers, and a log shared with the decoder outlives
 * it, so that its deletion can still be counted. The tests set up decoder and parent first, then
 * call Make and compare the numbers, times and counters that come out. Where the kinds differ,
 * FakeKind constants choose the expected value. Times are in microseconds, and STEP, the length of
 * a packet, is 40'000.
 */
#include "StreamDecoderFixture.h"

#include <algorithm>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/exception/get_error_info.hpp>

namespace Vexmor::Proc::Codec {

// Every member of the base compiles for each kind.
template class StreamDecoderImpl<IDecoderVideo>;
template class StreamDecoderImpl<IDecoderAudio>;
template class StreamDecoderImpl<IDecoderSubtitle>;

namespace Testing {
namespace {

using Fakes::IsCopy;
using Fakes::SeqOf;

// The base class depends on the template parameter, so the typed tests must reach its members
// through this->. Tests that loop over cases build a StreamDecoderRig per case instead, so that no
// state passes from one case to the next.
template <class IDecoderKind>
class StreamDecoderBaseTest : public StreamDecoderFixture<IDecoderKind> {};

using Kinds = ::testing::Types<IDecoderVideo, IDecoderAudio, IDecoderSubtitle>;
// Each TYPED_TEST below is compiled and run once per kind, with TypeParam naming the decoder
// interface. A body must therefore compile for all three, even in branches that only one kind
// reaches at run time.
TYPED_TEST_SUITE(StreamDecoderBaseTest, Kinds);

// A video filler repeats a picture; an audio filler is silence the stream made.
bool IsFiller(const boost::intrusive_ptr<IData>& item) { return IsCopy(item) || SeqOf(item) < 0; }

// The packet numbers of the decoded items read to the end; fillers are counted apart.
template <class Stream>
std::vector<int> ReadAllSeqs(Stream& stream, int* fillers = nullptr) {
    // Reading stops at the first empty result, which is the end of the stream. The filler counter
    // is only added to, so the caller sets it to zero first; a null pointer means the fillers are
    // skipped uncounted.
    std::vector<int> seqs;
    while (const boost::intrusive_ptr<IData> item = stream.Read()) {
        if (IsFiller(item)) {
            if (fillers) ++*fillers;
        } else {
            seqs.push_back(SeqOf(item));
        }
    }
    return seqs;
}

// The stream appends its record after whatever the parent reported, so its own is the last child.
// The result refers into the argument: when that is a temporary, it must be used within the same
// full expression.
const Core::Property& OwnRecord(const Core::Property& statistic) {
    EXPECT_FALSE(statistic.GetChildren().empty());
    return statistic.GetChildren().back();
}

// The packets the fake decoder keeps back and the ones it swallows, with the packet numbers that
// must still come out, fillers not included.
struct DecodeCase {
    const char* name;
    std::size_t holdBack;
    std::set<int> dropped;
    std::vector<int> delivered;
};

TYPED_TEST(StreamDecoderBaseTest, DeliversWhatTheDecoderGivesInOrderAndDrainsAtTheEnd) {
    const DecodeCase cases[] = {
        {"one in, one out", 0, {}, {0, 1, 2, 3, 4}},
        {"decoder holds two back", 2, {}, {0, 1, 2, 3, 4}},
        {"packets dropped", 0, {1, 3}, {0, 2, 4}},
        {"held back and first dropped", 1, {0}, {1, 2, 3, 4}},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        StreamDecoderRig<TypeParam> fixture;
        // The decoder is set up before Make hands it to the stream; the fixture's plain pointer
        // still reaches it, but the stream then owns it.
        fixture.m_decoder->m_holdBack = c.holdBack;
        fixture.m_decoder->m_dropped = c.dropped;
        auto stream = fixture.Make();
        int fillers = 0;
        EXPECT_EQ(ReadAllSeqs(*stream, &fillers), c.delivered);
        // Each dropped packet leaves a gap of one packet, which only video and audio fill.
        const int expectedFillers = FakeKind<TypeParam>::FILLS_GAPS ? static_cast<int>(c.dropped.size()) : 0;
        EXPECT_EQ(fillers, expectedFillers);
        EXPECT_FALSE(stream->Read()) << "the end stays the end";
        // Fillers count as delivered items: three decoded items and two fillers make a count of 5.
        EXPECT_EQ(OwnRecord(stream->GetStatistic())["Count"].GetInt64(),
                  static_cast<std::int64_t>(c.delivered.size()) + fillers);
    }
}

// A decoder whose codec has not taken a packet yet gets no new one: the
// stream asks it for what it holds until it takes packets again.
TYPED_TEST(StreamDecoderBaseTest, ReadsNoPacketWhileTheDecoderHoldsOneAndLosesNothing) {
    StreamDecoderRig<TypeParam> fixture;
    // Packets 1, 2 and 4 are each refused for a few calls. Two in a row check that the stream goes
    // back to waiting after it has just got through a wait, and 4 checks the same for the last
    // packet before the drain.
    fixture.m_decoder->m_busy = {1, 2, 4};
    fixture.m_decoder->m_busyCalls = 3;
    auto stream = fixture.Make();
    EXPECT_EQ(ReadAllSeqs(*stream), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(fixture.m_log->packetsWhileHolding, 0);
}

// Right after a seek too, where the first item is decoded before any read.
TYPED_TEST(StreamDecoderBaseTest, CompleteSeekWaitsForAHeldPacketToo) {
    StreamDecoderRig<TypeParam> fixture;
    fixture.m_decoder->m_busy = {2, 3};
    fixture.m_decoder->m_busyCalls = 2;
    auto stream = fixture.Make();
    // The target is the start of packet 2, which is also refused at first. CompleteSeek has to
    // keep asking until that item comes out; giving up on the first empty answer would look like a
    // failed seek.
    stream->Seek(2 * STEP, nullptr);
    EXPECT_TRUE(stream->CompleteSeek());
    EXPECT_EQ(ReadAllSeqs(*stream), (std::vector<int>{2, 3, 4}));
    EXPECT_EQ(fixture.m_log->packetsWhileHolding, 0);
}

TYPED_TEST(StreamDecoderBaseTest, TypedReadAndPositionFollowTheItems) {
    auto stream = this->Make();
    // To tell the position before any read, the stream decodes the first item and keeps it. The
    // following Read hands out that same item, hence a single decode.
    EXPECT_EQ(stream->GetPosition(), 0);
    const auto first = MediaKind<TypeParam>::Read(*stream);
    EXPECT_EQ(SeqOf(first), 0);
    EXPECT_EQ(this->m_log->decodes, 1) << "the peeked item was read without decoding again";
    EXPECT_EQ(stream->GetPosition(), STEP);
}

TYPED_TEST(StreamDecoderBaseTest, ReadAfterStopGivesNothingAndLeavesTheParentAlone) {
    auto stream = this->Make();
    stream->Stop();
    EXPECT_FALSE(stream->Read());
    // The stop flag has to be looked at before the parent is asked for a packet, not only between
    // packets.
    EXPECT_EQ(this->m_parent->ReadPacketCalls(), 0);
}

TYPED_TEST(StreamDecoderBaseTest, StopFromAnotherThreadEndsAReadBlockedInTheParent) {
    auto stream = this->Make();
    // Packets 0 and 1 pass freely and the parent blocks in front of packet 2, so the two reads
    // before the thread starts cannot hang.
    this->m_parent->BlockBefore(2);
    EXPECT_EQ(SeqOf(stream->Read()), 0);
    EXPECT_EQ(SeqOf(stream->Read()), 1);

    // A sentinel, so that the reader's empty result shows.
    boost::intrusive_ptr<IData> blockedResult = Fakes::MakeTimed<Fakes::FakeVideoItem>(99, 0, 0);
    std::thread reader([&] { blockedResult = stream->Read(); });
    this->m_parent->WaitUntilBlocked();
    // Stop must not wait for the lock that a running read holds, and it has to wake the parent as
    // well; otherwise the join below would never return.
    stream->Stop();
    reader.join();

    EXPECT_FALSE(blockedResult);
    EXPECT_TRUE(stream->IsStopped());
    // Taken after the join, when the reader can no longer add calls, so an unchanged number proves
    // that the later Read did not touch the parent.
    const int callsAfterStop = this->m_parent->ReadPacketCalls();
    EXPECT_FALSE(stream->Read());
    EXPECT_EQ(this->m_parent->ReadPacketCalls(), callsAfterStop);
}

TYPED_TEST(StreamDecoderBaseTest, CloseWaitsForARunningRead) {
    auto stream = this->Make();
    this->m_parent->BlockBefore(0);
    boost::intrusive_ptr<IData> item;
    std::thread reader([&] { item = stream->Read(); });
    this->m_parent->WaitUntilBlocked();
    std::thread closer([&] { stream->Close(); });
    // Give Close the chance to overtake the blocked read; it must not.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    this->m_parent->Unblock();
    reader.join();
    closer.join();

    // The read that was under way still delivers its item. Had Close overtaken it, the parent's
    // list would start with Close and the item could be missing.
    EXPECT_EQ(SeqOf(item), 0);
    EXPECT_EQ(this->m_parent->Calls(), (std::vector<std::string>{"Resume", "Close"}));
    EXPECT_EQ(this->m_log->closes, 1);
}

TYPED_TEST(StreamDecoderBaseTest, StatisticsAndDescriptionDoNotWaitForABlockedRead) {
    auto stream = this->Make();
    EXPECT_EQ(SeqOf(stream->Read()), 0);
    this->m_parent->BlockBefore(1);
    std::thread reader([&] { stream->Read(); });
    this->m_parent->WaitUntilBlocked();
    // Both return while the read still waits in the parent (a deadlock here
    // would hang the test).
    const Core::Property record = stream->GetStatistic();
    EXPECT_TRUE(stream->GetFormatCodecBase());
    // The reader has to be let go before the join, or the test would wait for it forever.
    this->m_parent->Unblock();
    reader.join();
    EXPECT_FALSE(record.GetChildren().empty());
}

TYPED_TEST(StreamDecoderBaseTest, CloseClosesTheDecoderThenTheParent) {
    Fakes::LogCapture log(4001);
    auto stream = this->Make();
    // This call is here for its side effect: it leaves a decoded item in the buffer, so that Close
    // has something to discard and to trace.
    EXPECT_EQ(stream->GetPosition(), 0);
    stream->Close();
    EXPECT_EQ(this->m_log->closes, 1);
    EXPECT_EQ(this->m_parent->Calls(), std::vector<std::string>{"Close"});
    EXPECT_TRUE(log.Contains("Buffered data: reset"));
}

TYPED_TEST(StreamDecoderBaseTest, DecoderFailureReachesTheReaderAndReadingGoesOn) {
    // Packet 0 decodes, packet 1 throws, and packet 2 must still arrive. The exception passes
    // through Read, while the stream stays usable for the next call.
    this->m_decoder->m_throwOnSeq = 1;
    auto stream = this->Make();
    EXPECT_EQ(SeqOf(stream->Read()), 0);
    try {
        stream->Read();
        FAIL() << "the decoder's failure was swallowed";
    } catch (const DecoderException& e) {
        ASSERT_NE(boost::get_error_info<TagDescription>(e), nullptr);
        EXPECT_EQ(*boost::get_error_info<TagDescription>(e), "decode failed");
    }
    // The gap the failed packet left is filled where the kind fills gaps.
    boost::intrusive_ptr<IData> next = stream->Read();
    // The lost packet leaves a hole from 40'000 to 80'000. Video and audio cover it before item 2,
    // whereas subtitles go straight on to item 2.
    EXPECT_EQ(next && IsFiller(next), FakeKind<TypeParam>::FILLS_GAPS);
    while (next && IsFiller(next)) next = stream->Read();
    ASSERT_TRUE(next);
    EXPECT_EQ(SeqOf(next), 2);
    EXPECT_FALSE(IsFiller(next));
}

// The time the fake stamps on the first item after a seek to 5'000'000, and whether CompleteSeek
// accepts it.
struct CompleteSeekCase {
    std::int64_t firstDecodedTime;
    bool complete;
};

TYPED_TEST(StreamDecoderBaseTest, CompleteSeekTellsWhetherTheFirstItemIsWithin100Microseconds) {
    // The limit applies to late items only and includes its end: 100 after the position passes,
    // 101 does not. An item that starts before the position passes, here one 10'000 early.
    const CompleteSeekCase cases[] = {
        {5'000'100, true},
        {5'000'101, false},
        {5'000'000, true},
        {4'990'000, true},
        {7'000'000, false},
    };
    for (const CompleteSeekCase& c : cases) {
        // Video seeks further back from any late first item, within the tolerance too.
        if (FakeKind<TypeParam>::SEEKS_BACK_WHEN_LATE && c.firstDecodedTime > 5'000'000) continue;
        SCOPED_TRACE(c.firstDecodedTime);
        Fakes::LogCapture log(4001);
        StreamDecoderRig<TypeParam> fixture;
        fixture.SetParent(Fakes::EvenPackets(250, STEP));
        // Only the first decoded item gets the false time; later items keep the times of their
        // packets.
        fixture.m_decoder->m_timeOverride = {c.firstDecodedTime};
        auto stream = fixture.Make();
        stream->Seek(5'000'000, nullptr);
        EXPECT_EQ(stream->CompleteSeek(), c.complete);
        EXPECT_EQ(fixture.m_log->resets, std::vector<std::int64_t>{5'000'000});
        EXPECT_TRUE(log.Contains("  Decoder (buffered data): pos=" + std::to_string(c.firstDecodedTime) + " - " +
                                 (c.complete ? "1" : "0")));

        // Noted after CompleteSeek, so that any decode during the reads below would show. Fillers
        // are made without the decoder and leave the number unchanged.
        const int decodes = fixture.m_log->decodes;
        boost::intrusive_ptr<IData> next = stream->Read();
        ASSERT_TRUE(next);
        // A late item is first covered by fillers where the kind fills gaps.
        const bool filled = FakeKind<TypeParam>::FILLS_GAPS && c.firstDecodedTime > 5'000'000;
        // Only audio gets a filler in these cases: video skips the late ones and subtitles fill
        // nothing. The filler starts at the sought position, not at the end of an earlier item.
        EXPECT_EQ(next->GetTime(), filled ? 5'000'000 : c.firstDecodedTime);
        while (next && IsFiller(next)) next = stream->Read();
        ASSERT_TRUE(next);
        // 5'000'000 divided by the packet length of 40'000 is 125, the packet that starts at the
        // position.
        EXPECT_EQ(SeqOf(next), 125);
        EXPECT_EQ(next->GetTime(), c.firstDecodedTime);
        EXPECT_EQ(fixture.m_log->decodes, decodes) << "the item decoded by CompleteSeek is the next one";
    }
}

TYPED_TEST(StreamDecoderBaseTest, CompleteSeekAtTheEndAnswersByKind) {
    if (FakeKind<TypeParam>::SEEKS_BACK_WHEN_LATE) GTEST_SKIP() << "seeks further back first";
    Fakes::LogCapture log(1);
    // Ten packets end at 400'000, far before the sought 5'000'000, so the first read after the
    // seek already meets the end.
    this->SetParent(Fakes::EvenPackets(10, STEP));
    auto stream = this->Make();
    stream->Seek(5'000'000, nullptr);
    const bool expected = FakeKind<TypeParam>::END_AFTER_SEEK_ALLOWED;
    EXPECT_EQ(stream->CompleteSeek(), expected);
    EXPECT_FALSE(stream->Read());

    // The result of a seek at the end must be logged at the plain INFO level from the shared
    // source file, while the finer trace of the buffer stays hidden at this verbosity.
    const std::string line = std::string("  Decoder: pos=EOF - ") + (expected ? "1" : "0");
    bool found = false;
    for (const Fakes::LogCapture::Line& logged : log.Lines()) {
        if (logged.text != line) continue;
        found = true;
        EXPECT_EQ(logged.severity, google::GLOG_INFO);
        EXPECT_NE(logged.file.find("StreamDecoderBaseImpl"), std::string::npos) << logged.file;
    }
    EXPECT_TRUE(found) << "missing: " << line;
    EXPECT_FALSE(log.Contains("Buffered data: reset")) << "that trace is level 4001";
}

// The parent is sought the decoder's pre-roll early, before the start too,
// while the output still starts at the position.
TYPED_TEST(StreamDecoderBaseTest, SeekStartsTheParentThePrerollBeforeThePosition) {
    struct Case {
        std::int64_t preroll, position, parentPosition;
    };
    // The pre-roll is simply subtracted and not cut off at zero: 30'000 less 80'000 asks the
    // parent for -50'000. The stream leaves it to the parent to deal with a position before its
    // start.
    for (const Case c : {Case{0, 1'000'000, 1'000'000}, Case{80'000, 1'000'000, 920'000}, Case{80'000, 30'000, -50'000},
                         Case{80'000, 0, -80'000},
                         Case{PREROLL_FROM_STREAM_START, 5'000'000, 5'000'000 - PREROLL_FROM_STREAM_START}}) {
        SCOPED_TRACE(::testing::Message() << "pre-roll " << c.preroll << " before " << c.position);
        StreamDecoderRig<TypeParam> fixture;
        fixture.m_decoder->m_preroll = c.preroll;
        auto stream = fixture.Make();
        stream->Seek(c.position, nullptr);
        stream->CompleteSeek();
        ASSERT_FALSE(fixture.m_parent->SeekPositions().empty());
        // CompleteSeek may seek the parent again when the first item is late, so only the first
        // position shows the plain pre-roll. The decoder's window is judged by its last reset, the
        // one in force.
        EXPECT_EQ(fixture.m_parent->SeekPositions().front(), c.parentPosition);
        EXPECT_EQ(fixture.m_log->resets.back(), c.position) << "the window starts at the position";
    }
}

// A parent that lands further back for another stream's sake (a video's key
// frame) gives an audio decoder the same packets as a seek of the stream
// alone: from the last one stamped at or before its pre-roll's start, with
// the packets without a time that follow it. Video starts on the key frame
// the parent lands on, and a subtitle shown at the position may have begun
// before it: they get every packet.
TYPED_TEST(StreamDecoderBaseTest, AfterASeekOnlyAudioSkipsThePacketsBeforeItsPrerollWhereverTheParentLanded) {
    using Fakes::PacketPlan;
    struct Case {
        const char* name;
        std::vector<PacketPlan> packets;
        std::size_t landEarlier;
        std::vector<int> audioSeqs;  // the first packets decoded after the seek
    };
    // Seek to 400 ms with a pre-roll of 100 ms: from 300 ms.
    const std::vector<PacketPlan> even = Fakes::EvenPackets(20, STEP);
    // Without their times, packet 8 follows the kept packet 7 and goes with it, while packet 5
    // lies before it and is skipped with its neighbours.
    std::vector<PacketPlan> timeless = even;
    timeless[8].time = NONE;
    timeless[5].time = NONE;
    // Packet 7 starts at 280'000 and packet 8 at 320'000, so 7 is the last one stamped at or
    // before 300'000. That holds wherever the parent lands, so each case expects 7, 8 and 9 for
    // audio.
    const Case cases[] = {
        {"landing on the pre-roll's packet", even, 0, {7, 8, 9}},
        {"landing three packets earlier", even, 3, {7, 8, 9}},
        {"landing before the first packet", even, 20, {7, 8, 9}},
        {"timeless packets after the kept one and before it", timeless, 4, {7, 8, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StreamDecoderRig<TypeParam> fixture;
        fixture.SetParent(c.packets);
        fixture.m_decoder->m_preroll = 100'000;
        auto stream = fixture.Make();
        fixture.m_parent->LandEarlier(c.landEarlier);
        // A trial seek to the position the stream will ask for, 400'000 less the pre-roll of
        // 100'000, shows on which packet the parent lands. The stream's own Seek then moves the
        // parent again, so the packet read here is not lost to it.
        fixture.m_parent->Seek(300'000, nullptr);
        const int landed = SeqOf(fixture.m_parent->ReadPacket());
        stream->Seek(400'000, nullptr);
        stream->CompleteSeek();
        while (stream->Read()) {
        }
        // The log lists the packets that reached the decoder, including those before the position
        // that serve only as pre-roll and need not appear among the items read.
        const std::vector<int>& decoded = fixture.m_log->decodedSeqs;
        ASSERT_GE(decoded.size(), 3u);
        const std::vector<int> first(decoded.begin(), decoded.begin() + 3);
        if constexpr (std::is_same_v<TypeParam, IDecoderAudio>) {
            EXPECT_EQ(first, c.audioSeqs);
        } else {
            EXPECT_EQ(first.front(), landed) << "decoding starts where the parent landed";
        }
        // Packet 19 is the last of the twenty; its decoding shows that skipping ends once the
        // starting packet is found.
        EXPECT_EQ(decoded.back(), 19) << "nothing after them is left out";
    }
}

TYPED_TEST(StreamDecoderBaseTest, SeekNamesTheRequesterOrItself) {
    auto stream = this->Make();
    stream->Seek(1'000'000, nullptr);
    // With no requester given, the stream puts itself in that place; a given one is passed on
    // unchanged. The parent is sought within Seek itself, without waiting for CompleteSeek.
    EXPECT_EQ(this->m_parent->LastSeekRequester(), static_cast<IStream*>(stream.get()));

    auto other = boost::intrusive_ptr<FakeParentStream>(
        new FakeParentStream(MEDIA_TYPE_VIDEO, NONE, nullptr, {}));
    stream->Seek(2'000'000, other);
    EXPECT_EQ(this->m_parent->LastSeekRequester(), static_cast<IStream*>(other.get()));
    EXPECT_EQ(this->m_parent->SeekPositions(), (std::vector<std::int64_t>{1'000'000, 2'000'000}));
}

TYPED_TEST(StreamDecoderBaseTest, StatisticAppendsItsOwnRecordToTheParents) {
    this->SetParent(Fakes::EvenPackets(3, STEP));
    Core::Property parentRecord("Source");
    // The parent has a Count of its own. The stream's record is nested as a separate child, so its
    // Count of 3 must not overwrite or add to the parent's 7.
    parentRecord.SetChild("Count", std::int64_t{7});
    this->m_parent->SetStatistic(parentRecord);
    auto stream = this->Make();
    EXPECT_EQ(ReadAllSeqs(*stream).size(), 3u);

    const Core::Property statistic = stream->GetStatistic();
    EXPECT_EQ(statistic.GetName(), "Source");
    ASSERT_EQ(statistic.GetChildren().size(), 2u);
    EXPECT_EQ(statistic["Count"].GetInt64(), 7);
    const Core::Property& own = statistic.GetChildren().back();
    EXPECT_EQ(own.GetName(), FakeKind<TypeParam>::STATISTIC);
    EXPECT_EQ(own["Impl ID"].GetValue(), "FakeDecoder " + this->m_parent->GetFormatCodecBase()->GetCodecID());
    EXPECT_EQ(own["Count"].GetInt64(), 3);
    EXPECT_EQ(own["Time"].GetInt64(), 0);
}

TYPED_TEST(StreamDecoderBaseTest, OutputDescriptionIsAFreshLossyCopy) {
    auto parentDescription = FakeKind<TypeParam>::Description();
    // Set to lossless on purpose: the decoded output must be marked lossy even then, and the
    // change must go into the copy and leave the parent's description as it was.
    parentDescription->SetLossless(true);
    this->SetParent(Fakes::EvenPackets(3, STEP), 10'000'000, parentDescription);
    auto stream = this->Make();

    const auto first = stream->GetFormatCodec();
    const auto second = stream->GetFormatCodec();
    ASSERT_TRUE(first);
    EXPECT_NE(first.get(), second.get());
    EXPECT_NE(static_cast<Conf::IFormatCodec*>(first.get()), parentDescription.get());
    EXPECT_FALSE(first->IsLossless());
    EXPECT_TRUE(parentDescription->IsLossless());
    EXPECT_EQ(first->GetCodecID(), parentDescription->GetCodecID());
    // The decoder adds its details once per call, and creating the stream adds none; a cached
    // description would show fewer updates.
    EXPECT_EQ(this->m_log->updates, 2) << "the decoder describes every copy";
}

TYPED_TEST(StreamDecoderBaseTest, GetPropertiesIsAnEmptyRecord) {
    auto stream = this->Make();
    stream->SetProperties(Core::Property("ignored", "x"));
    const Core::Property properties = stream->GetProperties();
    EXPECT_EQ(properties.GetName(), "");
    EXPECT_TRUE(properties.GetChildren().empty());
}

TYPED_TEST(StreamDecoderBaseTest, DecoderWindowEndsAtTheParentsDurationBeforeOpen) {
    this->SetParent(Fakes::EvenPackets(3, STEP), 6'000'000);
    // The window has to be set before the decoder is opened, since the fake records the window's
    // end at that moment. The three packets end at 120'000, so 6'000'000 can only come from the
    // parent's stated duration.
    auto stream = this->Make();
    EXPECT_EQ(this->m_log->opens, 1);
    EXPECT_EQ(this->m_log->windowEndAtOpen, 6'000'000);
}

TYPED_TEST(StreamDecoderBaseTest, PerItemTraceAtLevel4001) {
    // The capture has to exist before the read, because the trace is written while the item is
    // decoded.
    Fakes::LogCapture log(4001);
    auto stream = this->Make();
    stream->Read();
    EXPECT_TRUE(log.Contains("Decoded data: Time=0 Duration=40000"));
}

std::string DescriptionOf(const boost::exception& e) {
    const std::string* description = boost::get_error_info<TagDescription>(e);
    return description ? *description : "<none>";
}

// Each value spoils exactly one input of an otherwise valid construction, so the message can be
// traced to that input.
enum class Fault { NoDecoder, OtherKindDescription, NoDescription, OpenFails };

struct ConstructionCase {
    Fault fault;
    const char* message;
};

TYPED_TEST(StreamDecoderBaseTest, ConstructionFailuresReleaseTheDecoder) {
    const ConstructionCase cases[] = {
        {Fault::NoDecoder, "Decoder is not created."},
        {Fault::OtherKindDescription, "Bad Argument"},
        {Fault::NoDescription, "Bad Argument"},
        {Fault::OpenFails, "Can't open decoder for stream specified."},
    };
    for (const ConstructionCase& c : cases) {
        SCOPED_TRACE(c.message);
        auto log = std::make_shared<DecoderLog>();
        auto* decoder = new FakeDecoder<TypeParam>(log);
        UniquePtr<TypeParam> holder(decoder);
        // Resetting the holder deletes the fake at once, which is why the log shows one deletion
        // in this case too. The plain pointer is dead from here on and is used only in the case
        // where opening fails.
        if (c.fault == Fault::NoDecoder) holder.reset();
        if (c.fault == Fault::OpenFails) decoder->m_openResult = false;
        boost::intrusive_ptr<Conf::IFormatCodec> description = FakeKind<TypeParam>::Description();
        if (c.fault == Fault::OtherKindDescription) description = FakeKind<TypeParam>::OtherDescription();
        if (c.fault == Fault::NoDescription) description.reset();
        boost::intrusive_ptr<FakeParentStream> parent(
            new FakeParentStream(FakeKind<TypeParam>::MEDIA, 10'000'000, description, {}));
        try {
            StreamDecoder<TypeParam>::Create(parent, holder);
            ADD_FAILURE() << "constructed";
        } catch (const DecoderException& e) {
            EXPECT_EQ(DescriptionOf(e), c.message);
            EXPECT_NE(boost::get_error_info<TagCallStack>(e), nullptr);
            // The source file recorded in the exception shows that the shared base raised the
            // error, not the fake or a caller.
            const char* const* file = boost::get_error_info<boost::throw_file>(e);
            ASSERT_NE(file, nullptr);
            EXPECT_NE(std::string(*file).find("StreamDecoderBaseImpl"), std::string::npos) << *file;
        }
        // Create takes the decoder out of the holder even when it fails later, so after a failure
        // the caller has nothing left to retry with or to delete.
        EXPECT_FALSE(holder);
        EXPECT_EQ(log->destroyed, 1) << "the decoder taken by the failed stream is deleted";
        // Only the local pointer still counts; a leaked reference from the half-built stream would
        // leave 2.
        EXPECT_EQ(parent->GetRefCount(), 1u) << "the failed stream let go of its parent";
    }
}

TYPED_TEST(StreamDecoderBaseTest, EmptyParentIsRejectedBeforeTheDecoderIsTaken) {
    // The fixture gives up its decoder so that this holder is the only owner, and a deletion could
    // come from nowhere else.
    UniquePtr<TypeParam> holder(this->m_ownedDecoder.release());
    try {
        StreamDecoder<TypeParam>::Create(nullptr, holder);
        FAIL() << "constructed without a parent";
    } catch (const std::invalid_argument& e) {
        // Searching backwards from index 0 can match only at the start, so this checks the
        // beginning of the text and ignores whatever follows the line break.
        EXPECT_EQ(std::string(e.what()).rfind("parentStream is NULL.\n", 0), 0u) << e.what();
    }
    EXPECT_TRUE(holder);
    EXPECT_EQ(this->m_log->destroyed, 0);
}

TYPED_TEST(StreamDecoderBaseTest, LastReleaseDeletesTheStreamAndItsDecoderOnce) {
    auto stream = this->Make();
    // One reference belongs to the fixture and one to the stream. The stream's reference must go
    // when the stream is deleted, as the last check confirms.
    EXPECT_EQ(this->m_parent->GetRefCount(), 2u);
    IStream* raw = stream.get();
    EXPECT_EQ(raw->GetRefCount(), 1u);
    EXPECT_EQ(raw->AddRef(), 2u);
    EXPECT_EQ(raw->GetRefCount(), 2u);
    // This gives back the reference added by hand. Without it the reset below would leave the
    // count at 1, and neither the stream nor its decoder would be deleted.
    EXPECT_EQ(raw->Release(), 1u);
    EXPECT_EQ(this->m_log->destroyed, 0);
    stream.reset();
    EXPECT_EQ(this->m_log->destroyed, 1);
    EXPECT_EQ(this->m_parent->GetRefCount(), 1u);
}

// A late first chunk is a gap in the data unless the decoder says the parent
// landed wrongly: then the parent is sought further back, as for pictures.
TEST(AudioStreamDecoderTest, LateFirstChunkSeeksBackOnlyWhereTheDecoderSaysTheLandingIsWrong) {
    for (const bool wrongLanding : {false, true}) {
        SCOPED_TRACE(wrongLanding ? "landing is wrong" : "a gap");
        StreamDecoderRig<IDecoderAudio> fixture;
        fixture.SetParent(Fakes::EvenPackets(250, STEP));
        fixture.m_decoder->m_seeksBackWhenLate = wrongLanding;
        // The first item after a seek comes at 5'200'000, which is 200'000 late. If the stream
        // seeks back to 4'000'000, the next one comes at 4'000'000, before the position, and the
        // seek completes.
        fixture.m_decoder->m_timeOverride = {5'200'000, 4'000'000};
        auto stream = fixture.Make();
        stream->Seek(5'000'000, nullptr);
        EXPECT_EQ(stream->CompleteSeek(), wrongLanding);
        // The second attempt starts one second before the first. For a mere gap there is no second
        // attempt, and the seek stays incomplete.
        const std::vector<std::int64_t> expected =
            wrongLanding ? std::vector<std::int64_t>{5'000'000, 4'000'000} : std::vector<std::int64_t>{5'000'000};
        EXPECT_EQ(fixture.m_parent->SeekPositions(), expected);
    }
}

// The audio kind covers the time before a late chunk with silence in the
// chunk's format: one filler for a gap under 200 ms, else pieces of 100 ms
// until less than 200 ms is left; nothing for less than one sample.
TEST(AudioStreamDecoderTest, LateChunkIsPrecededBySilenceFromTheStartOrTheSoughtPosition) {
    struct Filler {
        std::int64_t time, duration;
        bool operator==(const Filler& o) const { return time == o.time && duration == o.duration; }
    };
    // One parent layout with the silence expected before its first delivered chunk. The stated end
    // is the duration the parent reports, which need not match the end of its packets.
    struct Case {
        const char* what;
        std::vector<Fakes::PacketPlan> packets;
        std::int64_t seek;  // NONE: read from the start
        std::int64_t firstChunk;
        std::vector<Filler> fillers;
        std::int64_t statedEnd = 10'000'000;
    };
    const std::vector<Fakes::PacketPlan> afterHole = {{0, STEP}, {STEP, STEP}, {5'350'000, STEP}, {5'390'000, STEP}};
    // A gap of 350'000 shrinks to 250'000 and then to 150'000, which goes out as one piece.
    // Exactly 200'000 is not under the limit, so it is split in two. A gap of 10 is shorter than
    // one sample at any rate below 100 kHz.
    const Case cases[] = {
        {"350 ms late", Fakes::EvenPackets(3, STEP, 350'000), NONE, 350'000,
         {{0, 100'000}, {100'000, 100'000}, {200'000, 150'000}}},
        {"exactly 200 ms late", Fakes::EvenPackets(3, STEP, 200'000), NONE, 200'000, {{0, 100'000}, {100'000, 100'000}}},
        {"150 ms late", Fakes::EvenPackets(3, STEP, 150'000), NONE, 150'000, {{0, 150'000}}},
        {"less than a sample late", Fakes::EvenPackets(3, STEP, 10), NONE, 10, {}},
        {"350 ms after the sought position", afterHole, 5'000'000, 5'350'000,
         {{5'000'000, 100'000}, {5'100'000, 100'000}, {5'200'000, 150'000}}},
        // The data run past a short stated end: the window, and its silence, start at the position.
        {"150 ms after a position past the stated end", afterHole, 5'200'000, 5'350'000, {{5'200'000, 150'000}},
         5'100'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StreamDecoderRig<IDecoderAudio> fixture;
        fixture.SetParent(c.packets, c.statedEnd);
        auto stream = fixture.Make();
        if (c.seek != NONE) {
            stream->Seek(c.seek, nullptr);
            EXPECT_FALSE(stream->CompleteSeek()) << "the first chunk starts after the position";
        }
        std::vector<Filler> fillers;
        boost::intrusive_ptr<IDataAudio> item;
        // Silence has a negative number, so the loop ends at the first decoded chunk or at the end
        // of the stream, and that chunk stays in item for the checks below.
        while ((item = stream->ReadAudio()) && SeqOf(item) < 0) {
            fillers.push_back({item->GetTime(), item->GetDuration()});
            const Conf::SampleInfo& info = item->GetSampleInfo();
            EXPECT_EQ(info, (Fakes::FakeAudioItem().GetSampleInfo())) << "the chunk's format";
            EXPECT_EQ(item->GetSampleCount(), item->GetDuration() * info.sampleRate / 1'000'000);
            const std::uint8_t* bytes = item->GetBuffer().data[0];
            const int size = item->GetSampleCount() * info.BytesPerSample() * 2;
            EXPECT_EQ(std::count(bytes, bytes + size, 0), size) << "silence";
        }
        EXPECT_EQ(fillers, c.fillers);
        ASSERT_TRUE(item);
        EXPECT_FALSE(IsCopy(item));
        EXPECT_EQ(item->GetTime(), c.firstChunk) << "the chunk keeps its own time";
        // After a seek the first delivered chunk is number 2: packets 0 and 1 end at 80'000, long
        // before either position.
        EXPECT_EQ(SeqOf(item), c.seek == NONE ? 0 : 2);
    }
}

// The subtitle kind delivers a late item as decoded, with nothing before it.
TEST(SubtitleStreamDecoderTest, LateFirstItemIsDeliveredFirstAndUnchanged) {
    StreamDecoderRig<IDecoderSubtitle> fixture;
    // The holes before 3'000'000 and from 5'000'000 to 10'000'000 both stay empty, and the final
    // count of 2 confirms that nothing was added.
    fixture.SetParent({{3'000'000, 2'000'000}, {10'000'000, 1'000'000}});
    auto stream = fixture.Make();
    const auto first = stream->ReadSubtitle();
    ASSERT_TRUE(first);
    EXPECT_EQ(SeqOf(first), 0);
    EXPECT_FALSE(IsCopy(first));
    EXPECT_EQ(first->GetTime(), 3'000'000);
    // No filler is asked for: the subtitle stream's filler hook would throw.
    EXPECT_EQ(SeqOf(stream->ReadSubtitle()), 1);
    EXPECT_EQ(OwnRecord(stream->GetStatistic())["Count"].GetInt64(), 2);
}

}  // namespace
}  // namespace Testing
}  // namespace Vexmor::Proc::Codec
