#include <Effects/EffectFactory.h>

#include <cmath>
#include <memory>
#include <ostream>
#include <vector>

#include <DataApi/DataFF.h>
#include <DataApi/SampleClock.h>
#include <DataApi/TimeArithmetic.h>
#include <NamesApi/ImplNames.h>

#include <gtest/gtest.h>

namespace Vexmor::Proc {
namespace {

constexpr double PI = 3.14159265358979323846;

Conf::SampleInfo Info(SampleFormats format, int rate, ChannelLayout layout) {
    Conf::SampleInfo info;
    info.Init(format, rate, layout);
    return info;
}

boost::intrusive_ptr<IResample> MakeResample(const Conf::SampleInfo& output) {
    auto effect = CreateEffectFactory()->CreateAudioEffect(IResample::CLASS_ID, ImplNames::DEFAULT);
    auto resample = boost::dynamic_pointer_cast<IResample>(effect);
    EXPECT_TRUE(resample);
    auto format = Conf::CreateFormatCodecAudio("pcm");
    format->SetSampleInfo(output);
    resample->SetFormatCodec(format);
    return resample;
}

// Interleaved S16 stereo of a sine, both channels alike, starting at sample first.
boost::intrusive_ptr<IDataAudio> SineChunk(int first, int count, double frequency, int rate) {
    auto chunk = DataAudioFF::CreateBySampleCount(Info(SAMPLE_FMT_S16, rate, CHANNEL_LAYOUT_STEREO), count);
    auto* samples = reinterpret_cast<std::int16_t*>(chunk->GetBuffer().data[0]);
    for (int i = 0; i < count; ++i) {
        const auto value = static_cast<std::int16_t>(std::lround(12000 * std::sin(2 * PI * frequency * (first + i) / rate)));
        samples[2 * i] = value;
        samples[2 * i + 1] = value;
    }
    chunk->SetTime(std::int64_t{first} * 1000000 / rate);
    return chunk;
}

struct Collected {
    std::vector<float> samples;
    std::vector<std::int64_t> times;
    std::vector<int> counts;
    std::vector<std::int64_t> durations;
};

void Collect(boost::intrusive_ptr<IDataAudio>& chunk, Collected& out) {
    if (!chunk) return;
    ASSERT_EQ(chunk->GetSampleInfo().format, SAMPLE_FMT_FLT);
    ASSERT_EQ(chunk->GetSampleInfo().channels, 1);
    const auto* samples = reinterpret_cast<const float*>(chunk->GetBuffer().data[0]);
    out.samples.insert(out.samples.end(), samples, samples + chunk->GetSampleCount());
    out.times.push_back(chunk->GetTime());
    out.counts.push_back(chunk->GetSampleCount());
    out.durations.push_back(chunk->GetDuration());
}

int ZeroCrossings(const std::vector<float>& samples) {
    int crossings = 0;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        if ((samples[i - 1] < 0) != (samples[i] < 0)) ++crossings;
    }
    return crossings;
}

TEST(Resample, TurnsStereo44kSineIntoMono48kOfTheSameLengthAndPitch) {
    auto resample = MakeResample(Info(SAMPLE_FMT_FLT, 48000, CHANNEL_LAYOUT_MONO));
    Collected out;
    constexpr int CHUNK = 1152;
    for (int first = 0; first < 44100; first += CHUNK) {
        auto chunk = SineChunk(first, std::min(CHUNK, 44100 - first), 1000.0, 44100);
        resample->Process(chunk);
        Collect(chunk, out);
    }
    boost::intrusive_ptr<IDataAudio> flush;
    resample->Process(flush);
    ASSERT_TRUE(flush) << "the held tail comes out on flush";
    Collect(flush, out);

    EXPECT_NEAR(static_cast<double>(out.samples.size()), 48000.0, 4.0);
    EXPECT_NEAR(ZeroCrossings(out.samples), 2000, 4);  // 1 kHz for 1 s
    ASSERT_FALSE(out.times.empty());
    EXPECT_EQ(out.times.front(), 0);
    // Each chunk starts where the previous one ended, to the microsecond.
    for (std::size_t i = 1; i < out.times.size(); ++i) {
        EXPECT_EQ(out.times[i], out.times[i - 1] + out.durations[i - 1]) << "chunk " << i;
    }
    EXPECT_EQ(out.times.back() + out.durations.back(), 1000000);
}

// A conversion whose filter reaches further back than the whole input (one
// sample a second): every second of it comes out, and the chunks tile it.
TEST(Resample, OneSampleASecondBecomes48kOfTheSameLength) {
    auto resample = MakeResample(Info(SAMPLE_FMT_FLT, 48000, CHANNEL_LAYOUT_MONO));
    Collected out;
    constexpr int SECONDS = 10;
    for (int first = 0; first < SECONDS; first += 2) {
        auto chunk = SineChunk(first, 2, 0.1, 1);
        resample->Process(chunk);
        Collect(chunk, out);
    }
    boost::intrusive_ptr<IDataAudio> flush;
    resample->Process(flush);
    Collect(flush, out);

    EXPECT_NEAR(static_cast<double>(out.samples.size()), SECONDS * 48000.0, 48.0);
    ASSERT_FALSE(out.times.empty());
    EXPECT_EQ(out.times.front(), 0);
    for (std::size_t i = 1; i < out.times.size(); ++i) EXPECT_EQ(out.times[i], out.times[i - 1] + out.durations[i - 1]);
    EXPECT_EQ(out.times.back() + out.durations.back(), SECONDS * 1'000'000);
}

// A chunk has at most MAX_PLANES planes: a planar target of more channels
// (the description of a 24-channel Opus stream) is met in its packed form.
TEST(Resample, APlanarTargetOfMoreChannelsThanPlanesGivesItsPackedForm) {
    Conf::SampleInfo target;
    target.Init(SAMPLE_FMT_FLTP, 48000, CHANNEL_LAYOUT_UNKNOWN, 24);
    auto resample = MakeResample(target);
    Conf::SampleInfo input;
    input.Init(SAMPLE_FMT_S16, 48000, CHANNEL_LAYOUT_UNKNOWN, 24);
    boost::intrusive_ptr<IDataAudio> chunk = DataAudioFF::CreateBySampleCount(input, 480);
    chunk->SetTime(0);
    resample->Process(chunk);
    boost::intrusive_ptr<IDataAudio> flush;
    resample->Process(flush);
    const int samples = (chunk ? chunk->GetSampleCount() : 0) + (flush ? flush->GetSampleCount() : 0);
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->GetSampleInfo().format, SAMPLE_FMT_FLT);
    EXPECT_EQ(chunk->GetSampleInfo().channels, 24);
    EXPECT_EQ(samples, 480);
}

TEST(Resample, AJumpInTheInputTimesRestartsTheOutputClockThere) {
    auto resample = MakeResample(Info(SAMPLE_FMT_FLT, 48000, CHANNEL_LAYOUT_MONO));
    Collected out;
    constexpr int CHUNK = 1152;
    auto feed = [&](int first, std::int64_t shift) {
        auto chunk = SineChunk(first, CHUNK, 1000.0, 44100);
        chunk->SetTime(chunk->GetTime() + shift);
        resample->Process(chunk);
        Collect(chunk, out);
    };
    for (int first = 0; first < 10 * CHUNK; first += CHUNK) feed(first, 0);
    const std::size_t beforeJump = out.times.size();
    // The input goes on 2 s later, as after a seek that nobody cleared for.
    for (int first = 10 * CHUNK; first < 20 * CHUNK; first += CHUNK) feed(first, 2000000);

    const std::int64_t resumed = std::int64_t{10 * CHUNK} * 1000000 / 44100 + 2000000;
    ASSERT_GT(out.times.size(), beforeJump);
    // What the conversion still held is placed just before the new input time.
    EXPECT_LE(out.times[beforeJump], resumed);
    EXPECT_GT(out.times[beforeJump], resumed - 5000);
    for (std::size_t i = 1; i < out.times.size(); ++i) {
        if (i == beforeJump) continue;
        EXPECT_EQ(out.times[i], out.times[i - 1] + out.durations[i - 1]) << "chunk " << i;
    }
}

struct EdgeCase {
    const char* what;
    std::int64_t start;
};

class ResampleTest : public ::testing::TestWithParam<EdgeCase> {};

// Input times anywhere in the range: the output clock saturates at the range's
// ends instead of wrapping, and every sample still comes out.
TEST_P(ResampleTest, OutputTimesStayBetweenTheInputsEndsAtTheEdgesOfTheRange) {
    auto resample = MakeResample(Info(SAMPLE_FMT_FLT, 48000, CHANNEL_LAYOUT_MONO));
    Collected out;
    constexpr int CHUNK = 1152;
    constexpr int CHUNKS = 10;
    std::int64_t inputEnd = NO_TIME;
    for (int first = 0; first < CHUNKS * CHUNK; first += CHUNK) {
        auto chunk = SineChunk(first, CHUNK, 1000.0, 44100);
        chunk->SetTime(TimeAfter(GetParam().start, chunk->GetTime()));
        inputEnd = TimeAfter(chunk->GetTime(), chunk->GetDuration());
        resample->Process(chunk);
        Collect(chunk, out);
    }
    boost::intrusive_ptr<IDataAudio> flush;
    resample->Process(flush);
    Collect(flush, out);

    EXPECT_NEAR(static_cast<double>(out.samples.size()), CHUNKS * CHUNK * 48000.0 / 44100, 48.0);
    const std::int64_t earliest = TimeDifference(GetParam().start, 5000);
    const std::int64_t latest = TimeAfter(inputEnd, 5000);
    for (std::size_t i = 0; i < out.times.size(); ++i) {
        SCOPED_TRACE("chunk " + std::to_string(i));
        EXPECT_GE(out.times[i], earliest);
        EXPECT_LE(out.times[i], latest);
        EXPECT_GE(out.durations[i], 0);
        if (i > 0) {
            EXPECT_GE(out.times[i], out.times[i - 1]);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(InputTimes, ResampleTest,
                         ::testing::Values(EdgeCase{"FromZero", 0}, EdgeCase{"NearTheTop", INT64_MAX - 50'000},
                                           EdgeCase{"JustAboveNoTime", NO_TIME + 1}),
                         [](const ::testing::TestParamInfo<EdgeCase>& info) { return info.param.what; });

TEST(Resample, ClearLeavesNoStaleSamples) {
    auto resample = MakeResample(Info(SAMPLE_FMT_FLT, 48000, CHANNEL_LAYOUT_MONO));
    auto loud = SineChunk(0, 4410, 1000.0, 44100);
    resample->Process(loud);
    resample->Clear();

    Collected out;
    auto silent = DataAudioFF::CreateBySampleCount(Info(SAMPLE_FMT_S16, 44100, CHANNEL_LAYOUT_STEREO), 4410);
    silent->SetSilence();
    silent->SetTime(5000000);
    resample->Process(silent);
    Collect(silent, out);
    boost::intrusive_ptr<IDataAudio> flush;
    resample->Process(flush);
    Collect(flush, out);

    ASSERT_FALSE(out.samples.empty());
    for (float sample : out.samples) ASSERT_EQ(sample, 0.0f);
    EXPECT_NEAR(static_cast<double>(out.samples.size()), 4800.0, 4.0);
    EXPECT_EQ(out.times.front(), 5000000);
}

TEST(Resample, InputFormatChangeRebuildsTheConversionWithoutLosingSamples) {
    auto resample = MakeResample(Info(SAMPLE_FMT_FLT, 48000, CHANNEL_LAYOUT_MONO));
    Collected out;
    auto first = SineChunk(0, 22050, 1000.0, 44100);
    resample->Process(first);
    Collect(first, out);
    // The second half arrives as planar float at another rate.
    auto second = DataAudioFF::CreateBySampleCount(Info(SAMPLE_FMT_FLTP, 32000, CHANNEL_LAYOUT_STEREO), 16000);
    for (int plane = 0; plane < 2; ++plane) {
        auto* samples = reinterpret_cast<float*>(second->GetBuffer().data[plane]);
        for (int i = 0; i < 16000; ++i) samples[i] = 0.4f * std::sin(2 * PI * 1000.0 * (i + 16000) / 32000.0);
    }
    second->SetTime(500000);
    resample->Process(second);
    Collect(second, out);
    boost::intrusive_ptr<IDataAudio> flush;
    resample->Process(flush);
    Collect(flush, out);

    EXPECT_NEAR(static_cast<double>(out.samples.size()), 48000.0, 8.0);
    EXPECT_NEAR(ZeroCrossings(out.samples), 2000, 6);
}

TEST(Resample, NothingToGiveLeavesThePointerEmpty) {
    auto resample = MakeResample(Info(SAMPLE_FMT_FLT, 48000, CHANNEL_LAYOUT_MONO));
    boost::intrusive_ptr<IDataAudio> none;
    resample->Process(none);
    EXPECT_FALSE(none);
    auto empty = DataAudioFF::CreateBySampleCount(Info(SAMPLE_FMT_FLT, 48000, CHANNEL_LAYOUT_MONO), 0);
    resample->Process(empty);
    EXPECT_FALSE(empty);
}

TEST(Resample, AChunkAlreadyInTheTargetFormatPassesUnchanged) {
    auto resample = boost::dynamic_pointer_cast<IResample>(
        CreateEffectFactory(Conf::SampleInfo())->CreateAudioEffect(IResample::CLASS_ID, ImplNames::DEFAULT));
    ASSERT_TRUE(resample);
    auto chunk = DataAudioFF::CreateBySampleCount(Info(SAMPLE_FMT_FLTP, 44100, CHANNEL_LAYOUT_STEREO), 1024);
    chunk->SetTime(123);
    chunk->SetDuration(23220);
    const IDataAudio* original = chunk.get();
    resample->Process(chunk);
    EXPECT_EQ(chunk.get(), original);
    EXPECT_EQ(chunk->GetTime(), 123);
    EXPECT_EQ(chunk->GetDuration(), 23220);
}

TEST(EffectFactory, UnknownClassGivesNoEffect) {
    auto factory = CreateEffectFactory();
    EXPECT_FALSE(factory->CreateAudioEffect("Vexmor.Effect.Unknown", ImplNames::DEFAULT));
    EXPECT_TRUE(boost::dynamic_pointer_cast<IResample>(
        factory->CreateAudioEffect(IResample::CLASS_ID, ImplNames::DEFAULT)));
}


// A seek the host primes: the stream is read from PrimedSeek::ReadFrom on, as
// a decoder gives it after a seek there (its first chunk cut at that time, the
// later ones where the packets lie), and the chunks the host hands on from the
// position equal the conversion from the start there, sample for sample and
// chunk for chunk.
struct PrimedCase {
    const char* what;
    int rate;
    int chunk;
    std::int64_t origin;  // the first decoded sample, after fillers
    std::int64_t position;
    int laterRate = 0;  // the input's rate from changeAt on (a chained link)
    std::int64_t changeAt = 0;
};

void PrintTo(const PrimedCase& c, std::ostream* out) { *out << c.what; }

constexpr int PRIMED_OUTPUT_RATE = 48000;
constexpr std::int64_t PRIMED_INPUT_END = 3000000;

struct Converted {
    std::vector<float> samples;
    struct Item {
        std::int64_t time, duration;
        int count;
    };
    std::vector<Item> chunks;
};

// A mono signal of no period a chunk or a rate could hide, at time t.
float Signal(double t) { return static_cast<float>(0.3 * std::sin(2 * PI * 441.7 * t) + 0.2 * std::sin(2 * PI * 3271.3 * t)); }

// The chunks a decoder gives from input sample index on, index counted at
// rate from origin; the first may begin between packets, and is stamped at.
boost::intrusive_ptr<IDataAudio> InputChunk(int rate, std::int64_t origin, std::int64_t index, int count,
                                           std::int64_t at) {
    auto chunk = DataAudioFF::CreateBySampleCount(Info(SAMPLE_FMT_FLT, rate, CHANNEL_LAYOUT_MONO), count);
    auto* samples = reinterpret_cast<float*>(chunk->GetBuffer().data[0]);
    for (int i = 0; i < count; ++i) {
        samples[i] = Signal(static_cast<double>(origin) / 1e6 + static_cast<double>(index + i) / rate);
    }
    chunk->SetTime(at);
    chunk->SetDuration(SampleDuration(count, rate));
    return chunk;
}

// Feeds the input from time from on (the stream's start when from is the
// origin) and flushes, handing each chunk to take.
template <typename Take>
void FeedFrom(IResample& resample, const PrimedCase& c, std::int64_t from, Take take) {
    struct Run {
        int rate;
        std::int64_t start, end;
    };
    const bool changes = c.laterRate > 0;
    const Run runs[] = {{c.rate, c.origin, changes ? c.changeAt : PRIMED_INPUT_END},
                        {changes ? c.laterRate : c.rate, changes ? c.changeAt : PRIMED_INPUT_END, PRIMED_INPUT_END}};
    for (const Run& run : runs) {
        if (run.end <= run.start) continue;
        if (run.end <= from) continue;
        const std::int64_t total = SamplesIn(run.end - run.start, run.rate);
        std::int64_t index = from > run.start ? SamplesIn(from - run.start, run.rate) : 0;
        bool first = from > run.start;
        while (index < total) {
            // Packets lie every c.chunk samples from the run's start.
            const std::int64_t next = std::min(total, (index / c.chunk + 1) * c.chunk);
            const std::int64_t at = first ? from : TimeAfter(run.start, SampleDuration(index, run.rate));
            auto chunk = InputChunk(run.rate, run.start, index, static_cast<int>(next - index), at);
            first = false;
            index = next;
            resample.Process(chunk);
            take(chunk);
        }
    }
    boost::intrusive_ptr<IDataAudio> flush;
    resample.Process(flush);
    take(flush);
}

void Keep(const boost::intrusive_ptr<IDataAudio>& chunk, Converted& out) {
    if (!chunk) return;
    const auto* samples = reinterpret_cast<const float*>(chunk->GetBuffer().data[0]);
    for (int i = 0; i < chunk->GetSampleCount(); ++i) out.samples.push_back(samples[i]);
    out.chunks.push_back({chunk->GetTime(), chunk->GetDuration(), chunk->GetSampleCount()});
}

boost::intrusive_ptr<IResample> PrimedResample(const std::shared_ptr<PrimedSeek>& seek) {
    auto factory = CreateEffectFactory(Info(SAMPLE_FMT_FLT, PRIMED_OUTPUT_RATE, CHANNEL_LAYOUT_MONO), seek);
    return boost::dynamic_pointer_cast<IResample>(factory->CreateAudioEffect(IResample::CLASS_ID, ImplNames::DEFAULT));
}

class PrimedSeekTest : public ::testing::TestWithParam<PrimedCase> {};

TEST_P(PrimedSeekTest, TheOutputFromThePositionEqualsTheConversionFromTheStart) {
    const PrimedCase& c = GetParam();
    const auto seek = std::make_shared<PrimedSeek>();
    Converted sequential;
    auto fromStart = PrimedResample(seek);
    FeedFrom(*fromStart, c, c.origin, [&](const boost::intrusive_ptr<IDataAudio>& chunk) { Keep(chunk, sequential); });

    auto resample = PrimedResample(seek);
    // As the host does: the first chunk shows where the conversion begins, then the seek.
    auto peek = InputChunk(c.rate, c.origin, 0, c.chunk, c.origin);
    resample->Process(peek);
    seek->Prime(c.position);
    resample->Clear();
    const std::int64_t from = PrimedSeek::ReadFrom(c.position, c.rate, PRIMED_OUTPUT_RATE);
    ASSERT_LT(from, c.position);
    Converted sought;
    bool reached = false;
    FeedFrom(*resample, c, from, [&](boost::intrusive_ptr<IDataAudio> chunk) {
        if (!chunk) return;
        if (!reached && !PrimedSeek::CutToPosition(*chunk, c.position)) return;
        reached = true;
        Keep(chunk, sought);
    });

    ASSERT_FALSE(sought.chunks.empty());
    EXPECT_EQ(sought.chunks.front().time, c.position);
    const auto at = static_cast<std::size_t>(SamplesIn(c.position - c.origin, PRIMED_OUTPUT_RATE));
    ASSERT_EQ(sought.samples.size(), sequential.samples.size() - at);
    std::size_t firstOff = sought.samples.size();
    for (std::size_t i = 0; i < sought.samples.size(); ++i) {
        if (sought.samples[i] != sequential.samples[at + i]) {
            firstOff = i;
            break;
        }
    }
    EXPECT_EQ(firstOff, sought.samples.size()) << "first sample after the position that differs";
    // The first chunk ends where the conversion from the start has a chunk
    // end; from there on the chunks are the same, at the same times.
    const std::int64_t firstEnd = sought.chunks.front().time + sought.chunks.front().duration;
    std::size_t same = 0;
    while (same < sequential.chunks.size() &&
           sequential.chunks[same].time + sequential.chunks[same].duration != firstEnd) {
        ++same;
    }
    ASSERT_LT(same, sequential.chunks.size()) << "the first chunk ends at " << firstEnd;
    ASSERT_EQ(sought.chunks.size(), sequential.chunks.size() - same);
    for (std::size_t i = 1; i < sought.chunks.size(); ++i) {
        const auto& mine = sought.chunks[i];
        const auto& theirs = sequential.chunks[same + i];
        EXPECT_EQ(mine.time, theirs.time) << "chunk " << i;
        EXPECT_EQ(mine.duration, theirs.duration) << "chunk " << i;
        EXPECT_EQ(mine.count, theirs.count) << "chunk " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rates, PrimedSeekTest,
    ::testing::Values(
        // 147 input samples a period.
        PrimedCase{"Up44100", 44100, 1152, 0, 1234567},
        PrimedCase{"Down96000", 96000, 1024, 0, 777777},
        PrimedCase{"Twice24000", 24000, 576, 0, 1333333},
        // The decoded samples begin after a filler: the phase counts from there.
        PrimedCase{"From11025AfterALead", 11025, 256, 23220, 1500001},
        // 47999 and 48000 repeat their phase only every second.
        PrimedCase{"OddRate47999", 47999, 1024, 0, 1876543},
        // Read from the start.
        PrimedCase{"WithinTheFirstSecond", 44100, 1152, 0, 456789},
        // A chained link at another rate, after it in the history.
        PrimedCase{"HistoryAcrossARateChange", 44100, 1024, 0, 1456789, 22050, 1000000}),
    [](const ::testing::TestParamInfo<PrimedCase>& info) { return info.param.what; });

TEST(PrimedSeek, EachSeekIsPrimedOnce) {
    const auto seek = std::make_shared<PrimedSeek>();
    auto resample = PrimedResample(seek);
    seek->Prime(1000000);
    resample->Clear();
    // History before the position: silence where the conversion does not start yet.
    auto history = InputChunk(44100, 0, 0, 4410, 0);
    resample->Process(history);
    ASSERT_TRUE(history);
    EXPECT_EQ(history->GetTime(), 0);
    // A Clear after the conversion started (the stream reset for another
    // reason) primes nothing again: the chunk converts where it lies.
    auto more = InputChunk(44100, 0, 44100, 4410, 1000000);
    resample->Process(more);
    resample->Clear();
    auto after = InputChunk(44100, 0, 88200, 44100, 2000000);
    resample->Process(after);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->GetTime(), 2000000);
    EXPECT_GT(after->GetSampleCount(), 40000);
}

}  // namespace
}  // namespace Vexmor::Proc
