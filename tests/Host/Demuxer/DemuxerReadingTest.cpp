// The demuxer over the test media: descriptions, packet order and times,
// seeking, and the bounded queues of the shared reading loop.
#include <algorithm>
#include <map>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <Demuxer/Demuxer.h>
#include <FormatApi/FormatCodec.h>

#include "DemuxerTestSupport.h"
#include "support/TestMedia.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace Vexmor::Test {
namespace {

using Host::Demuxer;
using Host::DemuxerOptions;
using StreamList = std::vector<boost::intrusive_ptr<Proc::IStreamRaw>>;

StreamList OpenMediaStreams(Demuxer& demuxer) {
    StreamList streams;
    for (unsigned i = 0; i < demuxer.GetStreamCount(); ++i) {
        if (demuxer.GetStreamInfo(i).type != MEDIA_TYPE_UNKNOWN) streams.push_back(demuxer.GetStream(i));
    }
    return streams;
}

class EveryFile : public ::testing::TestWithParam<std::string> {};

std::string FileTestName(const ::testing::TestParamInfo<std::string>& info) {
    std::string name = info.param;
    std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return name;
}

bool IsStillImageFile(const std::string& file) { return file.rfind("still.", 0) == 0; }

TEST_P(EveryFile, DescribesEachStreamAsTheManifestSays) {
    const auto expected = MediaStreams(GetParam());
    const auto demuxer = Demuxer::Open(MediaPath(GetParam()));
    ASSERT_EQ(demuxer->GetStreamCount(), expected.size());
    for (const MediaStream& stream : expected) {
        SCOPED_TRACE("stream " + std::to_string(stream.index));
        const Host::StreamInfo info = demuxer->GetStreamInfo(stream.index);
        EXPECT_EQ(info.type, stream.kind);
        EXPECT_EQ(info.codec, stream.codec);
        if (stream.kind == MEDIA_TYPE_VIDEO) {
            EXPECT_EQ(info.width, stream.width);
            EXPECT_EQ(info.height, stream.height);
            EXPECT_EQ(info.pixelFormat, stream.pixelFormat);
            EXPECT_EQ(info.stillImage, IsStillImageFile(GetParam()));
        }
        if (stream.kind == MEDIA_TYPE_AUDIO) {
            EXPECT_EQ(info.sampleRate, stream.sampleRate);
            EXPECT_EQ(info.channels, stream.channels);
            EXPECT_EQ(info.sampleFormat, stream.sampleFormat);
        }
    }
}

// The decoder finds its stream through the run-time properties alone.
TEST_P(EveryFile, RunTimePropertiesResolveToTheStream) {
    const auto demuxer = Demuxer::Open(MediaPath(GetParam()));
    for (const MediaStream& stream : MediaStreams(GetParam())) {
        if (stream.kind == MEDIA_TYPE_UNKNOWN) continue;
        SCOPED_TRACE("stream " + std::to_string(stream.index));
        const auto parent = demuxer->GetStream(stream.index);
        const auto description = parent->GetFormatCodecBase();
        ASSERT_TRUE(description);
        EXPECT_EQ(description->GetMediaType(), stream.kind);
        EXPECT_EQ(parent->GetMediaType(), stream.kind);
        EXPECT_EQ(description->GetCodecID(), stream.codec);

        const auto& internal = description->GetInternalProperties();
        const auto* context = static_cast<AVFormatContext*>(
            internal.get<void*>(Conf::IFormatCodec::TAG_RUNTIME_FFMPEG_CONTEXT));
        const auto index = internal.get<unsigned>(Conf::IFormatCodec::TAG_RUNTIME_FFMPEG_STREAM_ID);
        ASSERT_NE(context, nullptr);
        ASSERT_LT(index, context->nb_streams);
        EXPECT_EQ(index, stream.index);
        EXPECT_STREQ(avcodec_get_name(context->streams[index]->codecpar->codec_id), stream.codec.c_str());

        const Core::Property& properties = description->GetProperties();
        if (stream.kind == MEDIA_TYPE_VIDEO) {
            EXPECT_EQ(properties[Conf::IFormatCodecVideo::TAG_WIDTH].GetInt64(), stream.width);
            EXPECT_EQ(properties[Conf::IFormatCodecVideo::TAG_HEIGHT].GetInt64(), stream.height);
            EXPECT_EQ(properties[Conf::IFormatCodecVideo::TAG_IMAGE_FLAG].GetBool(), IsStillImageFile(GetParam()));
        }
        if (stream.kind == MEDIA_TYPE_AUDIO) {
            EXPECT_EQ(properties[Conf::IFormatCodecAudio::TAG_SAMPLE_RATE].GetInt64(), stream.sampleRate);
            const auto audio = boost::dynamic_pointer_cast<Conf::IFormatCodecAudio>(description);
            ASSERT_TRUE(audio);
            EXPECT_EQ(audio->GetSampleInfo().channels, stream.channels);
        }
    }
}

// Whatever order the streams are read in, each gets exactly its own packets,
// in file order, with the file's times on the common timeline.
TEST_P(EveryFile, EachStreamGetsItsPacketsInFileOrder) {
    const std::string path = MediaPath(GetParam());
    const auto reference = ReferencePackets(path);
    const auto demuxer = Demuxer::Open(path);
    const StreamList streams = OpenMediaStreams(*demuxer);
    const auto packets = ReadRoundRobin(streams);
    std::size_t next = 0;
    for (unsigned i = 0; i < demuxer->GetStreamCount(); ++i) {
        if (demuxer->GetStreamInfo(i).type == MEDIA_TYPE_UNKNOWN) continue;
        SCOPED_TRACE("stream " + std::to_string(i));
        // A file cut right after its index has streams without a packet.
        if (!reference[i].empty()) {
            EXPECT_FALSE(packets[next].empty());
        }
        if (IsJoinedFile(GetParam())) {
            EXPECT_TRUE(WithoutTimes(packets[next]) == WithoutTimes(reference[i])) << "times: see DemuxerJoinTest";
        } else {
            EXPECT_TRUE(packets[next] == reference[i]);
        }
        ++next;
    }
}

INSTANTIATE_TEST_SUITE_P(Media, EveryFile, ::testing::ValuesIn(MediaFiles()), FileTestName);

// A packet's presentation time, or its decoding time when it has none (packed B-frames).
std::int64_t TimeOf(std::int64_t time, std::int64_t decodeTime) { return time != INT64_MIN ? time : decodeTime; }

std::int64_t FirstTime(const std::vector<PacketSummary>& packets) {
    std::int64_t first = INT64_MAX;
    for (const PacketSummary& packet : packets) {
        const std::int64_t time = TimeOf(packet.time, packet.decodeTime);
        if (time != INT64_MIN) first = std::min(first, time);
    }
    return first;
}

TEST(DemuxerTimeline, StartsAtZeroAndKeepsAStreamThatStartsLaterLater) {
    struct Case {
        std::string file;
        std::vector<std::int64_t> firstTimes;  // per stream, microseconds
    };
    // mpeg2.ts begins at 1.4 s in the file itself; late_video.mp4's video at
    // 0.5 s. The swapped files' first packets are not their earliest, which
    // lie 0.12 s and 0.78 s before them.
    const std::vector<Case> cases = {
        {"mpeg2.ts", {0, 0}},
        {"h264_bframes.mp4", {0, 0}},
        {"late_video.mp4", {500'000, 0}},
        {"swapped_tags.flv", {0}},
        {"swapped_audio_tags.flv", {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const auto demuxer = Demuxer::Open(MediaPath(c.file));
        const auto packets = ReadRoundRobin(OpenMediaStreams(*demuxer));
        ASSERT_EQ(packets.size(), c.firstTimes.size());
        for (std::size_t i = 0; i < packets.size(); ++i) {
            EXPECT_NEAR(static_cast<double>(FirstTime(packets[i])), static_cast<double>(c.firstTimes[i]), 45'000.0)
                << "stream " << i;
        }
    }
}

std::vector<std::int64_t> SortedTimes(const std::vector<PacketSummary>& packets) {
    std::vector<std::int64_t> times;
    for (const PacketSummary& packet : packets) times.push_back(packet.time);
    std::sort(times.begin(), times.end());
    return times;
}

TEST(DemuxerTimeline, KeepsGapsAndVariableFrameIntervals) {
    const auto gapDemuxer = Demuxer::Open(MediaPath("gap.mkv"));
    const auto gapTimes = SortedTimes(ReadAll(*gapDemuxer->GetStream(0)));
    std::int64_t largest = 0;
    for (std::size_t i = 1; i < gapTimes.size(); ++i) largest = std::max(largest, gapTimes[i] - gapTimes[i - 1]);
    EXPECT_NEAR(static_cast<double>(largest), 1'040'000.0, 5'000.0);

    const auto vfrDemuxer = Demuxer::Open(MediaPath("vfr.mkv"));
    const auto vfrTimes = SortedTimes(ReadAll(*vfrDemuxer->GetStream(0)));
    ASSERT_GT(vfrTimes.size(), 30u);
    EXPECT_EQ(vfrTimes[1] - vfrTimes[0], 40'000);
    EXPECT_NEAR(static_cast<double>(vfrTimes[30] - vfrTimes[29]), 100'000.0, 2'000.0);
}

// After a seek every stream starts at a key frame at or before the target
// (unless it only begins later), and not more than a few seconds before.
class SeekTargets : public ::testing::TestWithParam<std::string> {};

TEST_P(SeekTargets, EveryStreamStartsAtAKeyFrameAtOrBeforeTheTarget) {
    const auto demuxer = Demuxer::Open(MediaPath(GetParam()));
    const StreamList streams = OpenMediaStreams(*demuxer);
    const auto reference = ReferencePackets(MediaPath(GetParam()));
    for (const std::int64_t target : {1'500'000, 700'000, 0, 2'200'000, 1'500'000}) {
        SCOPED_TRACE("target " + std::to_string(target));
        for (const auto& stream : streams) stream->Seek(target, nullptr);
        for (std::size_t i = 0; i < streams.size(); ++i) {
            SCOPED_TRACE("stream " + std::to_string(i));
            const auto packet = streams[i]->ReadPacket();
            ASSERT_TRUE(packet);
            EXPECT_TRUE(packet->IsKeyFrame());
            const std::int64_t streamStart = FirstTime(reference[i]);
            const std::int64_t time = TimeOf(packet->GetTime(), packet->GetDecodeTime());
            if (streamStart > target) {
                EXPECT_EQ(time, streamStart);
            } else {
                EXPECT_LE(time, target);
                // Subtitles are read from further back, for the one still showing.
                const MediaType type = streams[i]->GetMediaType();
                const bool subtitle = type == MEDIA_TYPE_SUBTITLE_TEXT || type == MEDIA_TYPE_SUBTITLE_BITMAP;
                EXPECT_GE(time, target - (subtitle ? DemuxerOptions{}.subtitleLookback : 2'100'000));
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Media, SeekTargets,
                         ::testing::Values("h264_bframes.mp4", "mpeg2.ts", "vp9.webm", "late_video.mp4", "mjpeg.avi",
                                           "mov_text.mp4", "aac.m4a", "flac.flac", "opus.webm", "mp3.mp3", "interlaced.mpg",
                                           "mpeg4_packed.avi"),
                         FileTestName);

// Every packet's time in the read from the start, found again by its bytes.
class TimesFromTheStart {
public:
    explicit TimesFromTheStart(Proc::IStreamRaw& stream) {
        while (const auto packet = stream.ReadPacket()) m_timesOf.emplace(BytesOf(*packet), packet->GetTime());
    }

    // The stream's next packets carry times the read from the start gave them.
    void ExpectNextPacketsKeepThem(Proc::IStreamRaw& stream, int count) const {
        for (int i = 0; i < count; ++i) {
            const auto packet = stream.ReadPacket();
            ASSERT_TRUE(packet);
            const auto [from, to] = m_timesOf.equal_range(BytesOf(*packet));
            ASSERT_NE(from, to) << "a packet the read from the start did not give";
            bool known = false;
            for (auto it = from; it != to; ++it) known = known || it->second == packet->GetTime();
            EXPECT_TRUE(known) << "packet " << i << " at " << packet->GetTime() << " us, from the start at "
                               << from->second << " us";
        }
    }

private:
    static std::string BytesOf(const Proc::IDataPacket& packet) {
        const AVPacket* raw = packet.GetAVPacket();
        return std::string(reinterpret_cast<const char*>(raw->data), static_cast<std::size_t>(raw->size));
    }

    std::multimap<std::string, std::int64_t> m_timesOf;
};

// libavformat times the packets read after a seek into an Ogg Speex page of
// 59 packets by whole packets off; they keep the times of the read from the start.
TEST(DemuxerSeek, OggSpeexPacketsAfterASeekKeepTheirTimesFromTheStart) {
    const auto demuxer = Demuxer::Open(MediaPath("speexenc.spx"));
    const auto stream = demuxer->GetStream(0);
    const TimesFromTheStart times(*stream);
    for (std::int64_t target = 100'000; target < 3'500'000; target += 200'000) {
        SCOPED_TRACE("target " + std::to_string(target));
        stream->Seek(target, nullptr);
        times.ExpectNextPacketsKeepThem(*stream, 3);
    }
}

TEST(DemuxerSeek, EveryStreamPassingTheSameSeekOnMovesTheFileOnce) {
    const auto demuxer = Demuxer::Open(MediaPath("h264_bframes.mp4"));
    const auto video = demuxer->GetStream(0);
    const auto audio = demuxer->GetStream(1);
    const auto reference = ReferencePackets(MediaPath("h264_bframes.mp4"));
    video->Seek(1'000'000, nullptr);
    const auto first = video->ReadPacket();
    // The audio's queue still holds what followed the landing: its seek leaves
    // the file where it is, and the video reads on after its first packet.
    audio->Seek(1'000'000, nullptr);
    const auto next = video->ReadPacket();
    const auto audioPacket = audio->ReadPacket();
    ASSERT_TRUE(first && next && audioPacket);
    const auto at = std::find(reference[0].begin(), reference[0].end(), Summarise(*first));
    ASSERT_NE(at, reference[0].end());
    ASSERT_NE(at + 1, reference[0].end());
    EXPECT_TRUE(Summarise(*next) == *(at + 1));
    EXPECT_LE(audioPacket->GetTime(), 1'000'000);
    EXPECT_GE(audioPacket->GetTime(), 900'000);
}

TEST(DemuxerSeek, AStreamThatReadsOnWithoutTheOthersSeekIsRefused) {
    const auto demuxer = Demuxer::Open(MediaPath("h264_bframes.mp4"));
    const auto video = demuxer->GetStream(0);
    const auto audio = demuxer->GetStream(1);
    ASSERT_TRUE(video->ReadPacket() && audio->ReadPacket());
    video->Seek(2'000'000, nullptr);
    ASSERT_TRUE(video->ReadPacket());
    try {
        audio->ReadPacket();
        ADD_FAILURE() << "the audio read on from the video's landing";
    } catch (const std::exception& error) {
        EXPECT_THAT(MessageOf(error), ::testing::HasSubstr("a seek of stream 0 moved the file's one read position"));
    }
    // Once it seeks there too, it reads from the landing, and the file stays
    // where it is for the video.
    audio->Seek(2'000'000, nullptr);
    const auto audioPacket = audio->ReadPacket();
    ASSERT_TRUE(audioPacket);
    EXPECT_LE(audioPacket->GetTime(), 2'000'000);
    EXPECT_GE(audioPacket->GetTime(), 1'900'000);
    EXPECT_TRUE(video->ReadPacket());
}

// A stream that seeks early for its codec's pre-roll keeps that start when
// another stream of the file then seeks to the position itself.
TEST(DemuxerSeek, SeeksBeforeAnyReadKeepTheEarliestPosition) {
    for (const bool earliestFirst : {true, false}) {
        SCOPED_TRACE(earliestFirst ? "earliest first" : "earliest last");
        const auto demuxer = Demuxer::Open(MediaPath("mp3.mp3"));
        const auto audio = demuxer->GetStream(0);
        audio->Seek(earliestFirst ? 1'000'000 : 2'000'000, nullptr);
        audio->Seek(earliestFirst ? 2'000'000 : 1'000'000, nullptr);
        const auto packet = audio->ReadPacket();
        ASSERT_TRUE(packet);
        EXPECT_LE(packet->GetTime(), 1'000'000);
        EXPECT_GE(packet->GetTime(), 900'000);
    }
}

// A pre-roll from before the start reaches the packets that prime the codec
// (AAC in MP4 starts one frame before 0).
TEST(DemuxerSeek, APositionBeforeTheStartGivesThePrimingPackets) {
    const auto demuxer = Demuxer::Open(MediaPath("aac.m4a"));
    const auto audio = demuxer->GetStream(0);
    const auto fromStart = audio->ReadPacket();
    audio->Seek(-50'000, nullptr);
    const auto sought = audio->ReadPacket();
    ASSERT_TRUE(fromStart && sought);
    EXPECT_LT(fromStart->GetTime(), 0);
    EXPECT_EQ(sought->GetTime(), fromStart->GetTime());
}

// The packets of the file's last group of pictures, from its key frame on.
std::vector<PacketSummary> LastGroup(const std::vector<PacketSummary>& packets) {
    auto key = std::find_if(packets.rbegin(), packets.rend(), [](const PacketSummary& p) { return p.keyFrame; });
    return std::vector<PacketSummary>(key.base() - 1, packets.end());
}

// One stream read to its end while the other is left alone: the other keeps
// no more than its limit, and what it keeps starts at a key frame.
TEST(DemuxerQueues, AStreamLeftUnreadStaysWithinItsLimit) {
    const std::string path = MediaPath("h264_bframes.mp4");
    const auto lastGroup = LastGroup(ReferencePackets(path)[0]);
    std::size_t lastGroupBytes = 0;
    for (const PacketSummary& packet : lastGroup) lastGroupBytes += static_cast<std::size_t>(packet.size);
    ASSERT_GT(lastGroup.size(), 2u);

    struct Case {
        std::size_t packets;
        std::size_t bytes;
    };
    const std::vector<Case> limits = {{lastGroup.size() + 2, 64u << 20}, {100000, lastGroupBytes + 100}};
    for (const Case& limit : limits) {
        SCOPED_TRACE("limit " + std::to_string(limit.packets) + " packets, " + std::to_string(limit.bytes) + " bytes");
        DemuxerOptions options;
        options.queueLimitPackets = limit.packets;
        options.queueLimitBytes = limit.bytes;
        const auto demuxer = Demuxer::Open(path, options);
        const auto video = demuxer->GetStream(0);
        const auto audio = demuxer->GetStream(1);
        EXPECT_FALSE(ReadAll(*audio).empty());

        const Core::Property statistics = video->GetStatistic();
        EXPECT_LE(static_cast<std::size_t>(statistics["Packets queued"].GetInt64()), limit.packets);
        EXPECT_LE(static_cast<std::size_t>(statistics["Bytes queued"].GetInt64()), limit.bytes);
        EXPECT_GT(statistics["Packets dropped"].GetInt64(), 0);

        const auto left = ReadAll(*video);
        EXPECT_TRUE(left == lastGroup);
        EXPECT_EQ(video->GetStatistic()["Packets read"].GetInt64(), static_cast<std::int64_t>(left.size()));
    }
}

// The limit bounds what waits in a queue: a packet larger than the whole limit
// (a huge picture) is still delivered to the stream that reads it.
TEST(DemuxerQueues, APacketLargerThanTheLimitIsDelivered) {
    const std::string path = MediaPath("h264_bframes.mp4");
    const std::size_t expected = ReferencePackets(path)[0].size();
    DemuxerOptions options;
    options.queueLimitBytes = 16;
    const auto demuxer = Demuxer::Open(path, options);
    const auto video = demuxer->GetStream(0);
    EXPECT_EQ(ReadAll(*video).size(), expected);
    EXPECT_EQ(video->GetStatistic()["Packets dropped"].GetInt64(), 0);
}

// Times that leave the 64-bit range in microseconds are no time, never wrapped.
TEST(DemuxerTimeline, TimesBeyondTheRangeAreNoTime) {
    const auto demuxer = Demuxer::Open(MediaPath("huge_times.nut"));
    const auto packets = ReadAll(*demuxer->GetStream(0));
    ASSERT_EQ(packets.size(), 25u);
    // From the 13th packet on the times are beyond the range (the decoding
    // times one packet later).
    for (std::size_t i = 1; i < packets.size(); ++i) {
        if (i < 12) {
            EXPECT_EQ(packets[i].time, packets[i - 1].time + 40'000) << "packet " << i;
        } else {
            EXPECT_EQ(packets[i].time, INT64_MIN) << "packet " << i;
        }
        if (i >= 13) {
            EXPECT_EQ(packets[i].decodeTime, INT64_MIN) << "packet " << i;
        }
    }
}

TEST(DemuxerQueues, PacketsOfStreamsNobodyOpenedAreNotKept) {
    const auto demuxer = Demuxer::Open(MediaPath("h264_bframes.mp4"));
    const auto audio = demuxer->GetStream(1);
    const auto audioPackets = ReadAll(*audio);
    EXPECT_FALSE(audioPackets.empty());
    // Opened only now, at the end of the file: nothing was kept for it.
    const auto video = demuxer->GetStream(0);
    EXPECT_FALSE(video->ReadPacket());
    EXPECT_EQ(video->GetStatistic()["Packets dropped"].GetInt64(), 0);
}

TEST(DemuxerDescription, SubtitleOptionsReachTheDescription) {
    DemuxerOptions asked;
    asked.charsetEncoding = "CP1251";
    asked.dvbWidth = 1280;
    asked.dvbHeight = 720;
    using Subtitle = Conf::IFormatCodecSubtitle;
    auto description = [](const std::string& file, const DemuxerOptions& options) {
        const auto demuxer = Demuxer::Open(MediaPath(file), options);
        const auto parent = demuxer->GetStream(0);
        return boost::dynamic_pointer_cast<Subtitle>(parent->GetFormatCodecBase());
    };

    const auto textAsked = description("srt_cp1251.srt", asked);
    ASSERT_TRUE(textAsked);
    EXPECT_EQ(textAsked->GetCharsetEncoding(), "CP1251");
    EXPECT_EQ(description("srt_cp1251.srt", {})->GetCharsetEncoding(), Subtitle::NATIVE_CHARSET_ENCODING);

    const auto dvbAsked = description("dvbsub.ts", asked);
    ASSERT_TRUE(dvbAsked);
    EXPECT_EQ(dvbAsked->GetMediaType(), MEDIA_TYPE_SUBTITLE_BITMAP);
    EXPECT_EQ(dvbAsked->GetProperties()[Subtitle::TAG_DVB_WIDTH].GetInt64(), 1280);
    EXPECT_EQ(dvbAsked->GetProperties()[Subtitle::TAG_DVB_HEIGHT].GetInt64(), 720);
    // The transport stream states no display size of its own, so none is set.
    EXPECT_FALSE(description("dvbsub.ts", {})->GetProperties().ChildExists(Subtitle::TAG_DVB_WIDTH));
}

TEST(DemuxerDuration, ComesFromTheFileInMicroseconds) {
    const auto demuxer = Demuxer::Open(MediaPath("h264_bframes.mp4"));
    EXPECT_NEAR(static_cast<double>(demuxer->GetDuration()), 3e6, 50'000.0);
    EXPECT_NEAR(static_cast<double>(demuxer->GetStream(1)->GetDuration()), 3e6, 50'000.0);
    EXPECT_EQ(demuxer->FindFirstStream(MEDIA_TYPE_AUDIO), 1);
    EXPECT_EQ(demuxer->FindFirstStream(MEDIA_TYPE_SUBTITLE_TEXT), -1);
    EXPECT_EQ(Demuxer::Open(MediaPath("still.png"))->GetDuration(), INT64_MIN);
}

// A host reads, then seeks: the packets after the landing keep the times the
// read from the start gives them, however far the reading had gone.
TEST(DemuxerSeek, OggPacketsAfterASeekThatFollowsReadingKeepTheirTimesFromTheStart) {
    for (const char* file : {"vorbis.ogg", "gst_vorbis.ogg", "opus_sweep.ogg", "oggenc_51.ogg", "speexenc.spx"}) {
        const auto whole = Demuxer::Open(MediaPath(file));
        const TimesFromTheStart times(*whole->GetStream(0));
        for (const int readFirst : {0, 60, 100}) {
            SCOPED_TRACE(std::string(file) + ", " + std::to_string(readFirst) + " packets read before the seek");
            const auto demuxer = Demuxer::Open(MediaPath(file));
            const auto stream = demuxer->GetStream(0);
            for (int i = 0; i < readFirst; ++i) stream->ReadPacket();
            stream->Seek(1'100'000, nullptr);
            times.ExpectNextPacketsKeepThem(*stream, 3);
        }
    }
}

}  // namespace
}  // namespace Vexmor::Test
