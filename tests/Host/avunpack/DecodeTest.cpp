// `avunpack decode` as users run it: the summary, the picture dump and the errors.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ProgramRun.h"
#include "support/TestMedia.h"

namespace Vexmor::Test {
namespace {

using ::testing::HasSubstr;

TEST(AvunpackDecode, SummaryTellsPicturesFormatSizeAndTimes) {
    const ProgramRun run = RunProgram({"decode", MediaPath("h264_bframes.mp4")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("pictures:        75\n"));
    EXPECT_THAT(run.out, HasSubstr("pixel format:    yuv420p\n"));
    EXPECT_THAT(run.out, HasSubstr("size:            320x240\n"));
    EXPECT_THAT(run.out, HasSubstr("first time:      0 us"));
    EXPECT_THAT(run.out, HasSubstr("end time:        3000000 us"));
    EXPECT_THAT(run.out, HasSubstr("decoding speed:"));
}

TEST(AvunpackDecode, SummaryCountsRepeatedPicturesAfterASeek) {
    // The video starts 0.5 s after the audio: seeking to 0 repeats its first picture until then.
    const ProgramRun run = RunProgram({"decode", MediaPath("late_video.mp4"), "--seek", "0"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("complete: no"));
    EXPECT_THAT(run.out, HasSubstr("first time:      0 us"));
    EXPECT_THAT(run.out, ::testing::ContainsRegex("repeated: +1[0-9]\n"));
}

TEST(AvunpackDecode, FrameMd5StartsAtTheSoughtPosition) {
    const ProgramRun run = RunProgram({"decode", MediaPath("vp9.webm"), "--seek", "1.25", "--framemd5"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("#seek: 1250000 us, complete: yes\n"));
    EXPECT_THAT(run.out, ::testing::ContainsRegex("\n1250000, [0-9]+, yuv420p, 320, 240, [0-9a-f]{32}\n"));
}

TEST(AvunpackDecode, AudioSummaryTellsChunksSamplesFormatAndTimes) {
    const ProgramRun run = RunProgram({"decode", MediaPath("late_audio.mkv"), "--stream", "a:0"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("samples:         144000\n"));
    EXPECT_THAT(run.out, HasSubstr("format:          s32, 48000 Hz, 2 channels\n"));
    EXPECT_THAT(run.out, HasSubstr("first time:      0 us"));
    EXPECT_THAT(run.out, HasSubstr("end time:        3000000 us"));
    EXPECT_THAT(run.out, HasSubstr("silence:         48000 samples"));
}

TEST(AvunpackDecode, AudioFrameMd5AndFormatOptionsAfterASeek) {
    const ProgramRun run = RunProgram({"decode", MediaPath("aac.m4a"), "--stream", "a:0", "--seek", "0.5", "--framemd5",
                                       "--sample-format", "s16", "--rate", "44100", "--channels", "1"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("#time_us, dur_us, sample_fmt, rate, channels, samples, md5\n"));
    EXPECT_THAT(run.out, ::testing::ContainsRegex("\n500000, [0-9]+, s16, 44100, 1, [0-9]+, [0-9a-f]{32}\n"));
}

TEST(AvunpackDecode, DumpDirGetsOnePngPerPicture) {
    const std::filesystem::path directory = std::filesystem::path(::testing::TempDir()) / "avunpack_dump";
    std::filesystem::remove_all(directory);
    const ProgramRun run = RunProgram({"decode", MediaPath("ffv1_gray.mkv"), "--dump-dir", directory.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) names.push_back(entry.path().filename());
    EXPECT_EQ(names.size(), 25u);
    EXPECT_TRUE(std::filesystem::exists(directory / "picture_000000.png"));
    std::filesystem::remove_all(directory);
}

// Every picture of this copy lacks its frame header and its scan: the
// container is sound, the video is not.
std::string MjpegWithoutPictures() {
    std::ifstream in(MediaPath("mjpeg.avi"), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const char* marker : {"\xFF\xC0", "\xFF\xDA"}) {
        for (std::size_t at = bytes.find(marker); at != std::string::npos; at = bytes.find(marker, at)) {
            bytes[at] = bytes[at + 1] = '\0';
        }
    }
    const std::string path = ::testing::TempDir() + "mjpeg_without_pictures.avi";
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

TEST(AvunpackDecode, VideoThatGivesNoPictureIsAFailureNamingTheStream) {
    const std::string path = MjpegWithoutPictures();
    const ProgramRun run = RunProgram({"decode", path});
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, HasSubstr(path + ": stream 0 (v:0, mjpeg) gave no picture"));
    std::filesystem::remove(path);
}

TEST(AvunpackDecode, ErrorsGoToStderrWithAStatus) {
    const std::string missing = MediaDirectory() + "/no_such_file.mp4";
    ExpectFailures({
        {{"decode", missing}, 1, "No such file or directory"},
        {{"decode", MediaPath("aac.m4a")}, 1, MediaPath("aac.m4a") + ": the file has no video stream"},
        {{"decode", MediaPath("h264_bframes.mp4"), "--stream", "v:1"}, 2, "no video stream v:1"},
        {{"decode", MediaPath("h264_bframes.mp4"), "--stream", "x:0"}, 2, "--stream takes v:N, a:N or s:N"},
        {{"decode", MediaPath("h264_bframes.mp4"), "--stream", "a:1"}, 2, "no audio stream a:1"},
        {{"decode", MediaPath("ac3_51.ac3"), "--stream", "a:0", "--wav", "/nonexistent/dir/out.wav"}, 1, "cannot write"},
        {{"decode", MediaPath("h264_bframes.mp4"), "--rate", "0"}, 2, "bad --rate"},
        {{"decode", MediaPath("h264_bframes.mp4"), "--sample-format", "s24"}, 2, "bad --sample-format"},
        {{"decode", MediaPath("h264_bframes.mp4"), "--dvb-size", "720"}, 2, "bad --dvb-size"},
        {{"decode", MediaPath("h264_bframes.mp4"), "--seek", "soon"}, 2, "bad --seek"},
        {{"decode", MediaPath("h264_bframes.mp4"), "--seek", "-1"}, 2, "bad --seek"},
        {{"decode", MediaPath("h264_bframes.mp4"), "--seek", "inf"}, 2, "bad --seek"},
        {{"decode", MediaPath("h264_bframes.mp4"), "--seek", "1e300"}, 2, "bad --seek"},
        {{"decode", MediaPath("h264_bframes.mp4"), "--stream", "v:x"}, 2, "bad stream number"},
        {{"decode"}, 2, "decode needs a FILE"},
        {{"decode", MediaPath("h264_bframes.mp4"), "--bogus"}, 2, "unknown option '--bogus'"},
    });
}

}  // namespace
}  // namespace Vexmor::Test
