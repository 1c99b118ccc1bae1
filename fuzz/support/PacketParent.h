/*
 * Turns parsed fuzz records into the input a stream decoder expects from its parent.
 * OneStreamContext builds an FFmpeg context with a single stream and publishes its address in a
 * codec description; PacketParent carries that description and makes one host packet from one
 * record per ReadPacket call. The address is stored as text, which keeps nothing alive, so the
 * context must outlive its use. PacketParent likewise refers to the PacketInput, whose records
 * point into the parsed bytes, so both must outlive it.
 */
#pragma once

// A parent stream that hands out the packets of a PacketInput as the host's
// demuxer would: host packets over FFmpeg packets, times in microseconds, and
// the run-time FFmpeg context of one stream in its description.

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <sstream>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include <BaseApi/Property.h>
#include <BaseApi/RefCount.h>
#include <DataApi/DataFF.h>
#include <FormatApi/FormatCodec.h>
#include <StreamApi/Stream.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "support/PacketInput.h"

namespace Vexmor::Fuzz {

struct FormatContextFreer {
    void operator()(AVFormatContext* format) const { avformat_free_context(format); }
};

// A format context with one stream, as the description's run-time property needs it.
class OneStreamContext {
public:
    OneStreamContext(AVMediaType type, AVCodecID codec, unsigned timeBaseChoice) : m_format(avformat_alloc_context()) {
        // m_format is already constructed here, so a throw from this constructor still frees the
        // context, and with it any stream added.
        if (!m_format) throw std::bad_alloc();
        AVStream* stream = avformat_new_stream(m_format.get(), nullptr);
        if (!stream) throw std::bad_alloc();
        static const AVRational TIME_BASES[] = {{1, 90000}, {1, 1000}, {1, 25}, {1, 1000000}};
        // The mask keeps the index inside the four entries: choice 2 gives 1/25, and 6 would wrap
        // to the same entry.
        stream->time_base = TIME_BASES[timeBaseChoice & 3];
        stream->codecpar->codec_type = type;
        stream->codecpar->codec_id = codec;
    }

    // A copy, padded as FFmpeg reads it.
    void SetExtradata(const std::uint8_t* data, std::size_t size) const {
        AVCodecParameters& parameters = Parameters();
        if (size == 0) return;
        // The stream's parameters own this buffer and FFmpeg frees it along with them, so it must
        // come from FFmpeg's allocator. Zeroing also clears the padding, which extradata_size
        // leaves out.
        parameters.extradata = static_cast<std::uint8_t*>(av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!parameters.extradata) throw std::bad_alloc();
        std::memcpy(parameters.extradata, data, size);
        parameters.extradata_size = static_cast<int>(size);
    }

    AVFormatContext* Format() const { return m_format.get(); }
    AVCodecParameters& Parameters() const { return *m_format->streams[0]->codecpar; }

    void Attach(Conf::IFormatCodec& description) const {
        std::ostringstream address;
        address << static_cast<void*>(m_format.get());
        // The property holds the pointer printed as text; the stream id next to it is 0 because
        // the context has just one stream.
        description.GetInternalProperties().put(Conf::IFormatCodec::TAG_RUNTIME_FFMPEG_CONTEXT, address.str());
        description.GetInternalProperties().put(Conf::IFormatCodec::TAG_RUNTIME_FFMPEG_STREAM_ID, 0u);
    }

private:
    std::unique_ptr<AVFormatContext, FormatContextFreer> m_format;
};

class PacketParent final : public Proc::IStreamRaw {
    VEXMOR_IMPLEMENT_REFCOUNT();

public:
    PacketParent(MediaType kind, const PacketInput& input, boost::intrusive_ptr<Conf::IFormatCodec> description)
        : m_kind(kind), m_input(input), m_description(std::move(description)) {}

    // Null means the end of the records or a stopped stream. The cursor moves on before anything
    // is allocated, so a call that throws does not offer the same record again.
    boost::intrusive_ptr<const Proc::IDataPacket> ReadPacket() override {
        if (m_stopped || m_cursor >= m_input.packets.size()) return nullptr;
        const PacketRecord& record = m_input.packets[m_cursor++];
        AVPacket* packet = av_packet_alloc();
        if (!packet) throw std::bad_alloc();
        if (av_new_packet(packet, static_cast<int>(record.size)) < 0) {
            av_packet_free(&packet);
            throw std::bad_alloc();
        }
        // A default record has a null payload, which memcpy must not be given even for a size of
        // 0.
        if (record.size) std::memcpy(packet->data, record.payload, record.size);
        if (record.key) packet->flags |= AV_PKT_FLAG_KEY;
        // Times pass through unconverted, in microseconds, with INT64_MIN for a missing one.
        auto data = Proc::DataPacketFF::Create(packet, record.pts, record.dts, record.duration, record.key);
        av_packet_free(&packet);
        return data;
    }
    MediaType GetMediaType() const override { return m_kind; }

    void SetProperties(const Core::Property&) override {}
    Core::Property GetProperties() const override { return Core::Property(); }
    std::int64_t GetDuration() const override { return m_input.duration; }
    std::int64_t GetPosition() override { return INT64_MIN; }
    boost::intrusive_ptr<Proc::IData> Read() override { return nullptr; }
    // Like a demuxer: back to the last key packet at or before the position.
    void Seek(std::int64_t position, boost::intrusive_ptr<Proc::IStream>) override {
        // Seeking also lifts an earlier Stop, so reads work again afterwards.
        m_stopped = false;
        m_cursor = 0;
        for (std::size_t i = 0; i < m_input.packets.size(); ++i) {
            const PacketRecord& record = m_input.packets[i];
            // The scan has no early exit, so the last match in input order wins even when times
            // run backwards: key packets at 0, 90000 and 30000 with position 50000 give index 2.
            // Without a match the cursor stays at the first record.
            if (record.key && record.pts != INT64_MIN && record.pts <= position) m_cursor = i;
        }
    }
    Core::Property ParentQuery(const Core::Property&) override { return Core::Property(); }
    bool CompleteSeek() override { return true; }
    boost::intrusive_ptr<Conf::IFormatCodec> GetFormatCodecBase() override { return m_description; }
    Core::Property GetStatistic() override { return Core::Property(); }
    void Stop() override { m_stopped = true; }
    bool IsStopped() const override { return m_stopped; }
    void Close() override {}

private:
    const MediaType m_kind;
    const PacketInput& m_input;
    const boost::intrusive_ptr<Conf::IFormatCodec> m_description;
    std::size_t m_cursor = 0;
    bool m_stopped = false;
};

}  // namespace Vexmor::Fuzz
