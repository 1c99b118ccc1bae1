// The audio the plug-in writes with --wav is the ffmpeg tool's decode of the
// same stream in the same sample format, sample for sample: it is the same
// libavcodec, so any difference is a fault of the timeline.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include <Demuxer/Demuxer.h>
#include <support/DamagedMedia.h>
#include <support/TestMedia.h>

#include "BadMedia.h"
#include "ProgramRun.h"
#include "Wav.h"

namespace Vexmor::Host {
namespace {

using ::Vexmor::Test::PcmCodecOf;
using ::Vexmor::Test::ReadWav;
using ::Vexmor::Test::Wav;

// The stated end once the stream's packets are read: what reading learns
// (a join that moves the parts after it) moves it.
std::int64_t AudioDuration(const std::string& path) {
    auto demuxer = Demuxer::Open(path);
    const auto stream = demuxer->GetStream(static_cast<unsigned>(demuxer->FindFirstStream(MEDIA_TYPE_AUDIO)));
    while (stream->ReadPacket()) {
    }
    return stream->GetDuration();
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

// The first of the first `frames` frames in which the two decodes differ; `frames` when none does.
std::size_t FirstDifferingFrame(const std::vector<std::uint8_t>& plugin, const std::vector<std::uint8_t>& reference,
                                std::size_t frames, std::size_t frameBytes) {
    for (std::size_t i = 0; i < frames * frameBytes; ++i) {
        if (plugin[i] != reference[i]) return i / frameBytes;
    }
    return frames;
}

TEST_P(AudioConformanceTest, WavSamplesEqualTheReferenceDecodersFromTheStart) {
    const std::string path = ::Vexmor::Test::MediaPath(GetParam());
    const std::string name = std::string(GetParam());
    const std::string ours = ::Vexmor::Test::TempPath("ours_" + name + ".wav");
    const std::string theirs = ::Vexmor::Test::TempPath("ffmpeg_" + name + ".wav");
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
    const std::size_t pluginSamples = plugin.data.size() / frameBytes;
    const std::size_t referenceSamples = reference.data.size() / frameBytes;
    // Silence fills up to the stated end, unless that lies more than ten
    // seconds after the data; decoded samples past it are kept.
    const double statedSamples = static_cast<double>(duration) * plugin.rate / 1e6;
    const bool believed = statedSamples <= static_cast<double>(referenceSamples) + 10.0 * plugin.rate;
    const double expectedSamples = std::max(believed ? statedSamples : 0.0, static_cast<double>(referenceSamples));
    EXPECT_NEAR(static_cast<double>(pluginSamples), expectedSamples, plugin.rate / 1000.0)
        << "the stream's duration times its rate, or the reference's samples";

    // Every reference sample is compared, the last included.
    const std::size_t compared = referenceSamples;
    ASSERT_GE(pluginSamples, compared);
    EXPECT_EQ(FirstDifferingFrame(plugin.data, reference.data, compared, frameBytes), compared)
        << "first differing sample";
    const std::uint8_t zeroLevel = plugin.format == 1 && plugin.bits == 8 ? 0x80 : 0;
    for (std::size_t i = referenceSamples * frameBytes; i < plugin.data.size(); ++i) {
        ASSERT_EQ(plugin.data[i], zeroLevel) << "past the decoded audio only silence, at byte " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(FixtureAudio, AudioConformanceTest, ::testing::ValuesIn(::Vexmor::Test::AudioConformanceFixtures()),
                         [](const auto& info) { return ::Vexmor::Test::FixtureTestName(info.param); });
// A stretch sent twice: the times run back and stay there, and the tool plays
// both copies. Every sample is kept, in order; the end moves with them.
INSTANTIATE_TEST_SUITE_P(RepeatedStretch, AudioConformanceTest,
                         ::testing::Values("repeated_audio_tags.flv", "repeated_audio_tags.mka"),
                         [](const auto& info) { return ::Vexmor::Test::FixtureTestName(info.param); });

// The chunks of a decode after a seek to 0, the first stream of each file:
// what the decode from the start gives (a file that starts before 0, GStreamer's
// Opus in WebM, resumed a cluster late).
std::vector<std::string> ChunkLines(const std::string& path, const std::string& arguments) {
    return ::Vexmor::Test::ItemLines(::Vexmor::Test::OutputOf(::Vexmor::Test::Quoted(AVUNPACK_PROGRAM) + " decode " +
                                                             ::Vexmor::Test::Quoted(path) + " --stream a:0 --framemd5" +
                                                             arguments));
}

class SeekToZeroTest : public ::testing::TestWithParam<const char*> {};

TEST_P(SeekToZeroTest, GivesWhatTheDecodeFromTheStartGives) {
    const std::string path = ::Vexmor::Test::MediaPath(GetParam());
    const auto fromStart = ChunkLines(path, "");
    ASSERT_FALSE(fromStart.empty());
    EXPECT_EQ(ChunkLines(path, " --seek 0"), fromStart);
}

INSTANTIATE_TEST_SUITE_P(FixtureAudio, SeekToZeroTest, ::testing::ValuesIn(::Vexmor::Test::AudioConformanceFixtures()),
                         [](const auto& info) { return ::Vexmor::Test::FixtureTestName(info.param); });

// Chained Ogg: links joined with cat, the second in another format. Every
// link follows the one before on one timeline, each decoded in its own format:
// converted to the first link's format, the samples are the tool's (which
// converts the same way), and a seek into the second link gives its format.
// A link at another rate has other block sizes, which libavformat's stamps
// of it do not follow; a link's last packet may end before the one before it.
struct ChainedCase {
    const char* file;
    int firstRate;
    int secondRate;
    int secondChannels;
};

void PrintTo(const ChainedCase& c, std::ostream* out) { *out << c.file; }

class ChainedOggTest : public ::testing::TestWithParam<ChainedCase> {};

TEST_P(ChainedOggTest, EveryLinkIsDecodedInItsOwnFormatOneAfterTheOther) {
    const std::string path = ::Vexmor::Test::MediaPath(GetParam().file);
    const std::string name = std::string(GetParam().file);
    const std::string ours = ::testing::TempDir() + "avunpack_" + name + ".wav";
    const std::string theirs = ::testing::TempDir() + "ffmpeg_" + name + ".wav";
    const std::string rate = std::to_string(GetParam().firstRate);
    const std::string decode = ::Vexmor::Test::OutputOf(
        ::Vexmor::Test::Quoted(AVUNPACK_PROGRAM) + " decode " + ::Vexmor::Test::Quoted(path) +
        " --stream a:0 --sample-format s16 --rate " + rate + " --channels 2 --wav " + ::Vexmor::Test::Quoted(ours));
    ::Vexmor::Test::OutputOf("ffmpeg -nostdin -hide_banner -loglevel error -y -i " + ::Vexmor::Test::Quoted(path) +
                             " -map 0:a:0 -c:a pcm_s16le -ar " + rate + " -ac 2 -f wav " + ::Vexmor::Test::Quoted(theirs));
    const Wav plugin = ReadWav(ours);
    Wav reference = ReadWav(theirs);
    std::remove(ours.c_str());
    std::remove(theirs.c_str());

    for (const char* fault : {"Silence in gaps", "dropped early", "off the clock", "not filled"}) {
        EXPECT_EQ(decode.find(fault), std::string::npos) << decode;
    }
    constexpr std::size_t FRAME = 4;  // s16 stereo
    reference.data.insert(reference.data.begin(), ReferenceLead(path, GetParam().firstRate) * FRAME, 0);
    const std::size_t pluginSamples = plugin.data.size() / FRAME;
    const std::size_t bothLinks = 4 * static_cast<std::size_t>(GetParam().firstRate);  // 2 s each
    const double dataEnd = static_cast<double>(pluginSamples) * 1e6 / GetParam().firstRate;
    const std::int64_t duration = AudioDuration(path);
    EXPECT_NEAR(static_cast<double>(duration), dataEnd, 1'000.0) << "the stated end is where the data ends";
    // A lead before the first sample and the decoder's first packet of a link add a few ms.
    EXPECT_NEAR(dataEnd, 4'000'000.0, 100'000.0) << "both links";
    ASSERT_GE(pluginSamples, bothLinks);
    EXPECT_GE(pluginSamples, reference.data.size() / FRAME) << "every sample the tool gives";
    // A change of rate leaves the resamplers' last few samples to differ.
    const std::size_t tail = GetParam().secondRate == GetParam().firstRate ? 0 : 64;
    const std::size_t compared = std::min(plugin.data.size(), reference.data.size()) / FRAME - tail;
    ASSERT_GE(compared, bothLinks - tail);
    EXPECT_EQ(FirstDifferingFrame(plugin.data, reference.data, compared, FRAME), compared)
        << "first differing sample";

    const std::string afterSeek = ::Vexmor::Test::OutputOf(::Vexmor::Test::Quoted(AVUNPACK_PROGRAM) + " decode " +
                                                           ::Vexmor::Test::Quoted(path) +
                                                           " --stream a:0 --seek 3 --framemd5");
    std::istringstream lines(afterSeek);
    std::int64_t samples = 0;
    bool first = true;
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        long long time = 0, itemDuration = 0, count = 0;
        int itemRate = 0, channels = 0;
        char format[16] = {};
        ASSERT_EQ(std::sscanf(line.c_str(), "%lld, %lld, %15[^,], %d, %d, %lld", &time, &itemDuration, format,
                              &itemRate, &channels, &count), 6) << line;
        if (first) {
            EXPECT_EQ(time, 3'000'000);
        }
        first = false;
        EXPECT_EQ(itemRate, GetParam().secondRate) << line;
        EXPECT_EQ(channels, GetParam().secondChannels) << line;
        samples += count;
    }
    const double secondRate = GetParam().secondRate;
    EXPECT_NEAR(static_cast<double>(samples), static_cast<double>(duration - 3'000'000) * secondRate / 1e6,
                secondRate / 1000.0)
        << "the second link from 3 s to its end";
}

INSTANTIATE_TEST_SUITE_P(ChainedLinks, ChainedOggTest,
                         // libavcodec's Opus decoder keeps the first link's two channels.
                         ::testing::Values(ChainedCase{"chained_channels.ogg", 48000, 48000, 1},
                                           ChainedCase{"chained_rate.ogg", 48000, 44100, 2},
                                           ChainedCase{"chained_rate_down.ogg", 44100, 22050, 2},
                                           ChainedCase{"chained_rate_up.ogg", 22050, 44100, 2},
                                           ChainedCase{"chained_rate_8000.ogg", 8000, 48000, 2},
                                           ChainedCase{"chained_opus.opus", 48000, 48000, 2}),
                         [](const auto& info) { return ::Vexmor::Test::FixtureTestName(info.param.file); });

// A chained Ogg file whose first link lost its audio pages and whose second
// link lost its setup header: the reader gives the stream the second link's
// rate, while the decoder goes on with the first link's headers and decodes
// the second link's packets with them (as the tool does). Every sample the tool
// decodes is kept, one after the other from the start as the packets' own
// lengths place them: none dropped as early, no silence between them.
class DamagedChainedOggTest : public ::testing::TestWithParam<const char*> {};

// The first frame of the audio that is not digital silence; the frame count when none is.
std::size_t FirstSoundingFrame(const Wav& wav) {
    const std::size_t frameBytes = wav.FrameBytes();
    for (std::size_t i = 0; i < wav.data.size(); ++i) {
        if (wav.data[i] != 0) return i / frameBytes;
    }
    return wav.Samples();
}

TEST_P(DamagedChainedOggTest, EverySampleTheToolDecodesFollowsOnFromTheStart) {
    const std::string name = std::string("lost_pages_") + GetParam();
    const std::string path = ::Vexmor::Test::ChainedOggWithoutFirstAudioAndSecondSetup(GetParam());
    const std::string ours = ::Vexmor::Test::TempPath("ours_" + name + ".wav");
    const std::string theirs = ::Vexmor::Test::TempPath("ffmpeg_" + name + ".wav");
    const std::string decode = ::Vexmor::Test::OutputOf(::Vexmor::Test::Quoted(AVUNPACK_PROGRAM) + " decode " +
                                                        ::Vexmor::Test::Quoted(path) + " --stream a:0 --wav " +
                                                        ::Vexmor::Test::Quoted(ours));
    const Wav plugin = ReadWav(ours);
    ::Vexmor::Test::OutputOf("ffmpeg -nostdin -hide_banner -loglevel quiet -y -i " + ::Vexmor::Test::Quoted(path) +
                             " -map 0:a:0 -c:a " + PcmCodecOf(plugin) + " -f wav " + ::Vexmor::Test::Quoted(theirs));
    const Wav reference = ReadWav(theirs);

    for (const char* fault : {"dropped early", "Silence in gaps"}) {
        EXPECT_EQ(decode.find(fault), std::string::npos) << decode;
    }
    ASSERT_EQ(plugin.rate, reference.rate);
    ASSERT_EQ(plugin.channels, reference.channels);
    ASSERT_GT(reference.Samples(), static_cast<std::size_t>(reference.rate / 2)) << "the second link's packets";
    const std::size_t sounding = FirstSoundingFrame(plugin);
    const std::size_t referenceSounding = FirstSoundingFrame(reference);
    ASSERT_GE(sounding, referenceSounding);
    const std::size_t lead = sounding - referenceSounding;
    // The first packet starts the file; the codec's first packet gives no samples.
    EXPECT_LT(lead, static_cast<std::size_t>(plugin.rate / 10)) << "silence before the first decoded sample";
    const std::size_t frameBytes = plugin.FrameBytes();
    ASSERT_GE(plugin.data.size(), (lead + reference.Samples()) * frameBytes);
    const auto placed = plugin.data.begin() + static_cast<std::ptrdiff_t>(lead * frameBytes);
    EXPECT_TRUE(std::equal(reference.data.begin(), reference.data.end(), placed)) << "every sample the tool decodes, in order";
    EXPECT_TRUE(std::all_of(placed + static_cast<std::ptrdiff_t>(reference.data.size()), plugin.data.end(),
                            [](std::uint8_t byte) { return byte == 0; }))
        << "past the decoded audio only silence";
}

TEST_P(DamagedChainedOggTest, ASeekGivesTheSamplesTheDecodeFromTheStartHasThere) {
    const std::string path = ::Vexmor::Test::ChainedOggWithoutFirstAudioAndSecondSetup(GetParam());
    const std::string fromStart = ::Vexmor::Test::TempPath(std::string("from_start_") + GetParam() + ".wav");
    const std::string afterSeek = ::Vexmor::Test::TempPath(std::string("after_seek_") + GetParam() + ".wav");
    const std::string decode = ::Vexmor::Test::Quoted(AVUNPACK_PROGRAM) + " decode " + ::Vexmor::Test::Quoted(path) + " --stream a:0";
    ::Vexmor::Test::OutputOf(decode + " --wav " + ::Vexmor::Test::Quoted(fromStart));
    ::Vexmor::Test::OutputOf(decode + " --seek 1 --wav " + ::Vexmor::Test::Quoted(afterSeek));
    const Wav whole = ReadWav(fromStart);
    const Wav sought = ReadWav(afterSeek);

    ASSERT_EQ(sought.rate, whole.rate);
    const std::size_t second = static_cast<std::size_t>(whole.rate) * whole.FrameBytes();
    ASSERT_GT(whole.data.size(), second);
    ASSERT_EQ(sought.data.size(), whole.data.size() - second);
    EXPECT_TRUE(std::equal(sought.data.begin(), sought.data.end(), whole.data.begin() + static_cast<std::ptrdiff_t>(second)));
}

// Links whose rates differ both ways, and one whose later link's last packet ends early.
INSTANTIATE_TEST_SUITE_P(ChainedLinks, DamagedChainedOggTest,
                         ::testing::Values("chained_rate_up.ogg", "chained_rate_down.ogg", "chained_rate_8000.ogg"),
                         [](const auto& info) { return ::Vexmor::Test::FixtureTestName(info.param); });

std::uint32_t BE(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<std::uint8_t>(bytes[at + i]);
    return value;
}

void PutBE(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (24 - 8 * i));
}

// An MP4 of one audio track in one chunk whose sample size table was damaged:
// the second sample holds the rest of the track, and the frame `damaged` in
// it is overwritten with 0xFF.
std::string WriteRestInOnePacket(const std::string& source, std::size_t damaged) {
    std::ifstream in(source, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t stsz = bytes.find("stsz");
    const std::size_t stco = bytes.find("stco");
    if (stsz == std::string::npos || stco == std::string::npos || BE(bytes, stco + 8) != 1 || BE(bytes, stsz + 8) != 0) {
        throw std::runtime_error(source + " is no MP4 of one chunk with a sample size table");
    }
    const std::size_t count = BE(bytes, stsz + 12);
    std::vector<std::uint32_t> sizes;
    for (std::size_t i = 0; i < count; ++i) sizes.push_back(BE(bytes, stsz + 16 + 4 * i));
    std::uint32_t rest = 0;
    for (std::size_t i = 1; i < count; ++i) rest += sizes[i];
    PutBE(bytes, stsz + 16 + 4, rest);
    std::size_t at = BE(bytes, stco + 12);
    for (std::size_t i = 0; i < damaged; ++i) at += sizes[i];
    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), sizes[damaged], '\xff');
    const std::string path = ::testing::TempDir() + "aac_rest_in_one_packet.m4a";
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// The first audio stream of path as avunpack writes it with --wav, and as the
// tool decodes it (its lead before the first frame as silence).
struct RemovedAtTheEnd {
    std::vector<std::string> files;
    ~RemovedAtTheEnd() {
        for (const std::string& file : files) std::remove(file.c_str());
    }
};

std::pair<Wav, Wav> BothDecodes(const std::string& path, const std::string& tag) {
    const std::string ours = ::testing::TempDir() + "avunpack_" + tag + ".wav";
    const std::string theirs = ::testing::TempDir() + "ffmpeg_" + tag + ".wav";
    const RemovedAtTheEnd removed{{ours, theirs}};
    // Damaged times must not fill a disk with silence: 256 MiB at most.
    ::Vexmor::Test::OutputOf("ulimit -f 262144; " + ::Vexmor::Test::Quoted(AVUNPACK_PROGRAM) + " decode " +
                             ::Vexmor::Test::Quoted(path) + " --stream a:0 --wav " + ::Vexmor::Test::Quoted(ours));
    const Wav plugin = ReadWav(ours);
    ::Vexmor::Test::OutputOf("ffmpeg -nostdin -hide_banner -loglevel quiet -y -i " + ::Vexmor::Test::Quoted(path) +
                             " -map 0:a:0 -c:a " + PcmCodecOf(plugin) + " -f wav " + ::Vexmor::Test::Quoted(theirs));
    Wav reference = ReadWav(theirs);
    const std::size_t frameBytes = static_cast<std::size_t>(plugin.channels * plugin.bits / 8);
    reference.data.insert(reference.data.begin(), ReferenceLead(path, reference.rate) * frameBytes, 0);
    return {plugin, reference};
}

// libavcodec gives up the rest of a packet at a frame that fails: the frames
// before it are kept, and what comes is what the tool decodes.
TEST(DamagedAudioConformanceTest, APacketWithAFailingFrameGivesEverySampleTheToolDecodes) {
    const std::string path = WriteRestInOnePacket(::Vexmor::Test::MediaPath("aac.m4a"), 6);
    const auto [plugin, reference] = BothDecodes(path, "rest_in_one_packet");
    std::remove(path.c_str());
    const std::size_t frameBytes = static_cast<std::size_t>(plugin.channels * plugin.bits / 8);
    ASSERT_GT(reference.data.size(), 4 * 1024 * frameBytes) << "the frames before the damaged one";
    ASSERT_GE(plugin.data.size(), reference.data.size());
    EXPECT_TRUE(std::equal(reference.data.begin(), reference.data.end(), plugin.data.begin()));
}

struct DamageCase {
    const char* name;
    const char* source;
    std::string (*damage)(const std::string&);
};

void PrintTo(const DamageCase& test, std::ostream* out) { *out << test.name; }

class DamagedTimesConformanceTest : public ::testing::TestWithParam<DamageCase> {};

// Times that damage made wrong: every sample the tool decodes follows on from
// the start, with no silence between.
TEST_P(DamagedTimesConformanceTest, EverySampleTheToolDecodesFollowsOnWithoutSilence) {
    const DamageCase& test = GetParam();
    const std::string source = test.source;
    const std::string path = ::testing::TempDir() + "leap_" + test.name + "_" + std::to_string(::getpid()) +
                             source.substr(source.rfind('.'));
    std::ofstream(path, std::ios::binary) << test.damage(::Vexmor::Test::MediaPath(source));
    const RemovedAtTheEnd removed{{path}};
    const auto [plugin, reference] = BothDecodes(path, test.name);
    const std::size_t frameBytes = static_cast<std::size_t>(plugin.channels * plugin.bits / 8);
    ASSERT_GT(reference.data.size(), static_cast<std::size_t>(plugin.rate / 2) * frameBytes) << "half a second";
    // The stated end may add silence after the data, up to ten seconds.
    ASSERT_GE(plugin.data.size(), reference.data.size());
    ASSERT_LE(plugin.data.size(), reference.data.size() + static_cast<std::size_t>(plugin.rate) * 10 * frameBytes);
    EXPECT_TRUE(std::equal(reference.data.begin(), reference.data.end(), plugin.data.begin()));
}

INSTANTIATE_TEST_SUITE_P(
    Damaged, DamagedTimesConformanceTest,
    ::testing::Values(
        // Times that leap days or weeks ahead were filled with silence 0.1 s
        // at a time, for ever: they are not believed.
        DamageCase{"flv_tags_12_days_later", "mp3.flv",
                   [](const std::string& source) {
                       return ::Vexmor::Test::FlvWithTimesLeapingAtTheMiddle(source, 1u << 30);
                   }},
        DamageCase{"avi_time_scale", "gst_mp3.avi", ::Vexmor::Test::AviWithAHugeTimeScale},
        // The last page's packets were timed from a page before it that the
        // reader skipped, far from where libavformat has them: all were cut
        // before the window.
        DamageCase{"speex_last_page_alone", "speexenc.spx", ::Vexmor::Test::OggWithOnlyItsLastAudioPageWhole}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Vexmor::Host
