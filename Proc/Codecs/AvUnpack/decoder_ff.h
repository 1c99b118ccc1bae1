#pragma once

#include <cstdint>
#include <deque>

#include <boost/intrusive_ptr.hpp>

#include <AvGlue/SafeTypes.h>
#include <FormatApi/FormatCodec.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace Vexmor::Proc::Codec {

// One decoding step on FFmpeg's send/receive model: each call takes at most one
// packet and gives at most one frame. A packet the codec cannot take yet is
// kept and sent later; an empty packet drains the codec one frame per call.
class DecodeStep {
public:
    // packet: nullptr drains. True when frame received a picture or samples.
    bool Next(AVCodecContext* codec, SafePacket packet, AVFrame* frame);
    // Forgets kept packets and the draining state; the codec must be flushed with it.
    void Clear();
    std::size_t KeptPackets() const { return m_kept.size(); }

private:
    void StopDrainingForNewInput(AVCodecContext* codec);
    // Sends kept packets (then the drain marker) until the codec refuses one;
    // false when nothing was sent.
    bool SendKept(AVCodecContext* codec);

    std::deque<SafePacket> m_kept;
    bool m_draining = false;
    bool m_flushSent = false;
};

// The FFmpeg codec of one demuxed stream: finds the stream through the
// description, opens a codec context of its own on the stream's parameters,
// flushes, closes and lazily reopens it.
class DecoderFFMPEG {
public:
    // The unit of the pts/dts that the media decoder puts on packets.
    enum class PacketTimes { Microseconds, StreamTimeBase };

    explicit DecoderFFMPEG(PacketTimes packetTimes = PacketTimes::Microseconds);
    virtual ~DecoderFFMPEG();

    DecoderFFMPEG(const DecoderFFMPEG&) = delete;
    DecoderFFMPEG& operator=(const DecoderFFMPEG&) = delete;

    bool Open(const boost::intrusive_ptr<Conf::IFormatCodec const>& formatCodec);
    void Reset(std::int64_t position);
    void Close();
    virtual void ReopenIfClosed();

protected:
    bool IsCodecOpen() const;
    // The demuxer's stream of the description, or nullptr when there is none.
    static AVStream* FindStream(const Conf::IFormatCodec& formatCodec);
    // A fresh context on m_stream's parameters, opened with m_options. False
    // when FFmpeg has no decoder or refuses to open; m_codec stays set then.
    bool CreateAndOpenContext();
    // One send/receive step on m_codec (packet nullptr drains). False: no frame.
    bool DecodeFrame(SafePacket packet, AVFrame* frame);

    SafeCodecContext m_codec;
    AVStream* m_stream = nullptr;
    SafeDictionary m_options;
    bool m_closed = false;
    bool m_waitFirstTime = false;
    std::int64_t m_baseTime = INT64_MIN;

private:
    void BuildContext();

    PacketTimes m_packetTimes;
    DecodeStep m_step;
};

}  // namespace Vexmor::Proc::Codec
