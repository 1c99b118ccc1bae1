// Makes the seed inputs of the packet targets from the test media: the first
// packets of each stream whose codec a target knows, with their times.
//
//   fuzz_make_seeds KIND IN OUT   KIND video, audio or subtitle: writes OUT when IN has a
//                                 stream of that kind in a codec that the
//                                 kind's packet target picks from
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

#include "support/Codecs.h"
#include "support/PacketInput.h"

namespace {

// Counts packets of the chosen stream only; those of other streams are skipped without using up
// the limit.
constexpr int MAX_PACKETS = 40;
constexpr AVRational MICROSECONDS{1, 1000000};

// avformat_close_input wants the address of the pointer, and the by-value parameter supplies one.
struct InputCloser {
    void operator()(AVFormatContext* format) const { avformat_close_input(&format); }
};
struct PacketFreer {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

// Times count from the stream's start, and INT64_MIN marks a missing one. With a 1/90000 time base
// and start 90000, tick 93600 becomes 40000 microseconds; a tick before the start comes out
// negative.
std::int64_t ToMicroseconds(std::int64_t ticks, std::int64_t start, AVRational timeBase) {
    if (ticks == AV_NOPTS_VALUE) return INT64_MIN;
    return av_rescale_q(ticks - start, timeBase, MICROSECONDS);
}

// Returns 1 when the input can't be opened or probed, or the output can't be opened. A missing
// stream or a codec outside the table gives 0 without creating the output, so the caller has to
// look for the file itself.
template <std::size_t N>
int MakeSeed(AVMediaType kind, const AVCodecID (&codecs)[N], const std::string& in, const std::string& out) {
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, in.c_str(), nullptr, nullptr) < 0) return 1;
    // Ownership starts only after a successful open, since avformat_open_input frees the context
    // itself on failure.
    std::unique_ptr<AVFormatContext, InputCloser> format(raw);
    if (avformat_find_stream_info(format.get(), nullptr) < 0) return 1;
    const int index = av_find_best_stream(format.get(), kind, -1, -1, nullptr, 0);
    if (index < 0) return 0;
    const AVStream* stream = format->streams[index];
    const AVCodecParameters* parameters = stream->codecpar;
    // The table index, not the codec id, goes into the seed: being below N, it passes through
    // Pick's modulo unchanged and selects the same codec.
    const int codec = Vexmor::Fuzz::IndexOf(codecs, parameters->codec_id);
    if (codec < 0) return 0;

    const std::int64_t start = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
    const std::int64_t duration =
        stream->duration == AV_NOPTS_VALUE ? INT64_MIN : av_rescale_q(stream->duration, stream->time_base, MICROSECONDS);
    std::uint32_t param0 = 0, param1 = 0;
    switch (kind) {
    case AVMEDIA_TYPE_VIDEO:
        param0 = static_cast<std::uint32_t>(parameters->width);
        param1 = static_cast<std::uint32_t>(parameters->height);
        break;
    case AVMEDIA_TYPE_AUDIO:
        param0 = static_cast<std::uint32_t>(parameters->sample_rate);
        param1 = static_cast<std::uint32_t>(parameters->ch_layout.nb_channels);
        break;
    default:
        // Subtitles: the codec's size, no DVB display, no charset (SubtitlePacketTarget.cpp).
        param0 = static_cast<std::uint32_t>(parameters->width & 0xFFFF) |
                 (static_cast<std::uint32_t>(parameters->height & 0xFFFF) << 16);
        break;
    }
    // The extradata length is clamped before the cast to 16 bits, as 65536 would otherwise wrap to
    // 0.
    Vexmor::Fuzz::PacketInputWriter writer(static_cast<unsigned>(codec), 0, param0, param1, parameters->extradata,
                                           static_cast<std::uint16_t>(std::min(parameters->extradata_size, 65535)),
                                           duration, {400'000});
    std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
    int written = 0;
    // End of file and a read error both end the loop, and the packets gathered so far are still
    // written.
    while (written < MAX_PACKETS && av_read_frame(format.get(), packet.get()) >= 0) {
        if (packet->stream_index == index) {
            const std::int64_t packetDuration =
                packet->duration > 0 ? av_rescale_q(packet->duration, stream->time_base, MICROSECONDS) : INT64_MIN;
            writer.Packet(packet->flags & AV_PKT_FLAG_KEY, ToMicroseconds(packet->pts, start, stream->time_base),
                          ToMicroseconds(packet->dts, start, stream->time_base), packetDuration, packet->data,
                          static_cast<std::uint32_t>(packet->size));
            ++written;
        }
        // Runs for packets of other streams too, since av_read_frame hands over a new reference
        // each time and the old one would leak.
        av_packet_unref(packet.get());
    }
    std::ofstream file(out, std::ios::binary);
    file.write(reinterpret_cast<const char*>(writer.Bytes().data()), static_cast<std::streamsize>(writer.Bytes().size()));
    return file ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    av_log_set_level(AV_LOG_QUIET);
    // The arguments are read only when all three are present; otherwise kind stays empty, matches
    // nothing and leads to the usage text.
    const std::string kind = argc == 4 ? argv[1] : "";
    if (kind == "video") return MakeSeed(AVMEDIA_TYPE_VIDEO, Vexmor::Fuzz::VIDEO_CODECS, argv[2], argv[3]);
    if (kind == "audio") return MakeSeed(AVMEDIA_TYPE_AUDIO, Vexmor::Fuzz::AUDIO_CODECS, argv[2], argv[3]);
    if (kind == "subtitle") return MakeSeed(AVMEDIA_TYPE_SUBTITLE, Vexmor::Fuzz::SUBTITLE_CODECS, argv[2], argv[3]);
    std::cerr << "usage: fuzz_make_seeds video|audio|subtitle IN OUT\n";
    return 2;
}
