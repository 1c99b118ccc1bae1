// The pictures the plug-in hands out are the pictures a reference decoder
// makes: exactly (same hashes) where no conversion is needed, within a small
// tolerance where the plug-in converts to another pixel format.
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/mathematics.h>
#include <libavutil/pixdesc.h>
}

// The plug-in's own lists of output formats; the pictures come through the loaded module.
#include <Codecs/AvUnpack/decoder_ff_video.h>
#include <Demuxer/Demuxer.h>
#include <support/DamagedMedia.h>
#include <support/LoadedPlugin.h>
#include <support/TestMedia.h>
#include <support/TimelineStart.h>

#include "ProgramRun.h"

namespace Vexmor::Host {
namespace {

struct TimedHash {
    std::int64_t time;
    std::string hash;
};

// A run of equal pictures is one picture, at the start of the run.
void AppendDistinct(std::vector<TimedHash>& pictures, std::int64_t time, const std::string& hash) {
    if (pictures.empty() || pictures.back().hash != hash) pictures.push_back({time, hash});
}

std::string LastField(const std::string& line) {
    return line.substr(line.find_first_not_of(' ', line.rfind(',') + 1));
}

// The plug-in's pictures: "time_us, duration_us, pix_fmt, width, height, md5".
std::vector<TimedHash> PluginPictures(const std::string& frameMd5) {
    std::vector<TimedHash> pictures;
    std::istringstream lines(frameMd5);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        AppendDistinct(pictures, std::stoll(line), LastField(line));
    }
    return pictures;
}

// Every picture of the reference decoder, with its own time (kept by
// -copyts in the stream's time base) on the timeline that starts at the
// file's start, as the host's demuxer lays it out.
std::vector<TimedHash> ReferencePictures(const std::string& frameMd5, std::int64_t fileStart) {
    std::vector<TimedHash> pictures;
    std::istringstream lines(frameMd5);
    AVRational timeBase{1, 1};
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("#tb 0:", 0) == 0) std::sscanf(line.c_str(), "#tb 0: %d/%d", &timeBase.num, &timeBase.den);
        if (line.empty() || line[0] == '#') continue;
        long long stream = 0, dts = 0, pts = 0;
        std::sscanf(line.c_str(), "%lld, %lld, %lld", &stream, &dts, &pts);
        AppendDistinct(pictures, av_rescale_q(pts, timeBase, AVRational{1, 1'000'000}) - fileStart, LastField(line));
    }
    return pictures;
}

std::string ReferenceCommand(const std::string& file) {
    return "ffmpeg -nostdin -hide_banner -loglevel error -i " + Vexmor::Test::Quoted(file) + " -map 0:v:0 -fps_mode passthrough ";
}

std::string TimedReferenceCommand(const std::string& file) {
    return "ffmpeg -nostdin -hide_banner -loglevel error -copyts -i " + Vexmor::Test::Quoted(file) +
           " -map 0:v:0 -fps_mode passthrough -enc_time_base -1 ";
}

std::vector<std::string> Hashes(const std::vector<TimedHash>& pictures) {
    std::vector<std::string> result;
    for (const TimedHash& picture : pictures) result.push_back(picture.hash);
    return result;
}

std::vector<std::int64_t> Times(const std::vector<TimedHash>& pictures) {
    std::vector<std::int64_t> result;
    for (const TimedHash& picture : pictures) result.push_back(picture.time);
    return result;
}

// Each picture at the reference's own time. The stream starts at 0: a first
// picture that starts later is moved there or repeated from there. Within a
// few pictures of a place where the reference gives a picture no later time
// than the one before (libavcodec does so around an intra-refresh recovery
// point) the times are not compared: the plug-in's timeline always advances
// and comes back to the stream's times within a few pictures.
void ExpectReferenceTimes(const std::vector<std::int64_t>& plugin, const std::vector<std::int64_t>& reference) {
    ASSERT_EQ(plugin.size(), reference.size());
    ASSERT_FALSE(plugin.empty());
    EXPECT_LE(plugin.front(), reference.front());
    constexpr std::size_t NEAR_STALL = 4;
    auto nearStall = [&](std::size_t i) {
        const std::size_t from = i > NEAR_STALL ? i - NEAR_STALL : 1;
        for (std::size_t j = from; j <= i + NEAR_STALL && j < reference.size(); ++j) {
            if (reference[j] <= reference[j - 1]) return true;
        }
        return false;
    };
    for (std::size_t i = 1; i < reference.size(); ++i) {
        if (!nearStall(i)) {
            EXPECT_EQ(plugin[i], reference[i]) << "picture " << i;
        }
    }
}

bool IsOutputFormat(const std::string& name) {
    const AVPixelFormat format = av_get_pix_fmt(name.c_str());
    for (AVPixelFormat supported : Proc::Codec::SupportedPixelFormats()) {
        if (supported == format) return true;
    }
    return false;
}

Vexmor::Test::MediaStream FirstVideo(const std::string& file) {
    for (const auto& stream : Vexmor::Test::MediaStreams(file)) {
        if (stream.kind == MEDIA_TYPE_VIDEO) return stream;
    }
    throw std::runtime_error(file + " has no video stream");
}

const char* const kVideos[] = {"h264_bframes.mp4", "mpeg2.ts", "vp9.webm",     "mjpeg.avi",
                               "av1.mkv",          "svtav1.mkv",
                               "ffv1_rgb.mkv",     "ffv1_gray.mkv", "prores422_10bit.mov", "h264_422_10bit.mkv", "vfr.mkv",
                               "gap.mkv",          "late_video.mp4", "still.png", "mpeg4_packed.avi",
                               "rawvideo_bgr24.avi", "pal8.avi", "pal8.mov", "still.jpg", "interlaced.mpg",
                               // Pictures without a time of their own, the last included.
                               "mpeg2_24.vob", "mpeg2_ntsc.vob", "mpeg2_film.vob",
                               // Other writers; raw elementary streams state no end.
                               "x264_raw.264", "x264_raw_24.264", "x265_raw.hevc", "x264_pulldown.264", "mkvmerge_vfr.mkv", "gst_vp8.mkv",
                               "x264_intra_refresh.mkv", "x264_open_gop.mkv", "open_gop.mp4",
                               // B-frames timed by decoding times only.
                               "mpeg4_bframes.avi", "h264_pyramid.avi", "h264_pyramid_24.avi", "mkvmerge_mpeg4_bframes.mkv",
                               // One time off: an outlier, a splice; times that jump ahead and come back.
                               "outlier.ts", "splice.mkv", "slow.y4m", "excursion.ts", "late_video_tag.flv",
                               // The first packet not the earliest: the stream starts before it.
                               "swapped_tags.flv", "swapped_tags.mkv",
                               // A leap of 9 s inside a transport stream: a gap to seek into.
                               "ts_gap.ts"};

std::string TestName(const ::testing::TestParamInfo<const char*>& info) {
    std::string name = info.param;
    for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

// launcher: what both programs run under ("taskset -c 0,1 "), or nothing.
void ExpectEveryReferencePictureAtItsOwnTime(const std::string& path, const std::string& launcher) {
    const auto plugin = PluginPictures(Vexmor::Test::OutputOf(launcher + Vexmor::Test::Quoted(AVUNPACK_PROGRAM) +
                                                              " decode --stream v:0 --framemd5 " + Vexmor::Test::Quoted(path)));
    const auto reference =
        ReferencePictures(Vexmor::Test::OutputOf(launcher + TimedReferenceCommand(path) + "-f framemd5 -"), Vexmor::Test::TimelineStart(path));

    ASSERT_FALSE(reference.empty());
    ASSERT_FALSE(plugin.empty());
    ASSERT_EQ(Hashes(plugin), Hashes(reference)) << "every reference picture, in order";
    ExpectReferenceTimes(Times(plugin), Times(reference));
}

// A stated end is an estimate: the pictures after it are the stream's, as the
// tool shows them, and the end moves to theirs.
TEST(DamagedConformanceTest, AStatedEndShortOfThePicturesCutsNone) {
    const std::string path = ::testing::TempDir() + "avi_short_count_" + std::to_string(::getpid()) + ".avi";
    std::ofstream(path, std::ios::binary)
        << Vexmor::Test::AviStatingTwoThirdsOfItsPictures(Vexmor::Test::MediaPath("h264_pyramid.avi"));
    ExpectEveryReferencePictureAtItsOwnTime(path, "");
    std::remove(path.c_str());
}

class ExactConformanceTest : public ::testing::TestWithParam<const char*> {};

TEST_P(ExactConformanceTest, EveryReferencePictureComesAtItsOwnTime) {
    const Vexmor::Test::MediaStream video = FirstVideo(GetParam());
    if (!IsOutputFormat(video.pixelFormat)) GTEST_SKIP() << video.pixelFormat << " is converted; see the tolerance test";
    ExpectEveryReferencePictureAtItsOwnTime(Vexmor::Test::MediaPath(GetParam()), "");
}

INSTANTIATE_TEST_SUITE_P(FixtureVideos, ExactConformanceTest, ::testing::ValuesIn(kVideos), TestName);
// Presentation times that are the decoding times (GStreamer's TS of a raw
// stream): libavcodec times the pictures by their decoding times, and the
// pictures drained at the end, which have none, follow them.
INSTANTIATE_TEST_SUITE_P(DecodingTimesAsPresentationTimes, ExactConformanceTest, ::testing::Values("gst_x264_raw.ts"),
                         TestName);

// The first count processors this process may use, as a taskset list; empty
// when it may use fewer.
std::string FirstProcessors(int count) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return {};
    std::string list;
    for (int cpu = 0; cpu < CPU_SETSIZE && count > 0; ++cpu) {
        if (!CPU_ISSET(cpu, &allowed)) continue;
        list += (list.empty() ? "" : ",") + std::to_string(cpu);
        --count;
    }
    return count == 0 ? list : std::string();
}

// libdav1d decodes on as many threads as the process has processors, and
// while they work it takes no packet and gives no picture: on any number of
// processors every picture still comes, the last included, at its own time.
class PinnedAv1ConformanceTest : public ::testing::TestWithParam<std::tuple<std::string, int>> {};

TEST_P(PinnedAv1ConformanceTest, EveryReferencePictureComesOnAnyNumberOfProcessors) {
    const auto [file, processors] = GetParam();
    const std::string list = FirstProcessors(processors);
    if (list.empty()) GTEST_SKIP() << "this process may use fewer than " << processors << " processors";
    ExpectEveryReferencePictureAtItsOwnTime(Vexmor::Test::MediaPath(file), "taskset -c " + list + " ");
}

INSTANTIATE_TEST_SUITE_P(Av1, PinnedAv1ConformanceTest,
                         ::testing::Combine(::testing::Values(std::string("av1.mkv"), std::string("svtav1.mkv")),
                                            ::testing::Values(1, 2, 8)),
                         [](const ::testing::TestParamInfo<std::tuple<std::string, int>>& info) {
                             return TestName({std::get<0>(info.param).c_str(), info.index}) + "_on_" +
                                    std::to_string(std::get<1>(info.param)) + "_processors";
                         });

struct TimedItem {
    std::int64_t time;
    std::int64_t duration;
    std::string hash;
};

// Every item of `avunpack decode --framemd5`, repeats included.
std::vector<TimedItem> PluginItems(const std::string& file, const std::string& seek) {
    std::string command = Vexmor::Test::Quoted(AVUNPACK_PROGRAM) + " decode --stream v:0 --framemd5 " + Vexmor::Test::Quoted(file);
    if (!seek.empty()) command += " --seek " + seek;
    std::vector<TimedItem> items;
    std::istringstream lines(Vexmor::Test::OutputOf(command));
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        long long time = 0, duration = 0;
        std::sscanf(line.c_str(), "%lld, %lld", &time, &duration);
        items.push_back({time, duration, LastField(line)});
    }
    return items;
}

const TimedItem* Covering(const std::vector<TimedItem>& items, std::int64_t time) {
    for (const TimedItem& item : items) {
        if (item.time <= time && time < item.time + item.duration) return &item;
    }
    return nullptr;
}

std::string Seconds(std::int64_t microseconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", static_cast<double>(microseconds) / 1e6);
    return text;
}

class SeekConformanceTest : public ::testing::TestWithParam<const char*> {};

// After a seek every picture shows at the same time as in the decode from
// the start, up to the same end.
TEST_P(SeekConformanceTest, AfterASeekEachPictureShowsWhereTheDecodeFromTheStartShowsIt) {
    const std::string path = Vexmor::Test::MediaPath(GetParam());
    const auto sequential = PluginItems(path, "");
    ASSERT_FALSE(sequential.empty());
    const std::int64_t end = sequential.back().time + sequential.back().duration;
    // Into a group of pictures, its middle, and the last picture or two.
    for (const std::int64_t position : {end / 6 + 7'000, end / 2 + 3'000, end - 150'000, end - 90'000}) {
        if (position <= 0) continue;
        const std::string what = std::string(GetParam()) + " after a seek to " + std::to_string(position);
        const auto items = PluginItems(path, Seconds(position));
        ASSERT_FALSE(items.empty()) << what;
        EXPECT_EQ(items.front().time, position) << what;
        for (const TimedItem& item : items) {
            const TimedItem* expected = Covering(sequential, item.time);
            ASSERT_NE(expected, nullptr) << what << ": nothing at " << item.time << " from the start";
            EXPECT_EQ(item.hash, expected->hash) << what << ", picture at " << item.time;
        }
        EXPECT_EQ(items.back().time + items.back().duration, end) << what;
    }
}

INSTANTIATE_TEST_SUITE_P(FixtureVideos, SeekConformanceTest, ::testing::ValuesIn(kVideos), TestName);
// The items from position on, the first cut there, runs of one picture
// merged: where an item ends is no picture's business.
std::vector<TimedItem> ShownFrom(const std::vector<TimedItem>& items, std::int64_t position) {
    std::vector<TimedItem> shown;
    for (TimedItem item : items) {
        const std::int64_t end = item.time + item.duration;
        if (end <= position) continue;
        item.time = std::max(item.time, position);
        item.duration = end - item.time;
        if (!shown.empty() && shown.back().hash == item.hash && shown.back().time + shown.back().duration == item.time) {
            shown.back().duration += item.duration;
        } else {
            shown.push_back(item);
        }
    }
    return shown;
}

// After a seek to position, the pictures shown are the decode from the
// start's from there on, each with its time, its duration and its content.
void ExpectShownAsFromTheStart(const std::string& path, std::int64_t position,
                               const std::vector<TimedItem>& sequential, std::int64_t from) {
    const std::string what = path + " after a seek to " + std::to_string(position);
    const auto items = ShownFrom(PluginItems(path, Seconds(position)), 0);
    const auto expected = ShownFrom(sequential, from);
    ASSERT_EQ(items.size(), expected.size()) << what;
    for (std::size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i].time, expected[i].time) << what << ", item " << i;
        EXPECT_EQ(items[i].duration, expected[i].duration) << what << ", item " << i;
        EXPECT_EQ(items[i].hash, expected[i].hash) << what << ", item " << i;
    }
}

// Pictures run past the stated end (B-frames timed by decoding times, whose
// last pictures start at or after it) or no end is stated (raw streams): a
// seek into the last picture shows it from the position, as the decode from
// the start does, and so does a seek 100 us before the stated end, where a
// landing on the picture that starts there is within the seek's tolerance. A
// seek past the data shows what is at the stated end's last microsecond, where
// such a seek is clamped, or without a stated end the last picture at the
// data's last microsecond.
class SeekPastTheStatedEndTest : public ::testing::TestWithParam<const char*> {};

TEST_P(SeekPastTheStatedEndTest, ASeekIntoTheLastPictureOrPastTheDataShowsWhatTheDecodeFromTheStartShows) {
    const std::string path = Vexmor::Test::MediaPath(GetParam());
    const auto sequential = PluginItems(path, "");
    ASSERT_FALSE(sequential.empty());
    const TimedItem& last = sequential.back();
    const std::int64_t end = last.time + last.duration;
    const std::int64_t stated = Host::Demuxer::Open(path)->GetStream(0)->GetDuration();
    const std::int64_t within = end - std::min<std::int64_t>(last.duration / 2, 20'000);
    const std::int64_t pastData = end + 500'000;
    const std::int64_t clampedPastData = stated > 0 ? stated - 1 : end - 1;
    std::vector<std::pair<std::int64_t, std::int64_t>> seeks = {{within, within}, {pastData, clampedPastData}};
    if (stated > 100) seeks.emplace_back(stated - 100, stated - 100);
    for (const auto& [position, from] : seeks) ExpectShownAsFromTheStart(path, position, sequential, from);
}

INSTANTIATE_TEST_SUITE_P(LastPictures, SeekPastTheStatedEndTest,
                         ::testing::Values("mpeg4_bframes.avi", "mpeg4_bframes_24.avi", "h264_pyramid.avi",
                                           "mkvmerge_mpeg4_bframes.mkv",
                                           "interlaced.mpg", "x264_raw.264", "x265_raw.hevc", "x264_pulldown.264"),
                         TestName);

// Pictures without a time of their own are counted on from the last picture
// that has one, at the stream's rate: wherever a seek lands (on a key picture
// with a time or without, into a group, into the last picture), every
// picture from the position on has the time and duration that the decode
// from the start gives it, the last included.
class ExactSeekTest : public ::testing::TestWithParam<const char*> {};

TEST_P(ExactSeekTest, AfterAnySeekEveryPictureHasItsTimeAndDurationFromTheStart) {
    const std::string path = Vexmor::Test::MediaPath(GetParam());
    const auto sequential = PluginItems(path, "");
    ASSERT_FALSE(sequential.empty());
    const std::int64_t end = sequential.back().time + sequential.back().duration;
    std::vector<std::int64_t> positions;
    for (std::int64_t position = 10'000; position < end; position += 230'000) positions.push_back(position);
    positions.push_back(end - 20'000);
    for (const std::int64_t position : positions) ExpectShownAsFromTheStart(path, position, sequential, position);
}

INSTANTIATE_TEST_SUITE_P(UntimedPictures, ExactSeekTest,
                         ::testing::Values("mpeg2_24.vob", "mpeg2_ntsc.vob", "mpeg2_film.vob", "interlaced.mpg", "mpeg2.ts"), TestName);

// The first picture stamped 5 s late, far beyond the stated end, and the
// pictures after it at their own times, which come back: they confirm it as
// out of time. It shows first, as the tool shows it, in the showing of the
// picture after it, and no later picture moves; a seek into its group drops
// it before the window as any earlier picture.
TEST(OutOfTimeFirstPictureTest, AFirstPictureThatThePicturesAfterItComeBackFromMovesNoneOfThem) {
    const std::string clean = Vexmor::Test::MediaPath("video_tags.flv");
    const std::string path = ::testing::TempDir() + "first_picture_late_" + std::to_string(::getpid()) + ".flv";
    std::ofstream(path, std::ios::binary) << Vexmor::Test::FlvWithFirstPictureLate(clean, 5000);

    const auto reference = ReferencePictures(Vexmor::Test::OutputOf(ReferenceCommand(path) + "-f framemd5 -"), 0);
    const std::string command = Vexmor::Test::Quoted(AVUNPACK_PROGRAM) + " decode --stream v:0 ";
    const auto plugin = PluginPictures(Vexmor::Test::OutputOf(command + "--framemd5 " + Vexmor::Test::Quoted(path)));
    EXPECT_EQ(Hashes(plugin), Hashes(reference)) << "every picture of the tool's, in order";

    const auto items = ShownFrom(PluginItems(path, ""), 0);
    const auto undamaged = ShownFrom(PluginItems(clean, ""), 0);
    ASSERT_EQ(items.size(), undamaged.size());
    ASSERT_GE(items.size(), 3u);
    EXPECT_EQ(items[0].time, 0);
    EXPECT_EQ(items[0].hash, undamaged[0].hash);
    // The timeline starts at the second picture, the earliest the file's times give.
    const std::int64_t start = undamaged[1].time;
    for (std::size_t i = 2; i + 1 < items.size(); ++i) {
        EXPECT_EQ(items[i].time, undamaged[i].time - start) << "picture " << i;
        EXPECT_EQ(items[i].duration, undamaged[i].duration) << "picture " << i;
    }
    EXPECT_THAT(Vexmor::Test::OutputOf(command + Vexmor::Test::Quoted(path)),
                ::testing::HasSubstr("\n  Pictures out of time placed between neighbours: 1, lasting "));

    const std::int64_t position = 500'000;
    const auto sought = ShownFrom(PluginItems(path, Seconds(position)), 0);
    const auto expected = ShownFrom(PluginItems(path, ""), position);
    ASSERT_EQ(sought.size(), expected.size());
    for (std::size_t i = 0; i < sought.size(); ++i) {
        EXPECT_EQ(sought[i].time, expected[i].time) << "after a seek to " << position << ", item " << i;
        EXPECT_EQ(sought[i].hash, expected[i].hash) << "after a seek to " << position << ", item " << i;
    }
    std::remove(path.c_str());
}

// The video's items when every stream of the file is decoded: the lines of
// its index, without it.
std::vector<TimedItem> VideoItemsBesideOthers(const std::string& name, const std::string& seek) {
    const std::string command = Vexmor::Test::Quoted(AVUNPACK_PROGRAM) + " decode --framemd5 " +
                                Vexmor::Test::Quoted(Vexmor::Test::MediaPath(name)) + " --seek " + seek;
    const unsigned index = FirstVideo(name).index;
    std::vector<TimedItem> items;
    std::istringstream lines(Vexmor::Test::OutputOf(command));
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        unsigned stream = 0;
        long long time = 0, duration = 0;
        std::sscanf(line.c_str(), "%u, %lld, %lld", &stream, &time, &duration);
        if (stream == index) items.push_back({time, duration, LastField(line)});
    }
    return items;
}

// A video seek that decodes from further back (an open group of pictures,
// the seeks back, a seek past the data) moves the file's one read position
// before the other streams read: they are served by that earlier landing,
// and the pictures are those of the video decoded alone.
TEST(SeekBesideOtherStreamsTest, AVideoThatSeeksFurtherBackLeavesTheOtherStreamsReadable) {
    const std::string path = Vexmor::Test::MediaPath("x264_open_gop_audio.mkv");
    const auto sequential = PluginItems(path, "");
    ASSERT_FALSE(sequential.empty());
    const std::int64_t end = sequential.back().time + sequential.back().duration;
    for (const std::int64_t position : {end / 2 + 3'000, end - 150'000, end + 500'000}) {
        SCOPED_TRACE("a seek to " + std::to_string(position));
        const auto alone = PluginItems(path, Seconds(position));
        const auto beside = VideoItemsBesideOthers("x264_open_gop_audio.mkv", Seconds(position));
        ASSERT_EQ(beside.size(), alone.size());
        for (std::size_t i = 0; i < alone.size(); ++i) {
            EXPECT_EQ(beside[i].time, alone[i].time) << "item " << i;
            EXPECT_EQ(beside[i].hash, alone[i].hash) << "item " << i;
        }
    }
}

// Transport streams joined with cat, the times restarting (two parts, and
// three with a short middle one), and one whose times leap by 30 s: a seek
// lands in the part that the continuous timeline puts there.
INSTANTIATE_TEST_SUITE_P(JoinedVideos, SeekConformanceTest,
                         ::testing::Values("ts_restart.ts", "ts_three_parts.ts", "ts_leap.ts"), TestName);

// The tool's own rule for such joins lays each part after the one before
// (its times cannot be kept, -copyts would repeat them): every picture of
// every part, in order, and a timeline that runs on across the joins.
TEST(JoinedConformanceTest, EveryPictureOfEveryPartComesInOrderOnOneTimeline) {
    struct Joined {
        const char* file;
        std::size_t pictures;  // runs of one picture count once (the inserted part's five)
        std::int64_t end;
    };
    // A last part of 0.2 s, whose join is found at the file's end; a part of
    // 0.2 s inserted between the opening's samples, whose joins are learned
    // only while reading.
    for (const Joined& c : {Joined{"ts_restart.ts", 100, 4'000'000}, Joined{"ts_three_parts.ts", 170, 6'800'000},
                            Joined{"ts_short_last_part.ts", 105, 4'200'000},
                            Joined{"ts_inserted_part.ts", 226, 9'200'000}}) {
        SCOPED_TRACE(c.file);
        const std::string path = Vexmor::Test::MediaPath(c.file);
        const auto plugin = PluginPictures(Vexmor::Test::OutputOf(
            Vexmor::Test::Quoted(AVUNPACK_PROGRAM) + " decode --stream v:0 --framemd5 " + Vexmor::Test::Quoted(path)));
        const auto reference = ReferencePictures(Vexmor::Test::OutputOf(ReferenceCommand(path) + "-f framemd5 -"), 0);
        ASSERT_EQ(reference.size(), c.pictures) << "25 pictures a second in each part";
        EXPECT_EQ(Hashes(plugin), Hashes(reference)) << "every reference picture, in order";
        const auto items = PluginItems(path, "");
        for (std::size_t i = 1; i < items.size(); ++i) {
            ASSERT_EQ(items[i].time, items[i - 1].time + items[i - 1].duration) << "item " << i;
        }
        EXPECT_GE(items.back().time + items.back().duration, c.end);
        EXPECT_LE(items.back().time + items.back().duration, c.end + 40'000) << "no picture repeated past the data";
    }
}

// A decoded picture's planes, row by row without padding.
std::vector<std::uint8_t> PlaneBytes(const AVFrame& frame) {
    const auto format = static_cast<AVPixelFormat>(frame.format);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(av_image_get_buffer_size(format, frame.width, frame.height, 1)));
    av_image_copy_to_buffer(bytes.data(), static_cast<int>(bytes.size()), frame.data, frame.linesize, format,
                            frame.width, frame.height, 1);
    return bytes;
}

void AppendDistinctPlanes(std::vector<std::vector<std::uint8_t>>& pictures, std::vector<std::uint8_t> picture) {
    if (pictures.empty() || pictures.back() != picture) pictures.push_back(std::move(picture));
}

double MeanAbsoluteDifference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
    return sum / static_cast<double>(a.size());
}

class ConvertedConformanceTest : public ::testing::TestWithParam<const char*> {};

TEST_P(ConvertedConformanceTest, ConvertedPicturesMatchTheReferenceConversion) {
    const Vexmor::Test::MediaStream video = FirstVideo(GetParam());
    if (IsOutputFormat(video.pixelFormat)) GTEST_SKIP() << video.pixelFormat << " is delivered as it is";
    const std::string path = Vexmor::Test::MediaPath(GetParam());

    const AVPixelFormat chosen = Proc::Codec::ChoosePixelFormat(av_get_pix_fmt(video.pixelFormat.c_str()));
    auto stream = Vexmor::Test::DecodeFirstThroughPlugin<Proc::IStreamVideo>(path, MEDIA_TYPE_VIDEO);
    std::vector<std::vector<std::uint8_t>> plugin;
    std::vector<std::int64_t> pluginTimes;
    while (auto picture = stream->ReadVideo()) {
        ASSERT_EQ(picture->GetAVFrame()->format, chosen) << "pictures come in the format ChoosePixelFormat picks";
        const std::size_t before = plugin.size();
        AppendDistinctPlanes(plugin, PlaneBytes(*picture->GetAVFrame()));
        if (plugin.size() > before) pluginTimes.push_back(picture->GetTime());
    }

    const std::string raw = Vexmor::Test::OutputOf(ReferenceCommand(path) + "-sws_flags neighbor -pix_fmt " + av_get_pix_fmt_name(chosen) +
                                " -f rawvideo -");
    const auto size = static_cast<std::size_t>(av_image_get_buffer_size(chosen, video.width, video.height, 1));
    ASSERT_EQ(raw.size() % size, 0u);
    std::vector<std::vector<std::uint8_t>> reference;
    for (std::size_t offset = 0; offset < raw.size(); offset += size) {
        AppendDistinctPlanes(reference, std::vector<std::uint8_t>(raw.begin() + offset, raw.begin() + offset + size));
    }

    ASSERT_EQ(plugin.size(), reference.size());
    for (std::size_t i = 0; i < plugin.size(); ++i) {
        EXPECT_LE(MeanAbsoluteDifference(plugin[i], reference[i]), 1.0) << "picture " << i;
    }
    ExpectReferenceTimes(pluginTimes,
                         Times(ReferencePictures(Vexmor::Test::OutputOf(TimedReferenceCommand(path) + "-f framemd5 -"),
                                                 Vexmor::Test::TimelineStart(path))));
}

INSTANTIATE_TEST_SUITE_P(FixtureVideos, ConvertedConformanceTest, ::testing::ValuesIn(kVideos), TestName);

}  // namespace
}  // namespace Vexmor::Host
