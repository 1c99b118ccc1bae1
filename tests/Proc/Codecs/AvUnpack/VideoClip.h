/*
 * Opens a media file with libavformat, picks one video stream and turns its packets into the data
 * packets a decoder takes. The constructor sets the context and stream index that everything else
 * in VideoClip reads. Describe passes both on to a format description, while NextPacket and SeekTo
 * share the context's single read position, so a seek decides which packet comes next.
 * ReferenceFrameCount runs a clip of its own through bare libavcodec to give a picture count to
 * compare against.
 */
#pragma once

// A demuxed clip as the host would hand it to a video decoder: its own
// AVFormatContext, a description with the run-time properties, and packets
// in microseconds from the stream start.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include <boost/intrusive_ptr.hpp>

#include <DataApi/DataFF.h>
#include <FormatApi/FormatCodec.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace Vexmor::Test {

constexpr AVRational MICROSECONDS{1, 1000000};

// For contexts from avformat_open_input: closes the input as well as freeing the context. The call
// nulls only the local parameter.
struct FormatContextCloser {
    void operator()(AVFormatContext* format) const { avformat_close_input(&format); }
};
// For contexts made without avformat_open_input: frees the context and its streams but closes no
// input.
struct FormatContextFreer {
    void operator()(AVFormatContext* format) const { avformat_free_context(format); }
};

// Puts the two run-time properties the decoder needs into description.
inline void Attach(Conf::IFormatCodec& description, AVFormatContext* format, unsigned index) {
    // Stored as a bare pointer, without ownership: the context must outlive every use of the
    // description.
    description.GetInternalProperties().put(Conf::IFormatCodec::TAG_RUNTIME_FFMPEG_CONTEXT, static_cast<void*>(format));
    description.GetInternalProperties().put(Conf::IFormatCodec::TAG_RUNTIME_FFMPEG_STREAM_ID, index);
}

inline boost::intrusive_ptr<Conf::IFormatCodecVideo> DescribeVideo(const std::string& codecId, AVFormatContext* format,
                                                                   unsigned index, std::int64_t width,
                                                                   std::int64_t height, bool imageFlag) {
    auto description = Conf::CreateFormatCodecVideo(codecId);
    description->GetProperties().SetChild(Conf::IFormatCodecVideo::TAG_WIDTH, width);
    description->GetProperties().SetChild(Conf::IFormatCodecVideo::TAG_HEIGHT, height);
    description->GetProperties().SetChild(Conf::IFormatCodecVideo::TAG_IMAGE_FLAG, imageFlag);
    Attach(*description, format, index);
    return description;
}

class VideoClip {
public:
    explicit VideoClip(const std::string& path) {
        AVFormatContext* format = nullptr;
        if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0)
            throw std::runtime_error("cannot open " + path);
        // Owned before the checks below, so that a throw from them still closes the input.
        m_format.reset(format);
        if (avformat_find_stream_info(format, nullptr) < 0) throw std::runtime_error("no stream info in " + path);
        m_index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (m_index < 0) throw std::runtime_error("no video in " + path);
    }

    AVFormatContext* Format() const { return m_format.get(); }
    AVStream* Stream() const { return m_format->streams[m_index]; }
    unsigned Index() const { return static_cast<unsigned>(m_index); }
    // In ticks of the stream's time base; a stream that states no start counts from 0.
    std::int64_t StartTicks() const {
        return Stream()->start_time == AV_NOPTS_VALUE ? 0 : Stream()->start_time;
    }
    // The stream's duration in microseconds, or INT64_MIN when unknown.
    std::int64_t Duration() const {
        if (Stream()->duration != AV_NOPTS_VALUE) return av_rescale_q(Stream()->duration, Stream()->time_base, MICROSECONDS);
        // The container's duration is already in AV_TIME_BASE units, which are microseconds, so it
        // needs no rescaling.
        if (m_format->duration != AV_NOPTS_VALUE) return m_format->duration;
        return INT64_MIN;
    }

    boost::intrusive_ptr<Conf::IFormatCodecVideo> Describe(bool imageFlag = false) const {
        return Describe(Stream()->codecpar->width, Stream()->codecpar->height, imageFlag);
    }
    // Width and height go into the description as given, so they may differ from what the stream
    // states.
    boost::intrusive_ptr<Conf::IFormatCodecVideo> Describe(std::int64_t width, std::int64_t height,
                                                           bool imageFlag = false) const {
        return DescribeVideo(avcodec_get_name(Stream()->codecpar->codec_id), m_format.get(), Index(), width, height,
                             imageFlag);
    }

    // The next packet of the video stream; empty at the end.
    boost::intrusive_ptr<Proc::IDataPacket> NextPacket() {
        std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(av_packet_alloc(), [](AVPacket* p) { av_packet_free(&p); });
        // A read error ends the loop just as the end of the file does. Packets of other streams
        // are unreferenced before the packet is reused.
        while (av_read_frame(m_format.get(), packet.get()) >= 0) {
            if (packet->stream_index == m_index) return Wrap(packet.get());
            av_packet_unref(packet.get());
        }
        return {};
    }

    // Positions the demuxer at the key frame at or before microseconds.
    void SeekTo(std::int64_t microseconds) {
        // The reverse of ToMicroseconds: with a 1/90000 time base and a start of 126000, 2000000
        // becomes 180000 + 126000 = 306000 ticks.
        const std::int64_t ticks = av_rescale_q(microseconds, MICROSECONDS, Stream()->time_base) + StartTicks();
        if (av_seek_frame(m_format.get(), m_index, ticks, AVSEEK_FLAG_BACKWARD) < 0)
            throw std::runtime_error("seek failed");
    }

private:
    std::int64_t ToMicroseconds(std::int64_t ticks) const {
        // Tested before the subtraction, which would turn the marker into an ordinary number.
        // Times before the start come out negative: at 1/90000 with a start of 126000, a dts of
        // 122400 gives -40000.
        if (ticks == AV_NOPTS_VALUE) return INT64_MIN;
        return av_rescale_q(ticks - StartTicks(), Stream()->time_base, MICROSECONDS);
    }

    boost::intrusive_ptr<Proc::IDataPacket> Wrap(AVPacket* packet) const {
        const std::int64_t time = ToMicroseconds(packet->pts);
        const std::int64_t decodeTime = ToMicroseconds(packet->dts);
        // libavformat reports an unknown duration as 0, which is passed on as INT64_MIN.
        const std::int64_t duration =
            packet->duration > 0 ? av_rescale_q(packet->duration, Stream()->time_base, MICROSECONDS) : INT64_MIN;
        const bool key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
        return Proc::DataPacketFF::Create(packet, time, decodeTime, duration, key);
    }

    std::unique_ptr<AVFormatContext, FormatContextCloser> m_format;
    int m_index = -1;
};

// How many pictures plain libavcodec decodes from the clip's video stream.
inline int ReferenceFrameCount(const std::string& path) {
    VideoClip clip(path);
    const AVCodec* codec = avcodec_find_decoder(clip.Stream()->codecpar->codec_id);
    std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> context(avcodec_alloc_context3(codec),
                                                                       [](AVCodecContext* c) { avcodec_free_context(&c); });
    // Must come before avcodec_open2, since many codecs need the stream's extradata when they
    // open.
    avcodec_parameters_to_context(context.get(), clip.Stream()->codecpar);
    if (avcodec_open2(context.get(), codec, nullptr) < 0) throw std::runtime_error("reference decoder failed");
    std::unique_ptr<AVFrame, void (*)(AVFrame*)> frame(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); });
    int count = 0;
    // One packet can yield no picture or several, so this takes all that are ready; emptying the
    // decoder after each send also keeps it ready to accept the next packet.
    auto receiveAll = [&] {
        while (avcodec_receive_frame(context.get(), frame.get()) == 0) {
            ++count;
            av_frame_unref(frame.get());
        }
    };
    while (auto packet = clip.NextPacket()) {
        avcodec_send_packet(context.get(), packet->GetAVPacket());
        receiveAll();
    }
    // A null packet starts draining: pictures still held back for reordering or by frame threads
    // come out now, and without it the count would fall short by that delay.
    avcodec_send_packet(context.get(), nullptr);
    receiveAll();
    return count;
}

}  // namespace Vexmor::Test
