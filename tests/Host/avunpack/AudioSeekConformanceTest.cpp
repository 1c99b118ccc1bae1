// After a seek, the audio the plug-in writes equals its own decode from the
// start, from the sought position on: the same samples at the same times.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <Demuxer/Demuxer.h>
#include <support/TestMedia.h>

#include "ProgramRun.h"
#include "Wav.h"

namespace Vexmor::Host {
namespace {

using ::Vexmor::Test::OutputOf;
using ::Vexmor::Test::Quoted;
using ::Vexmor::Test::ReadWav;
using ::Vexmor::Test::Wav;

// How closely a codec's samples after a seek follow the decode from the start.
struct Convergence {
    // Samples after the position that may differ while the codec converges.
    std::size_t settling = 0;
    // The largest difference allowed after that, full scale 1.
    double tolerance = 0;
    const char* why = "lossless: the same samples";
};

// Lossless codecs are exact from the position on; the lossy ones below are
// exact or near it once the pre-roll has filled their state.
Convergence ConvergenceOf(const std::string& codec) {
    static const std::map<std::string, Convergence> lossy = {
        // Noise substitution draws from a random state that a flush does not
        // reset: noise-filled bands differ, for ever, by up to 0.005 here.
        {"aac", {0, 1e-2, "AAC noise substitution uses an unreset random state"}},
        {"ac3", {0, 1e-3, "AC-3 dither uses an unreset random state"}},
        {"mp3", {0, 0, "MP3 after the bit reservoir's frames of pre-roll"}},
        // The synthesis filter's dither state starts again at a flush: the
        // samples differ by one 16-bit step, for ever.
        {"mp2", {0, 1.0 / 32768, "MP2 dither state restarts at a flush: within one 16-bit step"}},
        {"vorbis", {0, 0, "Vorbis after a packet of pre-roll"}},
        // Opus's decoder state converges over its pre-roll without becoming
        // bit-exact: what remains is far below audibility.
        {"opus", {0, 1e-4, "Opus after 1 s of pre-roll"}},
        // Speex's memories come close after its pre-roll, on some sounds
        // never sample for sample.
        {"speex", {0, 1e-3, "Speex after 2 s of pre-roll"}},
    };
    const auto found = lossy.find(codec);
    return found == lossy.end() ? Convergence{} : found->second;
}

// Fixtures whose samples after a seek are known to differ, and why; the
// test still measures them, prints the finding, and fails once they match.
const std::map<std::string, const char*>& OpenFindings() {
    static const std::map<std::string, const char*> findings = {};
    return findings;
}

// Positions to seek to besides the four every fixture gets: ones that fall
// between two samples where the first sample lies between two of the rate
// (Opus's pre-skip rounded to mkvmerge's 22050 Hz ticks: 311.28 samples).
const std::map<std::string, std::vector<std::int64_t>>& ExtraPositions() {
    static const std::map<std::string, std::vector<std::int64_t>> positions = {
        {"opusenc_22k.mka", {1000014, 1250011, 2000013}},
        // Into the last part, 0.2 s after a join.
        {"ts_short_last_part.ts", {4100000}},
        // Into the part after an inserted one, whose joins a fresh reader does not know.
        {"ts_inserted_part.ts", {6000000}},
        // Past the packets read at the stream's start (to 2.3 s).
        {"oggenc_sync.mka", {2350000, 2450011, 2550000}},
    };
    return positions;
}

struct Chunk {
    std::int64_t time = 0;
    std::int64_t duration = 0;
    int rate = 0;
    std::int64_t samples = 0;
};

std::vector<Chunk> ChunksOf(const std::string& framemd5) {
    std::vector<Chunk> chunks;
    std::istringstream lines(framemd5);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        Chunk chunk;
        std::string format;
        int channels = 0;
        char comma = 0;
        std::istringstream fields(line);
        fields >> chunk.time >> comma >> chunk.duration >> comma;
        std::getline(fields, format, ',');
        fields >> chunk.rate >> comma >> channels >> comma >> chunk.samples;
        chunks.push_back(chunk);
    }
    return chunks;
}

std::int64_t AudioDuration(const std::string& path) {
    auto demuxer = Demuxer::Open(path);
    return demuxer->GetStream(static_cast<unsigned>(demuxer->FindFirstStream(MEDIA_TYPE_AUDIO)))->GetDuration();
}

std::string Seconds(std::int64_t us) {
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%06lld", static_cast<long long>(us / 1000000),
                  static_cast<long long>(us % 1000000));
    return text;
}

std::string AudioCodecOf(const std::string& fixture) {
    for (const auto& stream : ::Vexmor::Test::MediaStreams(fixture)) {
        if (stream.kind == MEDIA_TYPE_AUDIO) return stream.codec;
    }
    return {};
}

class AudioSeekConformanceTest : public ::testing::TestWithParam<const char*> {
protected:
    std::string Decode(const std::string& options) {
        return OutputOf(Quoted(AVUNPACK_PROGRAM) + " decode " + Quoted(m_path) + " --stream a:0 " + options);
    }
    Wav DecodeWav(const std::string& options) {
        const std::string wav = ::testing::TempDir() + "avunpack_seek_" + ::Vexmor::Test::FixtureTestName(GetParam()) + ".wav";
        Decode(options + " --wav " + Quoted(wav));
        Wav read = ReadWav(wav);
        std::remove(wav.c_str());
        return read;
    }

    const std::string m_path = ::Vexmor::Test::MediaPath(GetParam());
};

// Chunks start at the position, follow each other to the microsecond, and
// last as long as their samples (to the window end, within a sample).
void ExpectChunksTileFrom(const std::vector<Chunk>& chunks, std::int64_t position) {
    if (chunks.empty()) return;
    EXPECT_EQ(chunks.front().time, position) << "the first chunk's time";
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        const Chunk& chunk = chunks[i];
        const double exact = static_cast<double>(chunk.samples) * 1e6 / chunk.rate;
        EXPECT_LE(std::abs(static_cast<double>(chunk.duration) - exact), 0.5e6 / chunk.rate + 1)
            << "chunk " << i << " at " << chunk.time << " us: " << chunk.samples << " samples";
        if (i + 1 < chunks.size()) {
            EXPECT_EQ(chunks[i + 1].time, chunk.time + chunk.duration) << "chunk " << i + 1 << " follows chunk " << i;
        }
    }
}

TEST_P(AudioSeekConformanceTest, SamplesAfterASeekEqualTheDecodeFromTheStart) {
    const Convergence convergence = ConvergenceOf(AudioCodecOf(GetParam()));
    const auto finding = OpenFindings().find(GetParam());
    const bool open = finding != OpenFindings().end();
    bool anyDiffers = false;
    const Wav sequential = DecodeWav("");
    const std::int64_t duration = AudioDuration(m_path);
    std::vector<std::int64_t> positions = {0, duration / 2, std::max<std::int64_t>(duration - 1000000, 0),
                                           duration + 1000000};
    if (const auto extra = ExtraPositions().find(GetParam()); extra != ExtraPositions().end()) {
        positions.insert(positions.end(), extra->second.begin(), extra->second.end());
    }
    for (const std::int64_t position : positions) {
        SCOPED_TRACE("seek to " + Seconds(position) + " s; " + convergence.why);
        const std::string seek = "--seek " + Seconds(position);
        ExpectChunksTileFrom(ChunksOf(Decode(seek + " --framemd5")), position);
        const Wav sought = DecodeWav(seek);
        if (sought.Samples() == 0 && static_cast<std::int64_t>(sequential.Samples()) * 1000000 <= position * sequential.rate) continue;
        ASSERT_EQ(sought.channels, sequential.channels);
        ASSERT_EQ(sought.rate, sequential.rate);
        ASSERT_EQ(sought.bits, sequential.bits);
        auto from = static_cast<std::size_t>((position * sequential.rate + 500000) / 1000000);
        // A position exactly between two samples may start with either: the
        // microseconds of the clock decide.
        const bool tie = position * sequential.rate % 1000000 == 500000;
        if (tie && from > 0 && from <= sequential.Samples() && sought.Samples() == sequential.Samples() - from + 1) --from;
        const std::size_t left = sequential.Samples() > from ? sequential.Samples() - from : 0;

        const std::size_t channels = static_cast<std::size_t>(sequential.channels);
        const std::size_t compared = std::min(left, sought.Samples());
        std::size_t firstOff = compared;
        double largest = 0;
        for (std::size_t i = convergence.settling * channels; i < compared * channels; ++i) {
            const double difference = std::abs(sought.Value(i) - sequential.Value(from * channels + i));
            largest = std::max(largest, difference);
            if (difference > convergence.tolerance && firstOff == compared) firstOff = i / channels;
        }
        const bool countDiffers = std::abs(static_cast<double>(sought.Samples()) - static_cast<double>(left)) > 1.0;
        if (open) {
            anyDiffers = anyDiffers || firstOff != compared || countDiffers;
            std::cout << GetParam() << " at " << Seconds(position) << " s: " << sought.Samples() << " samples of "
                      << left << ", first differing sample " << firstOff << " of " << compared
                      << ", largest difference " << largest << "\n";
            continue;
        }
        EXPECT_NEAR(static_cast<double>(sought.Samples()), static_cast<double>(left), 1.0) << "samples after the seek";
        EXPECT_EQ(firstOff, compared) << "first sample after the position that differs; largest difference "
                                      << largest;
    }
    if (open) {
        EXPECT_TRUE(anyDiffers) << "fixed: " << finding->second;
        std::cout << "open finding: " << finding->second << "\n";
    }
}

// The conformance fixtures, and writers whose times lie off the sample grid.
std::vector<const char*> SeekFixtures() {
    std::vector<const char*> fixtures = ::Vexmor::Test::AudioConformanceFixtures();
    fixtures.insert(fixtures.end(),
                    // oggenc_sync.mka (mkvmerge --sync): stamps stretched against the
                    // samples, 114 to 29 samples early from 0.5 to 2.6 s; a seek past the
                    // packets read at the stream's start learns the count on up to its own.
                    {"lame.mka", "oggenc_sync.mka", "oggenc_11k_51.mka", "opusenc_22k.mka", "opusenc_22k_sync.mka",
                     "gst_av_subs.mkv", "mkvmerge_ac3.mka", "flac_ms.mka",
                     "pcm_ms.mka", "sox_adpcm_ms.wav", "adpcm_ms.wav", "gst_vorbis.mka",
                     // PCM whose packets after a seek start at the sample sought.
                     "sox_51_s24.wav",
                     // Codec state that a pre-roll does not bring back.
                     "sox_gsm.wav", "sox_gsm_square.wav", "g726.wav", "adpcm_ima_qt.mov",
                     // MP3 whose frames take their data from far back.
                     "gst_mp3_32k.mp3", "gst_mp3_8k.mp3",
                     // Ogg pages of many packets.
                     "speexenc.spx"});
    return fixtures;
}

INSTANTIATE_TEST_SUITE_P(FixtureAudio, AudioSeekConformanceTest, ::testing::ValuesIn(SeekFixtures()),
                         [](const auto& info) { return ::Vexmor::Test::FixtureTestName(info.param); });

// Audio the host's resampler converts to another rate: the filter reaches
// over samples before the ones it makes and repeats its phase only every few
// samples, so a seek reads from before the position. After it every sample
// equals the decode from the start, and every chunk begins at that decode's
// time for its first sample: within half a sample of the decoder's, whose
// clock restarts at the position (a conversion at the same rate keeps its
// times, and the last chunk ends where the decoder's last chunk ends).
struct ResampledCase {
    const char* file;
    const char* conversion;
    // Where the seeks are known to differ, and why; measured, printed, and a
    // failure once they match.
    const char* finding = nullptr;
    // Positions in place of the ones every case gets (a part of the file
    // whose seeks match while others do not), and the test name's suffix.
    std::vector<std::int64_t> positions = {};
    const char* suffix = "";
};

void PrintTo(const ResampledCase& c, std::ostream* out) { *out << c.file << " " << c.conversion; }

struct Line {
    std::int64_t time = 0;
    std::int64_t duration = 0;
    long samples = 0;
    std::string md5;
};

std::vector<Line> LinesOf(const std::string& framemd5) {
    std::vector<Line> lines;
    std::istringstream in(framemd5);
    for (std::string text; std::getline(in, text);) {
        if (text.empty() || text[0] == '#') continue;
        Line line;
        char format[16] = {};
        char md5[40] = {};
        int rate = 0;
        int channels = 0;
        long long time = 0;
        long long duration = 0;
        if (std::sscanf(text.c_str(), "%lld, %lld, %15[^,], %d, %d, %ld, %39s", &time, &duration, format, &rate,
                        &channels, &line.samples, md5) != 7) {
            ADD_FAILURE() << "not a chunk line: " << text;
            continue;
        }
        line.time = time;
        line.duration = duration;
        line.md5 = md5;
        lines.push_back(line);
    }
    return lines;
}

// The decode from the start's chunks, each with the index of its first sample.
class SampleTimes {
public:
    SampleTimes(const std::vector<Line>& lines, int rate) : m_lines(lines), m_rate(rate) {
        std::size_t first = 0;
        for (const Line& line : m_lines) {
            m_firsts.push_back(first);
            first += static_cast<std::size_t>(line.samples);
        }
        m_total = first;
    }

    // The sample that the chunk across time has there, by the chunk's own time.
    std::size_t SampleAt(std::int64_t time) const {
        for (std::size_t i = 0; i < m_lines.size(); ++i) {
            const Line& line = m_lines[i];
            if (time >= line.time + line.duration) continue;
            const std::int64_t into = std::max<std::int64_t>(0, time - line.time);
            return m_firsts[i] + static_cast<std::size_t>(std::min<std::int64_t>(
                                      line.samples, (into * m_rate + 500000) / 1000000));
        }
        return m_total;
    }

    // The time the decode from the start gives the sample (the end after its last).
    std::int64_t TimeOf(std::size_t sample) const {
        for (std::size_t i = 0; i < m_lines.size(); ++i) {
            if (sample >= m_firsts[i] + static_cast<std::size_t>(m_lines[i].samples)) continue;
            return m_lines[i].time + static_cast<std::int64_t>(sample - m_firsts[i]) * 1000000 / m_rate;
        }
        return m_lines.empty() ? 0 : m_lines.back().time + m_lines.back().duration;
    }

private:
    std::vector<Line> m_lines;
    std::vector<std::size_t> m_firsts;
    std::size_t m_total = 0;
    int m_rate;
};

// Chunks after a seek, from sample first of the decode from the start on,
// that begin more than slack away from that decode's time for their first
// sample; the last one's end counts too.
std::size_t ChunksOffTheDecodeFromTheStart(const std::vector<Line>& sought, const SampleTimes& times,
                                           std::size_t first, std::int64_t slack) {
    std::size_t off = 0;
    std::size_t sample = first;
    for (std::size_t i = 0; i < sought.size(); ++i) {
        if (i > 0 && std::abs(sought[i].time - times.TimeOf(sample)) > slack) ++off;
        sample += static_cast<std::size_t>(sought[i].samples);
    }
    if (!sought.empty() && std::abs(sought.back().time + sought.back().duration - times.TimeOf(sample)) > slack) ++off;
    return off;
}

class ResampledSeekConformanceTest : public ::testing::TestWithParam<ResampledCase> {
protected:
    std::string Decode(const std::string& options) {
        return OutputOf(Quoted(AVUNPACK_PROGRAM) + " decode " + Quoted(m_path) + " --stream a:0 " +
                        GetParam().conversion + " " + options);
    }
    Wav DecodeWav(const std::string& options) {
        const std::string wav =
            ::testing::TempDir() + "avunpack_resampled_seek_" + ::Vexmor::Test::FixtureTestName(GetParam().file) +
            GetParam().suffix + ".wav";
        Decode(options + " --wav " + Quoted(wav));
        Wav read = ReadWav(wav);
        std::remove(wav.c_str());
        return read;
    }

    const std::string m_path = ::Vexmor::Test::MediaPath(GetParam().file);
};

TEST_P(ResampledSeekConformanceTest, EverySampleAndChunkAfterASeekAreTheDecodeFromTheStarts) {
    const Convergence convergence = ConvergenceOf(AudioCodecOf(GetParam().file));
    const char* finding = GetParam().finding;
    bool anyDiffers = false;
    const Wav sequential = DecodeWav("");
    const std::vector<Line> sequentialLines = LinesOf(Decode("--framemd5"));
    const std::int64_t duration = AudioDuration(m_path);
    // Half a sample at the decoder's slowest rate, and the microsecond.
    int slowest = sequential.rate;
    const std::string decoded = OutputOf(Quoted(AVUNPACK_PROGRAM) + " decode " + Quoted(m_path) + " --stream a:0 --framemd5");
    for (const Chunk& chunk : ChunksOf(decoded)) slowest = std::min(slowest, chunk.rate);
    const std::int64_t slack = 500000 / slowest + 1;
    const SampleTimes times(sequentialLines, sequential.rate);
    // Positions off any period of the rates, in each link of a chain.
    std::vector<std::int64_t> positions = {0,
                                           duration * 3 / 10,
                                           duration / 2,
                                           duration * 4 / 5,
                                           std::max<std::int64_t>(duration - 1000000, 0),
                                           duration + 1000000};
    if (!GetParam().positions.empty()) positions = GetParam().positions;
    for (const std::int64_t position : positions) {
        SCOPED_TRACE("seek to " + Seconds(position) + " s; " + convergence.why);
        const std::string seek = "--seek " + Seconds(position);
        const std::vector<Line> lines = LinesOf(Decode(seek + " --framemd5"));
        const Wav sought = DecodeWav(seek);
        if (sought.Samples() == 0 && static_cast<std::int64_t>(sequential.Samples()) * 1000000 <= position * sequential.rate) continue;
        ASSERT_EQ(sought.channels, sequential.channels);
        ASSERT_EQ(sought.rate, sequential.rate);
        ASSERT_EQ(sought.bits, sequential.bits);
        ASSERT_FALSE(lines.empty());
        // The sample the decode from the start has at the position by its
        // chunks' times (a filler before the first chunk may not last whole samples).
        std::size_t from = times.SampleAt(position);
        if (from > 0 && from <= sequential.Samples() && sought.Samples() == sequential.Samples() - from + 1 &&
            std::abs(times.TimeOf(from - 1) - position) <= slack) {
            --from;
        }
        const std::size_t left = sequential.Samples() > from ? sequential.Samples() - from : 0;
        const std::size_t channels = static_cast<std::size_t>(sequential.channels);
        const std::size_t compared = std::min(left, sought.Samples());
        std::size_t firstOff = compared;
        double largest = 0;
        for (std::size_t i = 0; i < compared * channels; ++i) {
            const double difference = std::abs(sought.Value(i) - sequential.Value(from * channels + i));
            largest = std::max(largest, difference);
            if (difference > convergence.tolerance && firstOff == compared) firstOff = i / channels;
        }
        const std::size_t chunksOff = ChunksOffTheDecodeFromTheStart(lines, times, from, slack);
        if (finding) {
            anyDiffers = anyDiffers || firstOff != compared || sought.Samples() != left || chunksOff > 0;
            std::cout << GetParam().file << " at " << Seconds(position) << " s: " << sought.Samples() << " samples of "
                      << left << ", first differing sample " << firstOff << " of " << compared
                      << ", largest difference " << largest << ", " << chunksOff << " of " << lines.size()
                      << " chunks off\n";
            continue;
        }
        EXPECT_EQ(lines.front().time, position) << "the first chunk's time";
        EXPECT_EQ(sought.Samples(), left) << "samples after the seek";
        EXPECT_EQ(firstOff, compared) << "first sample after the position that differs; largest difference " << largest;
        EXPECT_EQ(chunksOff, 0u) << "chunks that are not the decode from the start's, of " << lines.size();
    }
    if (finding) {
        EXPECT_TRUE(anyDiffers) << "fixed: " << finding;
        std::cout << "open finding: " << finding << "\n";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Converted, ResampledSeekConformanceTest,
    ::testing::Values(
        // A chained link at half the rate (oggenc, joined with cat).
        ResampledCase{"chained_rate_down.ogg", "--sample-format s16 --rate 44100 --channels 2"},
        // A later link converted from 44.1 kHz: a phase every 147 samples.
        ResampledCase{"chained_rate.ogg", "--sample-format s16 --rate 48000 --channels 2"},
        ResampledCase{"pcm_s16.wav", "--rate 44100"},
        ResampledCase{"gst_vorbis.ogg", "--sample-format s16 --rate 44100"},
        ResampledCase{"lame_16k.mp3", "--sample-format s16 --rate 44100"},
        // The decoded samples begin after 7 ms: the phase counts from there.
        ResampledCase{"opus.webm", "--sample-format s16 --rate 44100"},
        // The second link's conversion begins where the link does: a seek
        // more than a second into it reads from before the link. A seek in
        // the first link off its 8 kHz grid (1.2152 s) gets a decoder whose
        // clock counts from the position, 50 us short of the grid: at the end
        // it fills those 50 us with two samples of silence, which the
        // conversion's last filter span takes in: the last 13 samples differ
        // (by up to 0.005).
        ResampledCase{"chained_rate_8000.ogg", "--sample-format s16 --rate 44100 --channels 2",
                      "a seek off the grid of an earlier link converts the decoder's filler at the end into the "
                      "last samples"},
        // Seeks more than a second into the second link, off the period of
        // its conversion: it restarts at the link, 336 samples of 48 kHz off
        // the first link's period.
        ResampledCase{"chained_rate_8000.ogg", "--sample-format s16 --rate 44100 --channels 2", nullptr,
                      {3'240'533, 3'500'017, 3'999'991}, "_later_link"}),
    [](const auto& info) { return ::Vexmor::Test::FixtureTestName(info.param.file) + info.param.suffix; });

// The lines of one stream in a --framemd5 listing of several, without the stream's index.
std::vector<std::string> LinesOfStream(const std::string& framemd5, const std::string& index) {
    std::vector<std::string> lines;
    std::istringstream in(framemd5);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(index + ", ", 0) == 0) lines.push_back(line.substr(index.size() + 2));
    }
    return lines;
}

struct BesideCase {
    const char* file;
    std::vector<const char*> seeks;
    std::vector<const char*> streamSets;  // each with the audio stream
    const char* audio = "a:0";
    const char* index = "1";  // the audio stream's index in the file
};

class AudioSeekWithOtherStreams : public ::testing::TestWithParam<BesideCase> {};

// Every chunk and its time equal the audio decoded alone, however the other
// streams move the file's landing (a video's key frame before the position).
TEST_P(AudioSeekWithOtherStreams, OpeningOtherStreamsNeverChangesTheAudioAfterASeek) {
    const std::string path = ::Vexmor::Test::MediaPath(GetParam().file);
    auto framemd5 = [&](const std::string& streams, const std::string& seek) {
        return OutputOf(Quoted(AVUNPACK_PROGRAM) + " decode " + Quoted(path) + " --stream " + streams + " --seek " +
                        seek + " --framemd5");
    };
    for (const char* seek : GetParam().seeks) {
        SCOPED_TRACE(std::string("seek to ") + seek + " s");
        // One stream alone has no index column: the first field is the time.
        std::vector<std::string> alone;
        std::istringstream in(framemd5(GetParam().audio, seek));
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line[0] != '#') alone.push_back(line);
        }
        ASSERT_FALSE(alone.empty());
        for (const char* streams : GetParam().streamSets) {
            EXPECT_EQ(LinesOfStream(framemd5(streams, seek), GetParam().index), alone) << "with --stream " << streams;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, AudioSeekWithOtherStreams,
    ::testing::Values(BesideCase{"gst_av_subs.mkv", {"0", "1.5", "3", "4.2"},
                                 {"a:0,s:0", "s:0,a:0", "v:0,a:0,s:0", "a:0,v:0"}},
                      // MP2's output rounding carries its error from frame to frame.
                      BesideCase{"gst_hevc_mp2.ts", {"0", "1.3", "2.5", "3.9"}, {"v:0,a:0", "a:0,v:0"}},
                      BesideCase{"mpeg2.ts", {"0.7", "1.5", "2.6"}, {"v:0,a:0"}},
                      // A track that Matroska's cues leave out cannot be sought by.
                      BesideCase{"gst_two_audio.mka", {"0.5", "1.2", "1.6"}, {"a:0,a:1", "a:1,a:0"}, "a:1", "1"},
                      BesideCase{"gst_two_audio.mka", {"0.5", "1.2", "1.6"}, {"a:0,a:1"}, "a:0", "0"}),
    [](const auto& info) { return ::Vexmor::Test::FixtureTestName(info.param.file) + "_" + (info.param.audio + 2); });

}  // namespace
}  // namespace Vexmor::Host
