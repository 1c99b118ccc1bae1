// Pictures of real clips, decoded through the loaded module, must tile
// the timeline: start exactly at 0 or at the sought position, follow each other
// without gap or overlap, and end at the stream's duration.
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
}

#include <Demuxer/Demuxer.h>
#include <support/LoadedPlugin.h>
#include <support/TestMedia.h>

namespace Vexmor::Proc::Codec {
namespace {

struct Picture {
    std::int64_t time;
    std::int64_t duration;
    const void* planes;  // for telling shared planes from copies only
};

struct Timeline {
    std::int64_t duration = INT64_MIN;
    bool seekComplete = true;
    std::vector<Picture> pictures;
};

boost::intrusive_ptr<IStreamVideo> OpenVideo(const std::string& file) {
    return Test::DecodeFirstThroughPlugin<IStreamVideo>(Test::MediaPath(file), MEDIA_TYPE_VIDEO);
}

Timeline Decode(const std::string& file, std::optional<std::int64_t> seek) {
    auto stream = OpenVideo(file);
    Timeline timeline;
    timeline.duration = stream->GetDuration();
    if (seek) {
        stream->Seek(*seek, nullptr);
        timeline.seekComplete = stream->CompleteSeek();
    }
    while (auto picture = stream->ReadVideo()) {
        timeline.pictures.push_back({picture->GetTime(), picture->GetDuration(), picture->GetAVFrame()->data[0]});
    }
    return timeline;
}

// When the stream's first picture starts on the file's timeline.
std::int64_t FirstPacketTime(const std::string& file) {
    auto demuxer = Host::Demuxer::Open(Test::MediaPath(file));
    auto stream = demuxer->GetStream(static_cast<unsigned>(demuxer->FindFirstStream(MEDIA_TYPE_VIDEO)));
    std::int64_t first = INT64_MAX;
    // Presentation order differs from file order only within a few packets.
    for (int i = 0; i < 16; ++i) {
        const auto packet = stream->ReadPacket();
        if (!packet) break;
        // A stream timed by decoding times only starts at its first one.
        const std::int64_t time = packet->GetTime() != INT64_MIN ? packet->GetTime() : packet->GetDecodeTime();
        if (time != INT64_MIN) first = std::min(first, time);
    }
    return first;
}

// Where the first picture must start: seeks past the end are clamped to just before it.
std::int64_t ExpectedStart(std::optional<std::int64_t> seek, std::int64_t duration) {
    if (!seek) return 0;
    return *seek > duration ? duration - 1 : *seek;
}

void ExpectTiled(const Timeline& timeline, std::int64_t start, const std::string& what) {
    ASSERT_FALSE(timeline.pictures.empty()) << what;
    EXPECT_EQ(timeline.pictures.front().time, start) << what;
    for (std::size_t i = 1; i < timeline.pictures.size(); ++i) {
        const Picture& previous = timeline.pictures[i - 1];
        ASSERT_GT(previous.duration, 0) << what << ", picture " << i - 1;
        ASSERT_EQ(timeline.pictures[i].time, previous.time + previous.duration) << what << ", picture " << i;
    }
    // The stream ends at its stated end, or, where the last pictures start at
    // it (the first of them less than one picture after it), at their end.
    const Picture& last = timeline.pictures.back();
    const bool endMoved =
        last.time + last.duration > timeline.duration &&
        std::any_of(timeline.pictures.begin(), timeline.pictures.end(), [&](const Picture& picture) {
            return picture.time >= timeline.duration && picture.time < timeline.duration + picture.duration;
        });
    if (!endMoved) {
        EXPECT_EQ(last.time + last.duration, timeline.duration) << what;
    }
}

class VideoTimelineTest : public ::testing::TestWithParam<const char*> {};

TEST_P(VideoTimelineTest, PicturesTileTheTimelineFromStartAndAfterSeeks) {
    const std::string file = GetParam();
    const std::int64_t duration = OpenVideo(file)->GetDuration();
    const std::int64_t videoStart = FirstPacketTime(file);
    ASSERT_GT(duration, 0) << file;

    const std::optional<std::int64_t> seeks[] = {
        std::nullopt,
        0,
        duration * 9 / 20 + 7'000,  // in the middle of a group of pictures
        duration - 700'000,         // the last second
        duration + 1'000'000,       // past the end
    };
    for (const auto& seek : seeks) {
        const std::string what = file + (seek ? " after a seek to " + std::to_string(*seek) : " from the start");
        const std::int64_t start = ExpectedStart(seek, duration);
        const Timeline timeline = Decode(file, seek);
        ExpectTiled(timeline, start, what);
        // A seek is complete when a picture of the stream covers the position
        // (a first picture less than 250 ms late is moved onto it), not when
        // fillers stand in for a video that has not begun yet.
        if (seek) {
            EXPECT_EQ(timeline.seekComplete, videoStart < start + 250'000) << what;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(FixtureVideos, VideoTimelineTest,
                         ::testing::Values("h264_bframes.mp4", "mpeg2.ts", "vp9.webm", "av1.mkv", "mjpeg.avi", "ffv1_rgb.mkv",
                                           "ffv1_gray.mkv", "prores422_10bit.mov", "h264_422_10bit.mkv", "vfr.mkv", "gap.mkv",
                                           "late_video.mp4", "mpeg4_packed.avi", "rawvideo_bgr24.avi",
                                           "interlaced.mpg", "mkvmerge_vfr.mkv", "gst_vp8.mkv",
                                           "x264_intra_refresh.mkv", "outlier.ts", "splice.mkv",
                                           // B-frames timed by decoding times only.
                                           "mpeg4_bframes.avi", "h264_pyramid.avi"),
                         [](const auto& info) {
                             std::string name = info.param;
                             for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

TEST(VideoTimelineGapTest, AGapInTheTimeStampsIsCoveredByThePictureBeforeIt) {
    const Timeline timeline = Decode("gap.mkv", std::nullopt);
    ExpectTiled(timeline, 0, "gap.mkv");
    std::int64_t longest = 0;
    for (const Picture& picture : timeline.pictures) longest = std::max(longest, picture.duration);
    EXPECT_GE(longest, 500'000) << "the jump in the time stamps must be covered, not skipped";
}

TEST(VideoTimelineLateStartTest, VideoThatStartsLateIsPrecededByRepeatsOfItsFirstPicture) {
    const Timeline timeline = Decode("late_video.mp4", std::nullopt);
    ExpectTiled(timeline, 0, "late_video.mp4");
    // Fillers are at most 40 ms long each, and show the first picture's own planes.
    ASSERT_GE(timeline.pictures.size(), 3u);
    EXPECT_LE(timeline.pictures[0].duration, 40'000);
    const std::int64_t firstPicture = FirstPacketTime("late_video.mp4");
    const auto first = std::find_if(timeline.pictures.begin(), timeline.pictures.end(),
                                    [&](const Picture& picture) { return picture.time == firstPicture; });
    ASSERT_NE(first, timeline.pictures.end());
    ASSERT_GT(first - timeline.pictures.begin(), 1);
    for (auto filler = timeline.pictures.begin(); filler != first; ++filler) {
        EXPECT_EQ(filler->planes, first->planes) << "filler at " << filler->time;
    }
}

TEST(VideoTimelineStillTest, AStillImageGivesItsPictureFromTheStartAndAfterASeek) {
    for (const char* file : {"still.png", "still.jpg"}) {
        for (const auto& seek : {std::optional<std::int64_t>(), std::optional<std::int64_t>(0)}) {
            const Timeline timeline = Decode(file, seek);
            ASSERT_EQ(timeline.pictures.size(), 1u) << file;
            EXPECT_TRUE(timeline.seekComplete) << file;
            EXPECT_EQ(timeline.pictures.front().time, 0) << file;
            EXPECT_EQ(timeline.pictures.front().duration, timeline.duration) << file;
        }
    }
}

TEST(VideoTimelineNoTimesTest, AStreamWithoutTimesIsLaidOutByThePicturesOwnDurations) {
    auto demuxer = Host::Demuxer::Open(::Vexmor::Test::MediaPath("h264_elementary.h264"));
    auto packets = demuxer->GetStream(0);
    std::size_t packetCount = 0;
    while (packets->ReadPacket()) ++packetCount;

    const Timeline timeline = Decode("h264_elementary.h264", std::nullopt);
    ASSERT_EQ(timeline.duration, INT64_MIN);
    // Without a known end the last picture lasts its own duration.
    ASSERT_EQ(timeline.pictures.size(), packetCount);
    for (std::size_t i = 0; i < timeline.pictures.size(); ++i) {
        EXPECT_EQ(timeline.pictures[i].time, static_cast<std::int64_t>(i) * 40'000) << "picture " << i;
        EXPECT_EQ(timeline.pictures[i].duration, 40'000) << "picture " << i;
    }
}

// The planes of a picture, row by row without padding.
std::string PlaneBytes(const IDataVideo& picture) {
    const AVFrame* frame = picture.GetAVFrame();
    std::string bytes;
    for (int plane = 0; plane < 3; ++plane) {
        const int rows = plane == 0 ? frame->height : frame->height / 2;
        const int width = plane == 0 ? frame->width : frame->width / 2;
        for (int y = 0; y < rows; ++y) bytes.append(reinterpret_cast<const char*>(frame->data[plane] + y * frame->linesize[plane]), width);
    }
    return bytes;
}

// A raw elementary stream has no times: the demuxer reads it from its start
// after a seek, and the pictures before the position must be skipped, not
// shown late.
TEST(VideoTimelineNoTimesTest, ASeekShowsThePictureAtThePosition) {
    for (const char* file : {"h264_elementary.h264", "x264_raw.264", "x265_raw.hevc"}) {
        std::vector<std::string> all;
        {
            auto stream = OpenVideo(file);
            while (auto picture = stream->ReadVideo()) all.push_back(PlaneBytes(*picture));
        }
        ASSERT_EQ(all.size(), 50u) << file;
        auto stream = OpenVideo(file);
        stream->Seek(1'000'000, nullptr);
        EXPECT_TRUE(stream->CompleteSeek()) << file;
        std::vector<std::string> fromSeek;
        std::int64_t firstTime = INT64_MIN;
        while (auto picture = stream->ReadVideo()) {
            if (fromSeek.empty()) firstTime = picture->GetTime();
            fromSeek.push_back(PlaneBytes(*picture));
        }
        EXPECT_EQ(firstTime, 1'000'000) << file;
        ASSERT_EQ(fromSeek.size(), 25u) << file;
        EXPECT_TRUE(fromSeek.front() == all[25]) << file << ": the picture at 1 s is not the 26th of the stream";
    }
}

// Every byte of a picture's planes, without padding, whatever its format.
std::string AllPlaneBytes(const IDataVideo& picture) {
    const AVFrame* frame = picture.GetAVFrame();
    const auto format = static_cast<AVPixelFormat>(frame->format);
    std::string bytes(static_cast<std::size_t>(av_image_get_buffer_size(format, frame->width, frame->height, 1)), '\0');
    av_image_copy_to_buffer(reinterpret_cast<std::uint8_t*>(bytes.data()), static_cast<int>(bytes.size()), frame->data,
                            frame->linesize, format, frame->width, frame->height, 1);
    return bytes;
}

// The palette comes with the stream's first packet only: a seek, first thing
// or after the stream was read, still shows the pictures in their colours.
TEST(VideoTimelinePaletteTest, ASeekShowsThePicturesInThePaletteOfTheStreamStart) {
    for (const char* file : {"pal8.avi", "pal8.mov"}) {
        SCOPED_TRACE(file);
        std::vector<std::string> all;
        auto stream = OpenVideo(file);
        while (auto picture = stream->ReadVideo()) all.push_back(AllPlaneBytes(*picture));
        ASSERT_EQ(all.size(), 50u);
        auto fresh = OpenVideo(file);
        for (auto* seeking : {fresh.get(), stream.get()}) {
            seeking->Seek(1'000'000, nullptr);
            EXPECT_TRUE(seeking->CompleteSeek());
            const auto first = seeking->ReadVideo();
            ASSERT_TRUE(first);
            EXPECT_TRUE(AllPlaneBytes(*first) == all[25]) << (seeking == fresh.get() ? "first thing" : "after reading");
        }
    }
}

// Key flags every 2 s and pictures complete only some way after them: a seek
// goes further back until a picture covers the position, and that picture is
// the one a decode from the start shows there.
TEST(VideoTimelineSeekBackTest, ASeekWithoutACompletePictureNearByIsExact) {
    std::vector<std::string> all;
    {
        auto stream = OpenVideo("x264_intra_refresh.mkv");
        while (auto picture = stream->ReadVideo()) all.push_back(PlaneBytes(*picture));
    }
    ASSERT_EQ(all.size(), 150u);
    for (const std::int64_t seek : {1'500'000, 3'100'000, 5'500'000}) {
        SCOPED_TRACE(seek);
        auto stream = OpenVideo("x264_intra_refresh.mkv");
        stream->Seek(seek, nullptr);
        EXPECT_TRUE(stream->CompleteSeek());
        const auto first = stream->ReadVideo();
        ASSERT_TRUE(first);
        EXPECT_EQ(first->GetTime(), seek);
        EXPECT_TRUE(PlaneBytes(*first) == all[static_cast<std::size_t>(seek / 40'000)]) << "not the picture shown there";
    }
}

// Pins the calling thread to the first count processors it may use while it
// lives: a codec opened meanwhile sizes its threads by them, and they inherit
// the pinning. Holds nothing when the thread may use fewer.
class PinnedThread {
public:
    explicit PinnedThread(int count) {
        if (pthread_getaffinity_np(pthread_self(), sizeof m_before, &m_before) != 0) return;
        cpu_set_t pinned;
        CPU_ZERO(&pinned);
        for (int cpu = 0; cpu < CPU_SETSIZE && count > 0; ++cpu) {
            if (!CPU_ISSET(cpu, &m_before)) continue;
            CPU_SET(cpu, &pinned);
            --count;
        }
        m_pinned = count == 0 && pthread_setaffinity_np(pthread_self(), sizeof pinned, &pinned) == 0;
    }
    ~PinnedThread() {
        if (m_pinned) pthread_setaffinity_np(pthread_self(), sizeof m_before, &m_before);
    }
    PinnedThread(const PinnedThread&) = delete;
    PinnedThread& operator=(const PinnedThread&) = delete;
    explicit operator bool() const { return m_pinned; }

private:
    cpu_set_t m_before;
    bool m_pinned = false;
};

// libdav1d on several processors decodes on threads of its own, and while
// they work it takes no packet and gives no picture: every picture still
// comes, at its time, as on one processor, where it works in the caller's thread.
TEST(VideoTimelineThreadedCodecTest, AnAv1StreamGivesOnManyProcessorsThePicturesOfOne) {
    struct Timed {
        std::int64_t time;
        std::string planes;
        bool operator==(const Timed& other) const { return time == other.time && planes == other.planes; }
    };
    const auto decodeOn = [](int processors, std::vector<Timed>& pictures) {
        const PinnedThread pinned(processors);
        if (!pinned) return false;
        auto stream = OpenVideo("svtav1.mkv");
        while (auto picture = stream->ReadVideo()) pictures.push_back({picture->GetTime(), PlaneBytes(*picture)});
        return true;
    };
    std::vector<Timed> one;
    ASSERT_TRUE(decodeOn(1, one));
    ASSERT_EQ(one.size(), 100u);
    for (const int processors : {2, 8}) {
        std::vector<Timed> many;
        if (!decodeOn(processors, many)) continue;
        ASSERT_EQ(many.size(), one.size()) << processors << " processors";
        for (std::size_t i = 0; i < one.size(); ++i) {
            ASSERT_TRUE(many[i] == one[i]) << processors << " processors, picture " << i << " at " << many[i].time;
        }
    }
}

// One picture per 10^6 s: the last picture is handed out once for its own
// duration, not repeated every 40 ms for eleven days.
TEST(VideoTimelineLongPictureTest, APictureOfAMillionSecondsIsHandedOutOnce) {
    const Timeline timeline = Decode("slow.y4m", std::nullopt);
    ASSERT_EQ(timeline.pictures.size(), 2u);
    ExpectTiled(timeline, 0, "slow.y4m");
    EXPECT_EQ(timeline.pictures[1].duration, 1'000'000'000'000);
}

// Pictures whose times leave the range follow the last one with a time.
TEST(VideoTimelineHugeTimesTest, PicturesBeyondTheTimeRangeFollowByTheirStep) {
    const Timeline timeline = Decode("huge_times.nut", std::nullopt);
    ASSERT_GE(timeline.pictures.size(), 25u);
    EXPECT_EQ(timeline.pictures.front().time, 0);
    // The last 25 are the pictures (before them: fillers up to the first).
    for (std::size_t i = timeline.pictures.size() - 24; i < timeline.pictures.size(); ++i) {
        EXPECT_EQ(timeline.pictures[i].time, timeline.pictures[i - 1].time + 40'000) << "picture " << i;
    }
}

// A header that claims 1000 hours for 3 s of pictures: the stream ends with
// the data instead of repeating the last picture for 1000 hours.
TEST(VideoTimelineLongPictureTest, AClaimedEndFarBeyondTheDataEndsWithTheData) {
    const Timeline timeline = Decode("claimed_1000h.mkv", std::nullopt);
    ASSERT_EQ(timeline.duration, 3'600'000'000'000);
    ASSERT_EQ(timeline.pictures.size(), 50u);
    const Picture& last = timeline.pictures.back();
    EXPECT_EQ(last.time + last.duration, 3'000'000);
}

class DamagedVideoTest : public ::testing::TestWithParam<const char*> {};

TEST_P(DamagedVideoTest, DecodesToTheEndWithoutATimelineBreak) {
    const std::string file = GetParam();
    ExpectTiled(Decode(file, std::nullopt), 0, file);
}

// Seeks where the data is cut off send the demuxer back to the file's start,
// which the MP4 reader cannot do by bytes.
TEST_P(DamagedVideoTest, SeeksIntoTheDamageDoNotFail) {
    const std::string file = GetParam();
    const std::int64_t duration = OpenVideo(file)->GetDuration();
    for (const std::int64_t seek : {duration / 2, duration - 700'000}) {
        const std::string what = file + " after a seek to " + std::to_string(seek);
        Timeline timeline;
        ASSERT_NO_THROW(timeline = Decode(file, seek)) << what;
        ExpectTiled(timeline, seek, what);
    }
}

// Cut right after its index: a seek finds nothing to decode, but must not fail.
TEST(DamagedVideoSeekTest, ASeekInAFileCutAfterItsIndexDoesNotFail) {
    for (const std::int64_t seek : {500'000, 1'500'000}) {
        Timeline timeline;
        EXPECT_NO_THROW(timeline = Decode("truncated_head.mp4", seek)) << "seek to " << seek;
    }
}

INSTANTIATE_TEST_SUITE_P(DamagedFiles, DamagedVideoTest, ::testing::Values("truncated.mp4", "corrupt.ts"),
                         [](const auto& info) { return std::string(info.param).substr(0, std::string(info.param).find('.')); });

}  // namespace
}  // namespace Vexmor::Proc::Codec
