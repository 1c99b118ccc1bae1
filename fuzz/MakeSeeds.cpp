// Makes the seed inputs of the packet targets from the test media: the first
// packets of each stream whose codec a target knows, with their times.
//
//   fuzz_make_seeds video IN OUT   writes OUT when IN has a video stream of a
//                                  codec the video packet target picks from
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

constexpr int MAX_PACKETS = 40;
constexpr AVRational MICROSECONDS{1, 1000000};

struct InputCloser {
    void operator()(AVFormatContext* format) const { avformat_close_input(&format); }
};
struct PacketFreer {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

std::int64_t ToMicroseconds(std::int64_t ticks, std::int64_t start, AVRational timeBase) {
    if (ticks == AV_NOPTS_VALUE) return INT64_MIN;
    return av_rescale_q(ticks - start, timeBase, MICROSECONDS);
}

int MakeVideoSeed(const std::string& in, const std::string& out) {
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, in.c_str(), nullptr, nullptr) < 0) return 1;
    std::unique_ptr<AVFormatContext, InputCloser> format(raw);
    if (avformat_find_stream_info(format.get(), nullptr) < 0) return 1;
    const int index = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) return 0;
    const AVStream* stream = format->streams[index];
    const int codec = Vexmor::Fuzz::IndexOf(Vexmor::Fuzz::VIDEO_CODECS, stream->codecpar->codec_id);
    if (codec < 0) return 0;

    const std::int64_t start = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
    const std::int64_t duration =
        stream->duration == AV_NOPTS_VALUE ? INT64_MIN : av_rescale_q(stream->duration, stream->time_base, MICROSECONDS);
    Vexmor::Fuzz::PacketInputWriter writer(static_cast<unsigned>(codec), 0, stream->codecpar->width,
                                           stream->codecpar->height, duration, {400'000});
    std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
    int written = 0;
    while (written < MAX_PACKETS && av_read_frame(format.get(), packet.get()) >= 0) {
        if (packet->stream_index == index) {
            const std::int64_t packetDuration =
                packet->duration > 0 ? av_rescale_q(packet->duration, stream->time_base, MICROSECONDS) : INT64_MIN;
            writer.Packet(packet->flags & AV_PKT_FLAG_KEY, ToMicroseconds(packet->pts, start, stream->time_base),
                          ToMicroseconds(packet->dts, start, stream->time_base), packetDuration, packet->data,
                          static_cast<std::uint32_t>(packet->size));
            ++written;
        }
        av_packet_unref(packet.get());
    }
    std::ofstream file(out, std::ios::binary);
    file.write(reinterpret_cast<const char*>(writer.Bytes().data()), static_cast<std::streamsize>(writer.Bytes().size()));
    return file ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    av_log_set_level(AV_LOG_QUIET);
    if (argc != 4 || std::string(argv[1]) != "video") {
        std::cerr << "usage: fuzz_make_seeds video IN OUT\n";
        return 2;
    }
    return MakeVideoSeed(argv[2], argv[3]);
}
