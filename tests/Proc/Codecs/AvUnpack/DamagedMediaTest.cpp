// Damaged copies of every fixture stream of every kind that has a decoder:
// truncated, with flipped bytes, zeroed ranges and swapped chunks. Each copy
// either decodes to the end or stops with a clear error; for video and audio
// what it delivers tiles the timeline from 0 or from the position sought, and
// subtitles come in the order of their times. Never a sanitizer report or a
// stream that does not end.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include <Demuxer/Demuxer.h>
#include <support/DecodedStreams.h>
#include <support/TestMedia.h>

namespace Vexmor::Proc::Codec {
namespace {
namespace vt = ::Vexmor::Test;

using Bytes = std::vector<char>;

// A decode that delivers more than this does not end (3 s clips give ~100).
constexpr int MAX_ITEMS = 20000;

Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Deterministic: the same damage on every machine.
class Lcg {
public:
    explicit Lcg(std::uint32_t seed) : m_state(seed) {}
    std::uint32_t Next() { return m_state = m_state * 1664525u + 1013904223u; }
    std::size_t Below(std::size_t n) { return n ? Next() % n : 0; }

private:
    std::uint32_t m_state;
};

struct Damage {
    std::string name;
    void (*apply)(Bytes&);
};

void Truncate(Bytes& bytes, int percent) { bytes.resize(bytes.size() * percent / 100); }

// Flips bits past the first 2 % (so that the file is often still recognised).
void FlipBytes(Bytes& bytes, std::uint32_t seed, int count) {
    Lcg random(seed);
    const std::size_t skip = bytes.size() / 50;
    for (int i = 0; i < count; ++i) bytes[skip + random.Below(bytes.size() - skip)] ^= static_cast<char>(1 << (random.Next() % 8));
}

void Zero(Bytes& bytes, int atPercent, std::size_t length) {
    const std::size_t begin = bytes.size() * atPercent / 100;
    std::fill(bytes.begin() + begin, bytes.begin() + std::min(bytes.size(), begin + length), 0);
}

void Swap(Bytes& bytes, int firstPercent, int secondPercent, std::size_t length) {
    const std::size_t a = bytes.size() * firstPercent / 100, b = bytes.size() * secondPercent / 100;
    length = std::min({length, b - a, bytes.size() - b});
    std::swap_ranges(bytes.begin() + a, bytes.begin() + a + length, bytes.begin() + b);
}

const std::vector<Damage>& Damages() {
    static const std::vector<Damage> damages = {
        {"cut at 7%", [](Bytes& b) { Truncate(b, 7); }},
        {"cut at 33%", [](Bytes& b) { Truncate(b, 33); }},
        {"cut at 61%", [](Bytes& b) { Truncate(b, 61); }},
        {"cut at 97%", [](Bytes& b) { Truncate(b, 97); }},
        {"8 bits flipped", [](Bytes& b) { FlipBytes(b, 1, 8); }},
        {"64 bits flipped", [](Bytes& b) { FlipBytes(b, 2, 64); }},
        {"512 bits flipped", [](Bytes& b) { FlipBytes(b, 3, 512); }},
        {"4 KiB zeroed at 30%", [](Bytes& b) { Zero(b, 30, 4096); }},
        {"256 bytes zeroed at 75%", [](Bytes& b) { Zero(b, 75, 256); }},
        {"4 KiB chunks at 25% and 60% swapped", [](Bytes& b) { Swap(b, 25, 60, 4096); }},
        {"512-byte chunks at 40% and 45% swapped", [](Bytes& b) { Swap(b, 40, 45, 512); }},
    };
    return damages;
}

struct Item {
    std::int64_t time;
    std::int64_t duration;
};

struct Outcome {
    std::int64_t position = 0;  // where the first item must start
    // Video sought past its stated end starts at the asked position when its
    // pictures run on past that end.
    std::int64_t askedPosition = 0;
    // Video without a stated end: data that end before the position show
    // their last picture at their last microsecond instead.
    bool mayEndBefore = false;
    std::vector<Item> items;
    std::string error;  // what stopped the decode early; empty when it ended
    bool ended = false;
};

void ReadToEnd(IStream& stream, Outcome& outcome) {
    try {
        for (int i = 0; i < MAX_ITEMS; ++i) {
            const boost::intrusive_ptr<IData> item = stream.Read();
            if (!item) {
                outcome.ended = true;
                return;
            }
            outcome.items.push_back({item->GetTime(), item->GetDuration()});
        }
    } catch (const std::exception& error) {
        outcome.error = error.what();
        if (outcome.error.empty()) outcome.error = "(an exception without a message)";
    }
}

// Opens the damaged file and decodes one stream, from the start or after a seek.
Outcome Decode(const std::string& path, unsigned index, const std::int64_t* seek) {
    Outcome outcome;
    try {
        auto demuxer = Host::Demuxer::Open(path);
        if (index >= demuxer->GetStreamCount() || demuxer->GetStreamInfo(index).type == MEDIA_TYPE_UNKNOWN) {
            outcome.ended = true;  // the damage changed what the file holds
            return outcome;
        }
        boost::intrusive_ptr<IStream> stream = vt::OpenDecoded(demuxer->GetStream(index));
        if (seek) {
            // Audio starts at the position also past the stated end; video there
            // when its pictures go on past that end, else at its last microsecond.
            const std::int64_t duration = stream->GetDuration();
            const bool video = demuxer->GetStreamInfo(index).type == MEDIA_TYPE_VIDEO;
            const bool clamped = video && duration > 0;
            outcome.position = clamped ? std::min(*seek, duration - 1) : *seek;
            outcome.askedPosition = *seek;
            outcome.mayEndBefore = video && duration == INT64_MIN;
            stream->Seek(*seek, nullptr);
            stream->CompleteSeek();
        }
        ReadToEnd(*stream, outcome);
    } catch (const std::exception& error) {
        outcome.error = error.what();
        if (outcome.error.empty()) outcome.error = "(an exception without a message)";
    }
    return outcome;
}

void ExpectSound(const Outcome& outcome, const vt::KindRules& rules, const std::string& what) {
    EXPECT_TRUE(outcome.ended || !outcome.error.empty()) << what << ": more than " << MAX_ITEMS << " items";
    if (outcome.items.empty()) return;
    if (rules.gapless && outcome.mayEndBefore && outcome.items.front().time < outcome.position) {
        EXPECT_EQ(outcome.items.size(), 1u) << what << ": the last picture, before the position";
        EXPECT_EQ(outcome.items.front().duration, 1) << what << ": the last picture, before the position";
    } else if (rules.gapless && outcome.items.front().time != outcome.askedPosition) {
        EXPECT_EQ(outcome.items.front().time, outcome.position) << what << ": first item";
    }
    for (std::size_t i = 1; i < outcome.items.size(); ++i) {
        const Item& previous = outcome.items[i - 1];
        const Item& item = outcome.items[i];
        if (rules.gapless) {
            ASSERT_GT(previous.duration, 0) << what << ", item " << i - 1;
            ASSERT_EQ(item.time, previous.time + previous.duration) << what << ", item " << i;
        } else if (item.time != INT64_MIN && previous.time != INT64_MIN) {
            ASSERT_GE(item.time, previous.time) << what << ", item " << i << " comes before the one before it";
        }
    }
}

std::string TempPath(const std::string& file) {
    return (std::filesystem::temp_directory_path() /
            ("damaged_" + std::to_string(::getpid()) + "_" + file))
        .string();
}

struct DamagedStream {
    std::string file;
    unsigned index;
    MediaType kind;
};

std::vector<DamagedStream> StreamsWithDecoders() {
    std::vector<DamagedStream> streams;
    for (const vt::MediaStream& stream : vt::MediaManifest()) {
        if (vt::RulesOf(stream.kind)) streams.push_back({stream.file, stream.index, stream.kind});
    }
    return streams;
}

void PrintTo(const DamagedStream& stream, std::ostream* out) { *out << stream.file << " stream " << stream.index; }

class DamagedMediaTest : public ::testing::TestWithParam<DamagedStream> {};

TEST_P(DamagedMediaTest, DecodesToTheEndOrStopsWithAClearError) {
    const DamagedStream& param = GetParam();
    const vt::KindRules rules = *vt::RulesOf(param.kind);
    const Bytes original = ReadFile(vt::MediaPath(param.file));
    ASSERT_FALSE(original.empty());
    const std::string path = TempPath(param.file);
    // Some fixtures give nothing without options (a text subtitle in a code
    // page), or are damaged already; only what decodes whole must survive.
    const bool originalDecodes = !Decode(vt::MediaPath(param.file), param.index, nullptr).items.empty();
    int decodedCopies = 0;
    for (const Damage& damage : Damages()) {
        Bytes bytes = original;
        damage.apply(bytes);
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        const std::string what = param.file + " stream " + std::to_string(param.index) + ", " + damage.name;
        const Outcome fromStart = Decode(path, param.index, nullptr);
        ExpectSound(fromStart, rules, what);
        decodedCopies += !fromStart.items.empty();
        const std::int64_t middle = 1'100'000;
        const Outcome afterSeek = Decode(path, param.index, &middle);
        ExpectSound(afterSeek, rules, what + ", after a seek");
    }
    std::remove(path.c_str());
    // The damage is meant to be survivable: a cut near the end at least still
    // decodes; but not in a file whose two audio packets follow 4 KB of headers.
    if (originalDecodes && param.file != "oggenc_100.ogg") {
        EXPECT_GT(decodedCopies, 0) << param.file;
    }
}

INSTANTIATE_TEST_SUITE_P(FixtureStreams, DamagedMediaTest, ::testing::ValuesIn(StreamsWithDecoders()),
                         [](const auto& info) {
                             std::string name = info.param.file + "_" + std::to_string(info.param.index);
                             for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

}  // namespace
}  // namespace Vexmor::Proc::Codec
