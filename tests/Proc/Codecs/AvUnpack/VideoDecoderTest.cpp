// The FFmpeg video decoder on real clips.
#include <Codecs/AvUnpack/decoder_ff_video.h>

#include <functional>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include <boost/exception/get_error_info.hpp>
#include <boost/property_tree/exceptions.hpp>
#include <gtest/gtest.h>

#include <AvGlue/AvGlue.h>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}
#include <Exceptions.h>
#include <support/TestMedia.h>

#include "VideoClip.h"

namespace Vexmor::Proc::Codec {
namespace {
namespace vt = ::Vexmor::Test;

using vt::MediaPath;
using vt::VideoClip;
using Pictures = std::vector<boost::intrusive_ptr<IDataVideo>>;

// Exposes the codec base's state, which the decoder keeps to itself.
class ProbedDecoder final : public DecoderFFMPEGVideo {
public:
    // DecoderFFMPEG can be named here only because it is a virtual base, and the most derived
    // class is the one that constructs it. Whatever arguments DecoderFFMPEGVideo gives that base
    // are ignored for this class, so this line alone decides that packet times are read in
    // microseconds.
    ProbedDecoder() : DecoderFFMPEG(PacketTimes::Microseconds), DecoderFFMPEGVideo(nullptr) {}
    using DecoderFFMPEG::m_codec;
    using DecoderFFMPEG::IsCodecOpen;
    using DecoderFFMPEG::m_baseTime;
    using DecoderFFMPEG::m_closed;
    using DecoderFFMPEG::m_waitFirstTime;
    using DecoderFFMPEG::ReopenIfClosed;
};

// boost::get_error_info returns a null pointer when the exception carries no TagDescription. The
// fallback text then makes the comparison in the test fail readably instead of dereferencing null.
std::string DescriptionOf(const boost::exception& e) {
    const std::string* description = boost::get_error_info<TagDescription>(e);
    return description ? *description : std::string("(none)");
}

// Every picture of the lower step: one call per packet, then the drain.
Pictures DecodeInternalAll(DecoderFFMPEGVideo& decoder, VideoClip& clip) {
    Pictures pictures;
    while (auto packet = clip.NextPacket()) {
        // An empty result here does not mean the end: the codec may hold a picture back until
        // later packets arrive, as it does with B-frames. Only in the drain below, where the
        // packet is null, does an empty result end the reading.
        if (auto picture = decoder.DecodeInternal(packet)) pictures.push_back(picture);
    }
    while (auto picture = decoder.DecodeInternal(nullptr)) pictures.push_back(picture);
    return pictures;
}

// Every picture handed out, as the stream decoder reads them.
Pictures DecodeAll(DecoderFFMPEGVideo& decoder, VideoClip& clip) {
    Pictures pictures;
    while (auto packet = clip.NextPacket()) {
        if (auto picture = decoder.Decode(packet)) pictures.push_back(picture);
    }
    while (auto picture = decoder.Decode(nullptr)) pictures.push_back(picture);
    return pictures;
}

// Checks that the pictures tile [start, end): each one must begin exactly where the durations
// before it add up to. Five pictures of 40000 from 0 must start at 0, 40000, 80000, 120000 and
// 160000 and bring the sum to 200000. A failing ASSERT leaves only this helper, so the calling
// test goes on after it.
void ExpectGaplessCover(const Pictures& pictures, std::int64_t start, std::int64_t end) {
    ASSERT_FALSE(pictures.empty());
    EXPECT_EQ(pictures.front()->GetTime(), start);
    std::int64_t expected = start;
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        ASSERT_EQ(pictures[i]->GetTime(), expected) << "gap or overlap before picture " << i;
        // A zero duration would pass the sum check unnoticed, because the next picture could start
        // at the same time.
        ASSERT_GT(pictures[i]->GetDuration(), 0) << "picture " << i;
        expected += pictures[i]->GetDuration();
    }
    EXPECT_EQ(expected, end);
}

// --- opening ---

using OwnedFormat = std::unique_ptr<AVFormatContext, Test::FormatContextFreer>;

// A format context of one video stream that no demuxer filled.
OwnedFormat OneVideoStream(AVCodecID codec, AVRational timeBase) {
    // The stream made below belongs to the context and is freed with it. Callers hand out only the
    // raw pointer, so the returned owner has to outlive the decoder opened on it.
    OwnedFormat format(avformat_alloc_context());
    AVStream* stream = avformat_new_stream(format.get(), nullptr);
    stream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    stream->codecpar->codec_id = codec;
    stream->codecpar->width = 64;
    stream->codecpar->height = 48;
    stream->codecpar->format = AV_PIX_FMT_YUV420P;
    stream->time_base = timeBase;
    return format;
}

TEST(VideoDecoderOpen, FailsForACodecWithoutDecoder) {
    // The test means something only while FFmpeg has no decoder for this codec id, so that is
    // checked first.
    ASSERT_EQ(avcodec_find_decoder(AV_CODEC_ID_A64_MULTI), nullptr);
    OwnedFormat format = OneVideoStream(AV_CODEC_ID_A64_MULTI, {1, 25});
    ProbedDecoder decoder;
    // A missing decoder is reported by returning false, not by an exception. The implementation
    // name already includes the codec although nothing was opened.
    EXPECT_FALSE(decoder.Open(vt::DescribeVideo("a64_multi", format.get(), 0, 64, 48, false)));
    EXPECT_FALSE(decoder.IsCodecOpen());
    EXPECT_EQ(decoder.GetImplId(), "DecoderFFMPEGVideo a64_multi");
}

TEST(VideoDecoderOpen, FailsForAStreamWithoutTimeBaseAndLeavesTheCodecOpen) {
    // A raw video decoder exists, so the codec itself opens. It is the 0/0 time base that makes
    // Open return false, after the codec is already open.
    OwnedFormat format = OneVideoStream(AV_CODEC_ID_RAWVIDEO, {0, 0});
    ProbedDecoder decoder;
    EXPECT_FALSE(decoder.Open(vt::DescribeVideo("rawvideo", format.get(), 0, 64, 48, false)));
    EXPECT_TRUE(decoder.IsCodecOpen());  // the destructor closes it
}

TEST(VideoDecoderOpen, RejectsAStreamTheFormatContextDoesNotHave) {
    VideoClip clip(MediaPath("h264_bframes.mp4"));
    // With exactly two streams, index 2 is the first one out of range.
    ASSERT_EQ(clip.Format()->nb_streams, 2u);
    // Two ways to name a stream that is not there: an index one past the end of a real context,
    // and index 0 with no context at all. The cast gives both list elements the same type, which
    // the braced list needs.
    for (AVFormatContext* format : {clip.Format(), static_cast<AVFormatContext*>(nullptr)}) {
        const unsigned index = format ? 2 : 0;
        ProbedDecoder decoder;
        try {
            decoder.Open(vt::DescribeVideo("h264", format, index, 320, 240, false));
            // Reached only when Open did not throw. Catching by hand, instead of using
            // EXPECT_THROW, lets the handler look at the error details attached to the exception.
            ADD_FAILURE() << "opened stream " << index;
        } catch (const DecoderException& e) {
            EXPECT_EQ(DescriptionOf(e), "Can't create decoder: format of input stream is not supported.");
            EXPECT_NE(boost::get_error_info<TagCallStack>(e), nullptr);
        }
        EXPECT_FALSE(decoder.IsCodecOpen());
    }
}

TEST(VideoDecoderOpen, NeedsBothRunTimeProperties) {
    VideoClip clip(MediaPath("h264_bframes.mp4"));
    auto description = clip.Describe();
    // Only the stream index is removed; the rest of the description stays as it was. The property
    // tree's own exception for a missing path must come out of Open, not a DecoderException.
    description->GetInternalProperties().erase(Conf::IFormatCodec::TAG_RUNTIME_FFMPEG_STREAM_ID);
    ProbedDecoder decoder;
    EXPECT_THROW(decoder.Open(description), boost::property_tree::ptree_bad_path);
}

TEST(VideoDecoderOpen, StartsWithoutTimeReferenceAndClosesOnce) {
    VideoClip clip(MediaPath("h264_bframes.mp4"));
    ProbedDecoder decoder;
    ASSERT_TRUE(decoder.Open(clip.Describe()));
    EXPECT_TRUE(decoder.IsCodecOpen());
    EXPECT_TRUE(decoder.m_waitFirstTime);
    // INT64_MIN stands for "no time" throughout these tests. Until a first picture sets the
    // reference, the base time has to hold this value.
    EXPECT_EQ(decoder.m_baseTime, INT64_MIN);
    EXPECT_EQ(decoder.GetImplId(), "DecoderFFMPEGVideo h264");

    decoder.ReopenIfClosed();  // nothing to reopen
    EXPECT_FALSE(decoder.m_closed);
    decoder.Close();
    EXPECT_TRUE(decoder.m_closed);
    EXPECT_FALSE(decoder.IsCodecOpen());
    // The second Close must change nothing: the decoder still counts as closed, and the reopening
    // that follows still works.
    decoder.Close();
    EXPECT_TRUE(decoder.m_closed);
    decoder.ReopenIfClosed();
    EXPECT_FALSE(decoder.m_closed);
    EXPECT_TRUE(decoder.IsCodecOpen());
}

// The first avcodec_open2 consumes its options; a rebuilt context must not
// quietly fall back to one thread.
TEST(VideoDecoderOpen, ReopenAfterCloseKeepsFrameThreads) {
    VideoClip clip(MediaPath("h264_bframes.mp4"));
    ProbedDecoder decoder;
    ASSERT_TRUE(decoder.Open(clip.Describe()));
    // Both values are read before Close, because the codec context is rebuilt by the reopening and
    // the old one can no longer be asked.
    const int threads = decoder.m_codec->thread_count;
    const int threadType = decoder.m_codec->active_thread_type;

    decoder.Close();
    decoder.ReopenIfClosed();
    ASSERT_TRUE(decoder.IsCodecOpen());
    EXPECT_EQ(decoder.m_codec->thread_count, threads);
    EXPECT_EQ(decoder.m_codec->active_thread_type, threadType);
    // The packet time base has to be set again on the rebuilt context. A denominator of 1000000
    // matches the microsecond packet times chosen in ProbedDecoder's constructor.
    EXPECT_EQ(decoder.m_codec->pkt_timebase.den, 1000000);
}

// --- output format ---

TEST(ChoosePixelFormat, MapsCodecFormatsOntoTheSupportedList) {
    struct Case {
        AVPixelFormat codec;
        AVPixelFormat expected;
    };
    // The YUVJ formats have the same plane layout as their plain counterparts but carry full-range
    // values, so they map to the plain format. The other three are on the supported list and map
    // to themselves, including the one with an alpha plane.
    for (const Case& c : {Case{AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUV420P}, Case{AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_YUV422P},
                          Case{AV_PIX_FMT_YUVJ444P, AV_PIX_FMT_YUV444P}, Case{AV_PIX_FMT_RGB24, AV_PIX_FMT_RGB24},
                          Case{AV_PIX_FMT_NV12, AV_PIX_FMT_NV12}, Case{AV_PIX_FMT_YUVA422P, AV_PIX_FMT_YUVA422P}}) {
        EXPECT_EQ(ChoosePixelFormat(c.codec), c.expected) << av_get_pix_fmt_name(c.codec);
    }
    const auto& list = SupportedPixelFormats();
    ASSERT_EQ(list.size(), 15u);
    // For formats outside the list the test does not fix which one is chosen, only that the choice
    // is on the list. That must hold even for AV_PIX_FMT_NONE, a codec that has not stated a
    // format.
    for (AVPixelFormat other : {AV_PIX_FMT_BGR0, AV_PIX_FMT_GRAY8, AV_PIX_FMT_YUV422P10LE, AV_PIX_FMT_NONE}) {
        const AVPixelFormat chosen = ChoosePixelFormat(other);
        EXPECT_NE(std::find(list.begin(), list.end(), chosen), list.end()) << av_get_pix_fmt_name(other);
    }
}

TEST(VideoDecoderFormat, UpdateSetsThePixelFormatAndRefusesAnotherSize) {
    VideoClip clip(MediaPath("mjpeg.avi"));
    ProbedDecoder decoder;
    ASSERT_TRUE(decoder.Open(clip.Describe()));

    auto same = clip.Describe();
    decoder.UpdateFormatCodec(same);
    // The clip's JPEG pictures are delivered as plain YUV420P, and the update writes that into the
    // description it is given.
    EXPECT_EQ(same->GetPixelFormat(), PIX_FMT_YUV420P);

    auto wider = clip.Describe(321, 240);
    try {
        decoder.UpdateFormatCodec(wider);
        ADD_FAILURE() << "a changed width was accepted";
    } catch (const DecoderException& e) {
        EXPECT_EQ(DescriptionOf(e), "Incompatible width & height values in FormatCodec");
    }
    // The pixel format is expected in the description even though the call threw because of the
    // size.
    EXPECT_EQ(wider->GetPixelFormat(), PIX_FMT_YUV420P);
    // Here the width is right and the height is one row short, so the height must be compared on
    // its own.
    EXPECT_THROW(decoder.UpdateFormatCodec(clip.Describe(320, 239)), DecoderException);
}

// --- decoding whole clips ---

struct ClipCase {
    std::string file;
    bool intact;  // whole and undamaged: the picture count is exactly FFmpeg's
};
// googletest prints the parameter of a failing test with this operator; without it the raw bytes
// of the struct would be shown.
std::ostream& operator<<(std::ostream& os, const ClipCase& c) { return os << c.file; }

class VideoDecoderClip : public ::testing::TestWithParam<ClipCase> {};

TEST_P(VideoDecoderClip, DecodesEveryPictureOnce) {
    const std::string path = MediaPath(GetParam().file);
    VideoClip clip(path);
    ProbedDecoder decoder;
    ASSERT_TRUE(decoder.Open(clip.Describe()));
    // The lower step is used on purpose: Decode also repeats pictures to fill the window, which
    // would spoil a comparison with FFmpeg's own frame count.
    const Pictures pictures = DecodeInternalAll(decoder, clip);
    // Damaged data decodes differently with and without codec threads.
    if (GetParam().intact) {
        EXPECT_EQ(static_cast<int>(pictures.size()), vt::ReferenceFrameCount(path));
    } else {
        EXPECT_GT(pictures.size(), 0u);
    }
}

TEST_P(VideoDecoderClip, CoversTheWindowWithoutGaps) {
    VideoClip clip(MediaPath(GetParam().file));
    ProbedDecoder decoder;
    decoder.m_windowEnd = clip.Duration();
    // An unknown duration would leave no end to compare the cover with, so the test stops here
    // instead of checking against INT64_MIN.
    ASSERT_NE(decoder.m_windowEnd, INT64_MIN);
    ASSERT_TRUE(decoder.Open(clip.Describe()));
    auto description = clip.Describe();
    // The updated description tells which pixel format the pictures will have. The loop below
    // holds every delivered picture to that promise.
    decoder.UpdateFormatCodec(description);

    const Pictures pictures = DecodeAll(decoder, clip);
    ExpectGaplessCover(pictures, 0, decoder.m_windowEnd);
    for (const auto& picture : pictures) {
        ASSERT_EQ(picture->GetWidth(), 320u);
        ASSERT_EQ(picture->GetHeight(), 240u);
        ASSERT_EQ(picture->GetPixelFormat(), description->GetPixelFormat());
    }
}

INSTANTIATE_TEST_SUITE_P(Clips, VideoDecoderClip,
                         ::testing::Values(ClipCase{"h264_bframes.mp4", true}, ClipCase{"mpeg2.ts", true},
                                           ClipCase{"vp9.webm", true}, ClipCase{"mjpeg.avi", true},
                                           ClipCase{"ffv1_rgb.mkv", true}, ClipCase{"ffv1_gray.mkv", true},
                                           ClipCase{"prores422_10bit.mov", true}, ClipCase{"vfr.mkv", true},
                                           ClipCase{"gap.mkv", true}, ClipCase{"truncated.mp4", false},
                                           ClipCase{"corrupt.ts", false}),
                         [](const ::testing::TestParamInfo<ClipCase>& info) {
                             // googletest accepts only letters, digits and underscores in test
                             // names, so "vp9.webm" becomes "vp9_webm". The cast to unsigned char
                             // is needed because std::isalnum is undefined for negative values.
                             std::string name = info.param.file;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

// --- picture buffers ---

struct BufferCase {
    std::string file;
    bool shared;  // needs no conversion: pictures share the codec's frames
};
std::ostream& operator<<(std::ostream& os, const BufferCase& c) { return os << c.file; }

// The visible bytes of every plane, row by row.
std::vector<std::uint8_t> VisibleBytes(const IDataVideo& picture) {
    const AVFrame& frame = *picture.GetAVFrame();
    const auto format = static_cast<AVPixelFormat>(frame.format);
    // An alignment of 1 leaves out the row padding, whose content is arbitrary and would make
    // equal pictures compare as different. A 320 x 240 picture in YUV420P gives 76800 + 2 * 19200
    // = 115200 bytes.
    std::vector<std::uint8_t> bytes(av_image_get_buffer_size(format, frame.width, frame.height, 1));
    av_image_copy_to_buffer(bytes.data(), static_cast<int>(bytes.size()), frame.data, frame.linesize, format,
                            frame.width, frame.height, 1);
    return bytes;
}

class VideoDecoderBuffers : public ::testing::TestWithParam<BufferCase> {};

// A host may keep pictures while the codec decodes on (and converts the next
// ones): each keeps its pixels and one buffer of its own. Only a few share the
// codec's frame pool, which never shrinks; the rest are copies whose memory
// goes back when the pictures do.
TEST_P(VideoDecoderBuffers, HeldPicturesKeepTheirPixelsAndOneBufferEach) {
    // The counts cover the whole process, not one decoder, so the checks below work with the
    // difference from this starting point.
    const DataVideoFF::BufferCounts before = DataVideoFF::PictureBufferCounts();
    Pictures pictures;
    std::vector<std::vector<std::uint8_t>> decodedBytes;
    // Addresses of first planes identify buffers reliably only because every picture is held until
    // the checks are done: no buffer can be released and its address used again.
    std::set<const std::uint8_t*> planes;
    {
        // Clip and decoder live only in this inner scope. The pictures are checked after both are
        // destroyed, so they must keep their memory alive by themselves.
        VideoClip clip(MediaPath(GetParam().file));
        ProbedDecoder decoder;
        ASSERT_TRUE(decoder.Open(clip.Describe()));
        auto keep = [&](const boost::intrusive_ptr<IDataVideo>& picture) {
            if (!picture) return;
            pictures.push_back(picture);
            // The bytes are copied right after decoding, before the codec can touch the buffer
            // again, and serve as the reference for the later comparison.
            decodedBytes.push_back(VisibleBytes(*picture));
            planes.insert(picture->GetAVFrame()->data[0]);
        };
        while (auto packet = clip.NextPacket()) keep(decoder.Decode(packet));
        while (auto picture = decoder.Decode(nullptr)) keep(picture);
    }
    // The clip must hold clearly more pictures than may share the codec's frames; otherwise the
    // upper limit checked below would never be put to the test.
    ASSERT_GT(pictures.size(), 2u * CodecFrameShares::MAX_SHARED);
    // Repeats share their picture's planes; no two decoded pictures do.
    std::size_t repeats = 0;
    for (std::size_t i = 1; i < pictures.size(); ++i) {
        // A repeat directly follows the picture it repeats, so comparing neighbours finds them
        // all. If a later, different picture reused a buffer that is still held, the set would be
        // smaller than the count without repeats, and the next check would fail.
        if (pictures[i]->GetAVFrame()->data[0] == pictures[i - 1]->GetAVFrame()->data[0]) ++repeats;
    }
    EXPECT_EQ(planes.size(), pictures.size() - repeats);

    // Buffers that came alive since the start are the pictures' own; the remaining distinct planes
    // must belong to the codec. With 50 distinct planes and 46 new live buffers, for example, 4
    // pictures share the codec's frames.
    const std::size_t ownBuffers = DataVideoFF::PictureBufferCounts().live - before.live;
    const std::size_t sharingTheCodec = planes.size() - ownBuffers;
    if (GetParam().shared) {
        EXPECT_GT(sharingTheCodec, 0u);
        EXPECT_LE(sharingTheCodec, static_cast<std::size_t>(CodecFrameShares::MAX_SHARED));
    } else {
        EXPECT_EQ(sharingTheCodec, 0u);
    }
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        // The vectors are compared inside ASSERT_TRUE rather than with ASSERT_EQ, so that a
        // failure does not print whole pictures.
        ASSERT_TRUE(VisibleBytes(*pictures[i]) == decodedBytes[i]) << "picture " << i << " changed after decoding";
    }

    // This drops the last references to the pictures. The byte copies in decodedBytes hold no
    // picture buffers, so the live count must fall back to its starting value.
    pictures.clear();
    const DataVideoFF::BufferCounts after = DataVideoFF::PictureBufferCounts();
    EXPECT_EQ(after.live, before.live);
    EXPECT_LE(after.spare, 8u) << "released buffers stay with the process";
}

INSTANTIATE_TEST_SUITE_P(Clips, VideoDecoderBuffers,
                         ::testing::Values(BufferCase{"h264_bframes.mp4", true}, BufferCase{"mpeg2.ts", true},
                                           BufferCase{"vp9.webm", true}, BufferCase{"mjpeg.avi", false},
                                           BufferCase{"prores422_10bit.mov", false}),
                         [](const ::testing::TestParamInfo<BufferCase>& info) {
                             std::string name = info.param.file;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

TEST(VideoDecoderReopen, DecodesAgainAfterClose) {
    const std::string path = MediaPath("h264_bframes.mp4");
    VideoClip first(path);
    ProbedDecoder decoder;
    ASSERT_TRUE(decoder.Open(first.Describe()));
    const std::size_t count = DecodeInternalAll(decoder, first).size();
    ASSERT_GT(count, 0u);

    decoder.Close();
    EXPECT_FALSE(decoder.IsCodecOpen());
    // The first clip has been read to its end, so the second run needs a new one. The test never
    // calls ReopenIfClosed: decoding the first packet has to open the closed codec itself.
    VideoClip second(path);
    EXPECT_EQ(DecodeInternalAll(decoder, second).size(), count);
}

TEST(VideoDecoderSeek, ResetStartsThePicturesAtTheSoughtPosition) {
    VideoClip clip(MediaPath("h264_bframes.mp4"));
    ProbedDecoder decoder;
    decoder.m_windowEnd = clip.Duration();
    ASSERT_TRUE(decoder.Open(clip.Describe()));
    // These packets leave the decoder in the middle of the stream, with a time reference set and
    // possibly pictures still held back. Reset must get rid of all that.
    for (int i = 0; i < 20; ++i) decoder.Decode(clip.NextPacket());

    constexpr std::int64_t POSITION = 1500000;
    clip.SeekTo(POSITION);
    // Moving the clip does not tell the decoder anything, so both get the same position before the
    // next packet is read. The clip may resume at an earlier key picture; the decoder then has to
    // leave out what lies before POSITION.
    decoder.Reset(POSITION);
    EXPECT_EQ(decoder.m_baseTime, INT64_MIN);
    const Pictures pictures = DecodeAll(decoder, clip);
    ExpectGaplessCover(pictures, POSITION, decoder.m_windowEnd);
}

// --- still images ---

TEST(VideoDecoderStill, GivesAPicturePerPacketWithAFreshCodecEach) {
    VideoClip clip(MediaPath("still.png"));
    ProbedDecoder decoder;
    ASSERT_TRUE(decoder.Open(clip.Describe(true)));
    auto packet = clip.NextPacket();
    ASSERT_TRUE(packet);
    // The clone keeps the packet's data for a second decode. It is freed right after the new
    // packet is created, so the test relies on that packet holding its own reference to the data.
    AVPacket* data = av_packet_clone(packet->GetAVPacket());
    auto again = DataPacketFF::Create(data, packet->GetTime(), packet->GetDecodeTime(), packet->GetDuration(), true);
    av_packet_free(&data);

    auto picture = decoder.DecodeInternal(packet);
    ASSERT_TRUE(picture);
    EXPECT_FALSE(decoder.IsCodecOpen()) << "the codec stays open after the picture of a still image";
    // The first picture closed the codec, so this call must open a fresh one to decode the same
    // data again.
    auto second = decoder.DecodeInternal(again);
    ASSERT_TRUE(second);
    EXPECT_FALSE(decoder.DecodeInternal(nullptr));

    // rgb24 at the described size: copied, not converted.
    EXPECT_EQ(picture->GetPixelFormat(), PIX_FMT_RGB24);
    const AVFrame* a = picture->GetAVFrame();
    const AVFrame* b = second->GetAVFrame();
    for (int y = 0; y < 240; ++y) {
        // Rows are compared one by one because the two frames may have different line sizes. Only
        // the 320 * 3 = 960 visible bytes of each rgb24 row count, not the padding.
        ASSERT_EQ(0, memcmp(a->data[0] + y * a->linesize[0], b->data[0] + y * b->linesize[0], 320 * 3)) << "row " << y;
    }
}

TEST(VideoDecoderStill, FillsItsWindowWithCopiesOfThePicture) {
    VideoClip clip(MediaPath("still.png"));
    ProbedDecoder decoder;
    // One packet has to fill this whole window. The five pictures expected below average 200000 /
    // 5 = 40000 microseconds each.
    decoder.m_windowEnd = 200000;
    ASSERT_TRUE(decoder.Open(clip.Describe(true)));
    const Pictures pictures = DecodeAll(decoder, clip);
    ASSERT_EQ(pictures.size(), 5u);
    ExpectGaplessCover(pictures, 0, 200000);
}

}  // namespace
}  // namespace Vexmor::Proc::Codec

namespace Vexmor::Proc::Codec {
namespace {

// Pictures encoded here, one packet each, in a stream that the description
// says is 64 x 48.
class EncodedStream {
public:
    using Fill = std::function<void(AVFrame&)>;
    struct Picture {
        int width, height;
        Fill fill;
    };

    // Encodes at once, numbering the pictures from 0, so that packet i gets the time i * 40000.
    // The pixel format set by OneVideoStream is replaced by the one the pictures are really
    // encoded in, because the decoder is opened from these stream parameters.
    EncodedStream(AVCodecID codec, AVPixelFormat format, const std::vector<Picture>& pictures)
        : m_format(OneVideoStream(codec, {1, 25})), m_codecName(avcodec_get_name(codec)) {
        m_format->streams[0]->codecpar->format = format;
        std::int64_t index = 0;
        for (const Picture& picture : pictures) m_packets.push_back(Encode(codec, format, picture, index++));
    }

    // The description gets a raw pointer to the format context owned by this object, so the stream
    // must outlive any decoder opened with it. The tests ensure this by declaring the stream
    // before the decoder. The size stays 64 x 48 even when the encoded pictures differ from it.
    boost::intrusive_ptr<Conf::IFormatCodecVideo> Describe() const {
        return vt::DescribeVideo(m_codecName, m_format.get(), 0, 64, 48, false);
    }

    // Gives packet i the presentation and decoding time times[i].
    void Retime(const std::vector<std::int64_t>& times) {
        // Stops at the shorter of the two lists; packets beyond the given times keep the times
        // they were encoded with.
        for (std::size_t i = 0; i < times.size() && i < m_packets.size(); ++i) {
            SafePacket data(av_packet_clone(m_packets[i]->GetAVPacket()));
            // The packet is replaced by a new one with the same data, not changed in place.
            // INT64_MIN in times makes a packet without a time.
            m_packets[i] = DataPacketFF::Create(data.get(), times[i], times[i], 40000, true);
        }
    }

    Pictures DecodeInternalAll(DecoderFFMPEGVideo& decoder) const {
        Pictures pictures;
        for (const auto& packet : m_packets)
            if (auto picture = decoder.DecodeInternal(packet)) pictures.push_back(picture);
        while (auto picture = decoder.DecodeInternal(nullptr)) pictures.push_back(picture);
        return pictures;
    }

private:
    static boost::intrusive_ptr<IDataPacket> Encode(AVCodecID id, AVPixelFormat format, const Picture& picture,
                                                    std::int64_t index) {
        const AVCodec* codec = avcodec_find_encoder(id);
        if (!codec) throw std::runtime_error("no encoder");
        // Each picture gets an encoder of its own. An encoder is opened for one fixed size, so
        // this is what allows pictures of different sizes to follow each other in one stream.
        SafeCodecContext encoder = MakeCodecContext(codec);
        encoder->width = picture.width;
        encoder->height = picture.height;
        encoder->pix_fmt = format;
        encoder->time_base = {1, 25};
        if (avcodec_open2(encoder.get(), codec, nullptr) < 0) throw std::runtime_error("encoder refused");
        SafeFrame frame = MakeFrame();
        frame->width = picture.width;
        frame->height = picture.height;
        frame->format = format;
        // av_frame_get_buffer works out the plane sizes from width, height and format, so these
        // three must be set before it is called.
        if (av_frame_get_buffer(frame.get(), 0) < 0) throw std::bad_alloc();
        picture.fill(*frame);
        frame->pts = index;
        SafePacket packet = MakePacket();
        // One frame goes in and its packet is fetched at once, without a flush. This works for
        // encoders without delay, such as the MJPEG and BMP ones used here; an encoder that looks
        // ahead would end in the exception.
        if (avcodec_send_frame(encoder.get(), frame.get()) < 0 || avcodec_receive_packet(encoder.get(), packet.get()) < 0)
            throw std::runtime_error("encoding failed");
        return DataPacketFF::Create(packet.get(), index * 40000, index * 40000, 40000, true);
    }

    OwnedFormat m_format;
    std::string m_codecName;
    std::vector<boost::intrusive_ptr<IDataPacket>> m_packets;
};

// A full-range 4:2:0 picture of one luma value.
EncodedStream::Picture Flat(int width, int height, std::uint8_t luma) {
    // The size and luma are captured by value because the fill runs later, inside Encode, when
    // this function has returned. Chroma 128 is neutral grey, and the chroma planes have half the
    // size each way: 32 x 24 for a 64 x 48 picture.
    return {width, height, [=](AVFrame& frame) {
                for (int y = 0; y < height; ++y) memset(frame.data[0] + y * frame.linesize[0], luma, width);
                for (int plane : {1, 2})
                    for (int y = 0; y < height / 2; ++y)
                        memset(frame.data[plane] + y * frame.linesize[plane], 128, width / 2);
            }};
}

EncodedStream FlatMjpeg(const std::vector<EncodedStream::Picture>& pictures) {
    return EncodedStream(AV_CODEC_ID_MJPEG, AV_PIX_FMT_YUVJ420P, pictures);
}

double MeanLuma(const IDataVideo& picture) {
    const AVFrame* frame = picture.GetAVFrame();
    double sum = 0;
    // Each row is reached through the line size, so padding does not enter the mean. The sum makes
    // sense only for formats with 8-bit luma alone in the first plane, such as YUV420P.
    for (unsigned y = 0; y < picture.GetHeight(); ++y)
        for (unsigned x = 0; x < picture.GetWidth(); ++x) sum += frame->data[0][y * frame->linesize[0] + x];
    return sum / (picture.GetWidth() * picture.GetHeight());
}

TEST(VideoDecoderConversion, FullRangePicturesBecomeLimitedRangeYuv420p) {
    const EncodedStream stream = FlatMjpeg({Flat(64, 48, 0), Flat(64, 48, 255)});
    ProbedDecoder decoder;
    ASSERT_TRUE(decoder.Open(stream.Describe()));
    const Pictures pictures = stream.DecodeInternalAll(decoder);

    ASSERT_EQ(pictures.size(), 2u);
    EXPECT_EQ(pictures[0]->GetPixelFormat(), PIX_FMT_YUV420P);
    // Limited range maps luma v to 16 + 219 * v / 255, so black 0 becomes 16 and white 255 becomes
    // 235. Without the conversion the means would stay near 0 and 255. The tolerance allows for
    // JPEG and rounding losses.
    EXPECT_NEAR(MeanLuma(*pictures[0]), 16, 2);
    EXPECT_NEAR(MeanLuma(*pictures[1]), 235, 2);
}

TEST(VideoDecoderConversion, FollowsAPictureSizeThatChangesMidStream) {
    // A stale scaler would read a small picture as if it were large, or the other way round.
    const EncodedStream stream =
        FlatMjpeg({Flat(64, 48, 0), Flat(32, 24, 255), Flat(32, 24, 255), Flat(64, 48, 0), Flat(128, 96, 255)});
    ProbedDecoder decoder;
    ASSERT_TRUE(decoder.Open(stream.Describe()));
    const Pictures pictures = stream.DecodeInternalAll(decoder);

    ASSERT_EQ(pictures.size(), 5u);
    // The 64 x 48 pictures are black and all other sizes white, so the expected mean follows the
    // size. The sequence shrinks, repeats a size, grows back and grows beyond the described size;
    // every picture must still come out as 64 x 48.
    const double expected[] = {16, 235, 235, 16, 235};
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        EXPECT_EQ(pictures[i]->GetWidth(), 64u);
        EXPECT_EQ(pictures[i]->GetHeight(), 48u);
        EXPECT_NEAR(MeanLuma(*pictures[i]), expected[i], 3) << "picture " << i;
    }
}

// The picture of pictures that covers time.
const IDataVideo* CoveringPicture(const Pictures& pictures, std::int64_t time) {
    for (const auto& picture : pictures) {
        // The interval is half open: with pictures at 0 and 40000, the time 40000 belongs to the
        // second only. The returned pointer is borrowed and valid while the list holds the
        // picture.
        if (picture->GetTime() <= time && time < picture->GetTime() + picture->GetDuration()) return picture.get();
    }
    return nullptr;
}

TEST(VideoDecoderConversion, PicturesTheWindowDropsAreNeverConverted) {
    // One group of pictures: a seek into it decodes every picture before the position.
    const std::string path = MediaPath("h264_422_10bit.mkv");
    VideoClip whole(path);
    ProbedDecoder sequential;
    sequential.m_windowEnd = whole.Duration();
    ASSERT_TRUE(sequential.Open(whole.Describe()));
    // Decoding from the start without a seek gives the pictures that the decode after the seek is
    // compared with.
    const Pictures reference = DecodeAll(sequential, whole);

    VideoClip clip(path);
    ProbedDecoder decoder;
    decoder.m_windowEnd = clip.Duration();
    ASSERT_TRUE(decoder.Open(clip.Describe()));
    constexpr std::int64_t POSITION = 1'500'000;
    clip.SeekTo(POSITION);
    decoder.Reset(POSITION);
    const Pictures pictures = DecodeAll(decoder, clip);

    ExpectGaplessCover(pictures, POSITION, decoder.m_windowEnd);
    std::set<const std::uint8_t*> planes;
    for (const auto& picture : pictures) planes.insert(picture->GetAVFrame()->data[0]);
    // Repeats share their picture's planes and count once in the set, so its size is the number of
    // different pictures delivered. Converting even one picture from before the position would
    // make the count larger.
    EXPECT_EQ(decoder.GetConvertedCount(), planes.size());
    for (const auto& picture : pictures) {
        // The lookup goes by covered time, not by index or equal start, because the first picture
        // after the seek is moved to begin at POSITION. With pictures 40000 apart, the one from
        // 1480000 to 1520000 would be delivered from 1500000 on.
        const IDataVideo* expected = CoveringPicture(reference, picture->GetTime());
        ASSERT_NE(expected, nullptr) << picture->GetTime();
        EXPECT_TRUE(VisibleBytes(*picture) == VisibleBytes(*expected)) << "picture at " << picture->GetTime();
    }
}

TEST(VideoDecoderConversion, BottomUpPicturesAreDeliveredUpright) {
    // BMP stores its rows bottom-up.
    const EncodedStream stream(AV_CODEC_ID_BMP, AV_PIX_FMT_BGR24, {{64, 48, [](AVFrame& frame) {
                                                                     // Every row gets a value of its own, from 0 at the
                                                                     // top to 47 * 5 = 235 at the bottom, which still
                                                                     // fits a byte. A picture delivered upside down would
                                                                     // already differ in its first row.
                                                                     for (int y = 0; y < 48; ++y)
                                                                         memset(frame.data[0] + y * frame.linesize[0],
                                                                                y * 5, 64 * 3);
                                                                 }}});
    ProbedDecoder decoder;
    ASSERT_TRUE(decoder.Open(stream.Describe()));
    const Pictures pictures = stream.DecodeInternalAll(decoder);
    ASSERT_EQ(pictures.size(), 1u);
    ASSERT_EQ(pictures[0]->GetPixelFormat(), PIX_FMT_BGR24);
    const AVFrame* frame = pictures[0]->GetAVFrame();
    // FFmpeg can describe a bottom-up picture by a negative line size. A positive one means that
    // the rows run downwards in memory, as the index in the loop below expects.
    ASSERT_GT(frame->linesize[0], 0);
    for (int y = 0; y < 48; ++y) {
        for (int x = 0; x < 64 * 3; ++x) ASSERT_EQ(frame->data[0][y * frame->linesize[0] + x], y * 5) << "row " << y;
    }
}

TEST(VideoDecoderTimes, PicturesWithoutTimeFollowThePreviousOne) {
    struct Case {
        const char* name;
        std::vector<std::int64_t> packetTimes;
        std::vector<std::int64_t> pictureTimes;
    };
    // INT64_MIN marks a packet without a time. In the stalling case the pictures have run ahead to
    // 120000 when the packet says 40000. From there they advance by half a step, 20000, while the
    // packets advance by 40000, so the lead shrinks from 80000 to 60000, 40000 and 20000. In the
    // jump case the next time is 1000000 + 40000, not 1000000 plus the 960000 just jumped.
    const Case cases[] = {
        {"a missing time is one step later", {0, 40000, INT64_MIN}, {0, 40000, 80000}},
        {"an equal time is one step later", {0, 40000, 40000}, {0, 40000, 80000}},
        // A stream that starts without times: the packets are numbered by
        // their durations (40000 each) from 0, as the ffmpeg tool numbers them.
        {"no first time", {INT64_MIN, 40000, INT64_MIN}, {0, 40000, 80000}},
        {"no time at all", {INT64_MIN, INT64_MIN, INT64_MIN}, {0, 40000, 80000}},
        // A jump forward is no step: the step is at most the packet's duration.
        {"a jump is not learned as a step", {0, 40000, 1000000, INT64_MIN}, {0, 40000, 1000000, 1040000}},
        // A time that steps back (a splice, or an outlier before it) is taken
        // as it is, never pushed ahead of the stream's times.
        {"a time that steps back is kept",
         {0, 560000, 520000, 560000, 600000},
         {0, 560000, 520000, 560000, 600000}},
        // Times that do not advance (libavcodec around an intra-refresh
        // recovery point) follow closely until the stream's times are ahead again.
        {"times that stall catch up", {0, 40000, 40000, 40000, 80000, 120000, 160000},
         {0, 40000, 80000, 120000, 140000, 160000, 180000}},
        // Near the 64-bit limit nothing wraps.
        {"times near the limit never wrap", {INT64_MAX - 40000, INT64_MIN, INT64_MIN},
         {INT64_MAX - 40000, INT64_MAX, INT64_MAX}},
    };
    for (const Case& c : cases) {
        // One identical picture per packet time is enough, since only the times are compared.
        // Stream and decoder are new for each case, so no step learned in one case reaches the
        // next.
        EncodedStream stream = FlatMjpeg(std::vector<EncodedStream::Picture>(c.packetTimes.size(), Flat(64, 48, 0)));
        stream.Retime(c.packetTimes);
        ProbedDecoder decoder;
        ASSERT_TRUE(decoder.Open(stream.Describe()));
        std::vector<std::int64_t> times;
        // The lower step gives the times before any window trims, moves or repeats pictures.
        for (const auto& picture : stream.DecodeInternalAll(decoder)) times.push_back(picture->GetTime());
        // Comparing whole lists also catches a missing or an extra picture, and a failing case
        // does not stop the ones after it.
        EXPECT_EQ(times, c.pictureTimes) << c.name;
    }
}

}  // namespace
}  // namespace Vexmor::Proc::Codec
