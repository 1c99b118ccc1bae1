// Subtitle streams of real files, demuxed by the host and decoded through the
// subtitle stream decoder: times on the file's timeline, the codec
// corrections, seeks, character encodings and damaged input.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/exception/get_error_info.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <Codecs/AvUnpack/decoder_ff_subtitle.h>
#include <Codecs/CodecBase/StreamDecoder.h>
#include <DataApi/DataFF.h>
#include <Demuxer/Demuxer.h>
#include <Effects/EffectFactory.h>
#include <support/LoadedPlugin.h>
#include <support/StreamFakes.h>
#include <support/TestMedia.h>

namespace Vexmor::Proc::Codec {
namespace {

struct Rect {
    int x, y, w, h, colors;
    bool operator==(const Rect& o) const { return x == o.x && y == o.y && w == o.w && h == o.h && colors == o.colors; }
};
std::ostream& operator<<(std::ostream& out, const Rect& r) {
    return out << r.x << ":" << r.y << ":" << r.w << ":" << r.h << "/" << r.colors;
}

struct Item {
    std::int64_t time;
    std::int64_t duration;
    std::string text;  // the ASS events, one per line
    std::vector<Rect> rects;
    std::vector<std::vector<std::uint32_t>> palettes;
    bool operator==(const Item& o) const {
        return time == o.time && duration == o.duration && text == o.text && rects == o.rects;
    }
};
std::ostream& operator<<(std::ostream& out, const Item& item) {
    out << "(" << item.time << ", " << item.duration << ", \"" << item.text << "\"";
    for (const Rect& r : item.rects) out << " " << r;
    return out << ")";
}

Item ItemOf(const IDataSubtitle& data) {
    Item item{data.GetTime(), data.GetDuration(), {}, {}, {}};
    const AVSubtitle& subtitle = data.GetSubtitle();
    for (unsigned i = 0; i < subtitle.num_rects; ++i) {
        const AVSubtitleRect& rect = *subtitle.rects[i];
        if (rect.type == SUBTITLE_BITMAP) {
            item.rects.push_back({rect.x, rect.y, rect.w, rect.h, rect.nb_colors});
            std::vector<std::uint32_t> palette(static_cast<std::size_t>(rect.nb_colors));
            std::memcpy(palette.data(), rect.data[1], palette.size() * 4);
            item.palettes.push_back(palette);
        } else if (rect.ass) {
            item.text += std::string(rect.ass) + "\n";
        }
    }
    return item;
}

struct Source {
    std::string file;
    int subtitle = 0;     // the N-th subtitle stream of the file
    std::string charset;  // of text subtitles; empty: their own

    Source(std::string f, int s = 0, std::string c = std::string())
        : file(std::move(f)), subtitle(s), charset(std::move(c)) {}
};
std::ostream& operator<<(std::ostream& out, const Source& s) { return out << s.file << " s:" << s.subtitle; }

unsigned SubtitleIndex(const Host::Demuxer& demuxer, int number) {
    int seen = 0;
    for (unsigned i = 0; i < demuxer.GetStreamCount(); ++i) {
        const MediaType type = demuxer.GetStreamInfo(i).type;
        if (type != MEDIA_TYPE_SUBTITLE_TEXT && type != MEDIA_TYPE_SUBTITLE_BITMAP) continue;
        if (seen++ == number) return i;
    }
    throw std::runtime_error("no such subtitle stream");
}

boost::intrusive_ptr<IStreamSubtitle> OpenSubtitles(const Source& source, Host::DemuxerOptions options = {}) {
    options.charsetEncoding = source.charset;
    // A file made by the test itself is named by its whole path.
    const std::string path = source.file.front() == '/' ? source.file : Vexmor::Test::MediaPath(source.file);
    auto demuxer = Host::Demuxer::Open(path, options);
    // Decoded as a host decodes: through the loaded module.
    return Vexmor::Test::DecodeThroughPlugin<IStreamSubtitle>(demuxer->GetStream(SubtitleIndex(*demuxer, source.subtitle)));
}

std::vector<Item> DecodeAll(const Source& source, const Host::DemuxerOptions& options = {},
                            std::optional<std::int64_t> seek = std::nullopt) {
    auto stream = OpenSubtitles(source, options);
    if (seek) {
        stream->Seek(*seek, nullptr);
        stream->CompleteSeek();
    }
    std::vector<Item> items;
    while (auto item = stream->ReadSubtitle()) items.push_back(ItemOf(*item));
    return items;
}

std::vector<std::int64_t> Times(const std::vector<Item>& items) {
    std::vector<std::int64_t> times;
    for (const Item& item : items) times.push_back(item.time);
    return times;
}

TEST(SubtitleDecoder, ItemsAreOnTheFilesTimelineAlsoWhenItsStreamsStartLate) {
    // late_subs.mkv holds srt.mkv's streams 0.5 s later on the file's clock.
    const std::vector<Item> onTime = DecodeAll(Source("srt.mkv"));
    const std::vector<Item> late = DecodeAll(Source("late_subs.mkv"));
    EXPECT_THAT(Times(onTime), ::testing::ElementsAre(500'000, 1'200'000, 5'000'000));
    EXPECT_EQ(late, onTime);
    ASSERT_EQ(onTime.size(), 3u);
    EXPECT_EQ(onTime[1].duration, 3'300'000);
    EXPECT_THAT(onTime[1].text, ::testing::HasSubstr("Долгая строка,\\Nна две строки"));
}

// After a seek, the item showing at the position and every later one arrive,
// as they do without the seek, whatever the stream states as its end.
class SubtitleSeek : public ::testing::TestWithParam<Source> {};

TEST_P(SubtitleSeek, DeliversTheItemShowingAtThePositionAndEveryLaterOne) {
    const std::vector<Item> whole = DecodeAll(GetParam());
    ASSERT_FALSE(whole.empty());
    for (const std::int64_t position : {700'000, 1'600'000, 3'500'000, 5'200'000, 60'000'000}) {
        SCOPED_TRACE("seek to " + std::to_string(position));
        // Past the stated end too: that end is often where the last item
        // begins (mov_text, DVB in TS), not where it stops showing.
        std::vector<Item> expected;
        for (const Item& item : whole) {
            if (item.time >= position || item.time + item.duration > position) expected.push_back(item);
        }
        EXPECT_THAT(DecodeAll(GetParam(), {}, position), ::testing::ElementsAreArray(expected));
    }
}

INSTANTIATE_TEST_SUITE_P(Media, SubtitleSeek,
                         ::testing::Values(Source{"srt.mkv"}, Source{"ass.mkv"}, Source{"late_subs.mkv"},
                                           Source{"mkvmerge_subs.mkv", 0}, Source{"mkvmerge_subs.mkv", 1},
                                           Source{"mov_text.mp4"}, Source{"srt_cp1251.srt", 0, "cp1251"}, Source{"dvdsub.mkv"},
                                           Source{"pgs.sup"}, Source{"dvbsub.ts"}),
                         [](const ::testing::TestParamInfo<Source>& info) {
                             std::string name = info.param.file + "_s" + std::to_string(info.param.subtitle);
                             for (char& c : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return name;
                         });

TEST(SubtitleDecoder, DvbSubtitlesComeAtTheAskedDisplaySize) {
    const std::vector<Item> native = DecodeAll(Source("dvbsub.ts"));
    Host::DemuxerOptions options;
    options.dvbWidth = 1920;
    options.dvbHeight = 1080;
    const std::vector<Item> scaled = DecodeAll(Source("dvbsub.ts"), options);
    ASSERT_EQ(Times(scaled), Times(native));
    // The first caption, 240x56 at (240, 472) on the 720x576 display, by hand.
    ASSERT_EQ(native[0].rects.size(), 1u);
    EXPECT_EQ(native[0].rects[0].x, 240);
    EXPECT_EQ(native[0].rects[0].y, 472);
    ASSERT_EQ(scaled[0].rects.size(), 1u);
    EXPECT_EQ((Rect{scaled[0].rects[0].x, scaled[0].rects[0].y, scaled[0].rects[0].w, scaled[0].rects[0].h, 0}),
              (Rect{640, 886, 640, 106, 0}));
    for (const Item& item : scaled) {
        EXPECT_LE(item.duration, 3'000'000);
        for (const Rect& rect : item.rects) {
            SCOPED_TRACE(::testing::PrintToString(rect));
            EXPECT_LE(rect.x + rect.w, 1920);
            EXPECT_LE(rect.y + rect.h, 1080);
            EXPECT_EQ(rect.w % 2, 0);
            EXPECT_EQ(rect.h % 2, 0);
            EXPECT_GT(rect.colors, 0);
        }
    }
}

TEST(SubtitleDecoder, DvbSubtitlesOfAStreamWithItsOwnDisplayAreScaledFromThatDisplay) {
    Host::DemuxerOptions options;
    options.dvbWidth = 1920;
    options.dvbHeight = 1080;
    const std::vector<Item> own = DecodeAll(Source("dvbsub_hd.ts"), options);
    options.dvbWidth = 1280;
    options.dvbHeight = 720;
    const std::vector<Item> smaller = DecodeAll(Source("dvbsub_hd.ts"), options);
    ASSERT_FALSE(own.empty());
    ASSERT_EQ(own[0].rects.size(), 1u);
    ASSERT_EQ(smaller.size(), own.size());
    ASSERT_EQ(smaller[0].rects.size(), 1u);
    // 640x108 at (640, 882) on the stream's 1920x1080 display; two thirds of it, by hand.
    const Rect& first = own[0].rects[0];
    EXPECT_EQ((Rect{first.x, first.y, first.w, first.h, 0}), (Rect{640, 882, 640, 108, 0}));
    const Rect& scaled = smaller[0].rects[0];
    EXPECT_EQ((Rect{scaled.x, scaled.y, scaled.w, scaled.h, 0}), (Rect{426, 588, 426, 72, 0}));
}

TEST(SubtitleDecoder, PgsItemsShowThreeSecondsAndDvbItemsAtMostThree) {
    for (const Item& item : DecodeAll(Source("pgs.sup"))) EXPECT_EQ(item.duration, 3'000'000) << item;
    for (const Item& item : DecodeAll(Source("dvbsub.ts"))) EXPECT_LE(item.duration, 3'000'000) << item;
}

TEST(SubtitleDecoder, DvdRectanglesGetTheFixedPaletteWithATransparentBackground) {
    const std::vector<Item> items = DecodeAll(Source("dvdsub.mkv"));
    ASSERT_EQ(items.size(), 2u);
    for (const Item& item : items) {
        ASSERT_EQ(item.palettes.size(), 1u);
        for (const std::uint32_t color : item.palettes[0]) {
            EXPECT_THAT(color, ::testing::AnyOf(0x00000000u, 0xFF000000u, 0xFF8C8C8Cu, 0xFFFFFFFFu));
        }
    }
}

// --- character encodings ---

boost::intrusive_ptr<IStreamRaw> RawSubtitles(const std::string& file, const std::string& charset) {
    Host::DemuxerOptions options;
    options.charsetEncoding = charset;
    auto demuxer = Host::Demuxer::Open(Vexmor::Test::MediaPath(file), options);
    return demuxer->GetStream(SubtitleIndex(*demuxer, 0));
}

TEST(SubtitleDecoder, TheEncodingIsAppliedAtOpenAndAfterEveryClose) {
    auto parent = RawSubtitles("srt_cp1251.srt", "cp1251");
    DecoderFFMPEGSubtitle decoder(CreateEffectFactory());
    ASSERT_TRUE(decoder.Open(boost::dynamic_pointer_cast<const Conf::IFormatCodecSubtitle>(parent->GetFormatCodecBase())));
    const auto first = decoder.Decode(parent->ReadPacket());
    ASSERT_TRUE(first);
    EXPECT_THAT(ItemOf(*first).text, ::testing::HasSubstr("Привет, мир"));
    decoder.Close();
    const auto second = decoder.Decode(parent->ReadPacket());
    ASSERT_TRUE(second);
    EXPECT_THAT(ItemOf(*second).text, ::testing::HasSubstr("Съешь же ещё этих мягких булок"));
    EXPECT_EQ(decoder.GetImplId(), "DecoderFFMPEGSubtitle subrip");
}

TEST(SubtitleDecoder, TextInAnotherEncodingWithoutItsCharsetIsDroppedWithOneWarning) {
    auto parent = RawSubtitles("srt_cp1251.srt", "");
    DecoderFFMPEGSubtitle decoder(CreateEffectFactory());
    ASSERT_TRUE(decoder.Open(boost::dynamic_pointer_cast<const Conf::IFormatCodecSubtitle>(parent->GetFormatCodecBase())));
    Vexmor::Fakes::LogCapture log(0);
    int items = 0;
    while (auto packet = parent->ReadPacket()) items += decoder.Decode(packet) ? 1 : 0;
    EXPECT_EQ(items, 0);
    int warnings = 0;
    for (const auto& line : log.Lines()) {
        if (line.severity == google::GLOG_WARNING && line.text.find("not valid UTF-8") != std::string::npos) ++warnings;
    }
    EXPECT_EQ(warnings, 1) << "one warning for the stream, not one per item";
}

TEST(SubtitleDecoder, AnEncodingIconvDoesNotKnowIsAnErrorNamingIt) {
    UniquePtr<IDecoderSubtitle> decoder(new DecoderFFMPEGSubtitle(CreateEffectFactory()));
    try {
        StreamDecoderSubtitle::Create(RawSubtitles("srt_cp1251.srt", "no-such-charset"), decoder);
        ADD_FAILURE() << "created";
    } catch (const DecoderException& e) {
        const std::string* description = boost::get_error_info<TagDescription>(e);
        ASSERT_NE(description, nullptr);
        EXPECT_THAT(*description, ::testing::HasSubstr("'no-such-charset'"));
    }
    // Bitmap subtitles hold no text: the encoding does not concern them.
    EXPECT_EQ(DecodeAll(Source("dvdsub.mkv", 0, "no-such-charset")), DecodeAll(Source("dvdsub.mkv")));
}

// --- damaged input ---

// A copy of file in the test's temporary directory with the TS payload of the
// subtitle packet at index overwritten, past its PES header, by noise (TS
// headers stay, so that the demuxer reads on).
std::string WithDamagedTsPacket(const std::string& file, int index) {
    const std::string path = Vexmor::Test::MediaPath(file);
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) throw std::runtime_error("cannot open " + path);
    std::int64_t position = -1;
    int pid = -1;
    AVPacket* packet = av_packet_alloc();
    for (int seen = 0; av_read_frame(format, packet) >= 0; av_packet_unref(packet)) {
        if (format->streams[packet->stream_index]->codecpar->codec_type != AVMEDIA_TYPE_SUBTITLE) continue;
        if (seen++ != index) continue;
        position = packet->pos;
        pid = format->streams[packet->stream_index]->id;
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
    if (position < 0) throw std::runtime_error("no such subtitle packet in " + path);

    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    constexpr std::size_t TS = 188;
    std::uint32_t state = 99;
    for (std::size_t at = static_cast<std::size_t>(position) + TS; at + TS <= bytes.size(); at += TS) {
        const int packetPid = (static_cast<std::uint8_t>(bytes[at + 1]) & 0x1f) << 8 | static_cast<std::uint8_t>(bytes[at + 2]);
        if (packetPid != pid) continue;
        if (static_cast<std::uint8_t>(bytes[at + 1]) & 0x40) break;  // the next packet starts here
        for (std::size_t i = at + 4; i < at + TS; ++i) {
            state = state * 1664525u + 1013904223u;
            bytes[i] = static_cast<char>(state >> 24);
        }
    }
    const std::string damaged = ::testing::TempDir() + "damaged_" + std::to_string(index) + "_" + file;
    std::ofstream(damaged, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return damaged;
}

// Whether every one of wanted comes in got, in the same order.
bool ComeInOrder(const std::vector<Item>& wanted, const std::vector<Item>& got) {
    auto next = got.begin();
    for (const Item& item : wanted) {
        next = std::find(next, got.end(), item);
        if (next == got.end()) return false;
        ++next;
    }
    return true;
}

TEST(SubtitleDecoder, ADamagedDisplaySetCostsNoOtherItem) {
    const std::vector<Item> whole = DecodeAll(Source("dvbsub.ts"));
    ASSERT_EQ(whole.size(), 4u);
    for (int damaged = 0; damaged < 4; ++damaged) {
        SCOPED_TRACE("display set " + std::to_string(damaged) + " damaged");
        const std::vector<Item> got = DecodeAll(Source(WithDamagedTsPacket("dvbsub.ts", damaged)));
        std::vector<Item> others = whole;
        others.erase(others.begin() + damaged);
        EXPECT_TRUE(ComeInOrder(others, got)) << ::testing::PrintToString(got);
        EXPECT_LE(got.size(), whole.size());
    }
}

TEST(SubtitleDecoder, DamagedFilesGiveWhatTheirIntactPartHolds) {
    // Cut at 70 %: the items before the cut.
    const std::vector<Item> whole = DecodeAll(Source("srt.mkv"));
    ASSERT_EQ(whole.size(), 3u);
    EXPECT_EQ(DecodeAll(Source("truncated_srt.mkv")), std::vector<Item>(whole.begin(), whole.begin() + 2));
    // Noise from 40 % on covers every display set, the first one's end
    // included; the ffmpeg tool decodes nothing of these either.
    EXPECT_THAT(DecodeAll(Source("corrupt_dvbsub.ts")), ::testing::IsEmpty());
    EXPECT_THAT(DecodeAll(Source("corrupt_pgs.sup")), ::testing::IsEmpty());
}

// The ASS events without the ReadOrder field that libavcodec counts up with
// every event it decodes, damaged ones included.
Item WithoutReadOrder(Item item) {
    std::string text;
    std::size_t line = 0;
    while (line < item.text.size()) {
        const std::size_t end = item.text.find('\n', line);
        const std::size_t field = item.text.find(',', line);
        text += item.text.substr(field < end ? field + 1 : line, end - (field < end ? field + 1 : line) + 1);
        line = end + 1;
    }
    item.text = text;
    return item;
}

// Every packet of each codec again with bytes overwritten and cut short: the
// damaged copies are dropped or decoded, and the intact packet after them
// still gives the item it gives in an intact run.
TEST(SubtitleDecoder, DamagedPacketsAreDroppedOrDecodedWithoutHarm) {
    struct Case {
        Source source;
        // DVB and PGS decoders keep what a display set defined (regions,
        // objects, palettes, by version), the DVD decoder a packet cut short
        // to join it with the next: after a damaged copy the intact packet
        // can give nothing or other rectangles, in the ffmpeg tool too.
        bool keepsState;
    };
    for (const auto& [source, keepsState] : {Case{Source{"dvbsub.ts"}, true}, Case{Source{"pgs.sup"}, true},
                                             Case{Source{"dvdsub.mkv"}, true}, Case{Source{"srt.mkv"}, false},
                                             Case{Source{"ass.mkv"}, false}, Case{Source{"mov_text.mp4"}, false}}) {
        SCOPED_TRACE(::testing::PrintToString(source));
        Host::DemuxerOptions options;
        options.dvbWidth = 1920;
        options.dvbHeight = 1080;
        const auto open = [&] {
            auto demuxer = Host::Demuxer::Open(Vexmor::Test::MediaPath(source.file), options);
            return demuxer->GetStream(SubtitleIndex(*demuxer, source.subtitle));
        };
        const auto description = [](const boost::intrusive_ptr<IStreamRaw>& parent) {
            return boost::dynamic_pointer_cast<const Conf::IFormatCodecSubtitle>(parent->GetFormatCodecBase());
        };
        std::vector<std::optional<Item>> intact;
        {
            auto parent = open();
            DecoderFFMPEGSubtitle decoder(CreateEffectFactory());
            ASSERT_TRUE(decoder.Open(description(parent)));
            while (auto packet = parent->ReadPacket()) {
                const auto item = decoder.Decode(packet);
                intact.push_back(item ? std::optional<Item>(ItemOf(*item)) : std::nullopt);
            }
        }
        ASSERT_FALSE(intact.empty());

        auto parent = open();
        DecoderFFMPEGSubtitle decoder(CreateEffectFactory());
        ASSERT_TRUE(decoder.Open(description(parent)));
        std::uint32_t state = 7;
        std::size_t index = 0;
        std::int64_t lastShown = INT64_MIN;
        while (auto packet = parent->ReadPacket()) {
            for (int variant = 0; variant < 4; ++variant) {
                const AVPacket* original = packet->GetAVPacket();
                AVPacket* damaged = av_packet_alloc();
                ASSERT_EQ(av_new_packet(damaged, variant == 3 ? original->size / 2 : original->size), 0);
                std::memcpy(damaged->data, original->data, static_cast<std::size_t>(damaged->size));
                for (int i = 0; i < damaged->size; ++i) {
                    state = state * 1664525u + 1013904223u;
                    if ((state >> 28) <= static_cast<std::uint32_t>(variant)) damaged->data[i] = static_cast<std::uint8_t>(state >> 20);
                }
                auto copy = DataPacketFF::Create(damaged, packet->GetTime(), packet->GetDecodeTime(), packet->GetDuration(),
                                                 packet->IsKeyFrame());
                av_packet_free(&damaged);
                if (const auto shown = decoder.Decode(copy); shown && shown->GetTime() != INT64_MIN) {
                    lastShown = shown->GetTime();
                }
            }
            ASSERT_LT(index, intact.size());
            // Items come in the order of their times: after a damaged copy
            // that claimed a later one, the intact item is left out.
            const bool overtaken = intact[index] && intact[index]->time != INT64_MIN && lastShown != INT64_MIN &&
                                   intact[index]->time < lastShown;
            const auto item = decoder.Decode(packet);
            if (!keepsState) {
                EXPECT_EQ(static_cast<bool>(item), intact[index].has_value() && !overtaken) << "packet " << index;
            }
            if (item && item->GetTime() != INT64_MIN) lastShown = item->GetTime();
            if (item && intact[index]) {
                const Item got = WithoutReadOrder(ItemOf(*item));
                const Item wanted = WithoutReadOrder(*intact[index]);
                EXPECT_EQ(got.time, wanted.time) << "packet " << index;
                EXPECT_EQ(got.duration, wanted.duration) << "packet " << index;
                if (!keepsState) {
                    EXPECT_EQ(got, wanted) << "packet " << index;
                }
            }
            ++index;
        }
        EXPECT_EQ(index, intact.size());
    }
}

}  // namespace
}  // namespace Vexmor::Proc::Codec
