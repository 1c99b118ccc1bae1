// The audio the plug-in writes with --wav is the ffmpeg tool's decode of the
// same stream in the same sample format, sample for sample: it is the same
// libavcodec, so any difference is a fault of the timeline.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <Demuxer/Demuxer.h>
#include <support/TestMedia.h>

#include "ProgramRun.h"
#include "Wav.h"

namespace Vexmor::Host {
namespace {

using ::Vexmor::Test::PcmCodecOf;
using ::Vexmor::Test::ReadWav;
using ::Vexmor::Test::Wav;

std::int64_t AudioDuration(const std::string& path) {
    auto demuxer = Demuxer::Open(path);
    return demuxer->GetStream(static_cast<unsigned>(demuxer->FindFirstStream(MEDIA_TYPE_AUDIO)))->GetDuration();
}

double ProbedSeconds(const std::string& path, const std::string& entries) {
    const std::string out = ::Vexmor::Test::OutputOf("ffprobe -v error -select_streams a:0 -show_entries " + entries +
                                                     " -of csv=p=0 " + ::Vexmor::Test::Quoted(path));
    try {
        return std::stod(out);
    } catch (const std::logic_error&) {
        return 0;  // N/A: no start, or the first frame at it
    }
}

// Where the reference decoder's first sample lies on the file's timeline, in
// samples: its first frame's time after the file's start. A codec that drops
// leading samples itself (Opus's pre-skip) starts that much later.
std::size_t ReferenceLead(const std::string& path, int rate) {
    const double start = ProbedSeconds(path, "format=start_time");
    const double first = ProbedSeconds(path, "frame=pts_time");
    return static_cast<std::size_t>(std::max(0.0, std::round((first - start) * rate)));
}

class AudioConformanceTest : public ::testing::TestWithParam<const char*> {};

TEST_P(AudioConformanceTest, WavSamplesEqualTheReferenceDecodersFromTheStart) {
    const std::string path = ::Vexmor::Test::MediaPath(GetParam());
    const std::string name = std::string(GetParam());
    const std::string ours = ::testing::TempDir() + "avunpack_" + name + ".wav";
    const std::string theirs = ::testing::TempDir() + "ffmpeg_" + name + ".wav";
    ::Vexmor::Test::OutputOf(::Vexmor::Test::Quoted(AVUNPACK_PROGRAM) + " decode " + ::Vexmor::Test::Quoted(path) + " --stream a:0 --wav " +
                   ::Vexmor::Test::Quoted(ours));
    const Wav plugin = ReadWav(ours);
    ::Vexmor::Test::OutputOf("ffmpeg -nostdin -hide_banner -loglevel error -y -i " + ::Vexmor::Test::Quoted(path) + " -map 0:a:0 -c:a " +
                   PcmCodecOf(plugin) + " -f wav " + ::Vexmor::Test::Quoted(theirs));
    Wav reference = ReadWav(theirs);
    const std::size_t frameBytes = static_cast<std::size_t>(plugin.channels * plugin.bits / 8);
    reference.data.insert(reference.data.begin(), ReferenceLead(path, reference.rate) * frameBytes, 0);
    std::remove(ours.c_str());
    std::remove(theirs.c_str());

    ASSERT_EQ(plugin.channels, reference.channels);
    ASSERT_EQ(plugin.rate, reference.rate);
    ASSERT_EQ(plugin.bits, reference.bits);
    const std::int64_t duration = AudioDuration(path);
    const auto expectedSamples = static_cast<double>(duration) * plugin.rate / 1e6;
    const std::size_t pluginSamples = plugin.data.size() / frameBytes;
    const std::size_t referenceSamples = reference.data.size() / frameBytes;
    EXPECT_NEAR(static_cast<double>(pluginSamples), expectedSamples, plugin.rate / 1000.0)
        << "the stream's duration times its rate";

    // Every reference sample that lies within the stream's duration is compared.
    const std::size_t compared = std::min<std::size_t>(referenceSamples, static_cast<std::size_t>(expectedSamples + 0.5));
    ASSERT_GE(pluginSamples, compared);
    std::size_t firstDifference = compared;
    for (std::size_t i = 0; i < compared * frameBytes; ++i) {
        if (plugin.data[i] != reference.data[i]) {
            firstDifference = i / frameBytes;
            break;
        }
    }
    EXPECT_EQ(firstDifference, compared) << "first differing sample";
    for (std::size_t i = referenceSamples * frameBytes; i < plugin.data.size(); ++i) {
        ASSERT_EQ(plugin.data[i], 0) << "past the decoded audio only silence, at byte " << i;
    }
    if (referenceSamples > compared) {
        RecordProperty("reference_samples_past_duration", static_cast<int>(referenceSamples - compared));
        std::cout << name << ": the reference gives " << referenceSamples - compared
                  << " samples past the stream's duration, which the plug-in cuts\n";
    }
}

INSTANTIATE_TEST_SUITE_P(FixtureAudio, AudioConformanceTest,
                         ::testing::ValuesIn(::Vexmor::Test::AudioConformanceFixtures()),
                         [](const auto& info) { return ::Vexmor::Test::FixtureTestName(info.param); });

}  // namespace
}  // namespace Vexmor::Host
