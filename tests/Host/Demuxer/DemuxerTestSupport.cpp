/*
 * Builds both sides of a demuxer test's comparison as PacketSummary lists. ReferencePackets gets
 * the expected side from libavformat directly, while ReadRoundRobin and ReadAll drain the streams
 * under test and pass each packet through Summarise. MessageOf serves the tests that expect a
 * failure instead.
 */
#include "DemuxerTestSupport.h"

#include <memory>
#include <stdexcept>

#include <boost/exception/get_error_info.hpp>

#include <BaseApi/Exception.h>

#include "support/TimelineStart.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace Vexmor::Test {

PacketSummary Summarise(const Proc::IDataPacket& packet) {
    PacketSummary summary;
    summary.time = packet.GetTime();
    summary.decodeTime = packet.GetDecodeTime();
    summary.duration = packet.GetDuration();
    summary.size = packet.GetAVPacket()->size;
    summary.keyFrame = packet.IsKeyFrame();
    return summary;
}

std::vector<std::vector<PacketSummary>> ReferencePackets(const std::string& path) {
    AVFormatContext* raw = nullptr;
    // On failure avformat_open_input frees the context itself, so ownership is taken only after
    // this check and the throw leaks nothing.
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) throw std::runtime_error("cannot open " + path);
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> format(
        raw, [](AVFormatContext* context) { avformat_close_input(&context); });
    avformat_find_stream_info(format.get(), nullptr);
    const std::int64_t start = TimelineStart(path);
    // The missing-time marker is tested first, because rescaling it and subtracting start would
    // turn it into an ordinary-looking time. With start 1400000, a ts of 180000 at 1/90000 becomes
    // 2000000 and then 600000 microseconds.
    auto onTimeline = [&](std::int64_t ts, AVRational timeBase) {
        return ts == AV_NOPTS_VALUE ? INT64_MIN : av_rescale_q(ts, timeBase, AV_TIME_BASE_Q) - start;
    };
    std::vector<std::vector<PacketSummary>> streams(format->nb_streams);
    std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(av_packet_alloc(),
                                                          [](AVPacket* p) { av_packet_free(&p); });
    while (av_read_frame(format.get(), packet.get()) >= 0) {
        const unsigned index = static_cast<unsigned>(packet->stream_index);
        // The list was sized before reading began; libavformat may add streams while reading, and
        // their packets are skipped.
        if (index < streams.size()) {
            const AVRational timeBase = format->streams[index]->time_base;
            PacketSummary summary;
            summary.time = onTimeline(packet->pts, timeBase);
            summary.decodeTime = onTimeline(packet->dts, timeBase);
            // libavformat gives 0 for an unknown duration. A duration is a length, so start is not
            // subtracted: 1024 at 1/48000 gives 21333.
            summary.duration = packet->duration > 0 ? av_rescale_q(packet->duration, timeBase, AV_TIME_BASE_Q)
                                                    : INT64_MIN;
            summary.size = packet->size;
            summary.keyFrame = (packet->flags & AV_PKT_FLAG_KEY) != 0;
            streams[index].push_back(summary);
        }
        // Sits outside the index check so that skipped packets release their data too.
        av_packet_unref(packet.get());
    }
    return streams;
}

std::vector<std::vector<PacketSummary>> ReadRoundRobin(
    const std::vector<boost::intrusive_ptr<Proc::IStreamRaw>>& streams) {
    std::vector<std::vector<PacketSummary>> packets(streams.size());
    std::vector<bool> ended(streams.size(), false);
    // Counts the streams that have not ended. With streams of 3 and 1 packets, the second ends in
    // round two, the first in round four, and the loop stops.
    for (std::size_t left = streams.size(); left > 0;) {
        for (std::size_t i = 0; i < streams.size(); ++i) {
            if (ended[i]) continue;
            if (auto packet = streams[i]->ReadPacket()) {
                packets[i].push_back(Summarise(*packet));
            } else {
                ended[i] = true;
                --left;
            }
        }
    }
    return packets;
}

std::vector<PacketSummary> ReadAll(Proc::IStreamRaw& stream) {
    std::vector<PacketSummary> packets;
    while (auto packet = stream.ReadPacket()) packets.push_back(Summarise(*packet));
    return packets;
}

bool IsJoinedFile(const std::string& file) {
    // Whole names are compared, so the caller passes the bare file name without a directory.
    for (const char* joined : {"ts_restart.ts", "gst_ts_restart.ts", "ts_three_parts.ts", "ts_short_last_part.ts", "ts_inserted_part.ts", "ts_leap.ts",
                               "chained_channels.ogg",
                               "chained_rate.ogg", "chained_rate_down.ogg", "chained_rate_up.ogg",
                               "chained_rate_8000.ogg", "chained_opus.opus"}) {
        if (file == joined) return true;
    }
    return false;
}

std::vector<PacketSummary> WithoutTimes(std::vector<PacketSummary> packets) {
    // Works on the by-value copy; size and keyFrame stay comparable.
    for (PacketSummary& packet : packets) packet.time = packet.decodeTime = packet.duration = INT64_MIN;
    return packets;
}

std::string MessageOf(const std::exception& error) {
    // boost::exception does not derive from std::exception, so this is a cross-cast that succeeds
    // only when the thrown object has both bases. Without an attached description, what() is used.
    if (const auto* boostError = dynamic_cast<const boost::exception*>(&error)) {
        if (const std::string* description = boost::get_error_info<TagDescription>(*boostError)) return *description;
    }
    return error.what();
}

}  // namespace Vexmor::Test
