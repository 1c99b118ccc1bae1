/*
 * Checks the video form of the stream decoder: the copies delivered ahead of a late first picture,
 * the repeated parent seeks that try to avoid such a gap, the output format and the refusal of
 * other media. The fake decoder is tuned before the stream is made, then the tests compare what
 * the stream delivers with what the fake parent and the shared log recorded. Times are in
 * microseconds, with packets one STEP apart.
 */
#include "StreamDecoderFixture.h"

#include <string>
#include <vector>

#include <boost/exception/get_error_info.hpp>

namespace Vexmor::Proc::Codec::Testing {
namespace {

using Fakes::IsCopy;
using Fakes::SeqOf;

// What one read gave, reduced to the values the filler test compares. The equality and stream
// operators below let gtest compare whole vectors and print the entries that differ.
struct Delivery {
    std::int64_t time;
    std::int64_t duration;
    bool copy;
};

bool operator==(const Delivery& a, const Delivery& b) {
    return a.time == b.time && a.duration == b.duration && a.copy == b.copy;
}
std::ostream& operator<<(std::ostream& out, const Delivery& d) {
    return out << "(" << d.time << ", " << d.duration << (d.copy ? ", copy)" : ")");
}

struct FillerCase {
    const char* name;
    std::int64_t seekTo;  // NONE: read from the start
    std::int64_t firstPictureTime;
    std::vector<Delivery> delivered;
};

class StreamDecoderVideoTest : public StreamDecoderFixture<IDecoderVideo> {};

TEST_F(StreamDecoderVideoTest, LateFirstPictureIsRepeatedInPiecesOfAtMost40ms) {
    // Fillers start at 0 and run up to the first picture, the last one cut to fit. For 100'000
    // that is 40'000 + 40'000 + 20'000, then the picture itself at 100'000 with its full duration.
    // A first picture at or before 0 leaves no gap, so none are made.
    const FillerCase cases[] = {
        {"100 ms late",
         NONE,
         100'000,
         {{0, 40'000, true}, {40'000, 40'000, true}, {80'000, 20'000, true}, {100'000, 40'000, false}}},
        {"30 ms late", NONE, 30'000, {{0, 30'000, true}, {30'000, 40'000, false}}},
        {"on time", NONE, 0, {{0, 40'000, false}}},
        {"early", NONE, -5'000, {{-5'000, 40'000, false}}},
    };
    for (const FillerCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs its own rig, because Make gives the decoder away.
        StreamDecoderRig<IDecoderVideo> fixture;
        fixture.SetParent(Fakes::EvenPackets(100, STEP));
        // One entry changes the time of the first picture only; later ones keep their own.
        fixture.m_decoder->m_timeOverride = {c.firstPictureTime};
        auto stream = fixture.Make();
        if (c.seekTo != NONE) {
            stream->Seek(c.seekTo, nullptr);
            EXPECT_EQ(stream->CompleteSeek(), c.firstPictureTime - c.seekTo <= 100);
        }
        const int firstSeq = c.seekTo == NONE ? 0 : static_cast<int>(c.seekTo / STEP);

        std::vector<Delivery> delivered;
        for (std::size_t i = 0; i < c.delivered.size(); ++i) {
            const boost::intrusive_ptr<IDataVideo> picture = stream->ReadVideo();
            ASSERT_TRUE(picture);
            EXPECT_EQ(SeqOf(picture), firstSeq) << "every filler is a copy of the first picture";
            delivered.push_back({picture->GetTime(), picture->GetDuration(), IsCopy(picture)});
            // The position follows the end of each delivered piece, fillers included: after the
            // first 40'000 filler it is 40'000, not the time of the real picture.
            EXPECT_EQ(stream->GetPosition(), picture->GetTime() + picture->GetDuration());
        }
        EXPECT_EQ(delivered, c.delivered);
        // The next read must give the following picture, which shows that the copies used up no
        // packets.
        EXPECT_EQ(SeqOf(stream->ReadVideo()), firstSeq + 1);
        const Core::Property statistic = stream->GetStatistic();
        // The extra read just above accounts for the added one: in the 100 ms case three fillers,
        // the first picture and its successor make 5.
        EXPECT_EQ(statistic.GetChildren().back()["Count"].GetInt64(),
                  static_cast<std::int64_t>(c.delivered.size() + 1))
            << "fillers count as delivered";
    }
}

// Where the first picture after a seek lands late, the parent is sought 1 s,
// then 2 s further back, and so on up to 8 s or the start, until a picture
// covers the position; failing that, the late picture is preceded by fillers.
TEST_F(StreamDecoderVideoTest, ALateFirstPictureAfterASeekSeeksFurtherBack) {
    struct Case {
        const char* name;
        std::int64_t seekTo;
        int lateAttempts;
        std::vector<std::int64_t> parentSeeks;
        bool complete;
        std::int64_t late = 100'000;
    };
    // The distance from the sought position doubles with each retry: from 9'000'000 the parent is
    // sought 1, 2, 4 and 8 s earlier, at 8'000'000, 7'000'000, 5'000'000 and 1'000'000. From
    // 2'000'000 the second retry already reaches 0, which ends the search. A picture 100 us late
    // still counts as a complete seek, yet even 1 us late sets off the retries.
    const Case cases[] = {
        {"covered from 1 s before", 5'000'000, 1, {5'000'000, 4'000'000}, true},
        {"covered from 3 s before", 5'000'000, 2, {5'000'000, 4'000'000, 3'000'000}, true},
        {"never covered: up to 8 s back", 9'000'000, 99, {9'000'000, 8'000'000, 7'000'000, 5'000'000, 1'000'000}, false},
        {"never covered: up to the start", 2'000'000, 99, {2'000'000, 1'000'000, 0}, false},
        // Within the seek's tolerance the late picture would stand in for the one before it.
        {"1 us late, covered from 1 s before", 5'000'000, 1, {5'000'000, 4'000'000}, true, 1},
        {"100 us late, never covered", 2'000'000, 99, {2'000'000, 1'000'000, 0}, true, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StreamDecoderRig<IDecoderVideo> fixture;
        fixture.SetParent(Fakes::EvenPackets(400, STEP));
        // The first item decoded after each seek is late, lateAttempts times.
        fixture.m_decoder->m_timeOverride.assign(static_cast<std::size_t>(c.lateAttempts), c.seekTo + c.late);
        auto stream = fixture.Make();
        stream->Seek(c.seekTo, nullptr);
        EXPECT_EQ(stream->CompleteSeek(), c.complete);
        EXPECT_EQ(fixture.m_parent->SeekPositions(), c.parentSeeks);
        // One reset is expected for each parent seek, and each carries the position the caller
        // asked for, not the earlier one the parent was sent to.
        EXPECT_EQ(fixture.m_log->resets, std::vector<std::int64_t>(c.parentSeeks.size(), c.seekTo))
            << "the window start stays the sought position";
    }
}

// Decoding that began on an open key frame starts once more from just before
// it (the key frame before), whatever that start is; a clean start does not.
TEST_F(StreamDecoderVideoTest, ASeekOntoAnOpenKeyFrameDecodesFromTheKeyFrameBefore) {
    // INT64_MIN stands for a clean start and leaves a single parent seek. With an open start at
    // 4'800'000 the second seek goes to 4'799'999, one less, so that the parent cannot land on the
    // same key frame again.
    for (const std::int64_t openStart : {INT64_MIN, std::int64_t{4'800'000}}) {
        SCOPED_TRACE(openStart);
        StreamDecoderRig<IDecoderVideo> fixture;
        fixture.SetParent(Fakes::EvenPackets(400, STEP));
        fixture.m_decoder->m_openStart = openStart;
        auto stream = fixture.Make();
        stream->Seek(5'000'000, nullptr);
        EXPECT_TRUE(stream->CompleteSeek());
        const std::vector<std::int64_t> expected =
            openStart == INT64_MIN ? std::vector<std::int64_t>{5'000'000} : std::vector<std::int64_t>{5'000'000, 4'799'999};
        EXPECT_EQ(fixture.m_parent->SeekPositions(), expected);
        EXPECT_EQ(fixture.m_log->resets, std::vector<std::int64_t>(expected.size(), 5'000'000))
            << "the window start stays the sought position";
    }
}

TEST_F(StreamDecoderVideoTest, OutputDescriptionCarriesTheDecodersPixelFormat) {
    auto description = Conf::CreateFormatCodecVideo("h264");
    description->SetPixelFormat(PIX_FMT_YUV420P);
    SetParent(Fakes::EvenPackets(2, STEP), 10'000'000, description);
    auto stream = Make();
    EXPECT_EQ(stream->GetFormatCodec()->GetPixelFormat(), PIX_FMT_RGB24);
    // The parent's description must keep its own pixel format, so the stream may not write the
    // decoder's format into the object it shares with the parent.
    EXPECT_EQ(description->GetPixelFormat(), PIX_FMT_YUV420P);
    EXPECT_EQ(stream->GetFormatCodecBase()->GetCodecID(), "h264");
}

TEST_F(StreamDecoderVideoTest, CreateRejectsAParentThatIsNotVideoAndLeavesTheDecoder) {
    for (const MediaType media : {MEDIA_TYPE_AUDIO, MEDIA_TYPE_SUBTITLE_TEXT, MEDIA_TYPE_SUBTITLE_BITMAP,
                                  MEDIA_TYPE_UNKNOWN}) {
        SCOPED_TRACE(static_cast<int>(media));
        auto log = std::make_shared<DecoderLog>();
        UniquePtr<IDecoderVideo> holder(new FakeDecoder<IDecoderVideo>(log));
        // The description is a valid video one each time, which leaves the media type as the sole
        // ground for refusal.
        boost::intrusive_ptr<FakeParentStream> parent(
            new FakeParentStream(media, 10'000'000, Conf::CreateFormatCodecVideo("h264"), {}));
        try {
            StreamDecoderVideo::Create(parent, holder);
            ADD_FAILURE() << "created";
        } catch (const DecoderException& e) {
            const std::string* description = boost::get_error_info<TagDescription>(e);
            ASSERT_NE(description, nullptr);
            EXPECT_EQ(*description, "Media type of input stream is incompatible with video decoder.");
            const MediaType* found = boost::get_error_info<TagMediaType>(e);
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(*found, media);
            const char* const* file = boost::get_error_info<boost::throw_file>(e);
            ASSERT_NE(file, nullptr);
            EXPECT_NE(std::string(*file).find("CodecBase/StreamDecoder.h"), std::string::npos) << *file;
            const char* const* function = boost::get_error_info<boost::throw_function>(e);
            ASSERT_NE(function, nullptr);
            // Create belongs to a class template, so the recorded function text includes the
            // decoder kind it was instantiated for.
            EXPECT_NE(std::string(*function).find("IDecoderVideo"), std::string::npos) << *function;
        }
        EXPECT_TRUE(holder) << "the decoder stays with the caller";
        EXPECT_EQ(log->opens, 0);
        // Only the test's own pointer may remain: a refused Create must not keep a reference to
        // the parent, nor, as the checks above show, open or take the decoder.
        EXPECT_EQ(parent->GetRefCount(), 1u);
    }
}

}  // namespace
}  // namespace Vexmor::Proc::Codec::Testing
