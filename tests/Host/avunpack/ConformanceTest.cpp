// The pictures the plug-in hands out are the pictures a reference decoder
// makes: exactly (same hashes) where no conversion is needed, within a small
// tolerance where the plug-in converts to another pixel format.
#include <cmath>
#include <cstdio>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/mathematics.h>
#include <libavutil/pixdesc.h>
}

// The plug-in's own lists of output formats; the pictures come through the loaded module.
#include <Codecs/AvUnpack/decoder_ff_video.h>
#include <Demuxer/Demuxer.h>
#include <support/LoadedPlugin.h>
#include <support/TestMedia.h>

#include "ProgramRun.h"

namespace Vexmor::Host {
namespace {

// The last field of every line that is not a comment, collapsing runs of equal values.
std::vector<std::string> DistinctHashes(const std::string& frameMd5) {
    std::vector<std::string> hashes;
    std::istringstream lines(frameMd5);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        const std::string hash = line.substr(line.rfind(',') + 1);
        const std::string trimmed = hash.substr(hash.find_first_not_of(' '));
        if (hashes.empty() || hashes.back() != trimmed) hashes.push_back(trimmed);
    }
    return hashes;
}

// The reference decoder's pictures that start before end (microseconds;
// INT64_MIN: no end): the plug-in cuts the stream at its duration.
std::vector<std::string> ReferenceHashesBefore(const std::string& frameMd5, std::int64_t end) {
    std::vector<std::string> hashes;
    std::istringstream lines(frameMd5);
    AVRational timeBase{1, 1};
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("#tb 0:", 0) == 0) std::sscanf(line.c_str(), "#tb 0: %d/%d", &timeBase.num, &timeBase.den);
        if (line.empty() || line[0] == '#') continue;
        long long stream = 0, dts = 0, pts = 0;
        std::sscanf(line.c_str(), "%lld, %lld, %lld", &stream, &dts, &pts);
        if (end != INT64_MIN && av_rescale_q(pts, timeBase, AVRational{1, 1'000'000}) >= end) continue;
        const std::string hash = line.substr(line.find_first_not_of(' ', line.rfind(',') + 1));
        if (hashes.empty() || hashes.back() != hash) hashes.push_back(hash);
    }
    return hashes;
}

std::int64_t VideoDuration(const std::string& path) {
    auto demuxer = Demuxer::Open(path);
    return demuxer->GetStream(static_cast<unsigned>(demuxer->FindFirstStream(MEDIA_TYPE_VIDEO)))->GetDuration();
}

std::string ReferenceCommand(const std::string& file) {
    return "ffmpeg -nostdin -hide_banner -loglevel error -i " + Vexmor::Test::Quoted(file) + " -map 0:v:0 -fps_mode passthrough ";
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
                               "ffv1_rgb.mkv",     "ffv1_gray.mkv", "prores422_10bit.mov", "vfr.mkv",
                               "gap.mkv",          "late_video.mp4", "still.png", "mpeg4_packed.avi",
                               "rawvideo_bgr24.avi", "still.jpg", "interlaced.mpg"};

std::string TestName(const ::testing::TestParamInfo<const char*>& info) {
    std::string name = info.param;
    for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

class ExactConformanceTest : public ::testing::TestWithParam<const char*> {};

TEST_P(ExactConformanceTest, DistinctPictureHashesEqualTheReferenceDecoders) {
    const Vexmor::Test::MediaStream video = FirstVideo(GetParam());
    if (!IsOutputFormat(video.pixelFormat)) GTEST_SKIP() << video.pixelFormat << " is converted; see the tolerance test";
    const std::string path = Vexmor::Test::MediaPath(GetParam());

    const auto plugin = DistinctHashes(Vexmor::Test::OutputOf(Vexmor::Test::Quoted(AVUNPACK_PROGRAM) + " decode --stream v:0 --framemd5 " + Vexmor::Test::Quoted(path)));
    const auto reference =
        ReferenceHashesBefore(Vexmor::Test::OutputOf(ReferenceCommand(path) + "-f framemd5 -"), VideoDuration(path));

    ASSERT_FALSE(reference.empty());
    EXPECT_EQ(plugin, reference);
}

INSTANTIATE_TEST_SUITE_P(FixtureVideos, ExactConformanceTest, ::testing::ValuesIn(kVideos), TestName);

// A decoded picture's planes, row by row without padding.
std::vector<std::uint8_t> PlaneBytes(const AVFrame& frame) {
    const auto format = static_cast<AVPixelFormat>(frame.format);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(av_image_get_buffer_size(format, frame.width, frame.height, 1)));
    av_image_copy_to_buffer(bytes.data(), static_cast<int>(bytes.size()), frame.data, frame.linesize, format,
                            frame.width, frame.height, 1);
    return bytes;
}

void AppendDistinct(std::vector<std::vector<std::uint8_t>>& pictures, std::vector<std::uint8_t> picture) {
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
    while (auto picture = stream->ReadVideo()) {
        ASSERT_EQ(picture->GetAVFrame()->format, chosen) << "pictures come in the format ChoosePixelFormat picks";
        AppendDistinct(plugin, PlaneBytes(*picture->GetAVFrame()));
    }

    const std::string raw = Vexmor::Test::OutputOf(ReferenceCommand(path) + "-sws_flags neighbor -pix_fmt " + av_get_pix_fmt_name(chosen) +
                                " -f rawvideo -");
    const auto size = static_cast<std::size_t>(av_image_get_buffer_size(chosen, video.width, video.height, 1));
    ASSERT_EQ(raw.size() % size, 0u);
    std::vector<std::vector<std::uint8_t>> reference;
    for (std::size_t offset = 0; offset < raw.size(); offset += size) {
        AppendDistinct(reference, std::vector<std::uint8_t>(raw.begin() + offset, raw.begin() + offset + size));
    }

    ASSERT_EQ(plugin.size(), reference.size());
    for (std::size_t i = 0; i < plugin.size(); ++i) {
        EXPECT_LE(MeanAbsoluteDifference(plugin[i], reference[i]), 1.0) << "picture " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(FixtureVideos, ConvertedConformanceTest, ::testing::ValuesIn(kVideos), TestName);

}  // namespace
}  // namespace Vexmor::Host
