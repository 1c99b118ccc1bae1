/*
 * Checks what the audio stream decoder adds to the shared stream logic: the media type check in
 * Create, the answer to an end met right after a seek, and the silence made for a gap. The streams
 * run on a fake decoder and a fake parent without packets, so nothing is decoded here. Times are
 * in microseconds.
 */
#include "StreamDecoderFixture.h"

#include <string>

#include <boost/exception/get_error_info.hpp>

#include <Codecs/CodecBase/StreamDecoder.h>
#include <DataApi/DataFF.h>

namespace Vexmor::Proc::Codec::Testing {
namespace {

boost::intrusive_ptr<Conf::IFormatCodecAudio> AudioDescription(int rate) {
    auto description = Conf::CreateFormatCodecAudio("aac");
    Conf::SampleInfo info;
    info.Init(SAMPLE_FMT_FLTP, rate, CHANNEL_LAYOUT_STEREO);
    description->SetSampleInfo(info);
    return description;
}

// Opens the hooks of the audio stream decoder to the tests.
class ProbedStreamAudio final : public StreamDecoderAudio {
public:
    ProbedStreamAudio(const boost::intrusive_ptr<IStreamRaw>& parent, UniquePtr<IDecoderAudio>& decoder)
        : StreamDecoderAudio(parent, decoder) {}
    using StreamDecoderAudio::DuplicateDataAtBeginStream;
};

// The parent's packet list stays empty, so the first read after a seek meets the end at once.
boost::intrusive_ptr<ProbedStreamAudio> MakeStream(std::int64_t duration, int rate) {
    UniquePtr<IDecoderAudio> decoder(new FakeDecoder<IDecoderAudio>(std::make_shared<DecoderLog>()));
    boost::intrusive_ptr<FakeParentStream> parent(
        new FakeParentStream(MEDIA_TYPE_AUDIO, duration, AudioDescription(rate), {}));
    return new ProbedStreamAudio(parent, decoder);
}

boost::intrusive_ptr<IDataAudio> ChunkAt(std::int64_t time, int rate) {
    Conf::SampleInfo info;
    info.Init(SAMPLE_FMT_S16, rate, CHANNEL_LAYOUT_STEREO);
    auto chunk = DataAudioFF::CreateBySampleCount(info, 1024);
    chunk->SetTime(time);
    return chunk;
}

TEST(StreamDecoderAudio, CreateRejectsAParentThatIsNotAudioAndLeavesTheDecoder) {
    auto log = std::make_shared<DecoderLog>();
    UniquePtr<IDecoderAudio> holder(new FakeDecoder<IDecoderAudio>(log));
    boost::intrusive_ptr<FakeParentStream> parent(
        new FakeParentStream(MEDIA_TYPE_VIDEO, 10'000'000, Conf::CreateFormatCodecVideo("h264"), {}));
    try {
        StreamDecoderAudio::Create(parent, holder);
        ADD_FAILURE() << "created";
    } catch (const DecoderException& e) {
        EXPECT_EQ(*boost::get_error_info<TagDescription>(e),
                  "Media type of input stream is incompatible with audio decoder.");
        EXPECT_EQ(*boost::get_error_info<TagMediaType>(e), MEDIA_TYPE_VIDEO);
    }
    // The parent is checked before the decoder is taken, so the caller still owns it and it was
    // not opened.
    EXPECT_TRUE(holder);
    EXPECT_EQ(log->opens, 0);
}

TEST(StreamDecoderAudio, AnEndRightAfterASeekCompletesItWhenLessThanTwoSamplesAreLeft) {
    struct Case {
        std::int64_t duration;
        std::int64_t seekTo;
        bool complete;
    };
    // At 48000 Hz two samples last 41.67 microseconds: with 41 left the seek completes, with 42 it
    // does not. A position past the end completes too, but an end under an unknown duration does
    // not.
    const Case cases[] = {
        {10'000'000, 10'000'000, true},       {10'000'000, 11'000'000, true},
        {10'000'000, 10'000'000 - 41, true},  {10'000'000, 10'000'000 - 42, false},
        {NONE, 5'000'000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seekTo);
        auto stream = MakeStream(c.duration, 48000);
        stream->Seek(c.seekTo, nullptr);
        EXPECT_EQ(stream->CompleteSeek(), c.complete);
    }
}

TEST(StreamDecoderAudio, FillersAreSilenceOfTheGapInPiecesOfATenthOfASecond) {
    auto stream = MakeStream(10'000'000, 44100);
    // The gap from 950'000 to 1'000'000 is 50'000, which at 44100 Hz makes 2205 samples in one
    // piece.
    const auto small = stream->DuplicateDataAtBeginStream(ChunkAt(1'000'000, 44100), 950'000);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->GetTime(), 950'000);
    EXPECT_EQ(small->GetDuration(), 50'000);
    EXPECT_EQ(small->GetSampleCount(), 2205);
    EXPECT_EQ(small->GetSampleInfo(), ChunkAt(0, 44100)->GetSampleInfo());
    const auto* samples = reinterpret_cast<const std::int16_t*>(small->GetBuffer().data[0]);
    EXPECT_EQ(samples[0], 0);

    // The gap is a whole second, yet one call returns only its first 100'000, or 4410 samples.
    const auto piece = stream->DuplicateDataAtBeginStream(ChunkAt(2'000'000, 44100), 1'000'000);
    ASSERT_TRUE(piece);
    EXPECT_EQ(piece->GetDuration(), 100'000);
    EXPECT_EQ(piece->GetSampleCount(), 4410);

    // 10 microseconds hold 0.44 of a sample, which rounds down to none, and the hook answers with
    // null.
    EXPECT_FALSE(stream->DuplicateDataAtBeginStream(ChunkAt(1'000'010, 44100), 1'000'000)) << "no whole sample";
}

}  // namespace
}  // namespace Vexmor::Proc::Codec::Testing
