#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <utility>

#include <boost/intrusive_ptr.hpp>

#include <AvGlue/SafeTypes.h>
#include <Codecs/CodecBase/TimelineReport.h>
#include <FormatApi/FormatCodec.h>
#include <StreamApi/Data.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace Vexmor::Proc::Codec {

// The decoding step on FFmpeg's send/receive model. Two ways to use it:
// - Next: one packet in, at most one frame out per call (pictures); a packet
//   the codec cannot take yet is kept and sent later, and an empty packet
//   drains the codec one frame per call. While a packet is kept the caller
//   gives no new one and calls Continue instead, so that at most one waits.
// - DecodeEvery: one packet in, every frame it gives out (audio, where one
//   packet may hold several frames); the end of input drains the codec.
// A codec that decodes on threads of its own may refuse input and give no
// output at the same time while they work (libdav1d): it is waited for, up
// to MAX_BUSY_WAIT, and only a packet it still has not taken then is lost,
// and counted; EAGAIN during the drain is waited for the same way. Undecodable packets are dropped with a trace; out of memory
// propagates.
class DecodeStep {
public:
    // packet: nullptr drains. True when frame received a picture or samples.
    bool Next(AVCodecContext* codec, SafePacket packet, AVFrame* frame);
    // Next without new input: the kept packet goes in once the codec takes it.
    bool Continue(AVCodecContext* codec, AVFrame* frame);

    // Sends packet (nullptr: the end of input) once and hands every frame it
    // gives to onFrame, in order. A packet refused for now is sent again once
    // the pending frames are taken, so it is never lost. A failing frame is
    // skipped and the frames after it are taken. False when the codec dropped
    // the packet as undecodable or never took it.
    bool DecodeEvery(AVCodecContext* codec, const AVPacket* packet, AVFrame* frame,
                     const std::function<void(AVFrame&)>& onFrame);

    // Forgets kept packets and the draining state; the codec must be flushed with it.
    void Clear();
    std::size_t KeptPackets() const { return m_kept.size(); }
    // Packets the codec never took since the last call.
    std::size_t TakeLostPackets() { return std::exchange(m_lost, 0); }
    // Packets the codec refused and frames it failed to decode since the last call.
    std::size_t TakeUndecodable() { return std::exchange(m_undecodable, 0); }

    // How long a codec may neither take input nor give output before the
    // packet it refuses is given up.
    static constexpr std::chrono::milliseconds MAX_BUSY_WAIT{5000};
    // Failing frames in a row after which a call stops receiving.
    static constexpr int MAX_FAILED_FRAMES = 64;

private:
    enum class Sent { Taken, Busy, Dropped };
    enum class Received { Frame, NeedsInput, End, Failed };

    Sent Send(AVCodecContext* codec, const AVPacket* packet);
    Received Receive(AVCodecContext* codec, AVFrame* frame);
    void StopDrainingForNewInput(AVCodecContext* codec);
    // Sends kept packets until the codec refuses one; false when nothing was sent.
    bool SendKept(AVCodecContext* codec);
    // Sends the drain marker once input has ended; false when not sent.
    bool SendEndOfInput(AVCodecContext* codec);
    // The codec answered "needs input" although it holds input of ours: a
    // kept packet it refused, or the end of input (EAGAIN while draining
    // means still working; only AVERROR_EOF ends the drain).
    bool IsCodecWorking() const;
    // A codec that let a whole wait run out gets none again until it takes
    // input or gives output: a stuck codec costs one wait, not one per packet.
    std::chrono::milliseconds WaitBudget() const;
    // The wait ran out: the oldest kept packet is lost, or the drain ends.
    void GiveUpWaiting();
    void Lose(const AVPacket* packet);

    std::deque<SafePacket> m_kept;
    std::size_t m_undecodable = 0;
    bool m_draining = false;
    bool m_flushSent = false;
    std::size_t m_lost = 0;
    bool m_stalled = false;
    bool m_drainGivenUp = false;
};

// The FFmpeg codec of one demuxed stream: finds the stream through the
// description, opens a codec context of its own on the stream's parameters,
// flushes, closes and lazily reopens it.
class DecoderFFMPEG {
public:
    // The unit of the pts/dts that the media decoder puts on packets.
    enum class PacketTimes { Microseconds, StreamTimeBase };

    // A virtual base: only the most-derived class picks the packet time unit.
    explicit DecoderFFMPEG(PacketTimes packetTimes);
    virtual ~DecoderFFMPEG();

    DecoderFFMPEG(const DecoderFFMPEG&) = delete;
    DecoderFFMPEG& operator=(const DecoderFFMPEG&) = delete;

    bool Open(const boost::intrusive_ptr<Conf::IFormatCodec const>& formatCodec);
    void Reset(std::int64_t position);
    void Close();
    // Rebuilds the context that Close released, with the options it was first
    // opened with and the media decoder's PrepareContext.
    void ReopenIfClosed();
    // Replaces an open context by a fresh one, opened alike.
    void ReopenFresh();

    // The unit of packet times given to the codec (its pkt_timebase).
    AVRational PacketTimeBase() const;
    // Where the demuxer says the stream's first packet lies, on the packets'
    // timeline (microseconds from the file's start); NO_TIME when it does not say.
    std::int64_t StreamStart() const { return m_streamStart; }
    // How many streams the stream's file holds; 0 when unknown.
    unsigned StreamsInFile() const { return m_streamsInFile; }

protected:
    bool IsCodecOpen() const;
    // The demuxer's stream of the description, or nullptr when there is none.
    static AVStream* FindStream(const Conf::IFormatCodec& formatCodec);
    // The stream's stated start as a packet time: the demuxer's packet times
    // count from the file's start.
    static std::int64_t StreamStartOf(const Conf::IFormatCodec& formatCodec);
    static AVFormatContext* FormatOf(const Conf::IFormatCodec& formatCodec);
    // What a media decoder adds to every context before it is opened, the
    // first time and at every rebuild after Close.
    virtual void PrepareContext(AVCodecContext& codec, SafeDictionary& options);
    // Where every decoding step counts what it could not decode (as
    // undecodableEvent) and the packets the codec never took.
    void CountLossesIn(TimelineReport& report, const char* undecodableEvent);
    // A copy of the host packet that the codec reads, with the host's times
    // (microseconds) in PacketTimeBase().
    SafePacket MakeCodecPacket(const IDataPacket& packet) const;
    // One send/receive step on m_codec (packet nullptr drains). False: no frame.
    bool DecodeFrame(SafePacket packet, AVFrame* frame);
    // The step after one that kept its packet, without new input.
    bool ContinueFrame(AVFrame* frame);
    // The codec has not taken the last packet yet: no new one before it does.
    bool HoldsUntakenPacket() const;
    // Every frame of one packet (nullptr: the end of input) to onFrame.
    bool DecodeEvery(const AVPacket* packet, AVFrame* frame, const std::function<void(AVFrame&)>& onFrame);

    SafeCodecContext m_codec;
    AVStream* m_stream = nullptr;
    SafeDictionary m_options;
    bool m_closed = false;
    bool m_waitFirstTime = false;
    std::int64_t m_baseTime = INT64_MIN;

private:
    void BuildContext();
    // A fresh context on m_stream's parameters, opened with the first options.
    // False when FFmpeg has no decoder or refuses to open; m_codec stays set then.
    bool CreateAndOpenContext();
    // What the last step could not decode or lost goes into the loss report.
    void CountStepLosses();

    const PacketTimes m_packetTimes;
    std::int64_t m_streamStart = INT64_MIN;
    unsigned m_streamsInFile = 0;
    // What the context was first opened with: avcodec_open2 consumes m_options.
    SafeDictionary m_openOptions;
    DecodeStep m_step;
    TimelineReport* m_lossReport = nullptr;
    const char* m_undecodableEvent = nullptr;
};

}  // namespace Vexmor::Proc::Codec
