#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/intreadwrite.h>
}

namespace Vexmor::Test {

// Where the host's timeline starts in file time (microseconds): the file's
// stated start, or the earliest video or audio packet where one lies before
// it (packets out of place at the start). A packet begins at its presentation
// time after the samples it says to skip; packets to be discarded show
// nothing. Files with time discontinuities keep the stated start: a time that
// runs back there is a join.
inline std::int64_t TimelineStart(const std::string& path) {
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) throw std::runtime_error("cannot open " + path);
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> format(
        raw, [](AVFormatContext* context) { avformat_close_input(&context); });
    avformat_find_stream_info(format.get(), nullptr);
    std::int64_t start = format->start_time == AV_NOPTS_VALUE ? 0 : format->start_time;
    if (format->iformat->flags & AVFMT_TS_DISCONT) return start;
    std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(av_packet_alloc(), [](AVPacket* p) { av_packet_free(&p); });
    // A skip longer than its packet goes on into the next ones, in decoding order.
    std::vector<std::int64_t> skipCarried(format->nb_streams, 0);
    while (av_read_frame(format.get(), packet.get()) >= 0) {
        const AVStream* stream = format->streams[packet->stream_index];
        const AVMediaType type = stream->codecpar->codec_type;
        const bool timed = (type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO) &&
                           !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC);
        const int rate = stream->codecpar->sample_rate;
        std::size_t size = 0;
        const std::uint8_t* side = av_packet_get_side_data(packet.get(), AV_PKT_DATA_SKIP_SAMPLES, &size);
        std::int64_t& carried = skipCarried[packet->stream_index];
        const std::int64_t skipped = side && size >= 4 ? static_cast<std::int64_t>(AV_RL32(side)) : carried;
        const std::int64_t length =
            packet->duration > 0 && rate > 0 ? av_rescale_q(packet->duration, stream->time_base, AVRational{1, rate}) : skipped;
        carried = std::max<std::int64_t>(skipped - length, 0);
        if (timed && packet->pts != AV_NOPTS_VALUE && !(packet->flags & AV_PKT_FLAG_DISCARD)) {
            std::int64_t ticks = packet->pts;
            if (skipped > 0 && rate > 0) ticks += av_rescale_q(skipped, AVRational{1, rate}, stream->time_base);
            std::int64_t time = av_rescale_q(ticks, stream->time_base, AVRational{1, 1'000'000});
            // A time that leaves the range (INT64_MIN from the rescale) shows no start.
            if (time == INT64_MIN) time = INT64_MAX;
            start = std::min(start, time);
        }
        av_packet_unref(packet.get());
    }
    return start;
}

}  // namespace Vexmor::Test
